#pragma once
// Runs the menvara-cli program of the build (MENVARA_BIN_DIR) for tests.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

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

// What "menvara-cli export --format mbox" made of an archive, exported into
// "out" inside `dir`: the run, the detailed report, the bytes of every .mbox
// file one after another, and their digest (MailboxDigest).
struct MboxExport {
    CliRun run;
    std::string report;
    std::string mail;
    std::vector<std::string> digest;
};
MboxExport ExportToMbox(const std::filesystem::path& archive, const std::filesystem::path& dir);

// How often `part` stands in `text` (occurrences that do not overlap).
size_t CountOf(const std::string& text, const std::string& part);

// Runs a shell command; its exit status, or -1.
int RunShell(const std::string& command);

}  // namespace menvara::test
