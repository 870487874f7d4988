#include "app/platform/Workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <filesystem>

#include "common/DiagnosticStream.h"

extern char** environ;

namespace menvara::platform {

namespace {

// The executable file named by program, searched on PATH when it has no "/".
std::string ResolveProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
    const char* path = std::getenv("PATH");
    std::string directories = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= directories.size()) {
        size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        std::string directory = directories.substr(start, end - start);
        if (directory.empty()) directory = ".";
        std::string candidate = directory + "/" + program;
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool XdgWorkspace::Launch(const std::string& program, const std::vector<std::string>& arguments) {
    const std::string executable = ResolveProgram(program);
    if (executable.empty()) {
        DV_ERROR("cannot open: %s not found\n", program.c_str());
        return false;
    }
    // Everything the children need is prepared before fork: after it only
    // async-signal-safe calls are made.
    std::vector<std::string> strings;
    strings.push_back(program);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        DV_ERROR("cannot open with %s: %s\n", program.c_str(), std::strerror(errno));
        return false;
    }
    pid_t child = ::fork();
    if (child < 0) {
        int error = errno;
        ::close(status[0]);
        ::close(status[1]);
        DV_ERROR("cannot open with %s: %s\n", program.c_str(), std::strerror(error));
        return false;
    }
    if (child == 0) {
        ::close(status[0]);
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild < 0) {
            int error = errno;
            WriteAll(status[1], &error, sizeof error);
            ::_exit(1);
        }
        if (grandchild == 0) {
            int devnull = ::open("/dev/null", O_RDONLY);
            if (devnull >= 0) {
                ::dup2(devnull, STDIN_FILENO);
                ::close(devnull);
            }
            ::execve(executable.c_str(), argv.data(), environ);
            int error = errno;
            WriteAll(status[1], &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(0);
    }
    ::close(status[1]);
    int childStatus = 0;
    while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec; otherwise it carries the error.
    int error = 0;
    ssize_t n;
    do {
        n = ::read(status[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(status[0]);
    if (n > 0) {
        DV_ERROR("cannot start %s: %s\n", executable.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

bool XdgWorkspace::OpenFile(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) {
        DV_ERROR("cannot open %s: the file does not exist\n", path.c_str());
        return false;
    }
    return Launch("xdg-open", {std::filesystem::absolute(path, ec).string()});
}

bool XdgWorkspace::OpenURL(const std::string& url) {
    // An address never starts with "-": the opener would read it as an option.
    if (url.empty() || url[0] == '-') return false;
    return Launch("xdg-open", {url});
}

bool XdgWorkspace::RevealFolder(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_directory(path, ec)) {
        DV_ERROR("cannot show %s: the folder does not exist\n", path.c_str());
        return false;
    }
    return Launch("xdg-open", {std::filesystem::absolute(path, ec).string()});
}

namespace {

std::mutex& WorkspaceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<IWorkspace>& CurrentWorkspace() {
    static std::shared_ptr<IWorkspace> current = std::make_shared<XdgWorkspace>();
    return current;
}

}  // namespace

std::shared_ptr<IWorkspace> Workspace() {
    std::lock_guard<std::mutex> lock(WorkspaceMutex());
    return CurrentWorkspace();
}

std::shared_ptr<IWorkspace> ReplaceWorkspace(std::shared_ptr<IWorkspace> workspace) {
    if (!workspace) workspace = std::make_shared<XdgWorkspace>();
    std::lock_guard<std::mutex> lock(WorkspaceMutex());
    std::swap(workspace, CurrentWorkspace());
    return workspace;
}

}  // namespace menvara::platform
