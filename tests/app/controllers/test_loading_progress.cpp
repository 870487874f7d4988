// The loading sheet's controller tells how far the opening has come and that a
// cancelled load is ending.
#include <gtest/gtest.h>

#include <thread>

#include "app/controllers/LoadingProgressController.h"
#include "app/platform/MainQueue.h"
#include "tests/app/controllers/WorkflowFakes.h"

using namespace menvara;
using namespace menvara::controllers;

namespace {

// Drives the loading controller through its progress presenter and its cancel flag, and reads back
// the values the sheet shows. Progress may be reported from another thread, so the tests join that
// thread and drain the main queue before they read. The fixture binds the queue to the test's own
// thread, and drains it again at the end while the controller still exists.
class LoadingProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::MainQueue::ResetForTesting();
        platform::MainQueue::BindToCurrentThread();
    }
    void TearDown() override {
        platform::MainQueue::Drain();
        platform::MainQueue::ResetForTesting();
    }
    LoadingProgressController m_loading;
};

TEST_F(LoadingProgressTest, TheOpeningsStepAndShareReachTheSheetFromTheLoadingThread) {
    LoadingProgressPresenterWrapper presenter(m_loading);
    std::thread loading([&] {
        presenter.SetOverallTotal(400);
        presenter.SetOverallLabel(L"Reading the archive's table of contents: 0%");
        presenter.Advance(100);
        presenter.Advance(100);
    });
    loading.join();
    platform::MainQueue::Drain();
    EXPECT_EQ(m_loading.progressStatus.Get(), "Reading the archive's table of contents: 0%");
    // Advance adds up: 100 + 100 of 400 is 50 percent.
    EXPECT_DOUBLE_EQ(m_loading.progressPercent.Get(), 50.0);

    // A new total (the next step) starts the count again.
    std::thread next([&] {
        presenter.SetOverallTotal(10);
        presenter.SetOverallLabel(L"Listing entries: 1 of 10");
        presenter.Advance(1);
    });
    next.join();
    platform::MainQueue::Drain();
    EXPECT_EQ(m_loading.progressStatus.Get(), "Listing entries: 1 of 10");
    EXPECT_DOUBLE_EQ(m_loading.progressPercent.Get(), 10.0);
}

TEST_F(LoadingProgressTest, CancelSaysTheLoadIsEndingUntilTheNextLoadBegins) {
    test::PanelAnsweringHost host;
    LoadingCancelable cancel(m_loading);
    LoadingProgressPresenterWrapper presenter(m_loading);
    m_loading.BeginProgress(&host);
    presenter.SetOverallTotal(4);
    presenter.Advance(3);
    platform::MainQueue::Drain();
    EXPECT_FALSE(m_loading.cancelling.Get());

    m_loading.ClickCancel();
    // One click has two effects: the loading code sees the flag through the cancelable, and the
    // sheet sees it through the property.
    EXPECT_TRUE(cancel.IsCancelled());
    EXPECT_TRUE(m_loading.cancelling.Get());
    m_loading.EndProgress();

    // The next load shows nothing of the last one.
    m_loading.SetCancel(false);
    m_loading.BeginProgress(&host);
    EXPECT_FALSE(m_loading.cancelling.Get());
    EXPECT_EQ(m_loading.progressStatus.Get(), "");
    // The last load stood at 3 of 4. Before a new total is known the percent is below zero, which
    // differs from a real 0 percent.
    EXPECT_LT(m_loading.progressPercent.Get(), 0);
    m_loading.EndProgress();
}

}  // namespace
