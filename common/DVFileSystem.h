#pragma once
// Folder creation that does not care where the folders live.
//
// A path is paired with a traits object that says how it is reached: the local file
// system, an FTP/FTPS/SFTP server (through an FTPLocation) or a cloud drive supplied by
// the embedding application. The output stores create one DVPathTraitsFile and pass it
// with every path.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class FTPLocation;

// The polymorphic base of a cloud drive's items.
class CloudDriveEntity {
public:
    virtual ~CloudDriveEntity() = default;
};

// The kind of cloud drive entity that is a folder.
class CloudDriveFolder : public CloudDriveEntity {};

// What folder creation needs of a cloud drive; the embedding application implements
// it. Any operation may raise a standard exception.
class ICloudDrive {
public:
    virtual ~ICloudDrive() = default;
    // Creates a folder named name inside parent; answers the new entity, or an empty
    // pointer when nothing was created.
    virtual std::shared_ptr<CloudDriveEntity> CreateFolder(const std::shared_ptr<CloudDriveFolder>& parent,
                                                           const std::string& name) = 0;
    // Creates the folder at path and its missing parents; true on success.
    virtual bool CreateFolderTree(const std::string& path) = 0;
    // The entity at path, or an empty pointer when there is none.
    virtual std::shared_ptr<CloudDriveEntity> GetEntity(const std::string& path) = 0;
};

// How a path is reached.
using DVPathScheme = int32_t;
constexpr DVPathScheme kDVPathSchemeFile = 0;
constexpr DVPathScheme kDVPathSchemeFTP = 1;
constexpr DVPathScheme kDVPathSchemeCloud = 2;

namespace DVFileSystem {

// Immutable; shared through shared pointers.
class DVPathTraits {
public:
    explicit DVPathTraits(DVPathScheme scheme) : m_scheme(scheme) {}
    virtual ~DVPathTraits() = default;
    // True for paths on the local file system.
    virtual bool IsLocal() const { return false; }

    DVPathScheme Scheme() const { return m_scheme; }

private:
    DVPathScheme m_scheme;
};

class DVPathTraitsFile : public DVPathTraits {
public:
    DVPathTraitsFile() : DVPathTraits(kDVPathSchemeFile) {}
    bool IsLocal() const override { return true; }
};

class DVPathTraitsFTP : public DVPathTraits {
public:
    explicit DVPathTraitsFTP(std::shared_ptr<FTPLocation> location)
        : DVPathTraits(kDVPathSchemeFTP), m_location(std::move(location)) {}
    const std::shared_ptr<FTPLocation>& Location() const { return m_location; }

private:
    std::shared_ptr<FTPLocation> m_location;
};

class DVPathTraitsCloud : public DVPathTraits {
public:
    explicit DVPathTraitsCloud(std::shared_ptr<ICloudDrive> drive)
        : DVPathTraits(kDVPathSchemeCloud), m_drive(std::move(drive)) {}
    const std::shared_ptr<ICloudDrive>& Drive() const { return m_drive; }

private:
    std::shared_ptr<ICloudDrive> m_drive;
};

using DVPathTraitsPtr = std::shared_ptr<const DVPathTraits>;

// A path with the traits that say how it is reached.
struct DVPath {
    // Empty traits keep no text. Local paths keep the text as given; every other scheme
    // roots a relative text with "/".
    DVPath(DVPathTraitsPtr pathTraits, std::string pathText);

    DVPathTraitsPtr traits;
    std::string path;  // UTF-8
};

// Creates one folder (not its parents). True only when this call created it. A local
// folder gets the permissions 0770, also when it existed already. Failures write an
// error line and answer false; nothing raises.
bool CreateFolder(const DVPath& path);

// Creates the folder with all missing parents. True when the folder exists at the end
// (local) or the remote operation reported success. Only the named local folder gets
// the permissions 0770, never the parents created with it. Failures write an error line
// and answer false; nothing raises.
bool CreateFolderTree(const DVPath& path);

// Why a local folder could not be made, in the user's words, from the system's error
// number (errno) for it: "a file is in the way where a folder should be", "\"/mnt\" is
// on a read-only file system"... withParents tells that the missing parents were to be
// made too. Where the system refused to make a folder inside a folder that exists
// (EACCES, EPERM, EROFS, or ENOENT from a file system such as /proc that makes none),
// the reason names that folder and, in parentheses, the system's own words. No
// capital, no final full stop.
std::string FolderCreationFailureReason(int error, const std::filesystem::path& folder, bool withParents);

// Why the user may not write in a local folder, in the same words, from the error
// number that access(folder, W_OK) set: "it is on a read-only file system", "you are not
// allowed to write in it (permission denied)", "it does not exist"...
std::string FolderWriteRefusalReason(int error);

}  // namespace DVFileSystem
