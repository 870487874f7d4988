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
    // Whether the user may write at path (a folder: create files in it).
    virtual bool IsWritable(const std::string& path) const = 0;
};

// access(path, W_OK).
class SystemFileAccess : public IFileAccess {
public:
    bool IsWritable(const std::string& path) const override;
};

// The process's file access (SystemFileAccess until replaced).
std::shared_ptr<IFileAccess> FileAccess();
// Replaces it; answers the one it replaced. An empty pointer restores the system's.
std::shared_ptr<IFileAccess> ReplaceFileAccess(std::shared_ptr<IFileAccess> access);

}  // namespace menvara::platform
