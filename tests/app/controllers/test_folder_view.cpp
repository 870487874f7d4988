// The folder tree's controller over scripted stores: rows, tri-state check boxes,
// per-kind filters and their mixed state, hiding empty folders, removing stores,
// the list of chosen folders, the display answers, and a very deep folder chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/controllers/FolderViewController.h"
#include "app/platform/MainQueue.h"
#include "common/StringUtilities.h"
#include "tests/support/ScriptedStore.h"

using namespace menvara::controllers;
using namespace menvara::test;
using menvara::platform::MainQueue;
namespace FolderType = DrovaneMIMEEngineCommon::FolderType;

namespace {

// Records what the controller asks of its view; checks that row changes are bracketed.
struct RecordingView : IFolderView {
    void RowsWillChange() override {
        EXPECT_FALSE(changing) << "row changes nest";
        changing = true;
        ++rowChanges;
    }
    void RowsDidChange() override {
        EXPECT_TRUE(changing);
        changing = false;
    }
    void ReloadData() override {
        EXPECT_FALSE(changing) << "values reloaded while rows change";
        ++reloads;
    }
    void SetNeedsDisplay() override { ++redisplays; }
    void ExpandAll() override { ++expands; }
    bool changing = false;
    int rowChanges = 0, reloads = 0, redisplays = 0, expands = 0;
};

struct RecordingDelegate : IStoreViewDelegate {
    std::string GetFolderIconNameForFolderType(int folderType, int) override {
        return "icon-" + std::to_string(folderType) + ".png";
    }
    std::string GetTooltipForStore(const IAssetStorePtr& store) override { return store->GetPath(); }
    void RemovedStoreFromView(const IAssetStorePtr& store) override { removed.push_back(store); }
    bool ValidateDrop(const std::vector<std::string>&) override { return true; }
    bool AcceptDrop(const std::vector<std::string>&) override { return true; }
    void PerformHeaderRowClickForStore(const IAssetStorePtr&) override {}
    std::vector<IAssetStorePtr> removed;
};

class FolderViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainQueue::BindToCurrentThread();
        MainQueue::Drain();
        controller.SetFolderView(&view);
        controller.SetStoreViewDelegate(&delegate);
        controller.AwakeFromNib();
    }
    void TearDown() override { MainQueue::Drain(); }

    ScriptedSourceFolderPtr Add(const ScriptedSourceStorePtr& store, const ScriptedSourceFolderPtr& parent,
                                const std::wstring& name, int type, int64_t count) {
        auto folder = store->AddFolder(parent, name, type);
        folder->SetItemCountForTest(count);
        return folder;
    }

    // The row of a folder by its name (shown or hidden).
    TreeNode::Ptr Row(const std::string& name) {
        std::vector<TreeNode::Ptr> pending{controller.RootNode()};
        while (!pending.empty()) {
            TreeNode::Ptr n = pending.back();
            pending.pop_back();
            if (FolderNodeData* data = FolderViewController::DataOf(n.get()); data && data->Name() == name) return n;
            for (const auto& c : n->NodeChildren()) pending.push_back(c);
        }
        ADD_FAILURE() << "no row " << name;
        return nullptr;
    }
    bool Selected(const std::string& name) { return FolderViewController::DataOf(Row(name).get())->IsSelected(); }
    int Filter(FolderKind kind) { return controller.SelectionFilterOf(kind).Get(); }

    static std::string Names(const SelectedItemList& items) {
        std::string text;
        for (const auto& item : items) text += (text.empty() ? "" : ",") + item->Name();
        return text;
    }

    // Store "A": Inbox (mail, 5) > Old (mail, 0); Projects (ordinary, 2) > Team (contacts, 3);
    // Birthdays (calendar, 0); Notes (notes) > Hidden (mail); Tasks (tasks).
    ScriptedSourceStorePtr MakeStoreA() {
        auto store = ScriptedSourceStore::Create(L"A.olm", "/in/A.olm");
        EXPECT_EQ(store->Open(), OpenStatus::Ok);
        auto inbox = Add(store, nullptr, L"Inbox", FolderType::Mail, 5);
        Add(store, inbox, L"Old", FolderType::Mail, 0);
        auto projects = Add(store, nullptr, L"Projects", FolderType::Ordinary, 2);
        Add(store, projects, L"Team", FolderType::Contacts, 3);
        Add(store, nullptr, L"Birthdays", FolderType::Calendar, 0);
        auto notes = Add(store, nullptr, L"Notes", FolderType::Notes, 4);
        Add(store, notes, L"Hidden", FolderType::Mail, 1);
        Add(store, nullptr, L"Tasks", FolderType::Tasks, 2);
        return store;
    }
    // Store "B": Mail (mail, 1), People (contacts, 2).
    ScriptedSourceStorePtr MakeStoreB() {
        auto store = ScriptedSourceStore::Create(L"B.olm", "/in/B.olm");
        EXPECT_EQ(store->Open(), OpenStatus::Ok);
        Add(store, nullptr, L"Mail", FolderType::Mail, 1);
        Add(store, nullptr, L"People", FolderType::Contacts, 2);
        return store;
    }

    RecordingView view;
    RecordingDelegate delegate;
    FolderViewController controller;
};

