// menvara-cli export: argument handling, folder selection, and the program run
// over fixture archives (outcome, report, exit status, archives that do not open).
#include "app/CliExport.h"
#include "app/ExportCommand.h"
#include "common/StringUtilities.h"
#include "tests/support/CliRun.h"
#include "tests/support/DamagedAttachmentArchive.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/OlmItemDocuments.h"
#include "tests/support/Samples.h"
#include "tests/support/ScriptedStore.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace menvara::cli;
using namespace menvara::test;
using namespace DrovaneMIMEEngineCommon;
namespace fs = std::filesystem;

namespace {

// Tests the export command at three levels: the argument parser called directly, folder selection
// over an in-memory store, and the whole program run on archives built in a temporary directory.
// The program tests write an archive, run the command through a shell line, then compare exit
// status, printed text, the detailed report and the files on disk, which have to agree about the
// outcome. Archives must be finished and their streams closed before the program starts, because
// it reads them from disk as a separate process. The last test also has Python libraries read the
// exported calendars.
CliRun RunExportCli(const std::string& args, const fs::path& dir) { return RunMenvaraCli("export " + args, dir); }

// Counts regular files at any depth. The extension includes its dot and is compared exactly. A
// missing root gives 0 instead of the exception the iterator would throw, so an export that wrote
// nothing shows up as a wrong count.
size_t CountFiles(const fs::path& root, const std::string& extension) {
    size_t n = 0;
    if (!fs::exists(root)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == extension) ++n;
    return n;
}

TEST(CliExportArguments, ParsesEveryOptionAndRefusesWhatItCannotUse) {
    ExportArguments a;
    std::string error;
    // One argument list covers the rules that interact: --folder may be repeated and adds up in
    // order, slashes at both ends of a folder path are dropped, and after "--" even a word that
    // starts with dashes is an archive.
    ASSERT_TRUE(ParseExportArguments({"--format", "apple-mail", "--to", "/out", "--merge-contacts", "--kinds",
                                      "contacts,calendar", "--folder", "/On My Computer/Inbox/", "--folder", "B",
                                      "a.olm", "--", "--odd.olm"},
                                     a, error))
        << error;
    EXPECT_EQ(a.formatIndex, menvara::app::OutputFormatIndex::AppleMail);
    EXPECT_EQ(a.destination, "/out");
    EXPECT_TRUE(a.mergeContacts);
    EXPECT_FALSE(a.mergeCalendar);
    // The kinds become folder type numbers in the order they were typed, since the vectors are
    // compared element by element.
    EXPECT_EQ(a.kindFolderTypes, (std::vector<int>{FolderType::Contacts, FolderType::Calendar}));
    EXPECT_EQ(a.folders, (std::vector<std::string>{"On My Computer/Inbox", "B"}));
    EXPECT_EQ(a.archives, (std::vector<std::string>{"a.olm", "--odd.olm"}));

    // The same ArgumentS object is parsed into again without being cleared here, so the checks
    // after each call look only at fields which that call's own arguments set.
    ASSERT_TRUE(ParseExportArguments({"--format", "mbox", "--to", "d", "--merge-calendar", "x.olm"}, a, error));
    EXPECT_EQ(a.formatIndex, menvara::app::OutputFormatIndex::Mbox);
    EXPECT_TRUE(a.mergeCalendar);
    // Options may also follow the archive: the position of x.olm does not matter.
    ASSERT_TRUE(ParseExportArguments({"x.olm", "--to", "d", "--format", "eml"}, a, error));
    EXPECT_EQ(a.formatIndex, menvara::app::OutputFormatIndex::Eml);

    // Each row has one thing wrong, so the message shows which check refused it. An empty --kinds
    // value is treated like a value that is missing altogether, and a single bad kind refuses the
    // list even when the kind before it is good.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"--to", "d", "x.olm"}, "--format is required"},
        {{"--format", "eml", "x.olm"}, "--to is required"},
        {{"--format", "eml", "--to", "d"}, "no archive given"},
        {{"--format", "pst", "--to", "d", "x.olm"}, "unknown format 'pst'"},
        {{"--format", "eml", "--to", "d", "--kinds", "mail,faxes", "x.olm"}, "unknown kind 'faxes'"},
        {{"--format", "eml", "--to", "d", "--kinds", "", "x.olm"}, "--kinds needs a value"},
        {{"--format", "eml", "--to"}, "--to needs a value"},
        {{"--format", "eml", "--to", "d", "--verbose", "x.olm"}, "unknown option '--verbose'"},
    };
    for (const auto& [args, message] : refused) {
        error.clear();
        EXPECT_FALSE(ParseExportArguments(args, a, error)) << message;
        // rfind with position 0 can match only at the start, so this is a prefix test: the error
        // must begin with the message but may carry more text after it.
        EXPECT_EQ(error.rfind(message, 0), 0u) << error;
    }
}

