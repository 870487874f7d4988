// menvara-cli export when writing fails or is shared: a file-size limit, a
// destination removed during the export, several exports into one destination at
// once. The exit status and the last lines printed tell the truth, and no mailbox
// keeps a half-written message. Names with control characters reach neither the
// terminal nor the report raw.
#include "tests/support/CliRun.h"
#include "tests/support/MailboxDigest.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

// Builds archives of numbered messages, runs the command-line program on them through a shell, and
// checks its exit status, its captured output and a digest of the mailboxes it wrote. WriteArchive
// and ExpectWholeMessages are tied together by AttachmentData: the writer fills each attachment
// from the message number, and the check takes that number back out of the subject to recompute
// the same bytes. A change to the subject text or the byte pattern therefore affects both sides.
const std::string kInbox = std::string(kOlmLocalMessages) + "/Inbox";

// The bytes depend only on i and size, so a test can recompute them instead of keeping them. The k
// >> 5 term shifts the pattern after each 32 bytes: for i = 0, byte 32 is (992 + 0 + 1) & 0xFF =
// 225. Message 1 starts with 17 where message 0 starts with 0; the sequence comes round again
// after 256 messages.
std::string AttachmentData(int i, size_t size) {
    std::string s(size, '\0');
    for (size_t k = 0; k < size; ++k) s[k] = static_cast<char>((k * 31 + static_cast<size_t>(i) * 17 + (k >> 5)) & 0xFF);
    return s;
}

// `count` messages "Message i", each with one attachment of `attachmentSize` bytes.
void WriteArchive(const fs::path& path, int count, size_t attachmentSize) {
    std::ofstream out(path, std::ios::binary);
    OlmBuilder b(out);
    for (int i = 0; i < count; ++i) {
        OlmMessage m;
        // ExpectWholeMessages relies on this exact form: eight characters, then the number.
        m.subject = "Message " + std::to_string(i);
        m.from = {"Sender", "sender@example.com"};
        m.body = "Body " + std::to_string(i) + "\n";
        m.attachments.push_back({"data.bin", "application/octet-stream", "", AttachmentData(i, attachmentSize)});
        b.AddMessage(kInbox, m);
    }
    b.Finish();
    // A stream keeps its failed state, so one check after Finish also covers errors met while the
    // messages were being added.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Every message in the digest is whole: its attachment carries all its bytes.
void ExpectWholeMessages(const std::vector<std::string>& digest, size_t attachmentSize) {
    for (const std::string& line : digest) {
        // Only attachment lines carry a hash to compare; other lines are skipped, so an empty
        // digest passes and callers check the number of messages themselves.
        if (line.rfind("A\t", 0) != 0) continue;
        const size_t subject = 2, tab = line.find('\t', subject);
        // Skips "Message " to reach the number. In "A\tMessage 7\t..." the subject starts at 2 and
        // the next tab is at 11, so this takes 11 - 2 - 8 = 1 character from position 10, the "7".
        const int i = std::stoi(line.substr(subject + 8, tab - subject - 8));
        EXPECT_EQ(line.substr(line.rfind('\t') + 1), Sha256Hex(AttachmentData(i, attachmentSize))) << line;
    }
}

// The output has to open with the failure line and repeat it later with the pointer to the ERROR
// lines. The leading newline in the second search means that the opening line cannot satisfy it.
void ExpectErrorsSaid(const std::string& out) {
    EXPECT_EQ(out.rfind("Operation failed.\n", 0), 0u) << out;
    EXPECT_NE(out.find("\nOperation failed. Please look for ERROR"), std::string::npos) << out;
    EXPECT_EQ(out.find("Operation completed"), std::string::npos) << out;
}

// Gives each test a new temporary folder. Archives and captured output lie beside "out", not in
// it, so what is found under destination comes from the export.
class CliExportFailures : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir("menvara-failures");
        destination = m_dir / "out";
        fs::create_directories(destination);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
    fs::path destination;  // the export's --to folder
    const std::string cli = MenvaraCliPath();
};

