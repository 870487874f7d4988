/*
 * Serves fixed application data, finds the user's folders and writes the constant files of an
 * archive package. The getters without arguments run their dictionary versions on one built-in
 * map. Folder lookups go from the environment to defaults below the home folder and answer an
 * empty string, not an error, when nothing usable is found. Package files come from constant texts
 * in the program and are written only where no file exists yet. Type and creator requests go into
 * one log shared by the whole process, guarded by its own mutex.
 */
#include "common/Bundle.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#ifndef MENVARA_VERSION
// Fallback for a build that defines no version. Both macros must expand to string literals,
// because CFBundleVersion is formed by joining them with "." at compile time.
#define MENVARA_VERSION "0.0.0"
#endif
#ifndef MENVARA_BUILD_NUMBER
#define MENVARA_BUILD_NUMBER "0"
#endif

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Information dictionary

const BundleInfoDictionary& MainBundleInfo() {
    // Built on the first call and kept until exit, so the returned reference and pointers into its
    // values stay valid. With version "5.2" and build "118", CFBundleVersion becomes "5.2.118".
    static const BundleInfoDictionary info = {
        {"CFBundleName", "Menvara"},
        {"CFBundleDisplayName", "Menvara"},
        {"CFBundleShortVersionString", MENVARA_VERSION},
        {"CFBundleVersion", MENVARA_VERSION "." MENVARA_BUILD_NUMBER},
    };
    return info;
}

namespace {

// Answers a pointer rather than a copy, so callers can tell a missing key (null) from an empty
// value. The pointer refers into info and must not outlive it.
const std::string* Lookup(const BundleInfoDictionary& info, const char* key) {
    auto it = info.find(key);
    return it == info.end() ? nullptr : &it->second;
}

// Leading blanks, an optional sign, then decimal digits; 0 when there are none.
// Values beyond the 64-bit range saturate.
int64_t LeadingInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    bool negative = false;
    // The increment happens for either sign, so the digit loop starts behind it: "-12x" gives -12,
    // while "x12" has no leading digit and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t value = 0;
    constexpr uint64_t limit = static_cast<uint64_t>(INT64_MAX);
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > limit) return negative ? INT64_MIN : INT64_MAX;
    }
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

}  // namespace

std::string GetAppDisplayName(const BundleInfoDictionary& info) {
    // An empty display name counts as missing and falls through to CFBundleName, which is then
    // answered even when it is empty itself.
    if (const std::string* name = Lookup(info, "CFBundleDisplayName"); name && !name->empty()) return *name;
    if (const std::string* name = Lookup(info, "CFBundleName")) return *name;
    return {};
}

std::string GetAppDisplayName() { return GetAppDisplayName(MainBundleInfo()); }

std::string GetBundleShortVersion(const BundleInfoDictionary& info) {
    const std::string* version = Lookup(info, "CFBundleShortVersionString");
    return version ? *version : std::string();
}

std::string GetBundleShortVersion() { return GetBundleShortVersion(MainBundleInfo()); }

int64_t GetBundleBuildNumber(const BundleInfoDictionary& info) {
    const std::string* version = Lookup(info, "CFBundleVersion");
    if (!version) return 0;
    // For "5.2.118" the last dot is at index 3, so the view starts at index 4 and holds "118".
    // Text without a dot is read whole, and a trailing dot leaves an empty view, which gives 0.
    size_t dot = version->rfind('.');
    std::string_view last = dot == std::string::npos ? std::string_view(*version)
                                                     : std::string_view(*version).substr(dot + 1);
    return LeadingInteger(last);
}

int64_t GetBundleBuildNumber() { return GetBundleBuildNumber(MainBundleInfo()); }

// ---------------------------------------------------------------------------
// User folders

