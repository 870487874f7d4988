#pragma once
// Runs the main queue inside Qt's event loop: every post schedules one drain
// (at most one is pending at a time), and a drain runs a bounded batch of tasks,
// scheduling the next batch when more are waiting, so the loop keeps handling
// its own events between batches.
#include <QObject>
#include <cstddef>
#include <memory>

namespace menvara::qt {

class MainQueueBridge : public QObject {
    Q_OBJECT
public:
    static constexpr size_t kBatchSize = 64;

    // Binds the main queue to the calling (main) thread and installs the wake
    // hook. Tasks already queued are scheduled too.
    explicit MainQueueBridge(QObject* parent = nullptr);
    // Removes the wake hook; posts made afterwards wait for a manual drain.
    ~MainQueueBridge() override;

private slots:
    void DrainBatch();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace menvara::qt