// The limit is set in the shell that starts the export, after this process has written the
// archive, so the input is not cut. Twelve attachments of 20000 bytes make 240000 bytes, more than
// one mailbox file may hold, while a single message fits.
TEST_F(CliExportFailures, AFileSizeLimitFailsTheItemThatMeetsItAndKeepsWholeEntries) {
    constexpr size_t kAttachment = 20000;
    WriteArchive(m_dir / "big.olm", 12, kAttachment);
    // 96 KiB per file: the mailbox meets the limit after a few messages.
    const int code = RunShell("ulimit -f 96; '" + cli + "' export --format mbox --to '" + destination.string() +
                              "' '" + (m_dir / "big.olm").string() + "' > '" + (m_dir / "stdout").string() + "' 2> /dev/null");
    EXPECT_EQ(code, 2);
    const std::string out = ReadFileBytes(m_dir / "stdout");
    ExpectErrorsSaid(out);
    const std::vector<std::string> digest = MailboxDigest(destination, m_dir);
    const size_t messages = static_cast<size_t>(std::count_if(digest.begin(), digest.end(),
                                                              [](const std::string& l) { return l[0] == 'M'; }));
    // Both bounds matter: 0 would mean that nothing was kept, and 12 that the limit was never met
    // and the failure path never ran.
    EXPECT_GT(messages, 0u);
    EXPECT_LT(messages, 12u);
    ExpectWholeMessages(digest, kAttachment);
}

TEST_F(CliExportFailures, ADestinationRemovedDuringTheExportEndsWithErrors) {
    constexpr size_t kAttachment = 2000;
    // About 6 MB of attachments keeps the export busy well past the 100 KiB mailbox size that the
    // script waits for before it deletes the folder. The polling gives up after 2000 rounds, so a
    // stalled export cannot hang that loop.
    WriteArchive(m_dir / "many.olm", 3000, kAttachment);
    // Removed once the mailbox has some messages in it.
    const std::string script =
        "'" + cli + "' export --format mbox --to '" + destination.string() + "' '" + (m_dir / "many.olm").string() +
        "' > '" + (m_dir / "stdout").string() + "' 2> '" + (m_dir / "stderr").string() + "' & pid=$!\n" +
        "for i in $(seq 1 2000); do\n"
        "  if [ -n \"$(find '" + destination.string() + "' -name '*.mbox' -size +100k 2>/dev/null)\" ]; then break; fi\n"
        "  sleep 0.01\n"
        "done\n"
        "rm -rf '" + destination.string() + "'\n"
        "wait $pid\n";
    // The script ends with "wait $pid", so its status is that of the export running in the
    // background.
    const int code = RunShell(script);
    EXPECT_EQ(code, 2);
    const std::string out = ReadFileBytes(m_dir / "stdout");
    ExpectErrorsSaid(out);
    // The report belongs in the removed destination, so standard output must not announce a saved
    // one, and standard error has to say that it is lacking.
    EXPECT_EQ(out.find("A detailed Log Report is saved"), std::string::npos) << out;
    EXPECT_NE(ReadFileBytes(m_dir / "stderr").find("the detailed report could not be written"), std::string::npos);
    // Whatever was written after the removal is whole.
    if (fs::exists(destination)) ExpectWholeMessages(MailboxDigest(destination, m_dir), kAttachment);
}

