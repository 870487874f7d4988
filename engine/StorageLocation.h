#pragma once
// Places a store can be told to live at (IAssetStore::SetStorageLocations).
#include <memory>
#include <string>
#include <utility>

namespace DrovaneMIMEEngineCommon {

class ILocationBase {
public:
    virtual ~ILocationBase() = default;
};

// A location on the local file system.
class StorageLocation : public ILocationBase {
public:
    explicit StorageLocation(std::string path) : m_path(std::move(path)) {}
    // UTF-8 path.
    const std::string& GetPath() const { return m_path; }

private:
    std::string m_path;
};

using ILocationBasePtr = std::shared_ptr<ILocationBase>;

}  // namespace DrovaneMIMEEngineCommon
