// The folder tree, the progress sheet and the report sheet on Qt's offscreen
// platform: the item model checked by Qt's model tester while stores come and go,
// clicks on the drawn cells, names shown as plain text, and screenshots of the
// tree with the sample archive and of the report sheet in the build folder.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QContextMenuEvent>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "app/controllers/AppStateData.h"
#include "app/controllers/FolderViewController.h"
#include "app/controllers/ProgressViewController.h"
#include "app/controllers/ReportWindowController.h"
#include "app/platform/MainQueue.h"
#include "app/platform/Resources.h"
#include "app/qt/ExportSheets.h"
#include "app/qt/FolderPane.h"
#include "app/qt/FolderTreeMenu.h"
#include "app/qt/QtImages.h"
#include "app/qt/QtUIHost.h"
#include "olm/OLMArchiveStore.h"
#include "tests/app/qt/Screenshots.h"
#include "tests/support/Samples.h"
#include "tests/support/ScriptedStore.h"

using namespace menvara;
using namespace menvara::controllers;
using namespace menvara::test;
using platform::MainQueue;
namespace fs = std::filesystem;
namespace FolderType = DrovaneMIMEEngineCommon::FolderType;

namespace {

// Collects the model tester's reports (Qt warnings of its logging category) while it lives.
class WarningCollector {
public:
    // Qt takes a plain function pointer as its handler, so the lambda can capture nothing and the
    // messages live in a static list. That list is shared by all collectors, hence the clearing
    // here. While a collector lives, other Qt messages are dropped, not passed on to the previous
    // handler.
    WarningCollector() {
        Messages().clear();
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            // The category pointer is tested for null before the comparison, because building a
            // string_view from null is undefined.
            if (type != QtDebugMsg && type != QtInfoMsg && context.category &&
                std::string_view(context.category) == "qt.modeltest")
                Messages().push_back(text.toStdString());
        });
    }
    ~WarningCollector() { qInstallMessageHandler(m_previous); }
    static std::vector<std::string>& Messages() {
        static std::vector<std::string> messages;
        return messages;
    }

private:
    QtMessageHandler m_previous;
};

// The icons of the folder types, as the store view names them.
struct IconDelegate : IStoreViewDelegate {
    std::string GetFolderIconNameForFolderType(int folderType, int) override {
        switch (folderType) {
            case FolderType::Calendar: return "Calendar.png";
            case FolderType::Contacts: return "Contact.png";
            case FolderType::Ordinary: return "AssetFolder.png";
            case FolderType::OnMyComputer: return "Store.png";
            case FolderType::StoreRoot: return "OfficeLogo.png";
            default: return "Folder.png";
        }
    }
    std::string GetTooltipForStore(const IAssetStorePtr& store) override { return store->GetPath(); }
    // Holding the pointer keeps a removed store alive, so tests can count the removals and compare
    // identities afterwards.
    void RemovedStoreFromView(const IAssetStorePtr& store) override { removed.push_back(store); }
    bool ValidateDrop(const std::vector<std::string>&) override { return acceptDrops; }
    bool AcceptDrop(const std::vector<std::string>& paths) override {
        // The paths are recorded whether or not the drop is accepted.
        dropped = paths;
        return acceptDrops;
    }
    bool acceptDrops = false;
    std::vector<std::string> dropped;
    void PerformHeaderRowClickForStore(const IAssetStorePtr&) override {}
    std::vector<IAssetStorePtr> removed;
};