// Folder selection over a scripted store:
//   Archive (root) / On My Computer (8) / Inbox (4) / Projects (4)
//                                       / Contacts (2), Calendar (1), Tasks (6) / Hidden (4), Notes (5)
class CliExportSelection : public ::testing::Test {
protected:
    // The store has to be open before folders are added, and each parent must exist before its
    // children. A null parent puts a folder at the top level. Hidden is an ordinary mail folder,
    // so only its place below Tasks can keep it out of a selection.
    void SetUp() override {
        m_store = ScriptedSourceStore::Create(L"Archive", "/in/Archive.olm");
        ASSERT_EQ(m_store->Open(), OpenStatus::Ok);
        auto local = m_store->AddFolder(nullptr, L"On My Computer", FolderType::OnMyComputer);
        auto inbox = m_store->AddFolder(local, L"Inbox", FolderType::Mail);
        m_store->AddFolder(inbox, L"Projects", FolderType::Mail);
        m_store->AddFolder(local, L"Contacts", FolderType::Contacts);
        m_store->AddFolder(local, L"Calendar", FolderType::Calendar);
        auto tasks = m_store->AddFolder(local, L"Tasks", FolderType::Tasks);
        m_store->AddFolder(tasks, L"Hidden", FolderType::Mail);
        m_store->AddFolder(local, L"Notes", FolderType::Notes);
    }

    // Returns the full paths of the selected folders as UTF-8. They are sorted, so the expected
    // lists are alphabetical and the order in which folders are selected is not tested. Requested
    // paths that match nothing are handed back through unmatched.
    std::vector<std::string> Select(const std::vector<int>& kinds, const std::vector<std::string>& paths,
                                    std::vector<std::string>& unmatched) {
        std::vector<std::string> out;
        for (const auto& f : SelectExportFolders({m_store}, kinds, paths, unmatched))
            out.push_back(DrovaneStringUtilities::WStringToUTF8(f->GetFullPath()));
        std::sort(out.begin(), out.end());
        return out;
    }

    ScriptedSourceStorePtr m_store;
};

