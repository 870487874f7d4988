/*
 * Exercises a queue that threads fill with DispatchOnMainThread and that DrainMainThreadQueue
 * empties on the thread that calls it. The queue is shared state that outlives a single test, so
 * the fixture drains it before and after its tests, and the wake-hook test drains it at its start.
 * The tests queue small functions that record their run in local variables, drain, then compare
 * the records and the counts.
 */
#include "common/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

class MainThreadQueue : public ::testing::Test {
protected:
    void SetUp() override { DrainMainThreadQueue(); }
    void TearDown() override { DrainMainThreadQueue(); }
};

TEST_F(MainThreadQueue, RunsWorkFromManyThreadsInTheOrderItWasQueued) {
    constexpr int kThreads = 4, kPerThread = 250;
    std::vector<std::pair<int, int>> ran;  // touched only by the draining thread
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // t and i are captured by value because the function runs long after this loop has
            // moved on and ended.
            for (int i = 0; i < kPerThread; ++i) DispatchOnMainThread([&ran, t, i] { ran.emplace_back(t, i); });
        });
    for (auto& th : threads) th.join();
    EXPECT_TRUE(ran.empty()) << "nothing runs before the main thread drains";
    EXPECT_EQ(PendingMainThreadTasks(), static_cast<size_t>(kThreads * kPerThread));

    EXPECT_EQ(DrainMainThreadQueue(), static_cast<size_t>(kThreads * kPerThread));
    ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kPerThread));
    // Only the order within one thread is fixed. A run of (0,0), (1,0), (0,1) passes, while (0,1)
    // before (0,0) fails because next[0] is still 0.
    std::vector<int> next(kThreads, 0);
    for (auto [t, i] : ran) EXPECT_EQ(i, next[t]++) << "thread " << t;
    EXPECT_EQ(PendingMainThreadTasks(), 0u);
}

TEST_F(MainThreadQueue, WorkQueuedByRunningWorkRunsInTheSameDrainAfterEarlierWork) {
    std::vector<int> order;
    DispatchOnMainThread([&] {
        order.push_back(1);
        DispatchOnMainThread([&] { order.push_back(3); });
    });
    DispatchOnMainThread([&] { order.push_back(2); });
    EXPECT_EQ(DrainMainThreadQueue(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainThreadQueue, FunctionsAreCopiedAndDestroyedAfterTheyRan) {
    auto token = std::make_shared<int>(7);
    std::weak_ptr<int> watch = token;
    std::function<void()> fn = [token] {};
    DispatchOnMainThread(fn);
    fn = nullptr;
    // With fn and token both cleared, only the queued copy can keep the integer alive.
    token.reset();
    EXPECT_FALSE(watch.expired()) << "the queue holds its own copy";
    DrainMainThreadQueue();
    EXPECT_TRUE(watch.expired()) << "the copy is destroyed once it ran";
}

TEST_F(MainThreadQueue, AThrowingFunctionIsReportedAndTheRestStillRun) {
    int ran = 0;
    DispatchOnMainThread([] { throw std::runtime_error("boom"); });
    DispatchOnMainThread([&] { ++ran; });
    DispatchOnMainThread(std::function<void()>());  // empty: ignored
    testing::internal::CaptureStderr();
    // The count is 2 because the throwing function counts as run and the empty one was not queued.
    EXPECT_EQ(DrainMainThreadQueue(), 2u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, 1);
    EXPECT_NE(err.find("ERROR: Main-thread task failed: boom"), std::string::npos) << err;
}

}  // namespace

namespace {

TEST(MainThreadQueueWake, TheHookHearsEveryQueuingAndDrainsCanBeBounded) {
    DrainMainThreadQueue();
    std::atomic<int> wakes{0};
    SetMainThreadWakeHook([&] {
        ++wakes;
        // The hook runs outside the queue's lock: it may look at the queue.
        EXPECT_GT(PendingMainThreadTasks(), 0u);
    });
    int ran = 0;
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i) DispatchOnMainThread([&ran] { ++ran; });
    });
    poster.join();
    // The hook refers to the local counter, so it has to go before the test ends. Removing it here
    // also keeps the sixth dispatch from raising wakes above 5.
    SetMainThreadWakeHook({});
    DispatchOnMainThread([&ran] { ++ran; });
    EXPECT_EQ(wakes.load(), 5);
    EXPECT_EQ(DrainMainThreadQueue(2), 2u);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(PendingMainThreadTasks(), 4u);
    // A bound of 0 runs nothing; it does not mean unlimited.
    EXPECT_EQ(DrainMainThreadQueue(0), 0u);
    EXPECT_EQ(DrainMainThreadQueue(), 4u);
    EXPECT_EQ(ran, 6);
}

}  // namespace
