#pragma once
// The desktop program's main queue: work that must run on the main (interface)
// thread. It is the engine's main-thread queue (DispatchOnMainThread), so work
// posted here and work posted by the engine run in one order, first in first out.
//
// The event loop drains the queue: it installs a wake hook (common/MainThread)
// that schedules a drain, and calls Drain with a bound so that a flood of posts
// cannot starve its own events. Tests without an event loop call Drain themselves.
#include <cstddef>
#include <functional>
#include <thread>

namespace menvara::platform {

class MainQueue {
public:
    // Makes the calling thread the main thread. Called once at start-up (and by
    // tests) before other threads post work.
    static void BindToCurrentThread();
    static bool IsMainThread();

    // Queues fn for the main thread and returns at once. Accepted also after
    // shutdown began (the quit sequence still drains).
    static void Post(std::function<void()> fn);

    // Runs fn on the main thread and waits until it has run. On the main thread
    // fn runs at once, inline. An exception thrown by fn is thrown again here,
    // in the waiting thread. After shutdown began nothing new is waited for:
    // the call returns false at once without running fn, and a wait still in
    // progress whose fn has not started yet is abandoned (fn will not run).
    // Answers true when fn ran.
    static bool PostAndWait(const std::function<void()>& fn);

    // Runs at most maxTasks queued functions, in order; answers how many ran.
    // Main thread only.
    static size_t Drain(size_t maxTasks = static_cast<size_t>(-1));
    static size_t Pending();

    // Stops accepting new waits and releases the waiters whose work has not
    // started. Main thread only; cannot be undone except by ResetForTesting.
    static void BeginShutdown();
    static bool IsShuttingDown();

    // Clears the shutdown state (tests only).
    static void ResetForTesting();
};

}  // namespace menvara::platform