TEST_F(CliExportSelection, ShownFoldersLimitedBySubTreesAndKinds) {
    // An empty kinds or paths list means no limit of that sort.
    struct Case {
        const char* name;
        std::vector<int> kinds;
        std::vector<std::string> paths;
        std::vector<std::string> expected;
    };
    // On My Computer stays in a selection by kind although its own type is not listed, as in the
    // "kinds only" row. Inbox gets no such treatment: asking for contacts below Inbox selects
    // nothing at all. A path may start with the store's name or leave it out.
    const std::vector<Case> cases = {
        {"everything shown", {}, {},
         {"/On My Computer/", "/On My Computer/Calendar/", "/On My Computer/Contacts/", "/On My Computer/Inbox/",
          "/On My Computer/Inbox/Projects/"}},
        {"one sub-tree", {}, {"On My Computer/Inbox"}, {"/On My Computer/Inbox/", "/On My Computer/Inbox/Projects/"}},
        {"with the store's name", {}, {"Archive/On My Computer/Inbox/Projects"}, {"/On My Computer/Inbox/Projects/"}},
        {"the store itself", {FolderType::Contacts}, {"Archive"}, {"/On My Computer/", "/On My Computer/Contacts/"}},
        {"kinds only", {FolderType::Calendar, FolderType::Contacts}, {},
         {"/On My Computer/", "/On My Computer/Calendar/", "/On My Computer/Contacts/"}},
        {"kind outside the sub-tree", {FolderType::Contacts}, {"On My Computer/Inbox"}, {}},
        {"hidden folders stay out", {FolderType::Tasks, FolderType::Notes}, {}, {"/On My Computer/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> unmatched;
        EXPECT_EQ(Select(c.kinds, c.paths, unmatched), c.expected);
        // This holds for the row that selects nothing too: its path names a shown folder, so it
        // counts as matched even though the kinds then leave nothing over.
        EXPECT_TRUE(unmatched.empty());
    }
    std::vector<std::string> unmatched;
    // Three ways to miss: a folder that is not shown, a name that is only the beginning of a real
    // one, and a name that exists but not at the top level. Matching therefore goes by whole path
    // components from the root. The misses come back in the order they were given.
    Select({}, {"On My Computer/Tasks/Hidden", "On My Computer/Inbo", "Inbox"}, unmatched);
    EXPECT_EQ(unmatched, (std::vector<std::string>{"On My Computer/Tasks/Hidden", "On My Computer/Inbo", "Inbox"}));
}

// Gives each test a temporary directory holding a.olm with the sample items. Tests put further
// archives and their output in the same directory, so one removal clears up everything.
class CliExportRun : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir("menvara-cli-export");
        // The stream is local, so it is flushed and closed when SetUp returns, and a.olm is
        // complete on disk before a test starts the program. Finish has to come before that.
        std::ofstream out(m_dir / "a.olm", std::ios::binary);
        OlmBuilder builder(out);
        AddSampleItems(builder);
        builder.Finish();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Single quotes keep a path with spaces, such as one through "Converted Data", as one shell
    // argument. The path itself must not contain a single quote.
    std::string Quoted(const fs::path& p) const { return "'" + p.string() + "'"; }

    fs::path m_dir;
};

TEST_F(CliExportRun, PrintsOutcomeBriefReportAndPathsAndExitsWithTheOutcome) {
    fs::create_directory(m_dir / "out");
    const CliRun r = RunExportCli("--format eml --kinds contacts,calendar --to " + Quoted(m_dir / "out") + " " +
                                      Quoted(m_dir / "a.olm"),
                                  m_dir);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const fs::path exported = m_dir / "out" / "Converted Data";
    // These four lines must be the very end of the output. The brief report printed before them is
    // not spelled out here, so the text is checked from both ends.
    const std::string expected_tail = "Converted Data is saved at following path:\n" + exported.string() +
                                      "\nA detailed Log Report is saved at following path:\n" +
                                      (exported / "Detailed Conversion Report.txt").string() + "\n";
    EXPECT_EQ(r.out.rfind("Operation Completed Successfully.\n", 0), 0u) << r.out;
    // Differs from the title only in its capitals: the title is the first line, and this sentence
    // comes from the brief report.
    EXPECT_NE(r.out.find("Operation completed successfully."), std::string::npos);
    ASSERT_GE(r.out.size(), expected_tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - expected_tail.size()), expected_tail);
    // The report file has CRLF line ends, but printed text must have plain newlines.
    EXPECT_EQ(r.out.find('\r'), std::string::npos);

    EXPECT_FALSE(fs::exists(exported / "a.olm" / "Mails"));  // mail was not asked for
    // Without merging there is one file per item. Comparing with the sample lists keeps the test
    // right when samples are added.
    EXPECT_EQ(CountFiles(exported / "a.olm" / "Contacts", ".vcf"), SampleContacts().size());
    EXPECT_EQ(CountFiles(exported / "a.olm" / "Calendar", ".ics"), SampleAppointments().size());
    const std::string report = ReadFileBytes(exported / "Detailed Conversion Report.txt");
    EXPECT_EQ(report.find("ERROR"), std::string::npos);
    // The total covers only the kinds asked for, so the mail in the archive must not be counted.
    EXPECT_NE(report.find("Total number of items processed:" +
                          std::to_string(SampleContacts().size() + SampleAppointments().size())),
              std::string::npos);

    // Merged: one file per folder; a second export goes to "Converted Data (1)".
    const CliRun merged = RunExportCli("--format mbox --merge-contacts --merge-calendar --kinds contacts,calendar "
                                       "--to " + Quoted(m_dir / "out") + " " + Quoted(m_dir / "a.olm"),
                                       m_dir);
    ASSERT_EQ(merged.exitCode, 0) << merged.out << merged.err;
    const fs::path second = m_dir / "out" / "Converted Data (1)" / "a.olm";
    // Contacts and calendars keep their own file types under the mbox format, which therefore
    // matters only for mail.
    EXPECT_EQ(CountFiles(second / "Contacts", ".vcf"), 1u);
    EXPECT_EQ(CountFiles(second / "Calendar", ".ics"), 1u);
}

