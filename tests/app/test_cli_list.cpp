// menvara-cli list ARCHIVE..., run as a program, and the row texts it prints.
#include "app/CliList.h"

#include "tests/support/CliRun.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/OlmItemDocuments.h"
#include "tests/support/Samples.h"
#include "tests/support/ScriptedStore.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace menvara::test;

namespace {

// Checks the list command from two sides. The fixture's tests write archives into a temporary
// folder, run the program on them and compare its exit status, standard output and standard error,
// which have separate roles: trees go to the first, errors and progress to the second. The last
// test skips the program and the archive format, and passes a folder tree built in memory straight
// to the printing functions.
class CliList : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-cli-list"); }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string Quoted(const std::string& name) const { return "'" + (m_dir / name).string() + "'"; }
    std::filesystem::path m_dir;
};

TEST_F(CliList, PrintsEachTreeAndReportsArchivesThatFailToOpen) {
    std::ostringstream out;
    OlmBuilder b(out);
    AddSampleItems(b);
    // This folder holds an item, yet the expected tree below has no row for it.
    b.AddDocument("Local/Tasks/Tasks.xml", "<tasks elementCount=\"1\"><task/></tasks>");
    b.Finish();
    WriteFileBytes(m_dir / "sample.olm", out.str());
    WriteFileBytes(m_dir / "broken.olm", "not an archive");

    // The broken archive stands between two good ones, which shows that a failure neither stops
    // the listing nor disturbs the next tree. One failure is still enough for exit status 2.
    const CliRun r =
        RunMenvaraCli("list " + Quoted("sample.olm") + " " + Quoted("broken.olm") + " " + Quoted("sample.olm"), m_dir);
    EXPECT_EQ(r.exitCode, 2);
    const std::string tree =
        "sample.olm\n"
        "  On My Computer\n"
        "    Address Book\n"
        "      Contacts  [3]\n"
        "    Calendar\n"
        "      Calendar  [3]\n"
        "    Deleted Items\n"
        "    Inbox  [3]\n"
        "      Projects  [1]\n"
        "        2024  [2]\n"
        "    Sent Items  [1]\n";
    // The two trees follow each other directly, so the failed archive leaves no trace on standard
    // output.
    EXPECT_EQ(r.out, tree + tree);
    EXPECT_NE(r.err.find("Error occurred while loading a OLM file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find((m_dir / "broken.olm").string()), std::string::npos) << r.err;
    // Standard error is captured here, not a terminal, so even the progress text, which would name
    // the archive, must be absent.
    EXPECT_EQ(r.err.find("sample.olm"), std::string::npos) << r.err;

    const CliRun ok = RunMenvaraCli("list " + Quoted("sample.olm"), m_dir);
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(ok.out, tree);
}

TEST_F(CliList, ProgressGoesToStandardErrorOnlyWhenItIsATerminal) {
    std::ostringstream out;
    OlmBuilder b(out);
    AddSampleContent(b);
    b.Finish();
    WriteFileBytes(m_dir / "p.olm", out.str());
    const char* bin = std::getenv("MENVARA_BIN_DIR");
    // Without MENVARA_BIN_DIR the program is looked for in "bin" under the current directory.
    const std::string cli = (std::filesystem::path(bin != nullptr ? bin : "bin") / "menvara-cli").string();
    // Standard error on a pseudo-terminal, standard output to a file.
    WriteFileBytes(m_dir / "pty.py", R"PY(
import os, subprocess, sys
master, slave = os.openpty()
with open(sys.argv[3], 'wb') as out:
    code = subprocess.call([sys.argv[1], 'list', sys.argv[2]], stdout=out, stderr=slave)
os.close(slave)
seen = b''
while True:
    try:
        chunk = os.read(master, 65536)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
open(sys.argv[4], 'wb').write(seen)
sys.exit(code)
)PY");
    // The arguments are the program, the archive, and the files for standard output and for what
    // the terminal received. The script closes its own copy of the slave end before reading, as
    // otherwise the read loop would not see the end of the output.
    const std::string command = std::string(MENVARA_PYTHON) + " '" + (m_dir / "pty.py").string() + "' '" + cli +
                                "' " + Quoted("p.olm") + " " + Quoted("out") + " " + Quoted("err");
    // The script exits with the listing's own status, so 0 also says that the listing succeeded.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string err = ReadFileBytes(m_dir / "err");
    EXPECT_NE(err.find("p.olm"), std::string::npos) << err;  // the path posted first
    EXPECT_NE(err.find("\033[KCategories"), std::string::npos) << err;  // then the first entry, Categories.xml
    // A carriage return and then erase-to-end-of-line: progress is rewritten in place, and a
    // shorter text leaves no remains of a longer one.
    EXPECT_NE(err.find("\r\033[K"), std::string::npos) << err;
    EXPECT_EQ(ReadFileBytes(m_dir / "out").rfind("p.olm\n  On My Computer\n", 0), 0u);
    EXPECT_EQ(ReadFileBytes(m_dir / "out").find('\033'), std::string::npos);
}

TEST_F(CliList, UsageAndHelp) {
    // With no archive named, the command counts as misused and returns 2, the same status as for
    // an archive that fails to open.
    EXPECT_EQ(RunMenvaraCli("list", m_dir).exitCode, 2);
    const CliRun help = RunMenvaraCli("--help", m_dir);
    EXPECT_EQ(help.exitCode, 0);
    for (const char* text : {"list ARCHIVE...", "Error occurred while loading a OLM file", "  [N]", "exit",
                             "An archive that ends early", "incomplete: ..."})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    // Each command answers --help itself instead of taking it for an archive.
    for (const std::string args : {"list --help", "export --help", "export --format mbox --help"}) {
        const CliRun own = RunMenvaraCli(args, m_dir);
        EXPECT_EQ(own.exitCode, 0) << args;
        // The first word plus a space must appear in the help: "export --format mbox --help" is
        // reduced to "export ". That case also shows that --help works after other options.
        EXPECT_NE(own.out.find(args.substr(0, args.find(' ')) + " "), std::string::npos) << own.out;
        EXPECT_EQ(own.err, "") << args;
    }
}

TEST_F(CliList, ListsBothSampleArchives) {
    MENVARA_SAMPLE_OR_SKIP(sample, "SampleOLM.olm");
    MENVARA_SAMPLE_OR_SKIP(corrupted, "Corrupted.olm");
    const CliRun r = RunMenvaraCli("list '" + sample.string() + "' '" + corrupted.string() + "'", m_dir);
    // Corrupted.olm still opens and has a tree to show, so its listing ends with 0, unlike a file
    // that is no archive at all.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("SampleOLM.olm\n  On My Computer\n", 0), 0u) << r.out;
    // The newlines and leading spaces are part of the check. Each level indents by two spaces, and
    // the pairs of rows must be adjacent, which fixes the child under its parent.
    for (const char* line : {"\nCorrupted.olm\n", "\n  Outlook\n", "\n    Inbox  [35]\n",
                             "\n      United Kingdom holidays\n        Calendar  [108]\n",
                             "\n      Inbox  [6]\n        Custom Folder  [2]\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// Row texts: the store's name on the root row, a count only above 0, and no row
// for notes, tasks and unassigned folders nor for anything below them.
TEST(CliListRows, RowTextsAndHiddenFolderTypes) {
    using namespace DrovaneMIMEEngineCommon;
    auto store = ScriptedSourceStore::Create(L"Shown Name");
    ASSERT_EQ(store->Open(), OpenStatus::Ok);
    auto inbox = store->AddFolder(nullptr, L"Inbox", FolderType::Mail, MakeItems(12));
    inbox->Refresh();
    store->AddFolder(inbox, L"Empty", FolderType::Mail);
    auto counting = store->AddFolder(nullptr, L"Uncounted", FolderType::Ordinary);
    // A negative count must give a bare name, just as 0 does.
    counting->SetItemCountForTest(-1);
    auto tasks = store->AddFolder(nullptr, L"Tasks", FolderType::Tasks, MakeItems(2, AssetType::Task));
    // Mail folders normally get a row, so this one can be missing only because its parent is
    // hidden.
    store->AddFolder(tasks, L"Below tasks", FolderType::Mail);
    store->AddFolder(nullptr, L"Notes", FolderType::Notes);
    store->AddFolder(nullptr, L"Unassigned", FolderType::Unassigned);
    store->AddFolder(nullptr, L"Calendar", FolderType::Calendar, MakeItems(1, AssetType::CalendarEvent));

    std::ostringstream out;
    menvara::cli::PrintFolderTree(store->GetRootFolder(FolderType::StoreRoot), out);
    // Calendar was added last but comes first: the rows are in name order, not in the order of the
    // AddFolder calls.
    EXPECT_EQ(out.str(),
              "Shown Name\n"
              "  Calendar  [1]\n"
              "  Inbox  [12]\n"
              "    Empty\n"
              "  Uncounted\n");
    // A null folder is accepted and simply has no row.
    EXPECT_FALSE(menvara::cli::FolderHasRow(nullptr));
    // The row text alone has no indentation, although Inbox is printed two spaces in;
    // PrintFolderTree's output adds that.
    EXPECT_EQ(menvara::cli::FolderRowText(inbox), L"Inbox  [12]");
}

}  // namespace
