#pragma once
// What controllers ask of the windowing side: sheets on the main window,
// alerts, open panels and quitting. The Qt front end implements it; tests use a
// fake that records the requests and answers them. Main thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace menvara::platform {

// The sheets of the main window.
enum class SheetKind { LicenseAgreement, Loading, Progress, Report };

// Panel responses.
inline constexpr int kResponseCancel = 0;
inline constexpr int kResponseOK = 1;

struct Alert {
    std::string message;          // the bold first line
    std::string informativeText;  // the text below it (plain text)
    std::vector<std::string> buttons{"Ok"};
    bool asSheet = true;          // a sheet on the main window, else a modal window
};

struct OpenPanelOptions {
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    bool canCreateDirectories = false;
    bool showsHiddenFiles = false;
    std::string message;                    // shown above the file list
    std::string prompt;                     // the accept button's title; empty for the default
    std::vector<std::string> allowedFileTypes;  // extensions without "."; empty for any
    // Whether an entry can be chosen; empty for every entry.
    std::function<bool(const std::string& path)> shouldEnable;
    // Why a path the user accepts cannot be chosen: an alert shown over the panel,
    // which stays open so that the user can choose again; nullopt when it can be
    // chosen. Empty: a path that shouldEnable refuses is refused without a word.
    std::function<std::optional<Alert>(const std::string& path)> refusal;
};

class IUIHost {
public:
    virtual ~IUIHost() = default;

    virtual void BeginSheet(SheetKind sheet) = 0;
    virtual void EndSheet(SheetKind sheet) = 0;

    // Shows the alert; `done` (may be empty) gets the index of the button
    // pressed. A sheet returns at once; a modal alert returns after `done` ran.
    virtual void ShowAlert(const Alert& alert, std::function<void(int button)> done = {}) = 0;

    // Shows an open panel as a sheet; `done` gets the response and, for OK, the
    // chosen paths (UTF-8).
    virtual void RunOpenPanel(const OpenPanelOptions& panel,
                              std::function<void(int response, std::vector<std::string> paths)> done) = 0;

    // Quits the application.
    virtual void Terminate() = 0;
};

}  // namespace menvara::platform
