/*
 * Opens documents and folders through the platform's workspace and turns failures into alerts on
 * the main window. A resource document is first located and checked on disk, then opened with or
 * without alerts. OpenWithAlert covers both an opener that does not start and one that starts and
 * fails later, and both end in ShowOpenFailure, which builds its texts from the path and the state
 * of the disk at that moment.
 */
#include "app/controllers/AppDelegate.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/controllers/AppStateData.h"
#include "app/platform/Resources.h"
#include "app/platform/Workspace.h"
#include "common/DiagnosticStream.h"

namespace menvara::controllers {

bool OpenResourceDocument(const std::string& fileName, bool tellUser) {
    const std::filesystem::path path = platform::Resources::PathInFolder(fileName);
    std::error_code ec;
    // With the error code this check does not throw; a path that cannot be examined counts as
    // missing.
    if (!std::filesystem::is_regular_file(path, ec)) {
        DV_ERROR("the document %s is missing: %s\n", fileName.c_str(), path.c_str());
        if (tellUser) ShowOpenFailure(path.string(), false);
        return false;
    }
    if (tellUser) return OpenWithAlert(path.string(), false);
    // Bypasses OpenWithAlert, so a failed start is told only by the return value.
    return platform::Workspace()->OpenFile(path.string());
}

bool OpenWithAlert(const std::string& path, bool folder) {
    // An opener that starts and fails later is told the same way.
    static std::once_flag installed;
    // The handler is shared by the whole process, so it is set once, before the first open made
    // here. It receives only the path and must ask the disk whether that is a folder.
    std::call_once(installed, [] {
        platform::SetOpenerFailureHandler([](const std::string& target) {
            std::error_code ec;
            ShowOpenFailure(target, std::filesystem::is_directory(target, ec));
        });
    });
    const bool started =
        folder ? platform::Workspace()->RevealFolder(path) : platform::Workspace()->OpenFile(path);
    if (!started) ShowOpenFailure(path, folder);
    return started;
}

std::string OpenFailureMessage(const std::string& path, bool folder) {
    // For the folder "/data/Converted Data" the message reads: The folder "Converted Data" could
    // not be opened.
    const std::string name = std::filesystem::path(path).filename().string();
    return std::string(folder ? "The folder" : "The file") + " \"" + name + "\" could not be opened.";
}

std::string OpenFailureText(const std::string& path, bool folder) {
    std::error_code ec;
    const bool exists = folder ? std::filesystem::is_directory(path, ec) : std::filesystem::exists(path, ec);
    std::string text = exists ? std::string("No program could be started to open it: the desktop's opener "
                                            "(xdg-open) is missing or failed. You can open it yourself.")
                              : std::string(folder ? "The folder" : "The file") + " is no longer there.";
    return text + "\n\n" + (folder ? "The folder: " : "The file: ") + path;
}

void ShowOpenFailure(const std::string& path, bool folder) {
    platform::Alert alert;
    alert.message = OpenFailureMessage(path, folder);
    alert.informativeText = OpenFailureText(path, folder);
    alert.buttons = {"OK"};
    alert.asSheet = true;
    PostAlertOnMainWindow(std::move(alert));
}

bool AppDelegate::OpenUserGuide() { return OpenResourceDocument(kUserGuideFile); }

}  // namespace menvara::controllers
