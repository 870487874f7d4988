#pragma once
// A process-wide service object that tests can replace: Default until replaced,
// restored by replacing it with an empty pointer. Safe to use from any thread.
#include <memory>
#include <mutex>
#include <utility>

namespace menvara::platform {

template <class Interface, class Default>
class ReplaceableService {
public:
    static std::shared_ptr<Interface> Get() {
        std::lock_guard<std::mutex> lock(Mutex());
        return Current();
    }
    // Answers the service it replaced.
    static std::shared_ptr<Interface> Replace(std::shared_ptr<Interface> service) {
        if (!service) service = std::make_shared<Default>();
        std::lock_guard<std::mutex> lock(Mutex());
        std::swap(service, Current());
        return service;
    }

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::shared_ptr<Interface>& Current() {
        static std::shared_ptr<Interface> current = std::make_shared<Default>();
        return current;
    }
};

}  // namespace menvara::platform
