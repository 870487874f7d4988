#pragma once
// The main thread's dispatch queue.
//
// Any thread may queue work for the main thread; the main thread (the
// application's event loop, or a test) runs it by draining the queue. Work runs
// in the order it was queued, one function at a time, and each function object
// is destroyed right after it ran.
#include <cstddef>
#include <functional>

// Queues a copy of fn for asynchronous execution on the main thread and returns
// at once. An empty function is ignored.
void DispatchOnMainThread(std::function<void()> fn);

// Runs queued functions in FIFO order until the queue is empty, including
// functions queued by the ones that run. Must be called on the main thread.
// An exception thrown by a function is reported on the diagnostic stream and
// does not stop the others. Answers the number of functions run.
size_t DrainMainThreadQueue();

// As above, but runs at most maxTasks functions (those queued meanwhile wait for
// the next call), so an event loop can interleave the queue with its own events.
size_t DrainMainThreadQueue(size_t maxTasks);

// A function called after every DispatchOnMainThread, on the queuing thread and
// outside the queue's lock, so an event loop can schedule a drain. It must be
// cheap and must not wait for the main thread. An empty function removes it.
// Install it on the main thread before other threads start queuing work.
void SetMainThreadWakeHook(std::function<void()> hook);

// Number of functions waiting.
size_t PendingMainThreadTasks();
