#include "tests/support/CliRun.h"

#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/ZipWriter.h"

namespace menvara::test {

int RunShell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MenvaraCliPath() {
    const char* bin = std::getenv("MENVARA_BIN_DIR");
    return (std::filesystem::path(bin != nullptr ? bin : "bin") / "menvara-cli").string();
}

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

}  // namespace menvara::test
