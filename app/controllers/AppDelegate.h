#pragma once
// The application delegate: no state, no work at launch; it opens the user guide.
#include <string>

namespace menvara::controllers {

inline constexpr const char* kUserGuideFile = "Help - Menvara.pdf";
inline constexpr const char* kAppleImportGuideFile = "Apple Import Guide.pdf";
inline constexpr const char* kOutlookImportGuideFile = "Outlook Import Guide.pdf";
inline constexpr const char* kThunderbirdImportGuideFile = "Thunderbird Import Guide EML.pdf";

// Opens the resource file with its default application through the workspace.
// A missing file is reported with an error line naming it; answers whether the
// opener started. When it did not and the user asked for the document
// (tellUser), an alert says so (ShowOpenFailure).
bool OpenResourceDocument(const std::string& fileName, bool tellUser = true);

// Opens a file with its default application, or shows a folder in the file
// manager, through the workspace. When the opener cannot start, or starts and
// then fails, ShowOpenFailure tells the user. Answers whether it started.
bool OpenWithAlert(const std::string& path, bool folder);

// Tells the user, in an alert on the main window, that a file or folder could not
// be opened and where it is: it is gone, or no program could open it. Any
// thread; from another thread the alert is queued for the main thread.
void ShowOpenFailure(const std::string& path, bool folder);
// The alert's texts.
std::string OpenFailureMessage(const std::string& path, bool folder);
std::string OpenFailureText(const std::string& path, bool folder);

class AppDelegate {
public:
    // Opens "Help - Menvara.pdf" from the resources.
    bool OpenUserGuide();
};

}  // namespace menvara::controllers
