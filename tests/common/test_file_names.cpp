/*
 * Exercises the way from an arbitrary title to an entry on disk: the title becomes a single usable
 * file name, a free path is found for that name, and a mailbox file is recognised by its first
 * bytes. MakeUniquePath only looks for a free path and creates nothing, so its answer holds until
 * someone takes the name. ClaimUniqueFolder creates the folder as it picks the name, which is why
 * several threads may call it at once. Tests that touch the disk work in a temporary folder and
 * remove it afterwards.
 */
#include "common/FileNames.h"

#include "common/StringUtilities.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

using namespace DrovaneStringUtilities;
namespace fs = std::filesystem;

namespace {

// The stream is flushed and closed on return, so the caller can read the file at once. A failed
// write is not reported; callers that care check the file.
void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override { m_dir = menvara::test::MakeTempDir("menvara-filenames"); }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

}  // namespace

// ---- SanitizeFileName ---------------------------------------------------------------------------

struct SanitizeCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores only.
    const char* name;
    std::wstring in;
    std::wstring out;
    friend void PrintTo(const SanitizeCase& c, std::ostream* os) { *os << c.name; }
};

class Sanitize : public ::testing::TestWithParam<SanitizeCase> {};

// Compared as UTF-8 so that a failure prints readable text.
TEST_P(Sanitize, Produces) { EXPECT_EQ(WStringToUTF8(SanitizeFileName(GetParam().in)), WStringToUTF8(GetParam().out)); }

// The limit is 128 bytes of UTF-8, not 128 characters. 200 letters become 125 plus three dots,
// exactly 128. The replacement slash takes three bytes, so 41 of them and the dots make 126, and
// one more would make 129. Literals such as "\x01" are split before the letter c because it would
// be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sanitize,
    ::testing::Values(
        SanitizeCase{"umlaut_colon_slash", L"M\u00FCller: Q1/Q2", L"Muller_ Q1\u2215Q2"},
        SanitizeCase{"reserved_characters", L"a:b\\c<d>e|f?g\"h*i~j'k", L"a_b_c_d_e_f_g_h_i_j_k"},
        SanitizeCase{"leading_dot", L".hidden", L"_.hidden"},
        SanitizeCase{"trimmed", L"  \tInbox \r\n", L"Inbox"},
        SanitizeCase{"chinese", L"\u4E2D\u6587", L"zhong wen"},
        SanitizeCase{"greek", L"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC", L"Ellenika"},
        SanitizeCase{"ordinary_name_unchanged", L"Project Plan 2019-03 (final).v2", L"Project Plan 2019-03 (final).v2"},
        // Names that would vanish, stay hidden behind blanks or climb out of the folder.
        SanitizeCase{"empty", L"", L"_"},
        SanitizeCase{"blank", L"   ", L"_"},
        SanitizeCase{"only_emoji", std::wstring(1, wchar_t(0x1F600)), L"_"},
        SanitizeCase{"dot", L".", L"_."},
        SanitizeCase{"dot_dot", L"..", L"_.."},
        SanitizeCase{"blank_then_dot", L" ..", L"_.."},
        SanitizeCase{"blank_then_hidden", L"  .profile", L"_.profile"},
        SanitizeCase{"control_characters", L"a\tb\x01" L"c\x7F", L"a_b_c_"},
        SanitizeCase{"two_hundred_letters", std::wstring(200, L'x'), std::wstring(125, L'x') + L"..."},
        SanitizeCase{"exactly_128", std::wstring(128, L'y'), std::wstring(128, L'y')},
        SanitizeCase{"cut_by_bytes", std::wstring(100, L'/'), std::wstring(41, L'\u2215') + L"..."}),
    [](const ::testing::TestParamInfo<SanitizeCase>& info) { return std::string(info.param.name); });

// Only the start of a very long name is read (a subject of megabytes, say). (Made
// here rather than in the table above: every run of the test program would build
// the table's megabytes.)
TEST(Sanitize, OnlyTheStartOfAVeryLongNameIsRead) {
    EXPECT_EQ(WStringToUTF8(SanitizeFileName(std::wstring(1000000, L'\u00E9'))),
              WStringToUTF8(std::wstring(125, L'e') + L"..."));
    // The part that is read holds nothing but blanks, so it trims down to the placeholder "_"; the
    // dots show that text was cut off.
    EXPECT_EQ(WStringToUTF8(SanitizeFileName(std::wstring(5000, L' ') + L"abc")), "_...");
}

using SanitizeOnDisk = TempFolder;

