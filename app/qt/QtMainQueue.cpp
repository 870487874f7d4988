/*
 * The wake hook reaches the bridge through a Shared block that it holds only weakly, so the hook
 * may outlive the bridge. The block's flag folds a burst of wakes into one queued DrainBatch call,
 * and its mutex keeps the destructor from clearing the bridge pointer while a wake is using it.
 */
#include "app/qt/QtMainQueue.h"

#include <QMetaObject>
#include <atomic>
#include <mutex>

#include "app/platform/MainQueue.h"
#include "common/MainThread.h"

namespace menvara::qt {

// Shared with the wake hook, which may run on any thread while the bridge goes away.
struct MainQueueBridge::Shared {
    std::mutex mutex;
    MainQueueBridge* bridge = nullptr;  // cleared by the destructor
    std::atomic<bool> scheduled{false};

    void Schedule() {
        if (scheduled.exchange(true)) return;
        std::lock_guard<std::mutex> lock(mutex);
        if (bridge) QMetaObject::invokeMethod(bridge, "DrainBatch", Qt::QueuedConnection);
        else scheduled = false;
    }
};

MainQueueBridge::MainQueueBridge(QObject* parent) : QObject(parent), m_shared(std::make_shared<Shared>()) {
    platform::MainQueue::BindToCurrentThread();
    m_shared->bridge = this;
    std::weak_ptr<Shared> weak = m_shared;
    SetMainThreadWakeHook([weak] {
        if (auto shared = weak.lock()) shared->Schedule();
    });
    if (platform::MainQueue::Pending() > 0) m_shared->Schedule();
}

MainQueueBridge::~MainQueueBridge() {
    SetMainThreadWakeHook({});
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->bridge = nullptr;
}

void MainQueueBridge::DrainBatch() {
    // Cleared before draining, so that a post arriving during the batch can queue the next call;
    // the Schedule below then finds the flag set and adds no second one.
    m_shared->scheduled = false;
    platform::MainQueue::Drain(kBatchSize);
    if (platform::MainQueue::Pending() > 0) m_shared->Schedule();
}

}  // namespace menvara::qt
