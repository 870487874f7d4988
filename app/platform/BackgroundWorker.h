#pragma once
// A background thread owned by one object: started with a body, always joined
// (at the latest by the destructor), never detached. The body runs inside a
// catch-all: an exception that escapes it is reported as an error line and ends
// the thread normally. The worker must not be destroyed by its own body.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace menvara::platform {

class BackgroundWorker {
public:
    explicit BackgroundWorker(std::string name = "worker");
    ~BackgroundWorker();  // joins
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // Starts body on a new thread. A worker runs one body at a time: a body that
    // is still running is joined first. Answers false when the thread cannot be
    // started (the body then does not run).
    bool Start(std::function<void()> body);

    // True from Start until the body has returned.
    bool IsRunning() const { return m_running.load(); }

    // Waits for the body to end. Harmless when nothing runs.
    void Join();

    // Main thread: waits for the body to end while running the main queue, so a
    // body that waits for the main thread can still finish.
    void JoinWhileDraining(std::chrono::milliseconds pollInterval = std::chrono::milliseconds(5));

    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

}  // namespace menvara::platform
