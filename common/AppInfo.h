#pragma once
// Facts about the application that embeds the engine (name, version, data
// folder, support address), reached through one process-wide holder that the
// application fills at start-up.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

class IAppInfo {
public:
    virtual ~IAppInfo() = default;
    // Display name (UTF-8).
    virtual std::string GetAppName() = 0;
    // Address of the maker's web site.
    virtual std::string GetWebSite() = 0;
    // Short version text, e.g. "5.2".
    virtual std::string GetVersion() = 0;
    virtual int64_t GetBuildNumber() = 0;
    // The application's data folder (UTF-8 path; not created).
    virtual std::string GetDataFolder() = 0;
    // Build date, seconds since 1970.
    virtual time_t GetBuildDate() = 0;
    // Support e-mail address; the only fact the engine itself uses.
    virtual std::string GetSupportEmail() = 0;
};

using IAppInfoPtr = std::shared_ptr<IAppInfo>;

// A copy of the holder's content; empty until the application assigned one.
IAppInfoPtr GlobalAppInfo();

// Replaces the holder's content; the object held before is released.
void AssignAppInfo(IAppInfoPtr info);
