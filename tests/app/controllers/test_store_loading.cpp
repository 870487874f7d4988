// Store loading: archives open in the background behind the loading sheet, one
// load at a time; duplicates, cancels, failures and throwing stores; drops; the
// quit sequence's part.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/ExportCommand.h"
#include "app/controllers/AppStateData.h"
#include "app/controllers/MailDBViewDnD.h"
#include "app/controllers/StoreContentViewController.h"
#include "app/platform/MainQueue.h"
#include "olm/OLMArchiveStore.h"
#include "tests/app/MergeOptionsByFormat.h"
#include "tests/app/controllers/WorkflowFakes.h"
#include "tests/support/OlmBuilder.h"

using namespace menvara;
using namespace menvara::controllers;
using namespace menvara::test;
using DrovaneMIMEEngineCommon::IAssetStorePtr;
namespace fs = std::filesystem;

namespace {

// Holds the window, tree, state and loading sheet that the controllers under test refer to. Each
// controller is a local of its test body, so it is destroyed before TearDown runs and before these
// members go.
class StoreLoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The queue is shared by the whole process: it is reset first, so that no task of an
        // earlier test runs here, and then bound, so that this thread counts as the main one.
        platform::MainQueue::ResetForTesting();
        platform::MainQueue::BindToCurrentThread();
        m_dir = fs::temp_directory_path() / ("menvara-loading-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        for (const char* name : {"a.olm", "b.olm", "c.olm"}) {
            // The stream lives for one turn of the loop, so each archive is flushed and closed
            // before a test opens it.
            std::ofstream out(m_dir / name, std::ios::binary);
            OlmBuilder builder(out);
            AddSampleContent(builder);
            builder.Finish();
        }
        // The extension is right and the content is not, so this file passes a check by name and
        // fails only when it is opened.
        std::ofstream(m_dir / "bad.olm") << "This is a text file, not an archive.\n";
        m_state.SetMainWindow(&m_host);
        m_state.AwakeFromNib();
    }
    void TearDown() override {
        // Tasks still waiting run while the members they may use are alive; resetting the queue
        // comes after that.
        platform::MainQueue::Drain();
        platform::MainQueue::ResetForTesting();
        fs::remove_all(m_dir);
    }

    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

    // A controller whose factory records every archive it makes and may run a
    // hook first.
    std::unique_ptr<StoreContentViewController> MakeController(
        std::function<void(const std::string&)> hook = {}) {
        // The factory is called on the loading worker, while the test reads the list on the main
        // thread. The hook is captured by value because the controller keeps the lambda after
        // MakeController has returned.
        auto controller = std::make_unique<StoreContentViewController>(
            m_loading, [this, hook](const std::string& path, const std::wstring& name) -> IAssetStorePtr {
                {
                    // The lock covers only the list. Hooks may block for a long time, and Made()
                    // must not wait for them.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    // Noted before the hook runs, so an archive whose hook throws or cancels is
                    // listed too.
                    m_made.push_back(fs::path(path).filename().string());
                }
                if (hook) hook(path);
                return std::make_shared<DrovaneMIMEEngineCommon::OLMArchiveStore>(path, name, ":memory:");
            });
        controller->SetFolderViewController(&m_tree);
        return controller;
    }

    // Starts a load and runs the main queue until the controller reports that no load is left. The
    // queue has to be drained while waiting, because the worker's updates are carried out on this
    // thread. The result is false if the wait ended with a load still running.
    static bool Load(StoreContentViewController& controller, std::vector<std::string> paths) {
        controller.LoadStore(std::move(paths));
        return DrainUntil([&] { return !controller.IsLoadRunning(); });
    }

    // Returns a copy taken under the lock, since a worker may be appending at the same time.
    std::vector<std::string> Made() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_made;
    }

    fs::path m_dir;
    PanelAnsweringHost m_host;
    RecordingTree m_tree;
    AppStateData m_state;
    LoadingProgressController m_loading;
    std::mutex m_mutex;
    std::vector<std::string> m_made;
};

