/*
 * Lets other threads hand work to the main thread and, if they wish, wait for its result or
 * exception. Each wait is a small state machine shared by the waiter and its queued task, and is
 * also listed so that shutdown can find it. Whoever moves it out of Queued first, under its mutex,
 * decides whether the function runs.
 */
#include "app/platform/MainQueue.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <list>
#include <memory>
#include <mutex>

#include "common/MainThread.h"

namespace menvara::platform {

namespace {

// One post-and-wait in flight.
struct Wait {
    // Goes from Queued to Running to Done, or from Queued to Abandoned. Work that has started is
    // never abandoned.
    enum State { Queued, Running, Done, Abandoned };
    std::mutex mutex;
    std::condition_variable changed;
    State state = Queued;
    std::exception_ptr error;
};

struct Shared {
    // Until BindToCurrentThread is called, this is the thread that first touched the shared state.
    std::atomic<std::thread::id> mainThread{std::this_thread::get_id()};
    std::atomic<bool> shuttingDown{false};
    std::mutex waitsMutex;
    std::list<std::weak_ptr<Wait>> waits;  // waits in flight, for BeginShutdown
};

Shared& State() {
    static Shared* shared = new Shared;  // never destroyed: workers may still wait during exit
    return *shared;
}

}  // namespace

void MainQueue::BindToCurrentThread() { State().mainThread = std::this_thread::get_id(); }

bool MainQueue::IsMainThread() { return State().mainThread.load() == std::this_thread::get_id(); }

void MainQueue::Post(std::function<void()> fn) { DispatchOnMainThread(std::move(fn)); }

bool MainQueue::PostAndWait(const std::function<void()>& fn) {
    if (!fn) return false;
    // Waiting here would block the very thread that has to run the task. The inline call also
    // comes before the shutdown test, so it still works during shutdown.
    if (IsMainThread()) {
        fn();
        return true;
    }
    Shared& shared = State();
    if (shared.shuttingDown) return false;

    auto wait = std::make_shared<Wait>();
    // A list iterator stays valid while other waiters add and remove their entries.
    std::list<std::weak_ptr<Wait>>::iterator entry;
    {
        std::lock_guard<std::mutex> lock(shared.waitsMutex);
        entry = shared.waits.insert(shared.waits.end(), wait);
    }
    // The task refers to fn only while the waiter is still waiting for it.
    DispatchOnMainThread([wait, &fn] {
        {
            std::lock_guard<std::mutex> lock(wait->mutex);
            // An abandoned waiter may have returned already, leaving fn dangling; the captured
            // wait is still alive through its shared pointer.
            if (wait->state != Wait::Queued) return;
            wait->state = Wait::Running;
        }
        std::exception_ptr error;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(wait->mutex);
        wait->error = error;
        wait->state = Wait::Done;
        wait->changed.notify_all();
    });
    // Shutdown may have begun between the test above and the registration.
    if (shared.shuttingDown) {
        std::lock_guard<std::mutex> lock(wait->mutex);
        if (wait->state == Wait::Queued) wait->state = Wait::Abandoned;
    }

    std::unique_lock<std::mutex> lock(wait->mutex);
    wait->changed.wait(lock, [&] { return wait->state == Wait::Done || wait->state == Wait::Abandoned; });
    const bool ran = wait->state == Wait::Done;
    std::exception_ptr error = wait->error;
    // Released before waitsMutex is taken, because BeginShutdown locks the list first and then a
    // wait; holding both in the opposite order could deadlock.
    lock.unlock();
    {
        std::lock_guard<std::mutex> listLock(shared.waitsMutex);
        shared.waits.erase(entry);
    }
    // Thrown only after the entry has left the list, so a failing fn leaves nothing registered.
    if (error) std::rethrow_exception(error);
    return ran;
}

size_t MainQueue::Drain(size_t maxTasks) { return DrainMainThreadQueue(maxTasks); }

size_t MainQueue::Pending() { return PendingMainThreadTasks(); }

void MainQueue::BeginShutdown() {
    Shared& shared = State();
    shared.shuttingDown = true;
    std::lock_guard<std::mutex> listLock(shared.waitsMutex);
    for (auto& weak : shared.waits) {
        if (auto wait = weak.lock()) {
            std::lock_guard<std::mutex> lock(wait->mutex);
            // A Running wait is left alone: its task still uses the waiter's fn and will report
            // Done itself.
            if (wait->state == Wait::Queued) {
                wait->state = Wait::Abandoned;
                wait->changed.notify_all();
            }
        }
    }
}

bool MainQueue::IsShuttingDown() { return State().shuttingDown; }

void MainQueue::ResetForTesting() { State().shuttingDown = false; }

}  // namespace menvara::platform
