/*
 * Answers each question about the application on demand, from the bundle, the user's Library
 * folder, the build date macro or a fixed text, and caches nothing.
 */
#include "app/PemroAppInfo.h"

#include <filesystem>

#include "common/Bundle.h"
#include "common/DVDate.h"

namespace menvara::app {

std::string PemroAppInfo::GetAppName() { return GetAppDisplayName(); }

std::string PemroAppInfo::GetWebSite() { return "menvara.example"; }

std::string PemroAppInfo::GetVersion() { return GetBundleShortVersion(); }

int64_t PemroAppInfo::GetBuildNumber() { return GetBundleBuildNumber(); }

std::string PemroAppInfo::GetDataFolder() {
    // The display name is the last path component, so renaming the application moves its data
    // folder.
    return (std::filesystem::path(GetUserLibraryDirectory()) / "Pemro" / GetAppName()).string();
}

time_t PemroAppInfo::GetBuildDate() { return ParseDateWithPattern(MENVARA_BUILD_DATE, "MMM dd yyyy"); }

std::string PemroAppInfo::GetSupportEmail() { return "support@menvara.example"; }

}  // namespace menvara::app