TEST_F(CliExportFailures, ExportsRunningAtOnceNeverShareAFolder) {
    constexpr size_t kAttachment = 500;
    WriteArchive(m_dir / "shared.olm", 40, kAttachment);
    std::string script;
    for (int i = 0; i < 4; ++i) {
        // Each export runs in its own background subshell and writes its status to its own code
        // file, because a bare "wait" returns 0 whatever the jobs returned.
        script += "('" + cli + "' export --format mbox --to '" + destination.string() + "' '" +
                  (m_dir / "shared.olm").string() + "' > '" + (m_dir / ("stdout" + std::to_string(i))).string() +
                  "' 2>/dev/null; echo $? > '" + (m_dir / ("code" + std::to_string(i))).string() + "') &\n";
    }
    script += "wait\n";
    ASSERT_EQ(RunShell(script), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadFileBytes(m_dir / ("code" + std::to_string(i))), "0\n");

    std::set<std::string> folders;
    for (int i = 0; i < 4; ++i) {
        const std::string out = ReadFileBytes(m_dir / ("stdout" + std::to_string(i)));
        const std::string marker = "Converted Data is saved at following path:\n";
        const size_t at = out.find(marker);
        ASSERT_NE(at, std::string::npos) << out;
        const size_t start = at + marker.size();
        // The path is the whole line after the marker. The set drops repeats, so two exports
        // naming the same folder would leave fewer than 4 entries.
        folders.insert(out.substr(start, out.find('\n', start) - start));
    }
    ASSERT_EQ(folders.size(), 4u) << "each export has a folder of its own";
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        const std::vector<std::string> digest = MailboxDigest(folder, m_dir);
        EXPECT_EQ(digest.size(), 80u) << "40 messages, each once, with its attachment";
        // Each message gives an M line and an A line, 40 * 2 = 80. Comparing the set's size with
        // the list's shows that no line occurs twice, as it would if two exports had written to
        // one folder.
        EXPECT_EQ(std::set<std::string>(digest.begin(), digest.end()).size(), 80u);
        ExpectWholeMessages(digest, kAttachment);
        EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / "Detailed Conversion Report.txt"));
    }
}

TEST_F(CliExportFailures, ControlCharactersInNamesAreEscapedOnTheTerminalAndInTheReport) {
    // Printed raw, this folder name would colour the terminal, ring the bell and put a false
    // success line at the start of a line of its own.
    const std::string evil = "Evil\x1B[31m\r\nOperation completed successfully.\r\n\x07";
    {
        // The inner block closes the stream, so the archive is completely on disk before the
        // program opens it.
        std::ofstream out(m_dir / "names.olm", std::ios::binary);
        OlmBuilder b(out);
        OlmMessage m;
        m.subject = "Subject\x1B]0;title\x07";
        m.from = {"Sender", "sender@example.com"};
        m.body = "Body\n";
        b.AddMessage(std::string(kOlmLocalMessages) + "/" + evil, m);
        b.Finish();
    }
    const CliRun run = RunMenvaraCli("export --format mbox --to '" + destination.string() + "' '" +
                                         (m_dir / "names.olm").string() + "'",
                                     m_dir);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string report = ReadFileBytes(destination / "Converted Data" / "Detailed Conversion Report.txt");
    for (const std::string* text : {&run.out, &run.err, &report}) {
        EXPECT_EQ(text->find('\x1B'), std::string::npos) << *text;
        EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
    }
    // CR and LF cannot be banned outright as the two characters above are, since the output has
    // line breaks of its own. The exact escaped form is checked instead: a backslash, x and two
    // upper-case hex digits, CR becoming \x0D.
    const std::string shown = "Evil\\x1B[31m\\x0D\\x0AOperation completed successfully.\\x0D\\x0A\\x07";
    EXPECT_NE(run.out.find("Begin processing Folder: /On My Computer/" + shown + "/"), std::string::npos) << run.out;
    EXPECT_NE(report.find("Subject : Subject\\x1B]0;title\\x07\r\n"), std::string::npos) << report;
    // The one outcome line of the report is the run's own.
    size_t lines = 0;
    // Only matches at the start of a line count. In the escaped folder name the same words follow
    // the characters \x0A, not a real newline, so they add nothing.
    for (size_t at = report.find("\nOperation completed successfully."); at != std::string::npos;
         at = report.find("\nOperation completed successfully.", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << report;
}

}  // namespace