TEST_F(FolderViewTest, AddingAStoreBuildsItsRowsAndFilters) {
    EXPECT_FALSE(controller.hasOpenedStores.Get());
    for (size_t k = 0; k < kFolderKindCount; ++k) EXPECT_EQ(controller.selectionFilters[k].Get(), -2);

    auto a = MakeStoreA();
    controller.AddStoreToFolderView(a);
    // One store row, named after the store; notes and tasks folders (and what is below them) get no row.
    ASSERT_EQ(controller.NumberOfChildrenOfItem(nullptr), 1u);
    TreeNode::Ptr storeRow = controller.ChildOfItem(0, nullptr);
    EXPECT_EQ(FolderViewController::DataOf(storeRow.get())->Name(), "A.olm");
    EXPECT_TRUE(controller.IsStoreRow(storeRow.get()));
    std::vector<std::string> names;
    for (const auto& row : storeRow->Children()) names.push_back(FolderViewController::DataOf(row.get())->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"Birthdays", "Inbox", "Projects"}));  // the store's order
    EXPECT_EQ(Row("Inbox")->NumberOfChildren(), 1u);

    EXPECT_EQ(Filter(FolderKind::Emails), 1);
    EXPECT_EQ(Filter(FolderKind::Contacts), 1);
    EXPECT_EQ(Filter(FolderKind::Calendars), 1);
    EXPECT_EQ(Filter(FolderKind::Tasks), -2);
    EXPECT_EQ(Filter(FolderKind::Notes), -2);
    EXPECT_TRUE(controller.HasFoldersOf(FolderKind::Contacts));
    EXPECT_FALSE(controller.HasFoldersOf(FolderKind::Notes));
    EXPECT_TRUE(controller.hasOpenedStores.Get());
    EXPECT_TRUE(controller.hasSelectedFolders.Get());
    EXPECT_EQ(view.rowChanges, 1);
    EXPECT_EQ(view.expands, 1);

    // Every chosen folder is listed by itself, in tree order; the store row never.
    EXPECT_EQ(Names(controller.GetSelectedItems()), "Birthdays,Inbox,Old,Projects,Team");
    EXPECT_EQ(Names(controller.GetUnselectedItems()), "");
}

TEST_F(FolderViewTest, AnArchiveOfOnlyNotesAndTasksShowsAStoreRowAlone) {
    auto store = ScriptedSourceStore::Create(L"Notes only.olm");
    ASSERT_EQ(store->Open(), OpenStatus::Ok);
    Add(store, nullptr, L"Notes", FolderType::Notes, 3);
    Add(store, nullptr, L"Tasks", FolderType::Tasks, 3);
    controller.AddStoreToFolderView(store);
    ASSERT_EQ(controller.NumberOfChildrenOfItem(nullptr), 1u);
    EXPECT_EQ(controller.ChildOfItem(0, nullptr)->NumberOfChildren(), 0u);
    for (size_t k = 0; k < kFolderKindCount; ++k) {
        EXPECT_EQ(controller.selectionFilters[k].Get(), -2);
        EXPECT_FALSE(controller.hasFolders[k].Get());
    }
    EXPECT_FALSE(controller.hasSelectedFolders.Get());
    EXPECT_TRUE(controller.GetSelectedItems().empty());
}