TEST_F(StoreLoadingTest, ArchivesOpenBehindTheSheetAndJoinTheTreeOnce) {
    auto controller = MakeController();
    // An empty list shows and hides the sheet and opens nothing.
    ASSERT_TRUE(Load(*controller, {}));
    EXPECT_EQ(m_host.events, (std::vector<std::string>{"begin loading", "end loading"}));
    EXPECT_TRUE(controller->OpenedStores().empty());
    EXPECT_FALSE(controller->folderLoading.Get());

    // The same archive twice, once with a doubled separator: added once, no message.
    const std::string doubled = m_dir.string() + "//a.olm";
    ASSERT_TRUE(Load(*controller, {Path("a.olm"), doubled}));
    // The first archive is open already, so this load adds only b.olm and the total is 1 + 1 = 2.
    ASSERT_TRUE(Load(*controller, {Path("a.olm"), Path("b.olm")}));
    ASSERT_EQ(controller->OpenedStores().size(), 2u);
    // The tree must hold the same store objects in the same order as the controller, not copies of
    // them.
    EXPECT_EQ(m_tree.stores, controller->OpenedStores());
    EXPECT_EQ(m_tree.stores[0]->GetDisplayName(), L"a.olm");
    EXPECT_TRUE(m_tree.stores[0]->IsOpen());
    EXPECT_TRUE(m_tree.headerRows);
    EXPECT_TRUE(m_host.alerts.empty());
    EXPECT_FALSE(controller->folderLoading.Get());
    EXPECT_TRUE(controller->IsIdle());
    EXPECT_EQ(m_state.StateData().IntegerValue(kSourceFormatKey), 8);
    // The sheet showed the archive and an entry it indexed.
    EXPECT_EQ(m_loading.filePath.Get(), Path("b.olm"));
    EXPECT_FALSE(m_loading.progressMessage.Get().empty());

    // The tree removed a row: that store is closed and forgotten, the order of the rest kept.
    IAssetStorePtr first = controller->OpenedStores()[0];
    // This is a different object with an empty name and the same path, so the row's store is found
    // by its path, neither by identity nor by display name.
    controller->RemovedStoreFromView(std::make_shared<DrovaneMIMEEngineCommon::OLMArchiveStore>(
        Path("a.olm"), L"", ":memory:"));
    ASSERT_EQ(controller->OpenedStores().size(), 1u);
    EXPECT_FALSE(first->IsOpen());
    EXPECT_EQ(controller->OpenedStores()[0]->GetPath(), Path("b.olm"));
}

TEST_F(StoreLoadingTest, CancellingTheSecondOfThreeKeepsTheFirstAndNeverOpensTheThird) {
    // The hook runs after b.olm is noted and before its store is made, so the cancel arrives in
    // the middle of the second archive. The first is kept, the second is not added although its
    // store gets made, and the third never reaches the factory.
    auto controller = MakeController([this](const std::string& path) {
        if (fs::path(path).filename() == "b.olm") m_loading.ClickCancel();
    });
    ASSERT_TRUE(Load(*controller, {Path("a.olm"), Path("b.olm"), Path("c.olm")}));
    ASSERT_EQ(controller->OpenedStores().size(), 1u);
    EXPECT_EQ(controller->OpenedStores()[0]->GetPath(), Path("a.olm"));
    EXPECT_EQ(Made(), (std::vector<std::string>{"a.olm", "b.olm"}));
    EXPECT_TRUE(m_host.alerts.empty());
    // The next load starts with the cancel cleared.
    ASSERT_TRUE(Load(*controller, {Path("c.olm")}));
    // One store is left from the cancelled load and one comes from this load.
    EXPECT_EQ(controller->OpenedStores().size(), 2u);
}