// Checks properties instead of exact results, over inputs that try to leave the folder, hide the
// file, or carry control characters and invalid code points.
TEST_F(SanitizeOnDisk, ResultIsAlwaysASafeSingleComponent) {
    // The strings with embedded zeros are given an explicit length, as the constructor would
    // otherwise stop at the first zero. 0xD800 is a lone surrogate and 0x110000 lies past the end
    // of Unicode, so neither is a valid character.
    const std::wstring inputs[] = {L"../../etc/passwd",
                                   L"/",
                                   L"..\\..",
                                   std::wstring(300, L'/') + L"x",
                                   L"\u00E9\u00E9\u00E9",
                                   L"~",
                                   L"\n.\n",
                                   std::wstring(L"a\0b\0", 4),
                                   std::wstring(L"\0", 1),
                                   L"\x01\x02\x1B[31m\x7F",
                                   std::wstring(300, L'\u6F22'),
                                   std::wstring(300, L'\uD55C'),
                                   std::wstring(50, wchar_t(0x1F389)) + std::wstring(1, wchar_t(0x1F600)),
                                   std::wstring{wchar_t(0xD800), wchar_t(0x110000), L'.'}};
    for (const auto& in : inputs) {
        const std::string out = WStringToUTF8(SanitizeFileName(in));
        EXPECT_FALSE(out.empty());
        EXPECT_NE(out, ".");
        EXPECT_NE(out, "..");
        EXPECT_EQ(out.find('/'), std::string::npos) << out;
        EXPECT_NE(out[0], '.') << out;
        EXPECT_LE(out.size(), 128u) << out;
        // Read as unsigned, since with a signed char the bytes of non-ASCII characters would be
        // negative and fail the comparison with 0x20.
        for (unsigned char c : out) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << out;
        EXPECT_EQ(fs::path(out).filename().string(), out);
        // The name can be created right inside the folder, and nowhere else.
        const fs::path file = m_dir / out;
        WriteFile(file, "x");
        EXPECT_TRUE(fs::is_regular_file(file)) << out;
        // canonical() resolves dots and links, so this compares where the file really is and not
        // how its path is spelt.
        EXPECT_EQ(fs::canonical(file).parent_path(), fs::canonical(m_dir)) << out;
        // Different inputs may give the same name, and a leftover file would then hide a failed
        // creation.
        fs::remove(file);
    }
}

TEST(Sanitize, ConcurrentCallsAgree) {
    const std::wstring name = L"\u65E5\u672C\u8A9E \u00DCbersicht: Q/A";
    const std::wstring expected = SanitizeFileName(name);
    // Sized before the threads start, and each thread writes only its own element, so the results
    // need no lock. They are read after the joins.
    std::vector<std::wstring> results(6);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) results[t] = SanitizeFileName(name);
        });
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

// ---- MakeUniquePath -------------------------------------------------------------------------------

using MakeUniquePathTest = TempFolder;

TEST_F(MakeUniquePathTest, NumbersTakenNames) {
    // The number goes between name and extension, so the file keeps its type. It starts at 1 and
    // rises past every taken name.
    EXPECT_EQ(MakeUniquePath(m_dir, L"Mail", L"mbox"), m_dir / "Mail.mbox");
    WriteFile(m_dir / "Mail.mbox", "");
    EXPECT_EQ(MakeUniquePath(m_dir, L"Mail", L"mbox"), m_dir / "Mail (1).mbox");
    fs::create_directory(m_dir / "Mail (1).mbox");  // a folder counts as taken too
    EXPECT_EQ(MakeUniquePath(m_dir, L"Mail", L"mbox"), m_dir / "Mail (2).mbox");

    // An empty extension leaves no trailing dot.
    EXPECT_EQ(MakeUniquePath(m_dir, L"Mails", L""), m_dir / "Mails");
    fs::create_directory(m_dir / "Mails");
    EXPECT_EQ(MakeUniquePath(m_dir, L"Mails", L""), m_dir / "Mails (1)");
}

TEST_F(MakeUniquePathTest, WideNamesAndDanglingLinks) {
    const fs::path expected = m_dir / "M\xC3\xBCll.txt";
    EXPECT_EQ(MakeUniquePath(m_dir, L"M\u00FCll", L"txt"), expected);
    // A check that follows links would find nothing behind this one and call the name free;
    // writing there would then create the link's target instead.
    fs::create_symlink(m_dir / "nowhere", expected);  // a dangling link is still an entry
    EXPECT_EQ(MakeUniquePath(m_dir, L"M\u00FCll", L"txt"), m_dir / "M\xC3\xBCll (1).txt");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(expected)));
}

TEST_F(MakeUniquePathTest, StatusErrorsAreRaised) {
    // 300 letters exceed the 255 bytes that common file systems allow for a name, so the status
    // query itself fails. The error has to surface: counted as "taken", it would come back for
    // every number tried.
    EXPECT_THROW(MakeUniquePath(m_dir, std::wstring(300, L'n'), L"txt"), fs::filesystem_error);
}

// ---- EncodeNumberAsLetterSuffix ----------------------------------------------------------------------

