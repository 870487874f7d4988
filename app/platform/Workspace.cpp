#include "app/platform/Workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "app/platform/ReplaceableService.h"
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

namespace {

std::mutex& FailureHandlerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& FailureHandler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

// Waits (on a thread of its own) for the watcher's word on how the opener
// ended, and tells the failure handler when it failed.
void WatchOpener(int done, std::string target) {
    std::thread([done, target = std::move(target)] {
        int code = 0;
        ssize_t n;
        do {
            n = ::read(done, &code, sizeof code);
        } while (n < 0 && errno == EINTR);
        ::close(done);
        // No word: the watcher itself went away; nothing is known of a failure.
        if (n != static_cast<ssize_t>(sizeof code) || code == 0) return;
        DV_ERROR("the opener of %s ended with status %d\n", target.c_str(), code);
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard<std::mutex> lock(FailureHandlerMutex());
            handler = FailureHandler();
        }
        if (handler) handler(target);
    }).detach();
}

}  // namespace

void SetOpenerFailureHandler(std::function<void(const std::string& target)> handler) {
    std::lock_guard<std::mutex> lock(FailureHandlerMutex());
    FailureHandler() = std::move(handler);
}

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

    // status: an error of starting the opener (closed unwritten once it runs);
    // done: the opener's exit code, written by the watcher when it ends.
    int status[2], done[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        DV_ERROR("cannot open with %s: %s\n", program.c_str(), std::strerror(errno));
        return false;
    }
    if (::pipe2(done, O_CLOEXEC) != 0) {
        DV_ERROR("cannot open with %s: %s\n", program.c_str(), std::strerror(errno));
        ::close(status[0]);
        ::close(status[1]);
        return false;
    }
    pid_t child = ::fork();
    if (child < 0) {
        int error = errno;
        for (int fd : {status[0], status[1], done[0], done[1]}) ::close(fd);
        DV_ERROR("cannot open with %s: %s\n", program.c_str(), std::strerror(error));
        return false;
    }
    if (child == 0) {
        // The intermediate process: starts the watcher and ends at once, so the
        // caller reaps it now and the watcher belongs to init.
        ::close(status[0]);
        ::close(done[0]);
        ::setsid();
        pid_t watcher = ::fork();
        if (watcher < 0) {
            int error = errno;
            WriteAll(status[1], &error, sizeof error);
            ::_exit(1);
        }
        if (watcher == 0) {
            pid_t opener = ::fork();
            if (opener < 0) {
                int error = errno;
                WriteAll(status[1], &error, sizeof error);
                ::_exit(1);
            }
            if (opener == 0) {
                ::close(done[1]);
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
            ::close(status[1]);
            int openerStatus = 0;
            while (::waitpid(opener, &openerStatus, 0) < 0 && errno == EINTR) {
            }
            // Only an opener that ran and said it failed counts as a failure.
            int code = WIFEXITED(openerStatus) ? WEXITSTATUS(openerStatus) : 0;
            WriteAll(done[1], &code, sizeof code);
            ::_exit(0);
        }
        ::_exit(0);
    }
    ::close(status[1]);
    ::close(done[1]);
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
        ::close(done[0]);
        DV_ERROR("cannot start %s: %s\n", executable.c_str(), std::strerror(error));
        return false;
    }
    WatchOpener(done[0], arguments.empty() ? program : arguments.back());
    return true;
}

namespace {

// Hands an existing path (made absolute, so it never reads as an option) to the opener.
bool OpenExistingPath(const std::string& path, bool folder) {
    std::error_code ec;
    const bool exists = !path.empty() && (folder ? std::filesystem::is_directory(path, ec)
                                                 : std::filesystem::exists(path, ec));
    if (!exists) {
        DV_ERROR("cannot open %s: the %s does not exist\n", path.c_str(), folder ? "folder" : "file");
        return false;
    }
    return XdgWorkspace::Launch("xdg-open", {std::filesystem::absolute(path, ec).string()});
}

}  // namespace

bool XdgWorkspace::OpenFile(const std::string& path) { return OpenExistingPath(path, false); }

bool XdgWorkspace::OpenURL(const std::string& url) {
    // An address never starts with "-": the opener would read it as an option.
    if (url.empty() || url[0] == '-') return false;
    return Launch("xdg-open", {url});
}

bool XdgWorkspace::RevealFolder(const std::string& path) { return OpenExistingPath(path, true); }

using Service = ReplaceableService<IWorkspace, XdgWorkspace>;

std::shared_ptr<IWorkspace> Workspace() { return Service::Get(); }

std::shared_ptr<IWorkspace> ReplaceWorkspace(std::shared_ptr<IWorkspace> workspace) {
    return Service::Replace(std::move(workspace));
}

}  // namespace menvara::platform
