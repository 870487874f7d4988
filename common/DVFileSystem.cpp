/*
 * Creates single folders or whole folder trees on local disks, FTP servers and cloud drives, and
 * turns errno values into phrases for the user. Both creation functions switch on the scheme of
 * the path's traits: local paths go through std::filesystem and then get fixed permissions, while
 * remote ones are handed to the FTPLocation or ICloudDrive the traits hold. The two reason
 * functions create nothing; they word an error number that the caller already has. No state is
 * kept between calls.
 */
#include "common/DVFileSystem.h"

#include "common/FTPLocation.h"
#include "common/DiagnosticStream.h"

#include <cctype>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace DVFileSystem {

namespace {

constexpr fs::perms kFolderPermissions = fs::perms::owner_all | fs::perms::group_all;

// The platform's message with the operation and the path, e.g.
// "filesystem error: create_directory: No such file or directory [/a/b]".
std::string ErrorText(const char* operation, const fs::path& path, const std::error_code& ec) {
    // The exception object is built only for its text and is never thrown.
    return fs::filesystem_error(operation, path, ec).what();
}

// Replacing the bits outright makes the result independent of the process umask, which the
// creation call applied. A refusal is only logged, so the folder still counts as created.
void SetFolderPermissions(const fs::path& folder) {
    std::error_code ec;
    fs::permissions(folder, kFolderPermissions, fs::perm_options::replace, ec);
    if (ec)
        DV_ERROR("Unable to change permission on folder - %s\n", ErrorText("permissions", folder, ec).c_str());
}

// "/a/b" -> ("/a", "b"); "/a" -> ("/", "a"); trailing separators are ignored, so
// "/a/b/" names "b" as well. "/" gives no name.
void SplitLast(const std::string& text, std::string& parent, std::string& name) {
    fs::path path(text);
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    // "/" ends up with itself as parent and an empty name, which CreateFolder rejects before it
    // asks the drive for anything.
    parent = path.parent_path().generic_string();
    name = path.filename().generic_string();
}

// The system's own words for an error number, without a capital: "permission denied".
std::string SystemWords(int error) {
    std::string text = std::generic_category().message(error);
    // tolower is undefined for negative values, so a char above 127 has to pass through unsigned
    // char first.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The nearest folder above `folder` that exists: where the system was asked to make
// the first missing folder. Empty when none is found.
fs::path NearestExistingFolder(const fs::path& folder) {
    std::error_code ec;
    // The search starts at the parent, so the folder itself is never the answer. A relative "a/b"
    // tries "a" and then runs out of path, which leaves the result empty.
    for (fs::path at = folder.parent_path(); !at.empty(); at = at.parent_path()) {
        if (fs::is_directory(at, ec)) return at;
        // The parent of "/" is "/" again; without this test the loop would not end there.
        if (at == at.parent_path()) break;
    }
    return {};
}

}  // namespace

// The wording depends on how far up the path exists. Take ENOENT for "/mnt/a/b" when only "/mnt"
// is there: with withParents false, "/mnt" is not the direct parent, so a folder on the path is
// reported missing. With withParents true the parents should have been made, so the text blames
// the system's refusal in "/mnt".
std::string FolderCreationFailureReason(int error, const fs::path& folder, bool withParents) {
    const fs::path where = NearestExistingFolder(folder);
    const std::string in = where.empty() ? std::string("there") : "in \"" + where.string() + "\"";
    switch (error) {
        case ENOENT:
            // A missing parent, unless the parent is there: then the file system refused
            // (procfs answers a new folder so).
            if (!where.empty() && (withParents || where == folder.parent_path()))
                return "the system refused to make it " + in + " (" + SystemWords(error) + ")";
            return "a folder on its path does not exist";
        case EACCES: return "you are not allowed to write " + in + " (" + SystemWords(error) + ")";
        case EPERM: return "the system does not permit making folders " + in + " (" + SystemWords(error) + ")";
        case EROFS:
            return where.empty() ? std::string("the disk is read-only")
                                 : "\"" + where.string() + "\" is on a read-only file system";
        case ENOSPC:
        case EDQUOT: return "the disk is full";
        case ENOTDIR:
        case EEXIST: return "a file is in the way where a folder should be";
        case ENAMETOOLONG: return "the name is too long";
        default: return SystemWords(error);
    }
}

std::string FolderWriteRefusalReason(int error) {
    switch (error) {
        case EACCES: return "you are not allowed to write in it (" + SystemWords(error) + ")";
        case EPERM: return "the system does not permit writing in it (" + SystemWords(error) + ")";
        case EROFS: return "it is on a read-only file system";
        case ENOENT: return "it does not exist";
        case ENOTDIR: return "it is not a folder";
        case ENAMETOOLONG: return "its name is too long";
        // A number without a sentence of its own, such as EIO, gives the system's words alone.
        default: return SystemWords(error);
    }
}

DVPath::DVPath(DVPathTraitsPtr pathTraits, std::string pathText) : traits(std::move(pathTraits)) {
    if (!traits) return;
    // A remote "a/b" becomes "/a/b", and an empty remote text becomes "/". An empty local text
    // stays empty and is refused by both creation functions.
    if (traits->Scheme() != kDVPathSchemeFile && !fs::path(pathText).has_root_directory())
        pathText.insert(pathText.begin(), '/');
    path = std::move(pathText);
}

bool CreateFolder(const DVPath& path) {
    if (!path.traits) return false;
    switch (path.traits->Scheme()) {
        case kDVPathSchemeFile: {
            if (path.path.empty()) return false;
            const fs::path folder(path.path);
            std::error_code ec;
            // When the folder exists already, this answers false without setting ec, so the
            // permissions are still applied below and the caller gets false.
            const bool created = fs::create_directory(folder, ec);
            if (ec) {
                DV_ERROR("Unable to create directory - %s\n", ErrorText("create_directory", folder, ec).c_str());
                return false;
            }
            SetFolderPermissions(folder);
            return created;
        }
        case kDVPathSchemeFTP: {
            // The scheme is only a number given to the base class constructor, so it does not
            // prove the object's type; the cast does, and a mismatch answers false.
            const auto* ftp = dynamic_cast<const DVPathTraitsFTP*>(path.traits.get());
            return ftp && ftp->Location() && ftp->Location()->CreateFolder(path.path, false);
        }
        case kDVPathSchemeCloud: {
            const auto* cloud = dynamic_cast<const DVPathTraitsCloud*>(path.traits.get());
            if (!cloud || !cloud->Drive()) return false;
            ICloudDrive& drive = *cloud->Drive();
            try {
                std::string parentPath, name;
                SplitLast(path.path, parentPath, name);
                if (name.empty()) return false;
                // The cast gives null both when nothing is at the parent path and when the entity
                // there is not a folder.
                auto parent = std::dynamic_pointer_cast<CloudDriveFolder>(drive.GetEntity(parentPath));
                if (!parent) return false;
                return drive.CreateFolder(parent, name) != nullptr;
            } catch (const std::exception& e) {
                DV_ERROR("DVFileSystem : CreateFolder - %s\n", e.what());
                return false;
            }
        }
        default:
            DV_ERROR("DVFileSystem : CreateFolder - Unsupported scheme for operation\n");
            return false;
    }
}

bool CreateFolderTree(const DVPath& path) {
    if (!path.traits) return false;
    switch (path.traits->Scheme()) {
        case kDVPathSchemeFile: {
            if (path.path.empty()) return false;
            const fs::path folder(path.path);
            std::error_code ec;
            const bool created = fs::create_directories(folder, ec);
            if (ec) {
                DV_ERROR("Unable to create directories - %s\n", ErrorText("create_directories", folder, ec).c_str());
                return false;
            }
            SetFolderPermissions(folder);
            // create_directories also answers false when nothing had to be made, so an existing
            // folder is confirmed here. This is where the result differs from CreateFolder, which
            // answers false for an existing folder.
            return created || fs::is_directory(folder, ec);
        }
        case kDVPathSchemeFTP: {
            const auto* ftp = dynamic_cast<const DVPathTraitsFTP*>(path.traits.get());
            return ftp && ftp->Location() && ftp->Location()->CreateFolder(path.path, true);
        }
        case kDVPathSchemeCloud: {
            const auto* cloud = dynamic_cast<const DVPathTraitsCloud*>(path.traits.get());
            if (!cloud || !cloud->Drive()) return false;
            ICloudDrive& drive = *cloud->Drive();
            try {
                return drive.CreateFolderTree(path.path);
            } catch (const std::exception& e) {
                DV_ERROR("DVFileSystem : CreateFolder - %s\n", e.what());
                return false;
            }
        }
        default:
            DV_ERROR("DVFileSystem : CreateFolderTree - Unsupported scheme for operation\n");
            return false;
    }
}

}  // namespace DVFileSystem
