#pragma once
// The application's bundle information and the small platform services around
// it: the information dictionary fixed at build time, the user's standard
// folders (XDG directories), the bundled resources of an Entourage archive
// package, and HFS type/creator codes.
//
// All paths are UTF-8 text.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Key/value information of a bundle ("CFBundleName", "CFBundleVersion", ...).
using BundleInfoDictionary = std::map<std::string, std::string>;

// The main bundle's information: name and display name "Menvara",
// "CFBundleShortVersionString" the program version and "CFBundleVersion" the
// version followed by "." and the build number, all fixed at build time.
const BundleInfoDictionary& MainBundleInfo();

// "CFBundleDisplayName" when present and not empty, else "CFBundleName", else "".
std::string GetAppDisplayName();
std::string GetAppDisplayName(const BundleInfoDictionary& info);

// "CFBundleShortVersionString", or "".
std::string GetBundleShortVersion();
std::string GetBundleShortVersion(const BundleInfoDictionary& info);

// The integer value of the last "."-separated component of "CFBundleVersion"
// (5.2.118 gives 118); 0 when the key is missing or the component is no number.
int64_t GetBundleBuildNumber();
int64_t GetBundleBuildNumber(const BundleInfoDictionary& info);

// The user's folders, from the XDG base and user directories, with a leading
// "~" expanded to the home folder:
//   0     the Library folder           $XDG_DATA_HOME   (default ~/.local/share)
//   1     the Application Support one  $XDG_CONFIG_HOME (default ~/.config)
//   other the Documents folder         $XDG_DOCUMENTS_DIR, else the entry of
//                                      user-dirs.dirs, else ~/Documents
// Relative settings are ignored, as the XDG rules ask. Empty when no home
// folder is known. Nothing is created.
std::string GetUserDirectory(int kind);
std::string GetUserLibraryDirectory();

// Bytes of a resource the program carries, by name and type ("" for none);
// empty when there is no such resource. The Entourage archive package skeleton
// uses "Entourage_Archive"/"xml", "Entourage_Info"/"plist" and "Entourage_PkgInfo"/"".
std::optional<std::string_view> GetBundleResource(std::string_view name, std::string_view type);

// HFS codes: four characters packed big-endian.
inline constexpr uint32_t kHFSTypeText = 0x54455854;     // 'TEXT'
inline constexpr uint32_t kHFSTypeMbox = 0x4D424F58;     // 'MBOX'
inline constexpr uint32_t kHFSCreatorOPIM = 0x4F50494D;  // 'OPIM'

// Linux file systems keep no HFS type and creator codes, so setting them
// changes nothing on disk; each request is recorded instead (the most recent
// few thousand), so callers can check which files were given which codes.
struct HFSTypeCreatorRequest {
    std::string path;
    uint32_t type = 0;
    uint32_t creator = 0;
};
void SetFileTypeAndCreator(const std::string& path, uint32_t type, uint32_t creator);
std::vector<HFSTypeCreatorRequest> RecordedTypeAndCreatorRequests();
void ClearRecordedTypeAndCreatorRequests();

// Type 'MBOX', creator 'OPIM' on a mailbox file.
void SetMboxTypeAndCreator(const std::string& path);

// Lays down the fixed files of an Entourage archive package inside an existing
// package folder: Archive.xml (type 'TEXT', creator 'OPIM'), the folder
// Contents (its parents are not created), Contents/Info.plist and
// Contents/PkgInfo. A file that already exists is left as it is; each step
// ignores the failure of the others and nothing is reported. A file whose
// write fails is removed again, so no truncated description file stays behind.
void CreateArchivePackageSkeleton(const std::string& packagePath);
