#include "tests/support/CliRun.h"

#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/ZipWriter.h"

namespace menvara::test {

int RunShell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CliRun RunMenvaraCli(const std::string& args, const std::filesystem::path& dir) {
    const char* bin = std::getenv("MENVARA_BIN_DIR");
    const std::filesystem::path cli = std::filesystem::path(bin != nullptr ? bin : "bin") / "menvara-cli";
    CliRun r;
    std::string command("'");
    command.append(cli.string()).append("' ").append(args);
    command.append(" >'").append((dir / "stdout").string()).append("' 2>'");
    command.append((dir / "stderr").string()).append("'");
    r.exitCode = RunShell(command);
    r.out = ReadFileBytes(dir / "stdout");
    r.err = ReadFileBytes(dir / "stderr");
    return r;
}

}  // namespace menvara::test
