/*
 * Keeps one process-wide queue of functions that other threads fill and the main thread empties.
 * Queuing a function then calls the wake hook, if one is set, so that an event loop can plan a
 * drain. One mutex guards both the queue and the hook, and neither tasks nor the hook run while it
 * is held.
 */
#include "common/MainThread.h"

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "common/DiagnosticStream.h"

namespace {

struct MainQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    std::shared_ptr<const std::function<void()>> wake;  // replaced whole, read under the lock
};

MainQueue& Queue() {
    static MainQueue* queue = new MainQueue;  // never destroyed: may be used during exit
    return *queue;
}

}  // namespace

void DispatchOnMainThread(std::function<void()> fn) {
    if (!fn) return;
    MainQueue& q = Queue();
    std::shared_ptr<const std::function<void()>> wake;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.tasks.push_back(std::move(fn));
        // The shared copy keeps this hook alive through the call below even if another thread
        // replaces it meanwhile.
        wake = q.wake;
    }
    if (wake) (*wake)();
}

void SetMainThreadWakeHook(std::function<void()> hook) {
    MainQueue& q = Queue();
    auto wake = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
    std::lock_guard<std::mutex> lock(q.mutex);
    q.wake = std::move(wake);
}

// The largest size_t value serves as no limit.
size_t DrainMainThreadQueue() { return DrainMainThreadQueue(static_cast<size_t>(-1)); }

size_t DrainMainThreadQueue(size_t maxTasks) {
    MainQueue& q = Queue();
    size_t ran = 0;
    while (ran < maxTasks) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            // Checked anew before each task: with three waiting and maxTasks 2, two run and the
            // third stays queued.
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
        // A task that threw counts as run too.
        ++ran;
    }
    return ran;
}

size_t PendingMainThreadTasks() {
    MainQueue& q = Queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    // A task being run has already left the queue and is not counted.
    return q.tasks.size();
}
