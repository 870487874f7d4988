/*
 * Keeps one process-wide IAppInfoPtr behind a mutex; a reader's copy keeps its object alive even
 * after a later AssignAppInfo.
 */
#include "common/AppInfo.h"

#include <mutex>
#include <utility>

namespace {

struct AppInfoHolder {
    std::mutex mutex;
    IAppInfoPtr info;
};

AppInfoHolder& Holder() {
    static AppInfoHolder holder;
    return holder;
}

}  // namespace

IAppInfoPtr GlobalAppInfo() {
    AppInfoHolder& h = Holder();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.info;
}

void AssignAppInfo(IAppInfoPtr info) {
    AppInfoHolder& h = Holder();
    // Outlives the lock below, so an IAppInfo destructor may call GlobalAppInfo without deadlock.
    IAppInfoPtr previous;
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        previous = std::exchange(h.info, std::move(info));
    }
    // The previous object is released here, outside the lock.
}
