// menvara-cli entries ARCHIVE, run as a program.
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>

using namespace menvara::test;

namespace {

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

RunResult RunCli(const std::string& args, const std::filesystem::path& dir) {
    const char* bin = std::getenv("MENVARA_BIN_DIR");
    const std::filesystem::path cli = std::filesystem::path(bin != nullptr ? bin : "bin") / "menvara-cli";
    const std::string command = "'" + cli.string() + "' " + args + " >'" + (dir / "out").string() + "' 2>'" +
                                (dir / "err").string() + "'";
    const int status = std::system(command.c_str());
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFileBytes(dir / "out");
    r.err = ReadFileBytes(dir / "err");
    return r;
}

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
    const RunResult r = RunCli("entries '" + (dir_ / "a.olm").string() + "'", dir_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Categories.xml\t42\nLocal/\t0\nLocal/Grüße.txt\t70000\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CliEntries, ArchiveThatCannotBeOpenedExitsWithTwo) {
    for (const std::filesystem::path& p : {dir_ / "missing.olm", dir_}) {
        const RunResult r = RunCli("entries '" + p.string() + "'", dir_);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("cannot open archive"), std::string::npos) << r.err;
    }
}

TEST_F(CliEntries, UsageErrorsAndHelp) {
    const RunResult help = RunCli("--help", dir_);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("entries ARCHIVE"), std::string::npos);
    EXPECT_EQ(RunCli("entries", dir_).exitCode, 2);
    EXPECT_EQ(RunCli("", dir_).exitCode, 2);
    EXPECT_EQ(RunCli("frobnicate", dir_).exitCode, 2);
}

}  // namespace