TEST_F(CliExportRun, ArchivesThatDoNotOpenAreReportedAndTheOthersExported) {
    WriteFileBytes(m_dir / "broken.olm", "not an archive at all");
    // a.olm is named twice (once through "."): it is opened and exported once.
    const CliRun r = RunExportCli("--format eml --kinds contacts --to " + Quoted(m_dir) + " " +
                                      Quoted(m_dir / "broken.olm") + " " + Quoted(m_dir / "a.olm") + " " +
                                      Quoted(m_dir / "." / "a.olm"),
                                  m_dir);
    // One archive that does not open decides the status of the whole run, even though a.olm is
    // exported in full.
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("Error occurred while loading a OLM file: " + (m_dir / "broken.olm").string()),
              std::string::npos)
        << r.err;
    EXPECT_EQ(CountFiles(m_dir / "Converted Data" / "a.olm" / "Contacts", ".vcf"), SampleContacts().size());
    // A numbered second folder would mean that the two spellings of the path were taken for two
    // archives.
    EXPECT_FALSE(fs::exists(m_dir / "Converted Data" / "a.olm (1)"));
    // The text printed and the report say what the exit status says, and name the archive.
    EXPECT_EQ(r.out.rfind("Operation failed.\n", 0), 0u) << r.out;
    // The leading newline ties the sentence to the start of a later line, so the title on the
    // first line cannot satisfy this check.
    EXPECT_NE(r.out.find("\nOperation failed. Please look for ERROR"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Operation completed"), std::string::npos) << "one outcome, the whole export's" << r.out;
    const std::string report = ReadFileBytes(m_dir / "Converted Data" / "Detailed Conversion Report.txt");
    EXPECT_NE(report.find("ERROR : " + (m_dir / "broken.olm").string() + " could not be opened"), std::string::npos)
        << report;
    EXPECT_NE(report.rfind("\r\nOperation failed. Please look for ERROR"), std::string::npos) << report;
    EXPECT_EQ(report.find("Operation completed"), std::string::npos) << "one outcome, the whole export's" << report;

    // Nothing that opens: no export at all.
    const CliRun none = RunExportCli("--format eml --to " + Quoted(m_dir / "none") + " " + Quoted(m_dir / "broken.olm"),
                                     m_dir);
    EXPECT_EQ(none.exitCode, 2);
    // The destination is not even created, so the archives have to be opened before anything is
    // written.
    EXPECT_FALSE(fs::exists(m_dir / "none"));
}

// A message whose attachment entry is damaged: the export goes on, the report names
// the damaged entry, and standard output carries the command's own result only.
TEST_F(CliExportRun, DamagedAttachmentIsNamedInTheReportAndNotPrinted) {
    const std::string entry = WriteDamagedAttachmentArchive(m_dir / "damaged.olm");

    const CliRun r = RunExportCli("--format eml --to " + Quoted(m_dir) + " " + Quoted(m_dir / "damaged.olm"), m_dir);
    // The exact status is left open here. The check below turns whatever status came back into the
    // title it expects, so the two must agree.
    ASSERT_GE(r.exitCode, 0) << r.err;
    const fs::path exported = m_dir / "Converted Data";
    const std::string report = ReadFileBytes(exported / "Detailed Conversion Report.txt");
    EXPECT_NE(report.find("Corrupt VALUE attachment"), std::string::npos) << report;
    EXPECT_NE(report.find(entry), std::string::npos) << report;
    EXPECT_NE(report.find("report.txt"), std::string::npos) << report;
    // The damage costs the attachment, not the message: its one .eml file is still written.
    EXPECT_EQ(CountFiles(exported / "damaged.olm", ".eml"), 1u);

    // Standard output: the outcome's title, the brief report (lines the detailed
    // report holds as well), then where the output and the report are.
    std::vector<std::string> lines;
    // Splits the output at newlines and insists that the last line ends with one too. For "a\nb\n"
    // the position goes 0, 2, 4 and the lines are "a" and "b".
    for (size_t at = 0; at < r.out.size();) {
        const size_t end = r.out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << r.out;
        lines.push_back(r.out.substr(at, end - at));
        at = end + 1;
    }
    // One title and four closing lines are the least possible. This also guards lines[0] and
    // lines.end() - 4 below.
    ASSERT_GE(lines.size(), 5u) << r.out;
    // The exit status is the numeric value of ExportStatus, so it can be cast back to look up the
    // title.
    EXPECT_EQ(lines[0],
              DrovaneStringUtilities::WStringToUTF8(menvara::app::OutcomeTitle(static_cast<ExportStatus>(r.exitCode))));
    const std::vector<std::string> tail = {"Converted Data is saved at following path:", exported.string(),
                                           "A detailed Log Report is saved at following path:",
                                           (exported / "Detailed Conversion Report.txt").string()};
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), tail) << r.out;
    // Covers the lines between the title and the last four: with 7 lines, i is 1 and 2. Adding 4
    // to i avoids subtracting from an unsigned size. An empty line passes, since an empty string
    // is found in any text.
    for (size_t i = 1; i + 4 < lines.size(); ++i)
        EXPECT_NE(report.find(lines[i]), std::string::npos) << "printed but not in the report: " << lines[i];
    EXPECT_EQ(r.out.find("Corrupt"), std::string::npos) << r.out;
}