// Gives each test its own controller and a delegate that records removals and drops. The test
// thread is the main thread, so work queued by a click stays pending until the test drains. The
// delegate is declared before the controller and is therefore destroyed after it, which keeps the
// pointer handed to the controller good for its whole life.
class FolderTreeQtTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainQueue::BindToCurrentThread();
        MainQueue::Drain();
        platform::Resources::SetFolder(fs::path(MENVARA_SOURCE_DIR) / "app" / "resources");
        qt::InstallImageDecoder();
        controller.SetStoreViewDelegate(&icons);
        controller.AwakeFromNib();
    }
    void TearDown() override {
        // Runs what is still queued while the controller exists, as members are destroyed after
        // TearDown and such work may refer to them.
        MainQueue::Drain();
        platform::Resources::SetFolder(platform::Resources::FolderBesideExecutable());
    }

    // "Archive <b>2024</b>.olm": <i>Inbox</i> (mail, 3) > Old (mail, 0); People (contacts, 2).
    ScriptedSourceStorePtr MarkupStore() {
        auto store = ScriptedSourceStore::Create(L"Archive <b>2024</b>.olm", "/in/<b>2024</b>.olm");
        EXPECT_EQ(store->Open(), OpenStatus::Ok);
        auto inbox = store->AddFolder(nullptr, L"<i>Inbox</i>", FolderType::Mail);
        inbox->SetItemCountForTest(3);
        // The count of 0 makes this the folder that disappears when empty folders are hidden.
        store->AddFolder(inbox, L"Old", FolderType::Mail)->SetItemCountForTest(0);
        store->AddFolder(nullptr, L"People", FolderType::Contacts)->SetItemCountForTest(2);
        return store;
    }

    // Finds the first row, at any depth, whose title starts with the text, and answers an invalid
    // index when there is none. Tests call it again after rows were hidden or rebuilt, because a
    // plain QModelIndex does not follow such changes.
    QModelIndex Find(qt::FolderTreeModel& model, const QString& text) {
        const QModelIndexList found =
            model.match(model.index(0, 0), Qt::DisplayRole, text, 1, Qt::MatchStartsWith | Qt::MatchRecursive);
        return found.isEmpty() ? QModelIndex() : found.first();
    }

    IconDelegate icons;
    FolderViewController controller;
};

