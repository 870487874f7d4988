#include "app/platform/FileAccess.h"

#include <unistd.h>

#include "app/platform/ReplaceableService.h"

namespace menvara::platform {

bool SystemFileAccess::IsWritable(const std::string& path) const {
    return !path.empty() && ::access(path.c_str(), W_OK) == 0;
}

using Service = ReplaceableService<IFileAccess, SystemFileAccess>;

std::shared_ptr<IFileAccess> FileAccess() { return Service::Get(); }

std::shared_ptr<IFileAccess> ReplaceFileAccess(std::shared_ptr<IFileAccess> access) {
    return Service::Replace(std::move(access));
}

}  // namespace menvara::platform
