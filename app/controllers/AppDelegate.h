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
// opener started.
bool OpenResourceDocument(const std::string& fileName);

class AppDelegate {
public:
    // Opens "Help - Menvara.pdf" from the resources.
    bool OpenUserGuide();
};

}  // namespace menvara::controllers
