#pragma once
// Path helpers shared by the mail stores' folder scans and file tests.
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "common/AsciiCase.h"
#include "common/DVFileSystem.h"

namespace DrovaneMIMEEngineCommon {

// The extension of the path's last component (with its dot) equals extension,
// without regard to case.
inline bool HasExtensionNoCase(const std::filesystem::path& path, std::string_view extension) {
    return DrovaneStringUtilities::EqualsNoCase(path.filename().extension().string(), extension);
}

// The last component of a path, trailing separators ignored ("a/b/" gives "b").
inline std::string LastPathComponent(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p.filename().string();
}

// The local-file traits every store passes with its paths.
inline const std::shared_ptr<const DVFileSystem::DVPathTraits>& LocalPathTraits() {
    static const std::shared_ptr<const DVFileSystem::DVPathTraits> traits =
        std::make_shared<DVFileSystem::DVPathTraitsFile>();
    return traits;
}

// Marks a directory as being walked for as long as the guard lives, so that a folder
// scan does not follow a link back to a directory it is already inside. Entered() is
// false when the directory is on the current branch already.
class ScanBranchGuard {
public:
    explicit ScanBranchGuard(const std::filesystem::path& path) {
        std::error_code ec;
        m_path = std::filesystem::weakly_canonical(path, ec);
        if (ec) m_path = path;
        m_entered = Branch().insert(m_path).second;
    }
    ~ScanBranchGuard() {
        if (m_entered) Branch().erase(m_path);
    }
    ScanBranchGuard(const ScanBranchGuard&) = delete;
    ScanBranchGuard& operator=(const ScanBranchGuard&) = delete;
    bool Entered() const { return m_entered; }

private:
    static std::set<std::filesystem::path>& Branch() {
        thread_local std::set<std::filesystem::path> branch;
        return branch;
    }
    std::filesystem::path m_path;
    bool m_entered = false;
};

}  // namespace DrovaneMIMEEngineCommon
