/*
 * Runs the command-line program through the shell and gathers what it left behind. A run sends
 * both output streams to files in the caller's folder and reads them back once the shell has
 * ended; an mbox export builds on such a run and then collects the report, mail and digest from
 * the output tree.
 */
#include "tests/support/CliRun.h"

#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/MailboxDigest.h"
#include "tests/support/ZipWriter.h"

namespace menvara::test {

int RunShell(const std::string& command) {
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code: an exit with 3 is unpacked to 3, and
    // anything but a normal exit becomes -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MenvaraCliPath() {
    const char* bin = std::getenv("MENVARA_BIN_DIR");
    return (std::filesystem::path(bin != nullptr ? bin : "bin") / "menvara-cli").string();
}

// The folder must exist, because the shell creates the two files in it. Paths are put in single
// quotes, so they may hold spaces but no single quote.
CliRun RunMenvaraCli(const std::string& args, const std::filesystem::path& dir) {
    CliRun r;
    std::string command("'");
    command.append(MenvaraCliPath()).append("' ").append(args);
    command.append(" >'").append((dir / "stdout").string()).append("' 2>'");
    command.append((dir / "stderr").string()).append("'");
    r.exitCode = RunShell(command);
    r.out = ReadFileBytes(dir / "stdout");
    r.err = ReadFileBytes(dir / "stderr");
    return r;
}

MboxExport ExportToMbox(const std::filesystem::path& archive, const std::filesystem::path& dir) {
    MboxExport made;
    std::filesystem::create_directories(dir / "out");
    made.run = RunMenvaraCli("export --format mbox --to '" + (dir / "out").string() + "' '" + archive.string() + "'", dir);
    const std::filesystem::path converted = dir / "out" / "Converted Data";
    made.report = ReadFileBytes(converted / "Detailed Conversion Report.txt");
    // The iterator throws if the folder is missing, and its order is unspecified, so `mail` suits
    // searching and counting.
    for (const auto& e : std::filesystem::recursive_directory_iterator(converted))
        if (e.is_regular_file() && e.path().extension() == ".mbox") made.mail += ReadFileBytes(e.path());
    made.digest = MailboxDigest(converted, dir);
    return made;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Continues behind each match, so "aa" is found twice in "aaaa", at 0 and 2. `part` must not
    // be empty, as its length moves the search on.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace menvara::test