TEST_F(StoreLoadingTest, FailuresAndThrowingStoresAreReportedAndTheLoadGoesOn) {
    // The exception starts on the worker thread, where one that escaped would end the whole
    // program. It has to be caught for each archive, so that the ones after it still get their
    // turn.
    auto controller = MakeController([](const std::string& path) {
        if (fs::path(path).filename() == "b.olm") throw std::runtime_error("store cannot be made");
    });
    // A directory with an archive's name exists on disk, so it takes another path than the missing
    // file and gets a reason of its own.
    fs::create_directories(m_dir / "folder.olm");
    // The good archive comes last: it can only open if none of the four failures before it ended
    // the load.
    ASSERT_TRUE(Load(*controller, {Path("bad.olm"), Path("b.olm"), Path("gone.olm"), Path("folder.olm"),
                                   Path("a.olm")}));
    // Every failure names its archive and says in plain words what went wrong; the
    // archive after them opened.
    struct Expected {
        std::string name, reason;
    };
    const Expected expected[] = {
        {"bad.olm", "It is not an .olm archive: no part of it reads as an archive entry."},
        {"b.olm", "It could not be opened as an .olm archive."},  // the store gave no reason
        {"gone.olm", "The file cannot be read (No such file or directory)."},
        {"folder.olm", "The file cannot be read (not a regular file)."},
    };
    // Stops the test on a wrong count, because the loop below indexes the alerts by the expected
    // entries.
    ASSERT_EQ(m_host.alerts.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& alert = m_host.alerts[i];
        EXPECT_EQ(alert.message, "The archive \"" + expected[i].name + "\" could not be opened.");
        EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
        // A search backwards from position 0 can match only at the start, so this checks the
        // beginning of the text and leaves whatever follows the path open.
        EXPECT_EQ(alert.informativeText.rfind(expected[i].reason + "\n\nThe archive: " + Path(expected[i].name), 0),
                  0u)
            << alert.informativeText;
        // The text must not speak of another archive format or blame access rights, in either
        // spelling.
        for (const char* wrong : {"PST", "previledges", "privileges"})
            EXPECT_EQ(alert.informativeText.find(wrong), std::string::npos) << alert.informativeText;
    }
    ASSERT_EQ(controller->OpenedStores().size(), 1u);
    EXPECT_EQ(controller->OpenedStores()[0]->GetPath(), Path("a.olm"));
    // There is one sheet for the whole load of five archives, not one for each.
    EXPECT_EQ(m_host.Count("end loading"), 1);
    EXPECT_TRUE(controller->IsIdle());
    EXPECT_FALSE(controller->folderLoading.Get());
    // Each failure is a sheet on the window, not a modal alert with an event loop of
    // its own that would keep the program from quitting.
    EXPECT_TRUE(m_host.alerts[0].asSheet && m_host.alerts[1].asSheet);

    // A load of only failing files adds nothing and still ends the loading state;
    // the lock was released, so further loads run.
    ASSERT_TRUE(Load(*controller, {Path("b.olm")}));
    EXPECT_FALSE(controller->folderLoading.Get());
    ASSERT_TRUE(Load(*controller, {Path("c.olm")}));
    // The count is a.olm from the first load plus c.olm from this one.
    EXPECT_EQ(controller->OpenedStores().size(), 2u);
}

TEST_F(StoreLoadingTest, LoadsOfSeveralOpenActionsRunOneAfterAnother) {
    // The first counts the factory calls in progress, the second keeps the highest number seen.
    // Loads that overlapped would push the peak to 2 or more.
    std::atomic<int> inside{0}, most{0};
    auto controller = MakeController([&](const std::string&) {
        most = std::max(most.load(), ++inside);
        // Stretches each call, so that loads running side by side would be very likely to meet
        // here.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --inside;
    });
    controller->LoadStore({Path("a.olm")});
    controller->LoadStore({Path("b.olm")});
    // By its turn a.olm is open, so this load adds only c.olm and the total is 1 + 1 + 1 = 3.
    controller->LoadStore({Path("c.olm"), Path("a.olm")});
    // A load waiting for its turn must count as running too, or this wait could end before all
    // three are done.
    ASSERT_TRUE(DrainUntil([&] { return !controller->IsLoadRunning(); }));
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(controller->OpenedStores().size(), 3u);
    // Each LoadStore call shows and hides its own sheet, even when it had to wait.
    EXPECT_EQ(m_host.Count("begin loading"), 3);
    EXPECT_EQ(m_host.Count("end loading"), 3);
}

