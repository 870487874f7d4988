#pragma once
// Handing files, folders and addresses to the desktop: the default application
// opens a file, the browser an address, the file manager a folder.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace menvara::platform {

class IWorkspace {
public:
    virtual ~IWorkspace() = default;
    // Opens the file with its default application. False when the file does not
    // exist or the opener cannot be started.
    virtual bool OpenFile(const std::string& path) = 0;
    // Opens an address (a web address in the browser). False when the opener
    // cannot be started.
    virtual bool OpenURL(const std::string& url) = 0;
    // Shows the folder in the file manager. False when it is no folder or the
    // opener cannot be started.
    virtual bool RevealFolder(const std::string& path) = 0;
};

// Runs `xdg-open ARGUMENT` (found on PATH) directly, without a shell. The opener
// is started from a short-lived intermediate process that is reaped at once, so
// neither a zombie stays behind nor does the caller wait for the application
// that the opener may keep running. A watcher process waits for the opener; when
// it ends with a failure, the failure handler hears of it (SetOpenerFailureHandler).
class XdgWorkspace : public IWorkspace {
public:
    bool OpenFile(const std::string& path) override;
    bool OpenURL(const std::string& url) override;
    bool RevealFolder(const std::string& path) override;

    // Starts program (looked up on PATH when it holds no "/") with the
    // arguments, detached as above; false when it cannot be started.
    static bool Launch(const std::string& program, const std::vector<std::string>& arguments);
};

// Called when an opener that started ends with a failure, with what it was
// asked to open (the last argument). Runs on a thread of its own, later than the
// call that started the opener. An empty handler turns the reports off.
void SetOpenerFailureHandler(std::function<void(const std::string& target)> handler);

// The process's workspace (an XdgWorkspace until replaced).
std::shared_ptr<IWorkspace> Workspace();
// Replaces it; answers the one it replaced. An empty pointer restores the default.
std::shared_ptr<IWorkspace> ReplaceWorkspace(std::shared_ptr<IWorkspace> workspace);

}  // namespace menvara::platform
