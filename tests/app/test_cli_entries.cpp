// menvara-cli entries ARCHIVE, run as a program.
#include "tests/support/CliRun.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace menvara::test;

namespace {

class CliEntries : public ::testing::Test {
protected:
    void SetUp() override { dir_ = MakeTempDir("menvara-cli"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(CliEntries, ListsNameAndSizeOfEveryEntryInArchiveOrder) {
    const std::string archive = BuildZip([](ZipWriter& w) {
        w.AddFile("Categories.xml", "<categories elementCount=\"0\"></categories>");
        w.AddFolder("Local/");
        w.AddFile("Local/Grüße.txt", std::string(70000, 'x'));
    });
    WriteFileBytes(dir_ / "a.olm", archive);
    const CliRun r = RunMenvaraCli("entries '" + (dir_ / "a.olm").string() + "'", dir_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Categories.xml\t42\nLocal/\t0\nLocal/Grüße.txt\t70000\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CliEntries, ArchiveThatCannotBeOpenedExitsWithTwo) {
    for (const std::filesystem::path& p : {dir_ / "missing.olm", dir_}) {
        const CliRun r = RunMenvaraCli("entries '" + p.string() + "'", dir_);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("cannot open archive"), std::string::npos) << r.err;
    }
}

TEST_F(CliEntries, UsageErrorsAndHelp) {
    const CliRun help = RunMenvaraCli("--help", dir_);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("entries ARCHIVE"), std::string::npos);
    EXPECT_EQ(RunMenvaraCli("entries", dir_).exitCode, 2);
    EXPECT_EQ(RunMenvaraCli("", dir_).exitCode, 2);
    EXPECT_EQ(RunMenvaraCli("frobnicate", dir_).exitCode, 2);
}

}  // namespace
