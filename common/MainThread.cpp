#include "common/MainThread.h"

#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "common/DiagnosticStream.h"

namespace {

struct MainQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
};

MainQueue& Queue() {
    static MainQueue* queue = new MainQueue;  // never destroyed: may be used during exit
    return *queue;
}

}  // namespace

void DispatchOnMainThread(std::function<void()> fn) {
    if (!fn) return;
    MainQueue& q = Queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.tasks.push_back(std::move(fn));
}

size_t DrainMainThreadQueue() {
    MainQueue& q = Queue();
    size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            if (q.tasks.empty()) break;
            task = std::move(q.tasks.front());
            q.tasks.pop_front();
        }
        // Run and destroy outside the lock, so the task may queue more work.
        try {
            task();
        } catch (const std::exception& e) {
            DV_ERROR("Main-thread task failed: %s\n", e.what());
        } catch (...) {
            DV_ERROR("Main-thread task failed with an unknown exception.\n");
        }
        task = nullptr;
        ++ran;
    }
    return ran;
}

size_t PendingMainThreadTasks() {
    MainQueue& q = Queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.tasks.size();
}
