// menvara-cli export --format entourage: the option and a whole export into a package.
#include "app/CliExport.h"
#include "app/ExportCommand.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace menvara::test;
namespace fs = std::filesystem;

// Parses an export command line into ExportArguments, then runs the export command inside the test
// process on a sample archive. The first test looks only at the parsed format and the error text;
// the second inspects the package left on disk.
TEST(CliExportEntourage, FormatOptionChoosesThePackage) {
    menvara::cli::ExportArguments args;
    std::string error;
    ASSERT_TRUE(menvara::cli::ParseExportArguments({"--format", "entourage", "--to", "out", "a.olm"}, args, error))
        << error;
    EXPECT_EQ(args.formatIndex, menvara::app::OutputFormatIndex::Entourage);
    EXPECT_FALSE(menvara::cli::ParseExportArguments({"--format", "rge", "--to", "out", "a.olm"}, args, error));
    EXPECT_NE(error.find("entourage"), std::string::npos);
    EXPECT_NE(std::string(menvara::cli::ExportHelp()).find("entourage"), std::string::npos);
}

TEST(CliExportEntourage, ExportsASampleArchiveIntoAPackage) {
    MENVARA_SAMPLE_OR_SKIP(sample, "SampleOLM.olm");
    const fs::path dir = MakeTempDir("menvara-cli-entourage");
    std::vector<std::string> words = {"export", "--format", "entourage", "--to", dir.string(), sample.string()};
    std::vector<char*> argv;
    // These pointers reach into the strings of words, so words must stay unchanged until
    // RunExportCommand returns. The first element is the command word, not a program path.
    for (auto& w : words) argv.push_back(w.data());
    EXPECT_EQ(menvara::cli::RunExportCommand(static_cast<int>(argv.size()), argv.data()), 0);

    const fs::path package = dir / "Converted Data" / "SampleOLM.olm" / "Converted Entourage Archive.rge";
    std::ifstream in(package / "Contents" / "PkgInfo", std::ios::binary);
    // A missing PkgInfo reads as an empty string and so fails here too.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "rge OPIM");
    EXPECT_TRUE(fs::is_directory(package / "Mail"));
    EXPECT_FALSE(fs::is_empty(package / "Contacts"));
    fs::remove_all(dir);
}
