/*
 * Runs one body at a time on an owned thread, with an atomic flag that tells waiters when the body
 * has ended; the thread itself still has to be joined after that.
 */
#include "app/platform/BackgroundWorker.h"

#include <exception>
#include <system_error>

#include "app/platform/MainQueue.h"
#include "common/DiagnosticStream.h"

namespace menvara::platform {

BackgroundWorker::BackgroundWorker(std::string name) : m_name(std::move(name)) {}

BackgroundWorker::~BackgroundWorker() { Join(); }

bool BackgroundWorker::Start(std::function<void()> body) {
    // Assigning to a std::thread that is still joinable ends the program, so even a finished
    // thread is joined first.
    Join();
    if (!body) return false;
    // Set before the thread exists: set afterwards, it could overwrite the false of a body that
    // had already ended.
    m_running = true;
    try {
        m_thread = std::thread([this, body = std::move(body)] {
            try {
                body();
            } catch (const std::exception& e) {
                DV_ERROR("%s: background work failed: %s\n", m_name.c_str(), e.what());
            } catch (...) {
                DV_ERROR("%s: background work failed with an unknown exception.\n", m_name.c_str());
            }
            m_running = false;
        });
    } catch (const std::system_error& e) {
        m_running = false;
        DV_ERROR("%s: cannot start a thread: %s\n", m_name.c_str(), e.what());
        return false;
    }
    return true;
}

void BackgroundWorker::Join() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void BackgroundWorker::JoinWhileDraining(std::chrono::milliseconds pollInterval) {
    while (m_running.load()) {
        // Sleeps only when the queue was empty, so a backlog is worked off without pauses.
        if (MainQueue::Drain(64) == 0) std::this_thread::sleep_for(pollInterval);
    }
    Join();
}

}  // namespace menvara::platform
