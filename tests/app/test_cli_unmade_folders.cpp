// menvara-cli export of items whose output cannot be made: a folder so deep that
// its path passes the system's limit. The item's ERROR line says why it was not
// written, and "Saved As" names only what holds written items.
#include "tests/support/CliRun.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/OlmItemDocuments.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

constexpr int kLevels = 36;

// The archive path of the folder `levels` deep below `root`; each level's name has
// 120 characters, so that the path of the deepest passes the limit of a path
// (4,096 bytes) while each name stays well within that of a name.
std::string DeepFolder(int levels, std::string path = std::string(kOlmLocalMessages)) {
    for (int level = 1; level <= levels; ++level) {
        std::string name = "Level " + std::to_string(level) + " of a folder tree nested too deep for its path to be made";
        name.resize(120, '.');
        path += "/" + name;
    }
    return path;
}

OlmMessage Message(const std::string& subject) {
    OlmMessage m;
    m.subject = subject;
    m.from = {"Sender", "sender@example.com"};
    m.to = {{"Reader", "reader@example.com"}};
    m.body = subject + " body\n";
    return m;
}

// One message two levels deep (its folder can be made) and one kLevels deep, with
// a contacts and a calendar document as deep.
std::string DeepArchive() {
    std::ostringstream out;
    OlmBuilder b(out);
    b.AddMessage(DeepFolder(2), Message("Shallow message"));
    b.AddMessage(DeepFolder(kLevels), Message("Deep message"));
    AddContactsDocument(b, DeepFolder(kLevels, "Local/Address Book"), SampleContacts());
    AddCalendarDocument(b, DeepFolder(kLevels, "Local/Calendar"), SampleAppointments());
    b.Finish();
    return out.str();
}

struct Outcome {
    CliRun cli;
    std::string report;
};

class UnmadeFolders : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-unmade"); }
    void TearDown() override { fs::remove_all(m_dir); }

    Outcome Export(const std::string& format, const std::string& bytes) {
        const fs::path archive = m_dir / "deep.olm";
        WriteFileBytes(archive, bytes);
        const fs::path out = m_dir / ("out-" + format);
        fs::create_directories(out);
        Outcome run;
        run.cli = RunMenvaraCli("export --format " + format + " --to '" + out.string() + "' '" + archive.string() + "'",
                                m_dir);
        run.report = ReadFileBytes(out / "Converted Data" / "Detailed Conversion Report.txt");
        return run;
    }

    fs::path m_dir;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// True when the path is a non-empty file, or a folder holding at least one.
bool HoldsWrittenItems(const fs::path& path) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return fs::file_size(path, ec) > 0 && !ec;
    if (!fs::is_directory(path, ec)) return false;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && fs::file_size(it->path(), ec) > 0) return true;
    return false;
}

struct FormatCase {
    const char* format;
    size_t unwritten;  // items whose folder could not be made
    size_t savedAs;    // output folders or files that hold what was written
};

// Every format: the deep message cannot be written and its ERROR line says why;
// "Saved As" names only folders or files that hold what was written. With EML and
// MBOX the deep contacts and events cannot be written either (a file per item, in
// folders as deep as their source); Apple Mail and the Entourage package keep them
// in folders of their own near the top.
TEST_F(UnmadeFolders, TheErrorLineSaysWhyAndSavedAsNamesOnlyWhatHoldsTheItems) {
    const std::string archive = DeepArchive();
    const size_t contacts = SampleContacts().size(), events = SampleAppointments().size();
    for (const FormatCase c : {FormatCase{"eml", 1 + contacts + events, 1}, FormatCase{"mbox", 1 + contacts + events, 1},
                               FormatCase{"apple-mail", 1, 3}, FormatCase{"entourage", 1, 3}}) {
        SCOPED_TRACE(c.format);
        const Outcome run = Export(c.format, archive);
        EXPECT_EQ(run.cli.exitCode, 2) << run.cli.out;
        ASSERT_FALSE(run.report.empty());

        const std::vector<std::string> lines = Lines(run.report);
        const std::string conversionError = "ERROR : Error occurred while converting this item.";
        size_t errors = 0, savedAs = 0;
        bool deepMessageSaid = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (line.rfind(conversionError, 0) == 0) {
                ++errors;
                EXPECT_NE(line.find("File name too long"), std::string::npos) << line.substr(0, 300);
            }
            if (line == "Subject : Deep message") {
                // The item's own ERROR line follows its description.
                for (size_t j = i + 1; j < lines.size() && lines[j].rfind("Subject : ", 0) != 0; ++j) {
                    if (lines[j].rfind(conversionError, 0) != 0) continue;
                    deepMessageSaid = lines[j].find("File name too long") != std::string::npos;
                    break;
                }
            }
            if (line.rfind("Saved As: ", 0) == 0) {
                ++savedAs;
                const std::string path = line.substr(10);
                EXPECT_TRUE(HoldsWrittenItems(path)) << path.substr(0, 300);
                EXPECT_EQ(path.find("Level 3 "), std::string::npos) << path.substr(0, 300);
            }
        }
        EXPECT_TRUE(deepMessageSaid);
        EXPECT_EQ(errors, c.unwritten);
        EXPECT_EQ(savedAs, c.savedAs);
        EXPECT_NE(run.report.find("Total number of items failed:" + std::to_string(c.unwritten) + " "),
                  std::string::npos);
    }
}

}  // namespace
