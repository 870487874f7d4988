#pragma once
// The program's own application information, assigned to the process-wide holder
// at start (before any other thread runs).
#include "common/AppInfo.h"

namespace menvara::app {

class PemroAppInfo : public IAppInfo {
public:
    // The bundle's display name.
    std::string GetAppName() override;
    // The maker's web-site host, without a scheme.
    std::string GetWebSite() override;
    // The bundle's short version.
    std::string GetVersion() override;
    int64_t GetBuildNumber() override;
    // The user's Library folder + "Pemro" + the application name (not created).
    std::string GetDataFolder() override;
    // The build date ("MMM dd yyyy"), seconds since 1970.
    time_t GetBuildDate() override;
    std::string GetSupportEmail() override;
};

}  // namespace menvara::app
