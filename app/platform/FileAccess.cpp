/*
 * Answers whether files can be created in a folder, as an error number or a yes or no, through a
 * service that can be replaced.
 */
#include "app/platform/FileAccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/platform/ReplaceableService.h"

namespace menvara::platform {

// Relies on IsWritable, while the system class derives IsWritable from WriteError. A subclass must
// override WriteError if its IsWritable calls it, or the two recurse without end.
int IFileAccess::WriteError(const std::string& path) const { return IsWritable(path) ? 0 : EACCES; }

bool SystemFileAccess::IsWritable(const std::string& path) const { return WriteError(path) == 0; }

int SystemFileAccess::WriteError(const std::string& path) const {
    if (path.empty()) return ENOENT;
    // The fallback keeps a failed check from returning 0, which would mean writable.
    if (::access(path.c_str(), W_OK) != 0) return errno != 0 ? errno : EACCES;
    // Writing a file is not making files in a folder.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) return ENOTDIR;
    return 0;
}

using Service = ReplaceableService<IFileAccess, SystemFileAccess>;

std::shared_ptr<IFileAccess> FileAccess() { return Service::Get(); }

std::shared_ptr<IFileAccess> ReplaceFileAccess(std::shared_ptr<IFileAccess> access) {
    return Service::Replace(std::move(access));
}

}  // namespace menvara::platform