// The stores below whose rows no folder can be ticked, whatever the ticks: none
// has a row, or every one is hidden as empty (the store row then too). A removed
// store is not among them.
TEST_F(FolderViewTest, StoresWithNoFolderToTickAreListedInTreeOrder) {
    auto a = MakeStoreA();
    auto bare = ScriptedSourceStore::Create(L"Bare.olm", "/in/Bare.olm");
    ASSERT_EQ(bare->Open(), OpenStatus::Ok);
    auto notesOnly = ScriptedSourceStore::Create(L"NotesOnly.olm", "/in/NotesOnly.olm");
    ASSERT_EQ(notesOnly->Open(), OpenStatus::Ok);
    Add(notesOnly, nullptr, L"Notes", FolderType::Notes, 3);
    auto empty = ScriptedSourceStore::Create(L"Empty.olm", "/in/Empty.olm");
    ASSERT_EQ(empty->Open(), OpenStatus::Ok);
    Add(empty, nullptr, L"Nothing", FolderType::Mail, 0);
    for (const auto& store : {bare, a, empty, notesOnly}) controller.AddStoreToFolderView(store);

    EXPECT_EQ(Names(controller.GetStoreRowsWithoutFolders()), "Bare.olm,NotesOnly.olm");
    controller.SetObjectValueForItem(Row("A.olm").get(), false, TreeColumn::None, false);
    EXPECT_TRUE(controller.GetSelectedItems(Row("A.olm").get()).empty());
    EXPECT_EQ(Names(controller.GetStoreRowsWithoutFolders()), "Bare.olm,NotesOnly.olm");
    controller.ignoreEmptyFolders.Set(true);
    EXPECT_EQ(Names(controller.GetStoreRowsWithoutFolders()), "Bare.olm,Empty.olm,NotesOnly.olm");
    controller.ignoreEmptyFolders.Set(false);
    controller.RemoveStoreFromFolderView(bare);
    EXPECT_EQ(Names(controller.GetStoreRowsWithoutFolders()), "NotesOnly.olm");
}

TEST_F(FolderViewTest, RowClicksPropagateAndRecomputeEveryFilter) {
    controller.AddStoreToFolderView(MakeStoreA());
    controller.AddStoreToFolderView(MakeStoreB());

    // With Option held only the folder changes.
    controller.SetObjectValueForItem(Row("Inbox").get(), false, TreeColumn::Name, true);
    EXPECT_FALSE(Selected("Inbox"));
    EXPECT_TRUE(Selected("Old"));
    EXPECT_EQ(Filter(FolderKind::Emails), -1);
    EXPECT_TRUE(controller.hasSelectedFolders.Get());

    // Without it the folder and every shown sub-folder of any type change, and
    // the filters of every kind follow: Team is a contacts folder below a mail row.
    controller.SetObjectValueForItem(Row("Projects").get(), false, TreeColumn::Name, false);
    EXPECT_FALSE(Selected("Projects"));
    EXPECT_FALSE(Selected("Team"));
    EXPECT_EQ(Filter(FolderKind::Contacts), -1);  // People of store B is still chosen
    EXPECT_EQ(Names(controller.GetUnselectedItems()), "Inbox,Projects,Team");

    // A click on a store row (header rows off) changes the whole store.
    controller.SetObjectValueForItem(controller.ChildOfItem(1, nullptr).get(), false, TreeColumn::None, false);
    EXPECT_FALSE(Selected("Mail"));
    EXPECT_FALSE(Selected("People"));
    EXPECT_EQ(Filter(FolderKind::Contacts), 0);
    EXPECT_EQ(controller.NumberOfChildrenOfItem(nullptr), 2u);  // nothing removed
    EXPECT_FALSE(view.changing);
}

