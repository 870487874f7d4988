#pragma once
// Questions about the file system that the interface asks and tests replace:
// as root, access() answers that every path is writable, so tests that check
// how the program treats a folder the user cannot write put in their own answer.
#include <memory>
#include <string>

namespace menvara::platform {

class IFileAccess {
public:
    virtual ~IFileAccess() = default;
    // Whether the user may write at path: create files in it, a folder.
    virtual bool IsWritable(const std::string& path) const = 0;
    // Why not: 0 when the user may write at path, else the system's error number
    // (EACCES, EROFS, ENOENT...). Without its own answer a replacement's refusals
    // count as EACCES; one that answers here answers IsWritable alike.
    virtual int WriteError(const std::string& path) const;
};

// access(path, W_OK) and the errno it sets.
class SystemFileAccess : public IFileAccess {
public:
    bool IsWritable(const std::string& path) const override;
    int WriteError(const std::string& path) const override;
};

// The process's file access (SystemFileAccess until replaced).
std::shared_ptr<IFileAccess> FileAccess();
// Replaces it; answers the one it replaced. An empty pointer restores the system's.
std::shared_ptr<IFileAccess> ReplaceFileAccess(std::shared_ptr<IFileAccess> access);

}  // namespace menvara::platform
