// What an export writes, opened by calendar and address-book programs this project
// did not write: khal imports every calendar (and must find a definition for every
// zone), khard lists every contact. Skipped when the programs are not installed.
#include "tests/support/CliRun.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/OlmItemDocuments.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

// Drives khal and khard through the shell against freshly exported files. The fixture writes a
// generated archive into a temporary directory, Export runs the command line tool on it and
// returns the folder of converted data, and FilesUnder picks out the calendars or cards by
// extension. Each test then writes a small configuration for its program, hands it those files and
// searches the captured output for known text. Configurations, copies and captured output all live
// under the fixture's directory, so they go away with it.
bool Installed(const char* program) { return RunShell(std::string("command -v ") + program + " >/dev/null 2>&1") == 0; }

// Single quotes keep spaces and dollar signs literal in the shell; a path that itself holds a
// single quote would end the quoting early.
std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The extension includes its dot and is compared case-sensitively. A missing root gives an empty
// list, which the callers reject with ASSERT_FALSE, and the order of the files is unspecified.
std::vector<fs::path> FilesUnder(const fs::path& root, const std::string& extension) {
    std::vector<fs::path> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == extension) files.push_back(entry.path());
    return files;
}

class RealClients : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir("menvara-clients");
        // The stream is local to SetUp, so it is flushed and closed before Export hands the file
        // to another process.
        std::ofstream out(m_dir / "a.olm", std::ios::binary);
        OlmBuilder builder(out);
        AddSampleItems(builder);
        builder.Finish();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Exports the generated archive and, when present, the damaged sample.
    fs::path Export(const std::string& options) {
        std::string archives = Quoted(m_dir / "a.olm");
        const fs::path corrupted = SamplePath("Corrupted.olm");
        if (fs::exists(corrupted)) archives += " " + Quoted(corrupted);
        const CliRun run = RunMenvaraCli("export --format eml --kinds contacts,calendar " + options + " --to " +
                                             Quoted(m_dir / "out") + " " + archives,
                                         m_dir);
        // This check is not fatal: a failed export still returns the path, and the caller stops
        // later if no file is found there.
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        return m_dir / "out" / "Converted Data";
    }

    fs::path m_dir;
};

TEST_F(RealClients, KhalImportsEveryCalendarAndFindsEveryZone) {
    if (!Installed("khal")) GTEST_SKIP() << "khal is not installed";
    const fs::path exported = Export("--merge-calendar");
    const std::vector<fs::path> calendars = FilesUnder(exported, ".ics");
    ASSERT_FALSE(calendars.empty());
    fs::create_directories(m_dir / "vdir");
    {
        // The inner block closes the stream, so the configuration is on disk before khal reads it.
        std::ofstream config(m_dir / "khal.conf");
        // The local zone is fixed to Berlin so that listed times do not depend on the machine's
        // own zone.
        config << "[calendars]\n[[export]]\npath = " << (m_dir / "vdir").string()
               << "\n[locale]\nlocal_timezone = Europe/Berlin\ndefault_timezone = Europe/Berlin\n"
                  "timeformat = %H:%M\ndateformat = %Y-%m-%d\nlongdateformat = %Y-%m-%d\n"
                  "datetimeformat = %Y-%m-%d %H:%M\nlongdatetimeformat = %Y-%m-%d %H:%M\n";
    }
    const std::string khal = "khal -c " + Quoted(m_dir / "khal.conf");
    for (const fs::path& file : calendars) {
        SCOPED_TRACE(file.string());
        // Output is appended, so import.txt gathers the messages of all the imports for the
        // searches after the loop.
        EXPECT_EQ(RunShell(khal + " import --batch -a export " + Quoted(file) + " >>" + Quoted(m_dir / "import.txt") +
                           " 2>&1"),
                  0)
            << ReadFileBytes(m_dir / "import.txt");
    }
    const std::string imported = ReadFileBytes(m_dir / "import.txt");
    // Leaving off the first letter matches both "Timezone" and "timezone"; "arning" below does the
    // same for "Warning". A complaint fails the test even where khal exits with 0.
    EXPECT_EQ(imported.find("imezone"), std::string::npos) << imported;
    EXPECT_EQ(imported.find("arning"), std::string::npos) << imported;

    // The fortnightly stand-up, made in Berlin, keeps its Berlin wall-clock time
    // across the start of summer time.
    ASSERT_EQ(RunShell(khal + " list --format '{start-time} {title}' 2019-04-01 2019-04-01 >" + Quoted(m_dir / "list.txt") +
                       " 2>&1"),
              0);
    const std::string list = ReadFileBytes(m_dir / "list.txt");
    // Berlin moved from UTC+1 to UTC+2 on 31 March 2019. A 09:00 meeting pinned to the winter
    // offset is 08:00 UTC and would be listed at 10:00 on this day.
    EXPECT_NE(list.find("09:00 Stand-up"), std::string::npos) << list;
    if (fs::exists(SamplePath("Corrupted.olm"))) {
        ASSERT_EQ(RunShell(khal + " list --format '{title}' 2014-12-25 2014-12-26 >" + Quoted(m_dir / "holidays.txt") +
                           " 2>&1"),
                  0);
        EXPECT_NE(ReadFileBytes(m_dir / "holidays.txt").find("Christmas Day"), std::string::npos)
            << ReadFileBytes(m_dir / "holidays.txt");
    }
}