TEST_F(FolderViewTest, FiltersSetTheShownFoldersOfTheirKindAndResolveTheMixedState) {
    controller.AddStoreToFolderView(MakeStoreA());
    controller.AddStoreToFolderView(MakeStoreB());

    // Unchecking the e-mail filter unchecks the mail folders of both stores, nothing else.
    controller.SelectionFilterOf(FolderKind::Emails).Set(0);
    EXPECT_FALSE(Selected("Inbox"));
    EXPECT_FALSE(Selected("Old"));
    EXPECT_FALSE(Selected("Projects"));  // an ordinary folder counts as mail
    EXPECT_FALSE(Selected("Mail"));
    EXPECT_TRUE(Selected("Team"));
    EXPECT_TRUE(Selected("People"));
    EXPECT_TRUE(controller.hasSelectedFolders.Get());

    // A tri-state check box clicked from 0 shows -1 first; the queued reset makes it 1.
    controller.SelectionFilterOf(FolderKind::Emails).Set(-1);
    EXPECT_FALSE(Selected("Inbox"));
    EXPECT_EQ(Filter(FolderKind::Emails), -1);
    MainQueue::Drain();
    EXPECT_EQ(Filter(FolderKind::Emails), 1);
    EXPECT_TRUE(Selected("Inbox"));
    EXPECT_TRUE(Selected("Mail"));

    // From 1 (or a mixed value) the reset goes to 0.
    controller.SelectionFilterOf(FolderKind::Contacts).Set(-1);
    MainQueue::Drain();
    EXPECT_EQ(Filter(FolderKind::Contacts), 0);
    EXPECT_FALSE(Selected("Team"));
    EXPECT_FALSE(Selected("People"));

    // Calendars and e-mails remain: something is still chosen; with nothing left, nothing is.
    EXPECT_TRUE(controller.hasSelectedFolders.Get());
    controller.SelectionFilterOf(FolderKind::Emails).Set(0);
    controller.SelectionFilterOf(FolderKind::Calendars).Set(0);
    EXPECT_FALSE(controller.hasSelectedFolders.Get());
    EXPECT_TRUE(controller.GetSelectedItems().empty());

    // A reset of an unknown kind is ignored.
    controller.ResetCB(7 * 256);
    EXPECT_EQ(Filter(FolderKind::Emails), 0);
}

TEST_F(FolderViewTest, HidingEmptyFoldersKeepsChoicesAndRecomputesFilters) {
    auto a = MakeStoreA();
    auto empty = ScriptedSourceStore::Create(L"Empty.olm", "/in/Empty.olm");
    ASSERT_EQ(empty->Open(), OpenStatus::Ok);
    Add(empty, nullptr, L"Nothing", FolderType::Mail, 0);
    auto unknown = Add(a, nullptr, L"Unknown", FolderType::Mail, -1);
    Add(a, unknown, L"Counted", FolderType::Mail, 2);
    Add(a, nullptr, L"Uncounted", FolderType::Calendar, -1);
    controller.AddStoreToFolderView(a);
    controller.AddStoreToFolderView(empty);

    // Old (empty) is unchosen, so mail is mixed; once it is hidden every shown mail folder is chosen.
    controller.SetObjectValueForItem(Row("Old").get(), false, TreeColumn::Name, false);
    EXPECT_EQ(Filter(FolderKind::Emails), -1);
    controller.ignoreEmptyFolders.Set(true);
    EXPECT_FALSE(Row("Old")->IsLive());
    EXPECT_FALSE(Row("Birthdays")->IsLive());
    EXPECT_FALSE(Row("Uncounted")->IsLive());
    EXPECT_TRUE(Row("Unknown")->IsLive());       // -1, but a sub-folder has items
    EXPECT_FALSE(Row("Empty.olm")->IsLive());    // a store without any item is hidden too
    EXPECT_EQ(controller.NumberOfChildrenOfItem(nullptr), 1u);
    EXPECT_EQ(Filter(FolderKind::Emails), 1);
    EXPECT_EQ(Filter(FolderKind::Calendars), -2);
    EXPECT_FALSE(controller.HasFoldersOf(FolderKind::Calendars));
    EXPECT_EQ(Names(controller.GetSelectedItems()), "Inbox,Projects,Team,Unknown,Counted");

    // A folder with 0 items that stays shown for its sub-folder is not listed.
    auto b = ScriptedSourceStore::Create(L"C.olm", "/in/C.olm");
    ASSERT_EQ(b->Open(), OpenStatus::Ok);
    auto parent = Add(b, nullptr, L"Parent", FolderType::Mail, 0);
    Add(b, parent, L"Child", FolderType::Mail, 4);
    controller.AddStoreToFolderView(b);
    EXPECT_TRUE(Row("Parent")->IsLive());
    EXPECT_EQ(Names(controller.GetSelectedItems(Row("C.olm").get())), "Child");

    // Filters act on shown folders only; hidden ones keep their choice.
    controller.SelectionFilterOf(FolderKind::Emails).Set(0);
    EXPECT_FALSE(Selected("Inbox"));
    EXPECT_TRUE(Selected("Nothing"));

    // Showing everything again brings back every folder with its earlier choice.
    controller.ignoreEmptyFolders.Set(false);
    EXPECT_TRUE(Row("Old")->IsLive());
    EXPECT_TRUE(Row("Empty.olm")->IsLive());
    EXPECT_FALSE(Selected("Old"));
    EXPECT_TRUE(Selected("Nothing"));
    EXPECT_TRUE(Selected("Birthdays"));
    EXPECT_EQ(Filter(FolderKind::Emails), -1);
    EXPECT_EQ(Filter(FolderKind::Calendars), 1);
    EXPECT_FALSE(view.changing);
}

