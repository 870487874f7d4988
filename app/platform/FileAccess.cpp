#include "app/platform/FileAccess.h"

#include <unistd.h>

#include <mutex>

namespace menvara::platform {

bool SystemFileAccess::IsWritable(const std::string& path) const {
    return !path.empty() && ::access(path.c_str(), W_OK) == 0;
}

namespace {

std::mutex& AccessMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<IFileAccess>& Current() {
    static std::shared_ptr<IFileAccess> current = std::make_shared<SystemFileAccess>();
    return current;
}

}  // namespace

std::shared_ptr<IFileAccess> FileAccess() {
    std::lock_guard<std::mutex> lock(AccessMutex());
    return Current();
}

std::shared_ptr<IFileAccess> ReplaceFileAccess(std::shared_ptr<IFileAccess> access) {
    if (!access) access = std::make_shared<SystemFileAccess>();
    std::lock_guard<std::mutex> lock(AccessMutex());
    std::swap(access, Current());
    return access;
}

}  // namespace menvara::platform
