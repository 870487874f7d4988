#pragma once
// The program's resource files: the folder "resources" beside the executable
// (found through /proc/self/exe). The resource NAME of type TYPE is the file
// resources/NAME.TYPE ("UserDefaults" "plist" is resources/UserDefaults.plist);
// a resource without type is resources/NAME.
#include <filesystem>
#include <optional>
#include <string>

namespace menvara::platform {

class Resources {
public:
    // The resource folder; a test may point it elsewhere with SetFolder.
    static std::filesystem::path Folder();
    static void SetFolder(std::filesystem::path folder);
    // The folder beside the running executable (empty when /proc/self/exe
    // cannot be read).
    static std::filesystem::path FolderBesideExecutable();

    // The file of a resource when it exists; none otherwise.
    static std::optional<std::filesystem::path> PathForResource(const std::string& name, const std::string& type);

    // The resource folder with the file name appended, normalised; not checked.
    static std::filesystem::path PathInFolder(const std::string& fileName);
};

}  // namespace menvara::platform