TEST_F(FolderViewTest, StoresAreRemovedHiddenOnesTooAndHeaderClicksRemoveLater) {
    auto a = MakeStoreA();
    auto b = MakeStoreB();
    auto empty = ScriptedSourceStore::Create(L"Empty.olm", "/in/Empty.olm");
    ASSERT_EQ(empty->Open(), OpenStatus::Ok);
    controller.AddStoreToFolderView(a);
    controller.AddStoreToFolderView(b);
    controller.AddStoreToFolderView(empty);
    controller.showHeaderRows.Set(true);

    // The close icon of a header row: the row stays while the view still handles the click.
    TreeNode::Ptr rowB = controller.ChildOfItem(1, nullptr);
    ASSERT_EQ(controller.ColumnForItem(rowB.get()), TreeColumn::None);
    controller.SetObjectValueForItem(rowB.get(), false, TreeColumn::None, false);
    EXPECT_EQ(controller.NumberOfChildrenOfItem(nullptr), 3u);
    EXPECT_TRUE(delegate.removed.empty());
    MainQueue::Drain();
    ASSERT_EQ(delegate.removed.size(), 1u);
    EXPECT_EQ(delegate.removed[0], b);
    EXPECT_EQ(controller.NumberOfChildrenOfItem(nullptr), 2u);
    EXPECT_EQ(Filter(FolderKind::Contacts), 1);  // People is gone, Team remains
    // The name column of a folder row only toggles it.
    controller.SetObjectValueForItem(Row("Inbox").get(), false, TreeColumn::Name, true);
    EXPECT_EQ(controller.NumberOfChildrenOfItem(nullptr), 2u);

    // Removing every store removes the hidden empty one as well.
    controller.ignoreEmptyFolders.Set(true);
    EXPECT_EQ(controller.NumberOfChildrenOfItem(nullptr), 1u);
    controller.RemoveAllStores();
    EXPECT_EQ(delegate.removed, (std::vector<IAssetStorePtr>{b, a, empty}));
    EXPECT_TRUE(controller.RootNode()->NodeChildren().empty());
    EXPECT_FALSE(controller.hasOpenedStores.Get());
    EXPECT_EQ(Filter(FolderKind::Emails), -2);
    EXPECT_FALSE(controller.hasSelectedFolders.Get());
    EXPECT_FALSE(view.changing);

    // Removing the last shown store clears hasOpenedStores; a store without a row changes nothing.
    controller.AddStoreToFolderView(b);
    EXPECT_TRUE(controller.hasOpenedStores.Get());
    controller.RemoveStoreFromFolderView(a);
    EXPECT_TRUE(controller.hasOpenedStores.Get());
    controller.RemoveStoreFromFolderView(b);
    EXPECT_FALSE(controller.hasOpenedStores.Get());
}

TEST_F(FolderViewTest, ReloadingAStoreRebuildsItsRows) {
    auto b = MakeStoreB();
    controller.AddStoreToFolderView(b);
    controller.SetObjectValueForItem(Row("Mail").get(), false, TreeColumn::Name, false);
    Add(b, nullptr, L"Later", FolderType::Calendar, 1);
    controller.ReloadStore(b);
    TreeNode::Ptr row = controller.ChildOfItem(0, nullptr);
    EXPECT_EQ(row->NumberOfChildren(), 3u);
    EXPECT_TRUE(Selected("Mail"));  // rows are made anew, chosen
    EXPECT_EQ(Filter(FolderKind::Calendars), 1);
    controller.ReloadStore(MakeStoreA());  // not shown: ignored
    EXPECT_EQ(controller.NumberOfChildrenOfItem(nullptr), 1u);
}