TEST_F(FolderTreeQtTest, TheModelTesterStaysSilentWhileStoresComeAndGo) {
    // Declared first so that it is listening before the model tester is built and until after the
    // tester is gone.
    WarningCollector warnings;
    qt::FolderPane pane(controller);
    // In this mode a broken model rule becomes a Qt warning, which the collector can count, and
    // does not end the process.
    QAbstractItemModelTester tester(pane.Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    pane.resize(400, 500);
    pane.show();

    auto first = MarkupStore();
    auto second = ScriptedSourceStore::Create(L"Second.olm", "/in/Second.olm");
    ASSERT_EQ(second->Open(), OpenStatus::Ok);
    second->AddFolder(nullptr, L"Empty", FolderType::Calendar)->SetItemCountForTest(0);
    // A long chain beside the small store makes the tester follow parent and child links through
    // many levels.
    auto chain = AddFolderChain(second, 300);
    chain.back()->SetItemCountForTest(1);

    controller.AddStoreToFolderView(first);
    controller.AddStoreToFolderView(second);
    controller.showHeaderRows.Set(true);
    QApplication::processEvents();
    EXPECT_EQ(pane.Model()->rowCount(), 2);

    pane.Model()->ClickRow(Find(*pane.Model(), "<i>Inbox</i>"), false);
    controller.SelectionFilterOf(FolderKind::Contacts).Set(0);
    controller.SelectionFilterOf(FolderKind::Emails).Set(-1);
    MainQueue::Drain();
    // Hiding and showing empty folders takes rows away and puts them back, with events processed
    // in between so that the view reacts to the smaller tree too.
    controller.ignoreEmptyFolders.Set(true);
    QApplication::processEvents();
    controller.ignoreEmptyFolders.Set(false);
    controller.ReloadStore(second);
    // A header row's close icon, then every store.
    pane.Model()->ClickRow(pane.Model()->index(1, 0), false);
    MainQueue::Drain();
    EXPECT_EQ(pane.Model()->rowCount(), 1);
    // The last store is removed with the filter switched on, so that removal is also tried on a
    // tree with hidden rows.
    controller.ignoreEmptyFolders.Set(true);
    controller.RemoveAllStores();
    QApplication::processEvents();
    EXPECT_EQ(pane.Model()->rowCount(), 0);
    EXPECT_EQ(icons.removed.size(), 2u);

    // The streamed part is evaluated just when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(WarningCollector::Messages().empty()) << WarningCollector::Messages().front();
}

TEST_F(FolderTreeQtTest, ATwentyThousandDeepChainIsWalkedThroughTheModel) {
    // The bare model is enough here; no view has to lay out the deep tree.
    qt::FolderTreeModel model(controller);
    auto store = ScriptedSourceStore::Create(L"Deep.olm");
    ASSERT_EQ(store->Open(), OpenStatus::Ok);
    auto chain = AddFolderChain(store, 20000);
    controller.AddStoreToFolderView(store);
    QModelIndex index = model.index(0, 0);
    int depth = 0;
    // The walk goes down one first child at a time without recursion. It starts on the store's row
    // at depth 0, so 20000 steps end on the folder "level 20000".
    while (model.rowCount(index) > 0) {
        index = model.index(0, 0, index);
        ++depth;
    }
    EXPECT_EQ(depth, 20000);
    EXPECT_EQ(model.data(index).toString(), "level 20000");
    EXPECT_EQ(model.parent(index).data().toString(), "level 19999");
    model.ClickRow(model.index(0, 0), false);  // the store row: the whole chain
    // The index from the walk is used again after the click, so toggling must change the states
    // without rebuilding the rows.
    EXPECT_EQ(model.data(index, Qt::CheckStateRole).toInt(), Qt::Unchecked);
    controller.RemoveStoreFromFolderView(store);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(FolderTreeQtTest, ClicksOnTheDrawnCellsToggleRowsAndTheCloseIconRemovesTheStore) {
    qt::FolderPane pane(controller);
    pane.resize(420, 400);
    auto store = MarkupStore();
    controller.AddStoreToFolderView(store);
    controller.showHeaderRows.Set(true);
    pane.show();
    QApplication::processEvents();
    qt::FolderTreeView* view = pane.Tree();
    qt::FolderTreeModel* model = pane.Model();

    // The check box square is the first H points of the row.
    const QModelIndex inbox = Find(*model, "<i>Inbox</i>");
    ASSERT_TRUE(inbox.isValid());
    // Clicks are sent in the viewport's coordinates, and visualRect answers in the same ones.
    QRect row = view->visualRect(inbox);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(row.x() + row.height() / 2, row.center().y()));
    EXPECT_EQ(inbox.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // Old follows its parent. With both mail folders off the e-mail filter is off too, whatever
    // the contacts folder says.
    EXPECT_EQ(Find(*model, "Old").data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(pane.FilterBox(FolderKind::Emails)->checkState(), Qt::Unchecked);
    // Alt (the Option key) leaves the sub-folders as they are.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::AltModifier,
                      QPoint(row.x() + row.height() / 2, row.center().y()));
    // Inbox itself is chosen again, Old below it is not: Inbox shows mixed.
    EXPECT_TRUE(FolderViewController::DataOf(model->NodeOf(inbox))->IsSelected());
    // The folder's own choice and the box differ on purpose: the box also takes in Old, so one
    // chosen and one not gives the mixed state.
    EXPECT_EQ(inbox.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    EXPECT_EQ(Find(*model, "Old").data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // The filter sums up the mail folders in the same way: Inbox is on and Old is off.
    EXPECT_EQ(pane.FilterBox(FolderKind::Emails)->checkState(), Qt::PartiallyChecked);
    // A click far right of the title changes nothing.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(row.right() - 60, row.center().y()));
    EXPECT_EQ(inbox.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);

    // The filter check box: a click from mixed checks every mail folder.
    pane.FilterBox(FolderKind::Emails)->click();
    EXPECT_EQ(Find(*model, "Old").data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(pane.FilterBox(FolderKind::Emails)->checkState(), Qt::Checked);
    pane.HideEmptyBox()->click();
    EXPECT_TRUE(controller.ignoreEmptyFolders.Get());
    // Old holds 0 items and loses its row, so the search answers an invalid index.
    EXPECT_FALSE(Find(*model, "Old").isValid());

    // The header row's close icon: a 24-point square centred in the first 24 of its last 40 points.
    const QModelIndex header = model->index(0, 0);
    EXPECT_TRUE(header.data(qt::FolderTreeModel::IsHeaderRowRole).toBool());
    EXPECT_EQ(header.data().toString(), "Archive <b>2024</b>.olm");
    // The earlier rectangle belonged to Inbox; the click below needs the header's.
    row = view->visualRect(header);
    EXPECT_EQ(row.height(), 36);
    // The icon reaches from 40 to 16 points before the right edge. The click lands 22 points
    // before it, inside the icon but right of its centre, and 18 points down, half of the row's
    // 36.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(row.x() + row.width() - 40 + 18, row.y() + 18));
    EXPECT_TRUE(icons.removed.empty());  // queued until the click has been handled
    MainQueue::Drain();
    ASSERT_EQ(icons.removed.size(), 1u);
    EXPECT_EQ(model->rowCount(), 0);
    // The flag has to fall with the last store, not just the row.
    EXPECT_FALSE(controller.hasOpenedStores.Get());
}

TEST_F(FolderTreeQtTest, TheContextMenuChoosesOneFolderAndReloadsAndRemovesArchives) {
    qt::FolderPane pane(controller);
    pane.resize(420, 400);
    auto store = MarkupStore();
    auto second = ScriptedSourceStore::Create(L"Second.olm", "/in/Second.olm");
    ASSERT_EQ(second->Open(), OpenStatus::Ok);
    second->AddFolder(nullptr, L"Notes of mine", FolderType::Mail)->SetItemCountForTest(1);
    controller.AddStoreToFolderView(store);
    controller.AddStoreToFolderView(second);
    controller.showHeaderRows.Set(true);
    pane.show();
    QApplication::processEvents();
    qt::FolderTreeModel& model = *pane.Model();
    // The menu is looked up as a child object of the tree, so the test uses the very instance that
    // the tree opens.
    auto* menu = pane.Tree()->findChild<qt::FolderTreeMenu*>();
    ASSERT_TRUE(menu);
    const QModelIndex inbox = Find(model, "<i>Inbox</i>");
    const QModelIndex old = Find(model, "Old");
    ASSERT_TRUE(inbox.isValid() && old.isValid());

    // Opens the menu as the Menu key does on the current row, and picks an action
    // (or none) while it is up; answers the titles the menu showed.
    auto useMenu = [&](const QModelIndex& row, QAction* pick) {
        pane.Tree()->setCurrentIndex(row);
        QStringList titles;
        // The timer is armed before the event is sent. If the open menu runs an event loop of its
        // own, nothing after sendEvent happens until it closes, and this callback is what closes
        // it.
        QTimer::singleShot(0, menu, [&] {
            // Separators are left out and disabled actions get " (off)", so one list comparison
            // checks order, wording and state.
            for (QAction* action : menu->actions())
                if (!action->isSeparator()) titles << action->text() + (action->isEnabled() ? "" : " (off)");
            // The counter outlives the calls, so the picture is taken at the first opening and not
            // replaced by later ones.
            static int shot = 0;
            if (shot++ == 0)
                menu->grab().save(QString::fromStdString((ScreenshotFolder() / "tree-context-menu.png").string()));
            menu->close();
            // Triggered after the titles were read, so the returned list describes the state
            // before the action took effect.
            if (pick) pick->trigger();
        });
        // With the keyboard as its reason the event concerns the current row set above, not the
        // row under the point (0, 0).
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(0, 0),
                                pane.Tree()->viewport()->mapToGlobal(QPoint(0, 0)));
        QApplication::sendEvent(pane.Tree()->viewport(), &event);
        // Removing an archive may be queued, so callers could not check its result without this.
        MainQueue::Drain();
        QApplication::processEvents();
        return titles;
    };

    // Leaving out the inbox alone keeps its sub-folder chosen (as Alt+click does):
    // the inbox's box shows the mix, and the menu offers to choose the inbox again.
    EXPECT_EQ(useMenu(inbox, menu->OnlyThisFolderAction()),
              (QStringList{"Exclude Only This Folder", "Reload Archive", "Remove Archive", "Remove All Archives"}));
    EXPECT_EQ(model.data(inbox, Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    EXPECT_EQ(model.data(old, Qt::CheckStateRole).toInt(), Qt::Checked);
    // The titles come from before the pick: the menu offers to include the inbox, and then the
    // action does so, which makes its box fully checked again.
    EXPECT_EQ(useMenu(inbox, menu->OnlyThisFolderAction()).front(), "Include Only This Folder");
    EXPECT_EQ(model.data(inbox, Qt::CheckStateRole).toInt(), Qt::Checked);
    useMenu(old, menu->OnlyThisFolderAction());
    EXPECT_EQ(model.data(Find(model, "Old"), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(model.data(Find(model, "<i>Inbox</i>"), Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    // The box is mixed as it was after the first use, but the title is the opposite one. The title
    // follows the inbox's own choice, here still on, while the box also counts Old.
    EXPECT_EQ(useMenu(Find(model, "<i>Inbox</i>"), nullptr).front(), "Exclude Only This Folder");

    // Reloading builds the store's rows again; removing closes it.
    useMenu(Find(model, "<i>Inbox</i>"), menu->ReloadAction());
    // Old was unchecked before the reload, so the rebuilt rows start from the checked state and do
    // not carry the earlier choice over.
    EXPECT_EQ(model.data(Find(model, "Old"), Qt::CheckStateRole).toInt(), Qt::Checked);
    // On a header row only the archive's own actions apply.
    EXPECT_EQ(useMenu(model.index(0, 0), menu->RemoveAction()).front(), "Include Only This Folder (off)");
    ASSERT_EQ(icons.removed.size(), 1u);
    // The action was used on row 0, so the first archive must be the one removed and the second
    // must remain.
    EXPECT_EQ(icons.removed[0], store);
    EXPECT_EQ(model.rowCount(), 1);
    useMenu(model.index(0, 0), menu->RemoveAllAction());
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(icons.removed.size(), 2u);
    // Nothing left: only the menu's titles.
    EXPECT_EQ(useMenu(QModelIndex(), nullptr),
              (QStringList{"Include Only This Folder (off)", "Reload Archive (off)", "Remove Archive (off)",
                           "Remove All Archives (off)"}));
}

TEST_F(FolderTreeQtTest, DroppedFilesGoToTheStoreView) {
    qt::FolderPane pane(controller);
    pane.resize(300, 300);
    pane.show();
    QApplication::processEvents();
    // The drag events keep a pointer to this object without owning it, so it has to outlive all
    // three of them.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/in/one.olm")});
    // In a scroll area the viewport is the widget that receives drags and drops, so events sent to
    // the tree itself would test another path.
    QWidget* viewport = pane.Tree()->viewport();

    // The delegate still refuses drops here, and the view has to pass that answer on by leaving
    // the event unaccepted.
    QDragEnterEvent refused(QPoint(20, 20), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &refused);
    EXPECT_FALSE(refused.isAccepted());

    icons.acceptDrops = true;
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The store view gets a local path, not the file URL that the drag carried.
    EXPECT_EQ(icons.dropped, (std::vector<std::string>{"/in/one.olm"}));
}

TEST_F(FolderTreeQtTest, ScreenshotOfTheSampleArchiveInTheTree) {
    // Without the sample archive the test is skipped, not failed.
    MENVARA_SAMPLE_OR_SKIP(sample, "SampleOLM.olm");
    auto archive = std::make_shared<OLMArchiveStore>(sample.string(), std::wstring(), ":memory:");
    ASSERT_EQ(archive->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    auto markup = MarkupStore();
    qt::FolderPane pane(controller);
    pane.resize(560, 1000);
    controller.AddStoreToFolderView(archive);
    controller.AddStoreToFolderView(markup);
    controller.showHeaderRows.Set(true);
    pane.show();
    QApplication::processEvents();
    ASSERT_GT(pane.Model()->rowCount(), 1);
    // Top-level rows follow the order in which stores were added, so the markup store is row 1.
    EXPECT_EQ(pane.Model()->index(1, 0).data().toString(), "Archive <b>2024</b>.olm");

    // One mail folder unchosen: the e-mail filter shows its mixed state.
    const QModelIndex old = Find(*pane.Model(), "Old");
    pane.Model()->ClickRow(old, true);
    pane.Tree()->setCurrentIndex(Find(*pane.Model(), "People"));
    pane.Tree()->scrollToTop();
    QApplication::processEvents();
    // Old is off while Inbox in the same store is still on, which is enough for the mixed state.
    EXPECT_EQ(pane.FilterBox(FolderKind::Emails)->checkState(), Qt::PartiallyChecked);

    // The top of the tree (the sample archive), then its end (the store whose names look like markup).
    const fs::path shot = ScreenshotFolder() / "folder-tree.png";
    ASSERT_TRUE(pane.grab().save(QString::fromStdString(shot.string())));
    // A rough check that a real picture was written and not just an empty file.
    EXPECT_GT(fs::file_size(shot), 1000u);
    pane.Tree()->scrollToBottom();
    QApplication::processEvents();
    const fs::path end = ScreenshotFolder() / "folder-tree-end.png";
    ASSERT_TRUE(pane.grab().save(QString::fromStdString(end.string())));
    archive->CloseStore(nullptr, nullptr);
}

TEST(ExportSheetsQtTest, TheProgressSheetShowsPostsAsPlainTextAndCancels) {
    // This test does not use the fixture, so it binds the queue to its own thread and clears
    // leftovers itself.
    MainQueue::BindToCurrentThread();
    MainQueue::Drain();
    ProgressViewController progress;
    QWidget window;
    qt::ProgressSheet sheet(progress, &window);
    // The values are posted from another thread, as an export would do. That thread is joined
    // before the drain, so all four are queued by then.
    std::thread([&] {
        progress.PostFilePath(L"/in/<b>x</b>.olm");
        progress.PostCurrentProgressLabel(L"Inbox [ 12 / 10 ]");
        progress.PostCurrentProgressValue(120.0);
        progress.PostOverallProgressValue(40.0);
    }).join();
    MainQueue::Drain();
    EXPECT_EQ(sheet.findChild<QLabel*>("filePath")->text(), "/in/<b>x</b>.olm");
    EXPECT_EQ(sheet.findChild<QLabel*>("filePath")->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet.findChild<QLabel*>("currentProgressLabel")->text(), "Inbox [ 12 / 10 ]");
    // 12 of 10 gives 120 percent, and the bar stops at its end of 100.
    EXPECT_EQ(sheet.CurrentBar()->value(), 100);
    EXPECT_EQ(sheet.OverallBar()->value(), 40);

    sheet.show();
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(progress.cancelProgress.load());
    EXPECT_TRUE(sheet.isVisible());  // the export closes it
    // Cleared so that the next check can pass just through the button, not through the Escape key
    // before it.
    progress.cancelProgress = false;
    sheet.CancelButton()->click();
    EXPECT_TRUE(progress.cancelProgress.load());
}

TEST(ExportSheetsQtTest, ScreenshotOfTheReportSheet) {
    platform::Resources::SetFolder(fs::path(MENVARA_SOURCE_DIR) / "app" / "resources");
    qt::InstallImageDecoder();
    const fs::path dir = MakeTempDir("menvara-report-sheet");
    const fs::path out = dir / "Converted Data (1)";
    fs::create_directories(out);
    std::ofstream(out / "Detailed Conversion Report.txt") << "report\n";

    QWidget window;
    window.resize(700, 500);
    qt::QtUIHost host(&window);
    AppStateData state;
    state.SetMainWindow(&host);
    state.AwakeFromNib();
    state.StateData().Set(kExportResult, int64_t{3});
    // The report's text and paths must be in the state before BeginReport, which is given nothing
    // but the host.
    state.StateData().Set(kBriefReportPath,
                          std::string("Processing Content From: /in/Archive <b>2024</b>.olm\n"
                                      "Total items: 25, written: 24, failed: 1\n"
                                      "ERROR : <i>Inbox</i>/message 7 could not be read.\n"));
    state.StateData().Set(kExportPath, out.string());
    state.StateData().Set(kLogReportPath, (out / "Detailed Conversion Report.txt").string());
    state.StateData().Set(kTargetFormatKey, int64_t{13});

    ReportWindowController report;
    qt::ReportSheet sheet(report, &window);
    // BeginReport knows the host and not the sheet, so the host must have the sheet registered
    // before it can show it.
    host.RegisterSheet(platform::SheetKind::Report, &sheet);
    window.show();
    report.BeginReport(&host);
    QApplication::processEvents();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.TitleLabel()->text(), "Operation Completed but few emails skipped.");
    // Had the text been read as rich text, the tags would be missing from the plain text.
    EXPECT_TRUE(sheet.Body()->toPlainText().contains("Archive <b>2024</b>.olm"));
    EXPECT_TRUE(sheet.GuideButton()->isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.LocateButton()->isEnabled());

    const fs::path shot = ScreenshotFolder() / "report-sheet.png";
    ASSERT_TRUE(sheet.grab().save(QString::fromStdString(shot.string())));
    EXPECT_GT(fs::file_size(shot), 1000u);

    QTest::keyClick(&sheet, Qt::Key_Escape);  // closes like OK
    EXPECT_FALSE(sheet.isVisible());
    fs::remove_all(dir);
    // The fixture's TearDown does not run for this test, so the shared resource folder is put back
    // here.
    platform::Resources::SetFolder(platform::Resources::FolderBesideExecutable());
}

TEST_F(FolderTreeQtTest, ParentRowsDrawTheStateOfTheirSubFolders) {
    qt::FolderPane pane(controller);
    pane.resize(420, 300);
    // "Local.olm": On My Computer (local folders) > Inbox (mail, 3) > Old (mail, 1); > People (contacts, 2).
    auto store = ScriptedSourceStore::Create(L"Local.olm", "/in/Local.olm");
    ASSERT_EQ(store->Open(), OpenStatus::Ok);
    auto local = store->AddFolder(nullptr, L"On My Computer", FolderType::OnMyComputer);
    auto inbox = store->AddFolder(local, L"Inbox", FolderType::Mail);
    inbox->SetItemCountForTest(3);
    store->AddFolder(inbox, L"Old", FolderType::Mail)->SetItemCountForTest(1);
    store->AddFolder(local, L"People", FolderType::Contacts)->SetItemCountForTest(2);
    controller.AddStoreToFolderView(store);
    controller.showHeaderRows.Set(true);
    pane.show();
    QApplication::processEvents();
    qt::FolderTreeView* view = pane.Tree();
    qt::FolderTreeModel* model = pane.Model();
    const QModelIndex parent = Find(*model, "On My Computer");
    ASSERT_TRUE(parent.isValid());

    // The check box square of a row, as drawn.
    auto box = [&](const QModelIndex& index) {
        // The square at the left of a row has the row's height as its side and is compared as
        // pixels, which shows what was painted and not just what the model answers.
        const QRect row = view->visualRect(index);
        return view->viewport()->grab(QRect(row.x(), row.y(), row.height(), row.height())).toImage();
    };
    // Kept as the picture of a ticked box, to compare the parent with again near the end.
    const QImage ticked = box(parent);
    EXPECT_EQ(parent.data(Qt::CheckStateRole).toInt(), Qt::Checked);

    // Unticking Inbox and what is below it leaves the parent mixed, drawn neither ticked nor empty.
    model->ClickRow(Find(*model, "Inbox"), false);
    QApplication::processEvents();
    // People is still ticked, so the parent has one branch off and one on.
    EXPECT_EQ(parent.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    // Inbox and all below it are off, so its box serves as the picture of an empty one.
    const QImage empty = box(Find(*model, "Inbox"));
    const QImage mixed = box(parent);
    EXPECT_NE(mixed, ticked);
    EXPECT_NE(mixed, empty);
    EXPECT_TRUE(
        pane.grab().save(QString::fromStdString((ScreenshotFolder() / "offscreen-tree-mixed-parent.png").string())));

    // Every folder unticked, then every folder ticked by the filters: the parent follows both.
    model->ClickRow(Find(*model, "People"), false);
    QApplication::processEvents();
    EXPECT_EQ(parent.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // The boxes belong to rows at different depths, yet an unticked parent must look exactly like
    // an unticked leaf.
    EXPECT_EQ(box(parent), empty);
    // Each filter reaches its own kind of folder, so both are needed to tick everything below the
    // parent.
    pane.FilterBox(FolderKind::Emails)->click();
    pane.FilterBox(FolderKind::Contacts)->click();
    // The filters' effect on the rows may be queued, and the parent is read right after this.
    MainQueue::Drain();
    QApplication::processEvents();
    EXPECT_EQ(parent.data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(box(parent), ticked);
    // A click on the mixed parent ticks its subtree.
    model->ClickRow(Find(*model, "Old"), false);
    // Old alone is off, two levels down, and the mixed state still reaches the parent through
    // Inbox.
    EXPECT_EQ(parent.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    model->ClickRow(parent, false);
    // From the mixed state a click ticks and does not untick, and it reaches Old through Inbox.
    EXPECT_EQ(Find(*model, "Old").data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(parent.data(Qt::CheckStateRole).toInt(), Qt::Checked);
}

}  // namespace