// On a terminal the progress line shows the presenter's texts; Ctrl-C cancels
// through the presenter and the export ends as cancelled (exit status 1).
TEST_F(CliExportRun, ProgressOnATerminalAndCtrlCCancels) {
    {
        // The inner block closes the stream, so the whole archive is on disk before the program
        // opens it.
        std::ofstream out(m_dir / "big.olm", std::ios::binary);
        OlmBuilder builder(out);
        // The export must still be running when the interrupt arrives, or it would end with
        // another status. 3000 messages of 2000 characters make about 6 million bytes of body text
        // to work through.
        for (int i = 0; i < 3000; ++i) {
            OlmMessage m;
            m.subject = "Message " + std::to_string(i);
            m.from = {"Ann", "ann@example.com"};
            m.body = std::string(2000, 'x');
            builder.AddMessage(std::string(kOlmLocalMessages) + "/Inbox", m);
        }
        builder.Finish();
    }
    // Without the variable, the program is looked for in "bin" relative to the current directory.
    const char* bin = std::getenv("MENVARA_BIN_DIR");
    const fs::path cli = fs::path(bin != nullptr ? bin : "bin") / "menvara-cli";
    // The script takes two file paths, for the command's output and its errors, followed by the
    // command to run. Its own exit status is then checked as the command's.
    const int code = RunShell(std::string(MENVARA_PYTHON) + " '" + MENVARA_SOURCE_DIR +
                              "/tests/app/interrupt_export.py' " + Quoted(m_dir / "out") + " " + Quoted(m_dir / "err") +
                              " " + Quoted(cli) + " export --format mbox --to " + Quoted(m_dir) + " " +
                              Quoted(m_dir / "big.olm"));
    const std::string out = ReadFileBytes(m_dir / "out");
    const std::string err = ReadFileBytes(m_dir / "err");
    // Progress belongs on standard error, so that standard output holds only the result. The 3000
    // in the next check is the number of messages added above.
    EXPECT_NE(err.find("Folder: Inbox [ "), std::string::npos) << err;
    EXPECT_NE(err.find(" / 3000 ]  Overall: Items [ "), std::string::npos) << err;
    ASSERT_EQ(code, 1) << out << err;
    EXPECT_EQ(out.rfind("Operation aborted. Data was Partially exported.\n", 0), 0u) << out;
    EXPECT_NE(out.find("Operation canceled by user."), std::string::npos) << out;
    // No terminal escape sequence may leak from the progress line into standard output.
    EXPECT_EQ(out.find('\033'), std::string::npos);
    // A cancelled export still writes its report, and the report gives the reason.
    const std::string report = ReadFileBytes(m_dir / "Converted Data" / "Detailed Conversion Report.txt");
    EXPECT_NE(report.find("Operation canceled by user."), std::string::npos);
}