TEST_F(FolderViewTest, DisplayAnswers) {
    auto a = MakeStoreA();
    controller.AddStoreToFolderView(a);
    TreeNode::Ptr storeRow = controller.ChildOfItem(0, nullptr);
    TreeNode::Ptr inbox = Row("Inbox"), old = Row("Old");

    EXPECT_TRUE(controller.IsItemExpandable(nullptr));
    EXPECT_TRUE(controller.IsItemExpandable(inbox.get()));
    EXPECT_FALSE(controller.IsItemExpandable(old.get()));
    EXPECT_FALSE(controller.IsGroupItem(storeRow.get()));
    EXPECT_EQ(controller.HeightOfRowByItem(storeRow.get()), 22);
    controller.showHeaderRows.Set(true);
    EXPECT_TRUE(controller.IsGroupItem(storeRow.get()));
    EXPECT_FALSE(controller.ShouldShowOutlineCellForItem(storeRow.get()));
    EXPECT_TRUE(controller.ShouldShowOutlineCellForItem(inbox.get()));
    EXPECT_EQ(controller.HeightOfRowByItem(storeRow.get()), 36);
    EXPECT_EQ(controller.HeightOfRowByItem(inbox.get()), 22);
    EXPECT_EQ(controller.ObjectValueForItem(inbox.get()), 1);
    EXPECT_EQ(controller.ObjectValueForItem(nullptr), std::nullopt);

    EXPECT_EQ(controller.ToolTipForItem(storeRow.get(), TreeColumn::None), "/in/A.olm");
    EXPECT_EQ(controller.ToolTipForItem(inbox.get(), TreeColumn::Name),
              "Option + click to exclude subfolders from selection.");
    EXPECT_EQ(controller.ToolTipForItem(old.get(), TreeColumn::Name), "");

    CheckBoxWithImageCell cell;
    controller.WillDisplayCell(cell, storeRow.get(), TreeColumn::None);
    EXPECT_FALSE(cell.DrawCheckbox());
    EXPECT_EQ(cell.AttributedTitle().PlainText(), "A.olm");
    controller.WillDisplayCell(cell, inbox.get(), TreeColumn::Name);
    EXPECT_TRUE(cell.DrawCheckbox());
    EXPECT_EQ(cell.AttributedTitle().PlainText(), "Inbox  [5]");
    EXPECT_EQ(cell.ObjectValue(), 1);

    // Context rows: the selection when the clicked row is in it, else the clicked row.
    EXPECT_TRUE(FolderViewController::GetContextRows(nullptr, {inbox}).empty());
    EXPECT_EQ(FolderViewController::GetContextRows(inbox, {old, inbox}), (std::vector<TreeNode::Ptr>{old, inbox}));
    EXPECT_EQ(FolderViewController::GetContextRows(storeRow, {old, inbox}), (std::vector<TreeNode::Ptr>{storeRow}));

    controller.Clear();
    EXPECT_EQ(controller.NumberOfChildrenOfItem(nullptr), 0u);
}

TEST_F(FolderViewTest, ATwentyThousandDeepFolderChainIsShownCheckedHiddenAndRemoved) {
    constexpr int kDepth = 20000;
    auto store = ScriptedSourceStore::Create(L"Deep.olm", "/in/Deep.olm");
    ASSERT_EQ(store->Open(), OpenStatus::Ok);
    auto chain = AddFolderChain(store, kDepth);
    for (int i = 50; i < kDepth; i += 100) chain[i]->SetFolderTypeForTest(FolderType::Contacts);
    chain.back()->SetItemCountForTest(1);

    controller.AddStoreToFolderView(store);
    EXPECT_EQ(Filter(FolderKind::Emails), 1);
    EXPECT_EQ(controller.GetSelectedItems().size(), static_cast<size_t>(kDepth));

    TreeNode::Ptr top = controller.ChildOfItem(0, controller.ChildOfItem(0, nullptr).get());
    controller.SetObjectValueForItem(top.get(), false, TreeColumn::Name, false);
    EXPECT_EQ(Filter(FolderKind::Emails), 0);
    EXPECT_EQ(Filter(FolderKind::Contacts), 0);
    EXPECT_EQ(controller.GetUnselectedItems().size(), static_cast<size_t>(kDepth));

    controller.ignoreEmptyFolders.Set(true);  // the bottom has an item: the whole chain stays
    EXPECT_TRUE(top->IsLive());
    chain.back()->SetItemCountForTest(0);
    controller.ReloadStore(store);  // now nothing has items: all hidden
    EXPECT_EQ(controller.NumberOfChildrenOfItem(nullptr), 0u);
    controller.ignoreEmptyFolders.Set(false);
    EXPECT_EQ(controller.GetSelectedItems().size(), static_cast<size_t>(kDepth));

    controller.RemoveStoreFromFolderView(store);
    EXPECT_FALSE(controller.hasOpenedStores.Get());
}

