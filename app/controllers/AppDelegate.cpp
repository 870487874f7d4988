#include "app/controllers/AppDelegate.h"

#include <filesystem>
#include <system_error>

#include "app/platform/Resources.h"
#include "app/platform/Workspace.h"
#include "common/DiagnosticStream.h"

namespace menvara::controllers {

bool OpenResourceDocument(const std::string& fileName) {
    const std::filesystem::path path = platform::Resources::PathInFolder(fileName);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        DV_ERROR("the document %s is missing: %s\n", fileName.c_str(), path.c_str());
        return false;
    }
    return platform::Workspace()->OpenFile(path.string());
}

bool AppDelegate::OpenUserGuide() { return OpenResourceDocument(kUserGuideFile); }

}  // namespace menvara::controllers