TEST_F(CliExportRun, UsageErrorsAndUnknownFoldersExportNothing) {
    // No arguments, a missing format and an unknown folder. The last row is valid in every other
    // way and names a good archive, so the folder alone must stop the export before the
    // destination is created.
    const std::vector<std::string> bad = {
        "",
        "--to " + Quoted(m_dir / "o"),
        "--format eml --to " + Quoted(m_dir / "o") + " --folder 'On My Computer/Nowhere' " + Quoted(m_dir / "a.olm"),
    };
    for (const std::string& args : bad) {
        const CliRun r = RunExportCli(args, m_dir);
        EXPECT_EQ(r.exitCode, 2) << args;
        EXPECT_FALSE(r.err.empty());
        EXPECT_FALSE(fs::exists(m_dir / "o")) << args;
    }
}

// Monthly and yearly series on days that shorter months lack, exported as EML
// (a calendar file per event) and merged (one calendar per folder): every month
// has its occurrence, on its last day where it is shorter, as python3-icalendar
// and dateutil read the files. The series are made in Berlin.
TEST_F(CliExportRun, SeriesOnLateDaysOfTheMonthKeepEveryMonth) {
    // Probes for both modules in a separate Python process. Any non-zero status, including a
    // missing interpreter, skips the test instead of failing it.
    if (RunShell(std::string(MENVARA_PYTHON) + " -c 'import icalendar, dateutil' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-icalendar or -dateutil not available";
    struct Row {
        const char* name;
        // Berlin is one hour ahead in winter, so 09:00 becomes 10:00 in the expected column. The
        // all-day row starts at 23:00 on 30 January, which is midnight on the 31st in Berlin,
        // hence its date.
        const char* start;  // UTC
        const char* end;
        bool allDay;
        const char* type;
        int interval, day, count;  // count 0: no end
        // An end on 29 June at 12:00 UTC falls after that day's 10:00 occurrence, so the
        // occurrence still belongs to the series.
        const char* endDate;       // UTC, or null
        const char* expected;      // DTSTART|the days a reader expands (the first four without end)
    };
    const char* monthly = "OPFRecurrencePatternAbsoluteMonthly";
    // Times stay at 10:00 local across the change to summer time. A short month gives its last
    // day, and the next long month returns to the wanted day: 31 January, 28 February, 31 March.
    // In the second row the event starts on 10 February but wants day 30, so the first occurrence,
    // and with it DTSTART, moves to 28 February. The all-day row falls in 2020, a leap year, and
    // so gets 29 February.
    const Row rows[] = {
        {"Day31SixTimes", "2019-01-31T09:00:00", "2019-01-31T10:00:00", false, monthly, 1, 31, 6, nullptr,
         "2019-01-31T10:00|2019-01-31T10:00,2019-02-28T10:00,2019-03-31T10:00,2019-04-30T10:00,2019-05-31T10:00,"
         "2019-06-30T10:00"},
        {"Day30From10February", "2019-02-10T09:00:00", "2019-02-10T10:00:00", false, monthly, 1, 30, 4, nullptr,
         "2019-02-28T10:00|2019-02-28T10:00,2019-03-30T10:00,2019-04-30T10:00,2019-05-30T10:00"},
        {"Day29EveryTwoMonthsUntilJune", "2018-12-29T09:00:00", "2018-12-29T10:00:00", false, monthly, 2, 29, 0,
         "2019-06-29T12:00:00",
         "2018-12-29T10:00|2018-12-29T10:00,2019-02-28T10:00,2019-04-29T10:00,2019-06-29T10:00"},
        {"Day30EveryThreeMonthsNoEnd", "2018-11-30T09:00:00", "2018-11-30T10:00:00", false, monthly, 3, 30, 0, nullptr,
         "2018-11-30T10:00|2018-11-30T10:00,2019-02-28T10:00,2019-05-30T10:00,2019-08-30T10:00"},
        {"AllDayDay31", "2020-01-30T23:00:00", "2020-01-31T23:00:00", true, monthly, 1, 31, 4, nullptr,
         "2020-01-31|2020-01-31,2020-02-29,2020-03-31,2020-04-30"},
        {"Yearly29February", "2020-02-29T09:00:00", "2020-02-29T10:00:00", false,
         "OPFRecurrencePatternAbsoluteYearly", 1, 29, 3, nullptr,
         "2020-02-29T10:00|2020-02-29T10:00,2021-02-28T10:00,2022-02-28T10:00"},
    };
    std::vector<OlmAppointmentItem> items;
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        OlmAppointmentItem item;
        item.summary = row.name;
        // The name makes each identifier distinct, so the six events remain separate when they
        // share one calendar.
        item.uuid = std::string("late-") + row.name;
        item.start = row.start;
        item.end = row.end;
        item.allDay = row.allDay;
        OlmRecurrence r;
        r.type = row.type;
        r.start = row.start;
        r.interval = row.interval;
        r.dayOfMonth = row.day;
        // A count of 0 alone does not mean endless: the row that runs until June has count 0 and
        // an end date, so noEnd is false for it.
        r.noEnd = row.count == 0 && !row.endDate;
        r.count = row.count;
        if (row.endDate) r.endDate = row.endDate;
        item.recurrence = r;
        items.push_back(item);
        // Builds the same name|start|days line that the Python script prints for an event.
        expected.push_back(std::string(row.name) + "|" + row.expected);
    }
    // Files are walked in no fixed order, so both the expected and the printed lines are sorted
    // before they are compared.
    std::sort(expected.begin(), expected.end());
    {
        std::ofstream out(m_dir / "late.olm", std::ios::binary);
        OlmBuilder builder(out);
        AddCalendarDocument(builder, kOlmLocalCalendar, items);
        builder.Finish();
    }
    // Prints one line per event, expanding its rule from DTSTART. A rule with COUNT or UNTIL is
    // expanded in full, so an occurrence too many is noticed; one with neither would never end and
    // is cut after four. Times are printed as local wall time without an offset, and all-day
    // events as bare dates. The script must stay at the left margin, because Python would reject
    // indented top-level lines.
    WriteFileBytes(m_dir / "read.py", R"PY(
import sys, os, datetime, itertools, icalendar
from dateutil.rrule import rrulestr
for folder, _, names in os.walk(sys.argv[1]):
    for name in names:
        if not name.endswith('.ics'):
            continue
        cal = icalendar.Calendar.from_ical(open(os.path.join(folder, name), 'rb').read())
        for e in cal.walk('VEVENT'):
            start = e.decoded('DTSTART')
            rule = e['RRULE'].to_ical().decode()
            endless = 'COUNT' not in rule and 'UNTIL' not in rule
            days = itertools.islice(rrulestr(rule, dtstart=start), 4 if endless else None)
            fmt = '%Y-%m-%d' if not isinstance(start, datetime.datetime) else '%Y-%m-%dT%H:%M'
            print('%s|%s|%s' % (e.get('SUMMARY'), start.strftime(fmt), ','.join(d.strftime(fmt) for d in days)))
)PY");
    // Six events give six files when written singly and one file when merged, yet the script must
    // print the same lines for both.
    const std::pair<const char*, size_t> layouts[] = {{"", items.size()}, {"--merge-calendar ", 1}};
    for (const auto& [merge, files] : layouts) {
        // The option is an empty string in the first layout, so its first character tells the two
        // apart.
        SCOPED_TRACE(*merge ? "merged" : "one file per event");
        // A directory for each layout keeps the files of one run out of the other's count.
        const fs::path to = m_dir / (*merge ? "merged" : "eml");
        const CliRun r = RunExportCli(std::string("--format eml --kinds calendar ") + merge + "--to " + Quoted(to) +
                                          " " + Quoted(m_dir / "late.olm"),
                                      m_dir);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const fs::path exported = to / "Converted Data" / "late.olm";
        EXPECT_EQ(CountFiles(exported, ".ics"), files);
        // Errors go into the same file as the output, so a Python traceback appears in the failure
        // message.
        ASSERT_EQ(RunShell(std::string(MENVARA_PYTHON) + " " + Quoted(m_dir / "read.py") + " " + Quoted(exported) +
                           " >" + Quoted(m_dir / "read.txt") + " 2>&1"),
                  0)
            << ReadFileBytes(m_dir / "read.txt");
        std::istringstream output(ReadFileBytes(m_dir / "read.txt"));
        std::vector<std::string> got;
        for (std::string line; std::getline(output, line);) got.push_back(line);
        std::sort(got.begin(), got.end());
        // Comparing the whole lists also catches an event that is missing or written twice.
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
