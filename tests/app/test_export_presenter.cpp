// The export presenter's texts, percentages and cancel flag.
#include "app/ExportProgressPresenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace menvara::app;

namespace {

// Records every post as "name=value".
class RecordingView : public IExportProgressView {
public:
    // One list takes every kind of post, so a test can check the order across different calls.
    // std::to_wstring prints six decimals, hence expected texts such as "26.666667".
    void PostProgressMessage(const std::wstring& t) override { posts.push_back(L"message=" + t); }
    void PostFilePath(const std::wstring& t) override { posts.push_back(L"path=" + t); }
    void PostCurrentProgressLabel(const std::wstring& t) override { posts.push_back(L"current=" + t); }
    void PostCurrentProgressValue(double v) override { posts.push_back(L"current%=" + std::to_wstring(v)); }
    void PostOverallFoldersLabel(const std::wstring& t) override { posts.push_back(L"folders=" + t); }
    void PostOverallItemsLabel(const std::wstring& t) override { posts.push_back(L"items=" + t); }
    void PostOverallProgressValue(double v) override { posts.push_back(L"overall%=" + std::to_wstring(v)); }
    std::vector<std::wstring> posts;
};

TEST(ExportPresenter, AdvancePostsLabelsAndPercentagesInOrder) {
    RecordingView view;
    ExportProgressPresenter presenter(view);
    presenter.SetOverallTotal(15);
    presenter.SetOverallLabel(L"Overall: Folders [ 1 / 2 ]");
    presenter.SetItemTotal(10);
    presenter.SetCurrentLabel(L"Folder: Inbox");
    EXPECT_TRUE(view.posts.empty());  // totals and labels wait for the next advance

    // Both counts start at 0, so 4 of 10 gives 40% for the folder and 4 of 15 gives 26.67%
    // overall. An Advance makes five posts in this order, which the indexes in these tests rely
    // on.
    presenter.Advance(4);
    EXPECT_EQ(view.posts, (std::vector<std::wstring>{
                              L"current%=40.000000", L"current=Folder: Inbox [ 4 / 10 ]",
                              L"folders=Overall: Folders [ 1 / 2 ]", L"overall%=26.666667",
                              L"items=Overall: Items [ 4 / 15 ]"}));

    // A new folder restarts the folder counts; the overall counts run on.
    view.posts.clear();
    presenter.SetItemTotal(5);
    presenter.SetCurrentLabel(L"Folder: Sent");
    presenter.Advance(6);
    // The folder count reaches 6 + 5 = 11 and is not capped at its total of 5, while the overall
    // count is 4 + 6 + 5 = 15. This second call fills posts 5 to 9.
    presenter.Advance(5);
    ASSERT_EQ(view.posts.size(), 10u);
    EXPECT_EQ(view.posts[6], L"current=Folder: Sent [ 11 / 5 ]");
    EXPECT_EQ(view.posts[9], L"items=Overall: Items [ 15 / 15 ]");
    EXPECT_EQ(view.posts[8], L"overall%=100.000000");

    // Messages and paths reach the view at once, without waiting for an Advance.
    presenter.PostMessage(L"Subject: hello");
    presenter.PostFilePath(L"/in/a.olm");
    EXPECT_EQ(view.posts[10], L"message=Subject: hello");
    EXPECT_EQ(view.posts[11], L"path=/in/a.olm");
}

TEST(ExportPresenter, TotalsOfZeroOrLessGiveZeroPercent) {
    RecordingView view;
    ExportProgressPresenter presenter(view);
    // Dividing by these totals would fail for 0 and give -100% for -1; both must come out as 0%.
    for (int64_t total : {0, -1}) {
        view.posts.clear();
        presenter.SetOverallTotal(total);
        presenter.SetItemTotal(total);
        presenter.Advance(1);
        EXPECT_EQ(view.posts[0], L"current%=0.000000");
        EXPECT_EQ(view.posts[3], L"overall%=0.000000");
    }
    // Only the total is guarded: a negative count keeps its sign, so -3 of 4 is -75%.
    EXPECT_EQ(ExportProgressPresenter::Percentage(-3, 4), -75.0);
}

TEST(ExportPresenter, WithoutTotalsLabelsCountSteps) {
    RecordingView view;
    // With false, the labels count calls of Advance instead of the amounts passed: two calls of 7
    // show [ 2 ], yet the overall value is 14 of 100.
    ExportProgressPresenter presenter(view, false);
    presenter.SetOverallTotal(100);
    presenter.SetItemTotal(50);
    presenter.SetCurrentLabel(L"Folder: Inbox");
    presenter.Advance(7);
    presenter.Advance(7);
    EXPECT_EQ(view.posts[6], L"current=Folder: Inbox [ 2 ]");
    EXPECT_EQ(view.posts[9], L"items=Overall: Items [ 2 ]");
    EXPECT_EQ(view.posts[8], L"overall%=14.000000");  // percentages still follow the counts
}

TEST(ExportPresenter, CancelFlagIsTheViewsAndStartsCleared) {
    RecordingView view;
    // Set before the presenter exists, so that the check below proves its constructor clears the
    // flag.
    view.cancelProgress = true;
    ExportProgressPresenter presenter(view);
    EXPECT_FALSE(presenter.IsCancelled());
    view.cancelProgress = true;  // the Cancel button, or Ctrl-C
    EXPECT_TRUE(presenter.IsCancelled());
    // Cleared again so that only Cancel() can account for the final true.
    view.cancelProgress = false;
    presenter.Cancel();
    EXPECT_TRUE(view.cancelProgress.load());
}

}  // namespace
