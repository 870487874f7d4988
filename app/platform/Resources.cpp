/*
 * Locates resource files under one process-wide folder, which is worked out on first use and then
 * remembered. The mutex guards that remembered folder alone; file checks run on a copy of the
 * path, outside the lock.
 */
#include "app/platform/Resources.h"

#include <mutex>
#include <system_error>

namespace menvara::platform {

namespace {

std::mutex& FolderMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::filesystem::path>& ChosenFolder() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

}  // namespace

std::filesystem::path Resources::FolderBesideExecutable() {
    std::error_code ec;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || executable.empty()) return {};
    return executable.parent_path() / "resources";
}

std::filesystem::path Resources::Folder() {
    std::lock_guard<std::mutex> lock(FolderMutex());
    // An empty result is remembered as well, so the executable's link is read at most once; a
    // folder set earlier, even an empty one, prevents the lookup.
    if (!ChosenFolder()) ChosenFolder() = FolderBesideExecutable();
    return *ChosenFolder();
}

void Resources::SetFolder(std::filesystem::path folder) {
    std::lock_guard<std::mutex> lock(FolderMutex());
    ChosenFolder() = std::move(folder);
}

std::optional<std::filesystem::path> Resources::PathForResource(const std::string& name, const std::string& type) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    std::filesystem::path folder = Folder();
    if (folder.empty()) return std::nullopt;
    std::filesystem::path file = folder / (type.empty() ? name : name + "." + type);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

std::filesystem::path Resources::PathInFolder(const std::string& fileName) {
    // Purely textual: "a/../b.png" becomes "b.png" in the folder without looking at the disk.
    return (Folder() / fileName).lexically_normal();
}

}  // namespace menvara::platform
