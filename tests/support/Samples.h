#pragma once
// Access to the real archives and mail files under ../shared/samples.
#include <filesystem>
#include <string>

namespace menvara::test {

// Full path of a sample file, or an empty path when the samples folder or the file is absent.
std::filesystem::path SamplePath(const std::string& name);

// True when MENVARA_REQUIRE_SAMPLES=1 (CI sets it): a missing sample then fails the
// test instead of skipping it.
bool SamplesRequired();

// A fresh empty folder under the system temp folder, unique per call.
std::filesystem::path MakeTempDir(const std::string& prefix = "menvara-test");

}  // namespace menvara::test

// Skips the current test with a message when the sample is not there, or fails it when
// the samples are required.
#define MENVARA_SKIP_MISSING_SAMPLE(name)                                                      \
    {                                                                                          \
        if (::menvara::test::SamplesRequired())                                                \
            GTEST_FAIL() << "sample " << (name) << " not found in " << MENVARA_SAMPLES_DIR     \
                         << " (MENVARA_REQUIRE_SAMPLES=1)";                                    \
        GTEST_SKIP() << "sample " << (name) << " not found in " << MENVARA_SAMPLES_DIR;        \
    }
#define MENVARA_SAMPLE_OR_SKIP(var, name)                                \
    const std::filesystem::path var = ::menvara::test::SamplePath(name); \
    if (var.empty()) MENVARA_SKIP_MISSING_SAMPLE(name)