TEST_F(FolderViewTest, ParentCheckBoxesShowTheirSubFoldersAfterClicksAndFilters) {
    // "Store": On My Computer (local folders) > Inbox (mail, 5) > Old (mail, 2);
    // On My Computer > People (contacts, 3).
    auto store = ScriptedSourceStore::Create(L"Store.olm", "/in/Store.olm");
    ASSERT_EQ(store->Open(), OpenStatus::Ok);
    auto local = Add(store, nullptr, L"On My Computer", FolderType::OnMyComputer, 0);
    auto inbox = Add(store, local, L"Inbox", FolderType::Mail, 5);
    Add(store, inbox, L"Old", FolderType::Mail, 2);
    Add(store, local, L"People", FolderType::Contacts, 3);
    controller.AddStoreToFolderView(store);
    TreeNode::Ptr storeRow = controller.ChildOfItem(0, nullptr);

    auto shown = [&](const std::string& name) { return controller.ObjectValueForItem(Row(name).get()); };
    auto click = [&](const std::string& name) {
        controller.SetObjectValueForItem(Row(name).get(), *controller.ClickedValueForItem(Row(name).get()),
                                         TreeColumn::Name, false);
    };
    auto filter = [&](FolderKind kind, int value) {
        controller.SelectionFilterOf(kind).Set(value);
        MainQueue::Drain();
    };
    EXPECT_EQ(shown("On My Computer"), 1);
    EXPECT_EQ(controller.ObjectValueForItem(storeRow.get()), 1);

    // Unticking a subtree leaves its parents mixed, the subtree's own rows empty.
    click("Inbox");
    EXPECT_EQ(shown("Inbox"), 0);
    EXPECT_EQ(shown("Old"), 0);
    EXPECT_EQ(shown("On My Computer"), -1);
    EXPECT_EQ(controller.ObjectValueForItem(storeRow.get()), -1);
    // Old alone ticked again: Inbox itself is not chosen, one folder below it is.
    controller.SetObjectValueForItem(Row("Old").get(), true, TreeColumn::Name, true);
    EXPECT_EQ(shown("Inbox"), -1);
    click("Old");
    click("People");
    // Every folder below is now empty, so is the local-folders node.
    EXPECT_EQ(shown("On My Computer"), 0);
    EXPECT_EQ(controller.ObjectValueForItem(storeRow.get()), 0);

    // The filters tick every folder: the parents follow.
    filter(FolderKind::Emails, 1);
    EXPECT_EQ(shown("On My Computer"), -1);
    filter(FolderKind::Contacts, 1);
    EXPECT_EQ(shown("On My Computer"), 1);
    EXPECT_EQ(controller.ObjectValueForItem(storeRow.get()), 1);
    filter(FolderKind::Emails, 0);
    EXPECT_EQ(shown("Inbox"), 0);
    EXPECT_EQ(shown("On My Computer"), -1);

    // A click on a mixed box ticks the whole subtree; on a ticked one clears it.
    EXPECT_EQ(controller.ClickedValueForItem(Row("On My Computer").get()), true);
    click("On My Computer");
    EXPECT_EQ(shown("On My Computer"), 1);
    EXPECT_EQ(Filter(FolderKind::Emails), 1);
    EXPECT_EQ(controller.ClickedValueForItem(Row("On My Computer").get()), false);
    click("On My Computer");
    EXPECT_EQ(shown("On My Computer"), 0);
    EXPECT_EQ(Filter(FolderKind::Contacts), 0);

    // A hidden folder does not count; the header row's close icon still toggles the row itself.
    controller.SetObjectValueForItem(Row("Inbox").get(), true, TreeColumn::Name, true);
    Row("Old")->SetIsLive(false);
    Row("People")->SetIsLive(false);
    EXPECT_EQ(shown("On My Computer"), 1);
    controller.showHeaderRows.Set(true);
    EXPECT_EQ(controller.ClickedValueForItem(storeRow.get()), false);
}

}  // namespace