namespace {

std::string HomeDirectory() {
    // HOME counts only when it is an absolute path; otherwise the password entry of the real user
    // id is asked.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system states no limit, so a buffer of 16384 bytes is used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pwd;
    struct passwd* result = nullptr;
    // getpwuid_r also answers 0 when the user has no entry, and only a null result shows that.
    // pw_dir points into buffer, so it has to be copied into the returned string before buffer
    // goes away.
    if (getpwuid_r(getuid(), &pwd, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return result->pw_dir;
    return {};
}

// "~" or "~/..." with the home folder put in; other text unchanged.
std::string ExpandTilde(const std::string& path, const std::string& home) {
    if (path == "~") return home;
    // Dropping only the "~" keeps the slash: "~/x" with home "/home/a" gives "/home/a/x". Without
    // a home the answer is empty, since "/x" would wrongly name a folder at the root.
    if (path.size() >= 2 && path[0] == '~' && path[1] == '/') return home.empty() ? std::string() : home + path.substr(1);
    return path;
}

// An absolute path from the environment variable, or empty.
std::string AbsoluteFromEnvironment(const char* variable, const std::string& home) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return {};
    std::string path = ExpandTilde(value, home);
    // Forms such as "~other/x" come back from ExpandTilde unchanged and are rejected here together
    // with relative paths, so the caller goes on to its default.
    return (!path.empty() && path[0] == '/') ? path : std::string();
}

std::string BaseDirectory(const char* variable, const char* defaultBelowHome, const std::string& home) {
    std::string path = AbsoluteFromEnvironment(variable, home);
    if (!path.empty()) return path;
    return home.empty() ? std::string() : home + "/" + defaultBelowHome;
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/..." or "/...".
std::string DocumentsFromUserDirs(const std::string& configHome, const std::string& home) {
    if (configHome.empty()) return {};
    // A file that cannot be opened makes the first getline fail, which ends in the empty answer
    // below.
    std::ifstream in(configHome + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        // The key must be the first thing after the blanks, so commented-out lines starting with
        // "#" do not match. The first matching line decides, even when its value turns out
        // unusable.
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // "$HOME" is five characters, so "$HOME/Docs" with home "/home/a" becomes "/home/a/Docs".
        // Other variables are not expanded, and such a value fails the absolute path test below.
        if (value.rfind("$HOME", 0) == 0) {
            if (home.empty()) return {};
            value = home + value.substr(5);
        }
        return (!value.empty() && value[0] == '/') ? value : std::string();
    }
    return {};
}

}  // namespace

std::string GetUserDirectory(int kind) {
    const std::string home = HomeDirectory();
    if (kind == 0) return BaseDirectory("XDG_DATA_HOME", ".local/share", home);
    // Worked out before kind is tested because the Documents lookup needs it too, to find
    // user-dirs.dirs.
    const std::string configHome = BaseDirectory("XDG_CONFIG_HOME", ".config", home);
    if (kind == 1) return configHome;
    std::string documents = AbsoluteFromEnvironment("XDG_DOCUMENTS_DIR", home);
    if (documents.empty()) documents = DocumentsFromUserDirs(configHome, home);
    if (documents.empty() && !home.empty()) documents = home + "/Documents";
    return documents;
}

std::string GetUserLibraryDirectory() { return GetUserDirectory(0); }

// ---------------------------------------------------------------------------
// Resources

namespace {

constexpr std::string_view kPlistHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n";

constexpr std::string_view kArchiveXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>Type</key>\n"
    "\t<string>All</string>\n"
    "\t<key>Version</key>\n"
    "\t<integer>1</integer>\n"
    "</dict>\n"
    "</plist>\n";

constexpr std::string_view kInfoPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>CFBundleDevelopmentRegion</key>\n"
    "\t<string>English</string>\n"
    "\t<key>CFBundleInfoDictionaryVersion</key>\n"
    "\t<string>6.0</string>\n"
    "\t<key>CFBundlePackageType</key>\n"
    "\t<string>rge </string>\n"
    "\t<key>CFBundleSignature</key>\n"
    "\t<string>OPIM</string>\n"
    "</dict>\n"
    "</plist>\n";

// The package type "rge ", with its trailing blank, followed by the signature "OPIM": the same two
// values as in kInfoPlist. A change to one text needs the same change in the other.
constexpr std::string_view kPkgInfo = "rge OPIM";

// These checks run at compile time. Both texts must begin with the common header, and any edit
// that changes a length stops the build until the expected size is changed too.
static_assert(kArchiveXml.substr(0, kPlistHeader.size()) == kPlistHeader);
static_assert(kInfoPlist.substr(0, kPlistHeader.size()) == kPlistHeader);
static_assert(kArchiveXml.size() == 269 && kInfoPlist.size() == 424 && kPkgInfo.size() == 8);

// The views refer to string literals, which live as long as the program, so GetBundleResource can
// hand them out without copying.
struct Resource {
    std::string_view name;
    std::string_view type;
    std::string_view bytes;
};

constexpr Resource kResources[] = {
    {"Entourage_Archive", "xml", kArchiveXml},
    {"Entourage_Info", "plist", kInfoPlist},
    {"Entourage_PkgInfo", "", kPkgInfo},
};

}  // namespace

// Name and type must both match exactly, case included. A missing resource gives nullopt, which
// stays distinct from one with no bytes.
std::optional<std::string_view> GetBundleResource(std::string_view name, std::string_view type) {
    for (const Resource& r : kResources)
        if (r.name == name && r.type == type) return r.bytes;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// HFS codes

namespace {

constexpr size_t kMaxRecordedRequests = 4096;

// Hold mutex for every access to requests; the functions below take it for their whole body.
struct RequestLog {
    std::mutex mutex;
    std::deque<HFSTypeCreatorRequest> requests;
};

RequestLog& Requests() {
    static RequestLog* log = new RequestLog;  // never destroyed: may be used during exit
    return *log;
}

}  // namespace

void SetFileTypeAndCreator(const std::string& path, uint32_t type, uint32_t creator) {
    RequestLog& log = Requests();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.requests.push_back({path, type, creator});
    // Trimming after the append keeps the newest entries: request 4097 pushes out the first one,
    // and the log holds 4096 again.
    if (log.requests.size() > kMaxRecordedRequests) log.requests.pop_front();
}

std::vector<HFSTypeCreatorRequest> RecordedTypeAndCreatorRequests() {
    RequestLog& log = Requests();
    std::lock_guard<std::mutex> lock(log.mutex);
    // The copy is made while the lock is still held, so the caller gets a snapshot that later
    // requests do not change.
    return {log.requests.begin(), log.requests.end()};
}

void ClearRecordedTypeAndCreatorRequests() {
    RequestLog& log = Requests();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.requests.clear();
}

void SetMboxTypeAndCreator(const std::string& path) { SetFileTypeAndCreator(path, kHFSTypeMbox, kHFSCreatorOPIM); }

// ---------------------------------------------------------------------------
// Package skeleton

namespace {

// Copies a resource to a new file; an existing file is not touched. A file
// whose write fails is removed again.
void CopyResourceToNewFile(std::string_view name, std::string_view type, const fs::path& destination) {
    std::optional<std::string_view> bytes = GetBundleResource(name, type);
    if (!bytes) return;
    // The "x" mode tests for the file and creates it in one step, so a file made by another
    // process in between is not overwritten.
    std::FILE* file = std::fopen(destination.c_str(), "wbx");  // fails when the file exists
    if (!file) return;
    bool ok = std::fwrite(bytes->data(), 1, bytes->size(), file) == bytes->size();
    // fclose stands first so that it runs even after a short write. It also flushes buffered
    // bytes, so a full disk may show up only here.
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing; the file is already closed at
        // this point.
        fs::remove(destination, ec);
    }
}

}  // namespace

void CreateArchivePackageSkeleton(const std::string& packagePath) {
    const fs::path package(packagePath);
    const fs::path archiveXml = package / "Archive.xml";
    CopyResourceToNewFile("Entourage_Archive", "xml", archiveXml);
    // The request is recorded whether or not the copy above created a file, so an existing
    // Archive.xml gets an entry as well.
    SetFileTypeAndCreator(archiveXml.string(), kHFSTypeText, kHFSCreatorOPIM);
    std::error_code ec;
    // Must come before the two copies below, which cannot open their files without this folder. An
    // existing folder is no error.
    fs::create_directory(package / "Contents", ec);
    CopyResourceToNewFile("Entourage_Info", "plist", package / "Contents" / "Info.plist");
    CopyResourceToNewFile("Entourage_PkgInfo", "", package / "Contents" / "PkgInfo");
}