TEST_F(StoreLoadingTest, DropsLoadOnlyArchivesAndAreRefusedWhileALoadRuns) {
    // A handshake with the worker: it sets the first flag once b.olm is being made, then stays in
    // the factory until the test sets the second. This keeps a load running for as long as the
    // test needs.
    std::atomic<bool> started{false}, release{false};
    auto controller = MakeController([&](const std::string& path) {
        if (fs::path(path).filename() != "b.olm") return;
        started = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // No list, an empty list and a list without a match are refused. The capital "A.OLM" shows
    // that the extension is compared with its case, and one matching name among others is enough.
    // None of these paths needs to exist, so validation goes by the names alone.
    struct Case {
        DroppedFileNames names;
        int operation;
    } cases[] = {
        {std::nullopt, kDragOperationNone},
        {std::vector<std::string>{}, kDragOperationNone},
        {std::vector<std::string>{"/x/notes.txt", "/x/A.OLM"}, kDragOperationNone},
        {std::vector<std::string>{"/x/notes.txt", "/x/a.olm"}, kDragOperationGeneric},
    };
    for (const auto& c : cases) EXPECT_EQ(controller->ValidateDropOperation(c.names), c.operation);

    EXPECT_FALSE(controller->AcceptDroppedFiles(std::nullopt));
    // A refused drop must not start a load either, which the empty factory list below confirms.
    EXPECT_FALSE(controller->AcceptDroppedFiles(std::vector<std::string>{Path("notes.txt")}));
    ASSERT_TRUE(DrainUntil([&] { return !controller->IsLoadRunning(); }));
    EXPECT_TRUE(Made().empty());

    // The text file travels with the drop and is filtered out, so it neither reaches the factory
    // nor raises a message.
    EXPECT_TRUE(controller->AcceptDroppedFiles(std::vector<std::string>{Path("notes.txt"), Path("a.olm"), Path("b.olm")}));
    ASSERT_TRUE(DrainUntil([&] { return started.load(); }));
    // The same name is accepted once the load has ended, so the refusal here comes from the
    // running load and not from the file.
    EXPECT_EQ(controller->ValidateDropOperation(std::vector<std::string>{"/x/c.olm"}), kDragOperationNone);
    release = true;
    ASSERT_TRUE(DrainUntil([&] { return !controller->IsLoadRunning(); }));
    EXPECT_EQ(Made(), (std::vector<std::string>{"a.olm", "b.olm"}));
    EXPECT_EQ(controller->OpenedStores().size(), 2u);
    EXPECT_EQ(controller->ValidateDropOperation(std::vector<std::string>{"/x/c.olm"}), kDragOperationGeneric);
}

TEST_F(StoreLoadingTest, QuittingDuringALoadCancelsItJoinsTheWorkerAndClosesTheStores) {
    std::atomic<bool> started{false};
    // Only b.olm blocks. The first archive passes straight through and is open by the time the
    // worker stops here.
    auto controller = MakeController([&](const std::string& path) {
        if (fs::path(path).filename() != "b.olm") return;
        started = true;
        // Holds the load until the quit cancels it.
        while (!m_loading.Cancel()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    controller->LoadStore({Path("a.olm"), Path("b.olm"), Path("c.olm")});
    ASSERT_TRUE(DrainUntil([&] { return started.load(); }));
    controller->LoadStore({Path("c.olm")});  // waits for the lock
    // The first archive has joined the controller while its load is still busy with the second, so
    // stores are added one by one and not at the end of the load.
    ASSERT_EQ(controller->OpenedStores().size(), 1u);
    IAssetStorePtr opened = controller->OpenedStores()[0];

    // The queue is told of the shutdown before the controller. Nothing drains it from here on, so
    // Shutdown has to cancel the load, end the waiting one and join without help from the main
    // queue.
    platform::MainQueue::BeginShutdown();
    controller->Shutdown();
    EXPECT_FALSE(controller->IsLoadRunning());
    EXPECT_TRUE(controller->OpenedStores().empty());
    EXPECT_FALSE(opened->IsOpen());
    // Neither the rest of the first load nor the waiting second load got as far as c.olm.
    EXPECT_EQ(Made(), (std::vector<std::string>{"a.olm", "b.olm"}));
    EXPECT_TRUE(m_host.alerts.empty());
}

TEST_F(StoreLoadingTest, MergeOptionsShowWhatTheChosenFormatDoesWhateverCameBefore) {
    auto controller = MakeController();
    // Merging contacts and calendars, as the window starts.
    EXPECT_TRUE(controller->mergeContacts.Get());
    EXPECT_TRUE(controller->mergeCalendar.Get());

    // The user's choice for the formats that leave it to the user.
    controller->OutputFormatChanged(app::OutputFormatIndex::Eml);
    // The option has to be open to the user here, or the change below would not count as the
    // user's choice.
    ASSERT_TRUE(controller->mergeContactsEnabled.Get());
    controller->mergeContacts.Set(false);

    using Shown = MergeOptionsShown;
    // Collects what the window shows now. The expected record has one enabled flag for both boxes,
    // so the two are first checked to agree.
    auto shownNow = [&] {
        EXPECT_EQ(controller->mergeContactsEnabled.Get(), controller->mergeCalendarEnabled.Get());
        return Shown{controller->mergeOptionsShown.Get(), controller->mergeContactsEnabled.Get(),
                     controller->mergeContacts.Get(), controller->mergeCalendar.Get()};
    };
    const std::map<int, Shown>& expected = MergeOptionsAfterContactsUnticked();
    for (const auto& [from, fromShown] : expected) {
        // Goes through every ordered pair of formats, including a format followed by itself. The
        // expected state depends only on the format chosen last, so values forced by one format
        // must not leak into the next or replace the user's choice.
        for (const auto& [to, toShown] : expected) {
            controller->OutputFormatChanged(from);
            EXPECT_EQ(shownNow(), fromShown) << from;
            controller->OutputFormatChanged(to);
            EXPECT_EQ(shownNow(), toShown) << from << " to " << to;
        }
    }
    // A change made under MBOX holds for EML too, past a format that decides for itself.
    controller->OutputFormatChanged(app::OutputFormatIndex::Mbox);
    // Contacts were unticked under EML before, so with calendars unticked here EML must come back
    // with both boxes enabled and both off.
    controller->mergeCalendar.Set(false);
    controller->OutputFormatChanged(app::OutputFormatIndex::AppleMail);
    controller->OutputFormatChanged(app::OutputFormatIndex::Eml);
    EXPECT_EQ(shownNow(), (Shown{true, true, false, false}));
}

TEST_F(StoreLoadingTest, IconsAndTooltips) {
    auto controller = MakeController();
    const std::pair<int, const char*> icons[] = {{1, "Calendar.png"}, {2, "Contact.png"},   {7, "AssetFolder.png"},
                                                 {8, "Store.png"},    {9, "OfficeLogo.png"}, {4, "Folder.png"}};
    for (auto [type, name] : icons) EXPECT_EQ(controller->GetFolderIconNameForFolderType(type, 8), name);
    auto store = std::make_shared<DrovaneMIMEEngineCommon::OLMArchiveStore>(Path("a.olm"), L"", ":memory:");
    // The store was made with an empty name, so the tooltip can only come from its path.
    EXPECT_EQ(controller->GetTooltipForStore(store), Path("a.olm"));
}

TEST_F(StoreLoadingTest, SheetTextsArriveOnTheMainThreadAndOutliveNoController) {
    {
        LoadingProgressController loading;
        // Posts 1001 updates from another thread while nothing drains the queue, so they would
        // pile up if each became a task.
        std::thread worker([&] {
            for (int i = 0; i < 1000; ++i) loading.UpdateProgressMessage(L"entry " + std::to_wstring(i));
            loading.UpdateFilePath(L"/a/b.olm");
        });
        // After the join no further update can arrive, so the number of waiting tasks is final.
        worker.join();
        // However many texts came, one update waits on the main queue.
        EXPECT_EQ(platform::MainQueue::Pending(), 1u);
        platform::MainQueue::Drain();
        // Only the newest text of each kind is kept, here the one for i = 999, and the single task
        // delivers both the message and the path.
        EXPECT_EQ(loading.progressMessage.Get(), "entry 999");
        EXPECT_EQ(loading.filePath.Get(), "/a/b.olm");
        // Leaves one update in the queue when the controller is destroyed at the end of the block.
        // The drain after it still runs that task, which must not touch the object that is gone.
        loading.UpdateProgressMessage(L"late");
    }
    // The controller went before its last update ran.
    EXPECT_EQ(platform::MainQueue::Drain(), 1u);
}

TEST(MailDBViewDnDTest, TakesExactlyOneFolder) {
    // Notes each path it is handed, so the test can tell when the view delivers and how often.
    struct Handler : MailDBPathDnDHandler {
        void SetPath(const std::string& path) override { paths.push_back(path); }
        std::vector<std::string> paths;
    } handler;
    MailDBViewDnD view(&handler);
    const std::string folder = fs::temp_directory_path().string();
    // On Linux this always exists and is not a directory, so it is turned down for its kind and
    // not for being absent.
    const std::string file = "/proc/self/status";
    EXPECT_EQ(view.DraggingEntered(), 4);
    // A single folder is answered with 1; two folders or a file get 0.
    EXPECT_EQ(view.DraggingUpdated({folder}), 1);
    EXPECT_EQ(view.DraggingUpdated({folder, folder}), 0);
    EXPECT_EQ(view.DraggingUpdated({file}), 0);
    EXPECT_TRUE(view.PrepareForDragOperation({folder}));
    EXPECT_FALSE(view.PrepareForDragOperation({file}));
    // Performing the drop only agrees to it. The path reaches the handler when the operation is
    // concluded.
    EXPECT_TRUE(view.PerformDragOperation());
    // Over these two calls the handler gets the folder exactly once and the file not at all.
    view.ConcludeDragOperation({});
    view.ConcludeDragOperation({folder, file});
    EXPECT_EQ(handler.paths, std::vector<std::string>{folder});
}

}  // namespace
