#pragma once
// Runs the menvara-cli program of the build (MENVARA_BIN_DIR) for tests.
#include <filesystem>
#include <string>

namespace menvara::test {

struct CliRun {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// The menvara-cli program of the build (MENVARA_BIN_DIR, else "bin").
std::string MenvaraCliPath();

// Runs "menvara-cli ARGS" through the shell (ARGS quoted by the caller); standard
// output and error are caught in files "stdout" and "stderr" inside `dir`.
CliRun RunMenvaraCli(const std::string& args, const std::filesystem::path& dir);

// Runs a shell command; its exit status, or -1.
int RunShell(const std::string& command);

}  // namespace menvara::test