TEST_F(RealClients, KhardListsEveryContact) {
    if (!Installed("khard")) GTEST_SKIP() << "khard is not installed";
    const fs::path exported = Export("");
    const std::vector<fs::path> cards = FilesUnder(exported, ".vcf");
    ASSERT_FALSE(cards.empty());
    fs::create_directories(m_dir / "book");
    // Cards from different folders can share a file name, so each copy is named by its index
    // (0.vcf, 1.vcf), which keeps one from colliding with another.
    for (size_t i = 0; i < cards.size(); ++i) fs::copy_file(cards[i], m_dir / "book" / (std::to_string(i) + ".vcf"));
    {
        std::ofstream config(m_dir / "khard.conf");
        // The command true exits at once with success, so no interactive editor can hold up the
        // test.
        config << "[addressbooks]\n[[export]]\npath = " << (m_dir / "book").string()
               << "\n[general]\neditor = true\nmerge_editor = true\n";
    }
    const std::string khard = "khard -c " + Quoted(m_dir / "khard.conf");
    // Standard error goes to its own file, so that it can be required to be empty below even when
    // the exit status is 0.
    ASSERT_EQ(RunShell(khard + " list >" + Quoted(m_dir / "list.txt") + " 2>" + Quoted(m_dir / "errors.txt")), 0)
        << ReadFileBytes(m_dir / "errors.txt");
    const std::string list = ReadFileBytes(m_dir / "list.txt");
    EXPECT_EQ(ReadFileBytes(m_dir / "errors.txt"), "");
    // The escaped bytes are the UTF-8 form of the u with an umlaut, so this also checks that the
    // name's encoding survives the export.
    std::vector<std::string> names = {"Lee-M\xC3\xBCller", "Stephan Waechter"};
    if (fs::exists(SamplePath("Corrupted.olm"))) names.push_back("Echo / Sound Test Service");
    for (const std::string& name : names) EXPECT_NE(list.find(name), std::string::npos) << name << "\n" << list;
    // A messaging handle is not listed as a mail address.
    RunShell(khard + " email >" + Quoted(m_dir / "email.txt") + " 2>&1");
    const std::string emails = ReadFileBytes(m_dir / "email.txt");
    EXPECT_NE(emails.find("ann@example.com"), std::string::npos) << emails;
    // The search for a known mail address just above shows that the listing has content; without
    // it, an empty listing would pass this check.
    EXPECT_EQ(emails.find("echo123"), std::string::npos) << emails;

    // The notes come back whole, line breaks and commas included.
    ASSERT_EQ(RunShell(khard + " show --format yaml 'Ann' >" + Quoted(m_dir / "ann.txt") + " 2>&1"), 0)
        << ReadFileBytes(m_dir / "ann.txt");
    EXPECT_NE(ReadFileBytes(m_dir / "ann.txt").find("Likes tea."), std::string::npos) << ReadFileBytes(m_dir / "ann.txt");
}

}  // namespace