TEST(EncodeNumberAsLetterSuffix, WritesDigitsAsLetters) {
    // The digits 0 to 9 become A to J and overwrite the end of the base, whose length stays the
    // same: 12 gives BC in the last two places.
    const std::wstring base = L"OUTLOOKEXPORTEDADR00000000";
    const std::pair<int64_t, std::wstring> cases[] = {
        {0, L"OUTLOOKEXPORTEDADR0000000A"},
        {12, L"OUTLOOKEXPORTEDADR000000BC"},
        {9, L"OUTLOOKEXPORTEDADR0000000J"},
        {1234567, L"OUTLOOKEXPORTEDADR0BCDEFGH"},
    };
    for (const auto& [n, out] : cases) EXPECT_EQ(EncodeNumberAsLetterSuffix(base, n), out) << n;
    EXPECT_EQ(EncodeNumberAsLetterSuffix(L"ab", 12), L"BC");
    // Three digits don't fit into two characters; the call throws rather than drop a digit and
    // produce a name that another number could have.
    EXPECT_THROW(EncodeNumberAsLetterSuffix(L"ab", 123), std::invalid_argument);
    EXPECT_THROW(EncodeNumberAsLetterSuffix(base, -1), std::invalid_argument);
}

// ---- IsMboxFile ----------------------------------------------------------------------------------------

using IsMboxFileTest = TempFolder;

TEST_F(IsMboxFileTest, RecognisesMailboxStarts) {
    // The test is for the five bytes "From " at the very start, case included; an empty file
    // counts as a mailbox without messages. The byte order mark is a literal of its own because
    // the F after it would be read as part of the last hex escape.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"From sender@example.com Tue Mar 05 14:03:22 2019\nSubject: x\n\nbody\n", true},
        {"From ", true},
        {"From: sender@example.com\n", false},
        {"Fro", false},
        {"from x\n", false},
        {"\xEF\xBB\xBF" "From x\n", false},
    };
    int i = 0;
    for (const auto& [bytes, expected] : cases) {
        const fs::path p = m_dir / ("f" + std::to_string(i++));
        WriteFile(p, bytes);
        EXPECT_EQ(IsMboxFile(p), expected) << bytes;
    }
}

TEST_F(IsMboxFileTest, FalseForWhatIsNotARegularFile) {
    EXPECT_FALSE(IsMboxFile(m_dir));                  // a directory
    EXPECT_FALSE(IsMboxFile(m_dir / "missing"));      // nothing there
    // Opening a pipe for reading waits for a writer, so the file type has to be checked before the
    // open. If that order were lost, this test would hang rather than fail.
    ASSERT_EQ(::mkfifo((m_dir / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(IsMboxFile(m_dir / "pipe"));         // would block on open
    WriteFile(m_dir / "real", "From x\n");
    fs::create_symlink(m_dir / "real", m_dir / "link");
    EXPECT_TRUE(IsMboxFile(m_dir / "link"));          // a link to a mailbox is one
}

TEST(IsMboxFile, SampleMailbox) {
    MENVARA_SAMPLE_OR_SKIP(mbox, "ExampleMbox.mbox");
    EXPECT_TRUE(IsMboxFile(mbox));
    MENVARA_SAMPLE_OR_SKIP(eml, "Attachments.eml");
    EXPECT_FALSE(IsMboxFile(eml));
}

// Several threads claiming the same name at once each get a folder of their own.
TEST(ClaimUniqueFolder, ClaimsDistinctFoldersAtOnceAndRaisesOtherFailures) {
    // The process id keeps test programs that run at the same time out of each other's folder.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("menvara-claim-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<std::filesystem::path> claimed(8);
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < claimed.size(); ++i)
            threads.emplace_back([&, i] { claimed[i] = DrovaneStringUtilities::ClaimUniqueFolder(dir, L"Converted Data"); });
        for (auto& t : threads) t.join();
    }
    std::set<std::filesystem::path> distinct(claimed.begin(), claimed.end());
    // The set drops duplicates, so equal sizes mean that no two threads were given the same
    // folder.
    EXPECT_EQ(distinct.size(), claimed.size());
    EXPECT_TRUE(distinct.count(dir / "Converted Data"));
    // Eight claims use up the plain name and the numbers 1 to 7, so the highest number shows that
    // none was skipped.
    EXPECT_TRUE(distinct.count(dir / "Converted Data (7)"));
    for (const auto& p : claimed) EXPECT_TRUE(std::filesystem::is_directory(p));
    // A file of the name is passed over too; a missing parent is an error.
    std::ofstream(dir / "Report") << "x";
    EXPECT_EQ(DrovaneStringUtilities::ClaimUniqueFolder(dir, L"Report"), dir / "Report (1)");
    // Only the last folder of the path is created. Failing here keeps a wrong parent from being
    // taken for a name already in use.
    EXPECT_THROW(DrovaneStringUtilities::ClaimUniqueFolder(dir / "missing", L"x"), std::filesystem::filesystem_error);
    std::filesystem::remove_all(dir);
}
