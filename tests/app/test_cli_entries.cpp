// menvara-cli entries ARCHIVE, run as a program.
#include "tests/support/CliRun.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace menvara::test;

namespace {

// Runs the real program against small archives written into a temporary directory and checks exit
// status, standard output and standard error separately. The directory is made anew for each test
// and removed afterwards, so no test sees another's files.
class CliEntries : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-cli"); }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::filesystem::path m_dir;
};

TEST_F(CliEntries, ListsNameAndSizeOfEveryEntryInArchiveOrder) {
    const std::string archive = BuildZip([](ZipWriter& w) {
        w.AddFile("Categories.xml", "<categories elementCount=\"0\"></categories>");
        w.AddFolder("Local/");
        // 70000 does not fit in 16 bits, and the name has non-ASCII letters that must come out as
        // the same UTF-8 bytes.
        w.AddFile("Local/Grüße.txt", std::string(70000, 'x'));
    });
    WriteFileBytes(m_dir / "a.olm", archive);
    const CliRun r = RunMenvaraCli("entries '" + (m_dir / "a.olm").string() + "'", m_dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Categories.xml\t42\nLocal/\t0\nLocal/Grüße.txt\t70000\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CliEntries, ArchiveThatCannotBeOpenedExitsWithTwo) {
    // The second path is the temporary directory itself, so a path that exists but is no file must
    // fail just like a missing one.
    for (const std::filesystem::path& p : {m_dir / "missing.olm", m_dir}) {
        const CliRun r = RunMenvaraCli("entries '" + p.string() + "'", m_dir);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("cannot open archive"), std::string::npos) << r.err;
    }
}

TEST_F(CliEntries, UsageErrorsAndHelp) {
    const CliRun help = RunMenvaraCli("--help", m_dir);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("entries ARCHIVE"), std::string::npos);
    // A command without its archive, no command and an unknown command share status 2 with an
    // archive that cannot be opened.
    EXPECT_EQ(RunMenvaraCli("entries", m_dir).exitCode, 2);
    EXPECT_EQ(RunMenvaraCli("", m_dir).exitCode, 2);
    EXPECT_EQ(RunMenvaraCli("frobnicate", m_dir).exitCode, 2);
}

}  // namespace
