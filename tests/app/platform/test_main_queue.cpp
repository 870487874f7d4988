// The main queue and background workers: order across threads, waiting, errors, shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/platform/BackgroundWorker.h"
#include "app/platform/MainQueue.h"
#include "common/MainThread.h"

using namespace menvara::platform;

namespace {

// Puts the main queue under real threads, with the test's own thread bound as the main thread, so
// queued closures run when the test drains. The queue is reached through static calls and shared
// by these tests, which is why the fixture resets it on both sides of a test. A typical test posts
// from a std::thread or a BackgroundWorker, drains, and reads plain locals once a join has ordered
// the accesses. A worker blocked in PostAndWait needs this thread to drain or to begin the
// shutdown before it can be joined.
class MainQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainQueue::BindToCurrentThread();
        // The shutdown test ends with the queue shutting down, so emptying the queue alone would
        // not give the next test a usable one.
        MainQueue::ResetForTesting();
        MainQueue::Drain();
    }
    void TearDown() override {
        // A hook left behind could refer to locals of the finished test, so it goes before
        // anything else is touched.
        SetMainThreadWakeHook({});
        MainQueue::ResetForTesting();
        MainQueue::Drain();
    }

    // Drains until the predicate holds (or a generous time has passed).
    template <class Predicate>
    static bool DrainUntil(Predicate done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // At most 16 tasks run before the predicate is asked again, and the pause is taken
            // just when a pass found nothing to do.
            if (MainQueue::Drain(16) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

TEST_F(MainQueueTest, PostsFromAnotherThreadRunInOrderWithTheEnginesDispatch) {
    std::vector<int> order;
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i) {
            // Odd numbers take one entry point and even numbers the other; two separate queues
            // would show up as a broken sequence.
            if (i % 2)
                MainQueue::Post([&order, i] { order.push_back(i); });
            else
                DispatchOnMainThread([&order, i] { order.push_back(i); });
        }
    });
    poster.join();
    EXPECT_TRUE(order.empty());  // nothing runs before the main thread drains
    EXPECT_EQ(MainQueue::Drain(50), 50u);
    // The limit of 50 leaves 150 of the 200 tasks, and a call without a limit takes them all.
    EXPECT_EQ(MainQueue::Drain(), 150u);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(MainQueueTest, WakeHookIsCalledForEveryPost) {
    std::atomic<int> wakes{0};
    SetMainThreadWakeHook([&] { ++wakes; });
    std::thread poster([] {
        MainQueue::Post([] {});
        DispatchOnMainThread([] {});
    });
    poster.join();
    EXPECT_EQ(wakes.load(), 2);
    SetMainThreadWakeHook({});
    MainQueue::Post([] {});
    EXPECT_EQ(wakes.load(), 2);
}

TEST_F(MainQueueTest, PostAndWaitOnTheMainThreadRunsInline) {
    bool ran = false;
    MainQueue::Post([] {});  // queued work is not run first
    EXPECT_TRUE(MainQueue::PostAndWait([&] { ran = true; }));
    EXPECT_TRUE(ran);
    // The empty task is still pending, so the inline call did not drain the queue on its way.
    EXPECT_EQ(MainQueue::Pending(), 1u);
    EXPECT_THROW(MainQueue::PostAndWait([] { throw std::runtime_error("inline"); }), std::runtime_error);
}

TEST_F(MainQueueTest, PostAndWaitFromAWorkerWaitsForTheMainThreadAndPassesExceptionsBack) {
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    bool firstRan = false;
    std::string caught;
    BackgroundWorker worker("test");
    worker.Start([&] {
        firstRan = MainQueue::PostAndWait([&] { ranOn = std::this_thread::get_id(); });
        try {
            MainQueue::PostAndWait([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        // Set last, so that both waits have returned by the time the draining loop stops.
        done = true;
    });
    ASSERT_TRUE(DrainUntil([&] { return done.load(); }));
    worker.Join();
    EXPECT_TRUE(firstRan);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(caught, "boom");
}

TEST_F(MainQueueTest, ShutdownReleasesWaitersAndRefusesNewWaits) {
    // The two answers start as true, so a false at the end must have come from PostAndWait.
    std::atomic<bool> queued{false}, answered{false}, ran{false}, secondAnswer{true};
    bool firstAnswer = true;
    BackgroundWorker worker("waiter");
    worker.Start([&] {
        queued = true;
        firstAnswer = MainQueue::PostAndWait([&] { ran = true; });
        answered = true;
        secondAnswer = MainQueue::PostAndWait([&] { ran = true; });
    });
    while (!queued || MainQueue::Pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // This thread has not drained since the worker posted, so the shutdown is what ends the first
    // wait.
    MainQueue::BeginShutdown();
    worker.Join();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(firstAnswer);
    EXPECT_FALSE(secondAnswer);
    MainQueue::Drain();  // the abandoned task does nothing
    EXPECT_FALSE(ran);
    EXPECT_TRUE(MainQueue::IsShuttingDown());
}

TEST_F(MainQueueTest, WorkerSurvivesAThrowingBodyAndJoinsWhileDraining) {
    BackgroundWorker worker("thrower");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(worker.Start([] { throw std::logic_error("escaped"); }));
    // The message comes from the worker's thread, so the capture may end only after the join.
    worker.Join();
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_NE(errors.find("escaped"), std::string::npos);

    // A body that waits for the main thread finishes while the main thread joins it.
    int value = 0;
    ASSERT_TRUE(worker.Start([&] { MainQueue::PostAndWait([&] { value = 7; }); }));
    // A plain Join here would block the thread that the body is waiting for, and neither would
    // move on.
    worker.JoinWhileDraining();
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(worker.IsRunning());
}

}  // namespace
