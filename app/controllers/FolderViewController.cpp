/*
 * Builds the tree of folder rows for the opened stores and keeps each row's own flag, the filter
 * of each folder kind and the drawn check boxes in step. Store changes alter the rows inside a
 * RowChange, then refresh the view and recompute the filters from the rows. A filter set by the
 * user flows the other way, through OnPropertyChanged into the rows, and m_isSelfUpdating keeps
 * the two directions from feeding each other. A row's live flag decides whether the choice walks
 * see it. Work that must wait for the current event goes through PostToMainQueue.
 */
#include "app/controllers/FolderViewController.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/platform/MainQueue.h"
#include "engine/AssetTypes.h"

namespace menvara::controllers {

using namespace DrovaneMIMEEngineCommon;

namespace {

// These keys must stay above the filter keys, which are the plain FolderKind indexes from 0 up,
// because OnPropertyChanged tells its callers apart by number alone.
constexpr int kKeyIgnoreEmptyFolders = 100;
constexpr int kKeyShowHeaderRows = 101;

constexpr double kHeaderRowHeight = 36;
constexpr double kRowHeight = 22;
constexpr double kHeaderIconPoints = 24;
constexpr double kIconPoints = 18;

std::vector<TreeNode::Ptr> LiveChildren(const TreeNode* node) {
    std::vector<TreeNode::Ptr> live;
    for (const TreeNode::Ptr& child : node->NodeChildren())
        if (child && child->IsLive()) live.push_back(child);
    return live;
}

}  // namespace

int FolderTypeOfKind(FolderKind kind) {
    switch (kind) {
        case FolderKind::Emails: return FolderType::Mail;
        case FolderKind::Contacts: return FolderType::Contacts;
        case FolderKind::Calendars: return FolderType::Calendar;
        case FolderKind::Tasks: return FolderType::Tasks;
        case FolderKind::Notes: return FolderType::Notes;
    }
    return FolderType::Mail;
}

// Brackets a change of the rows: the view lets go of its rows before the first
// change and asks for them again after the last one.
class FolderViewController::RowChange {
public:
    explicit RowChange(FolderViewController& owner) : m_owner(owner) {
        // Changes nest: AddStoreToFolderView opens one, and UpdateEmptyFolderStatus and the
        // marking open two more inside it. The depth count lets only the outermost one notify the
        // view, once at each end.
        if (m_owner.m_rowChangeDepth++ == 0 && m_owner.m_view) m_owner.m_view->RowsWillChange();
    }
    ~RowChange() {
        if (--m_owner.m_rowChangeDepth == 0 && m_owner.m_view) m_owner.m_view->RowsDidChange();
    }
    RowChange(const RowChange&) = delete;
    RowChange& operator=(const RowChange&) = delete;

private:
    FolderViewController& m_owner;
};

FolderViewController::FolderViewController() : m_alive(std::make_shared<FolderViewController*>(this)) {
    // The starting values are set before the observers are attached, so they do not run
    // OnPropertyChanged.
    for (auto& filter : selectionFilters) filter.Set(SelectionFilter::NoFolder);
    ignoreEmptyFolders.AddObserver(
        [this](bool oldValue, bool newValue) { OnPropertyChanged(kKeyIgnoreEmptyFolders, oldValue, newValue); });
    showHeaderRows.AddObserver(
        [this](bool oldValue, bool newValue) { OnPropertyChanged(kKeyShowHeaderRows, oldValue, newValue); });
    for (size_t i = 0; i < kFolderKindCount; ++i)
        selectionFilters[i].AddObserver([this, i](int oldValue, int newValue) {
            OnPropertyChanged(static_cast<int>(i), oldValue, newValue);
        });
}

FolderViewController::~FolderViewController() = default;

void FolderViewController::AwakeFromNib() { hasOpenedStores.Set(false); }

const TreeNode::Ptr& FolderViewController::RootNode() {
    if (!m_root) m_root = TreeNode::TreeNodeWithData(nullptr);
    return m_root;
}

// Gives null for a null item, for the root (made without data) and for data of another class. The
// tree walks rely on this to pass over the root.
FolderNodeData* FolderViewController::DataOf(const TreeNode* item) {
    if (!item || !item->NodeData()) return nullptr;
    return dynamic_cast<FolderNodeData*>(item->NodeData().get());
}

void FolderViewController::PostToMainQueue(std::function<void()> fn) {
    // The queued task holds just a weak reference to m_alive. Once the controller is destroyed the
    // lock fails and the task is dropped, so callers may capture `this`.
    std::weak_ptr<FolderViewController*> alive = m_alive;
    platform::MainQueue::Post([alive, fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

// ---- Stores -----------------------------------------------------------------------

void FolderViewController::PopulateTreeForAssetFolder(const IAssetFolderPtr& folder, const TreeNode::Ptr& parent) {
    struct Pending {
        IAssetFolderPtr folder;
        TreeNode::Ptr parent;
    };
    // Depth first with an explicit stack, so a deep folder chain needs no deep recursion.
    std::vector<Pending> pending{{folder, parent ? parent : RootNode()}};
    while (!pending.empty()) {
        Pending next = std::move(pending.back());
        pending.pop_back();
        if (!next.folder) continue;
        const int type = next.folder->GetFolderType();
        // A skipped folder takes its whole subtree with it, since its children are not pushed.
        if (type == FolderType::Unassigned || type == FolderType::Notes || type == FolderType::Tasks) continue;
        TreeNode::Ptr node = TreeNode::TreeNodeWithData(std::make_shared<FolderNodeData>(next.folder));
        next.parent->AddChild(node);
        std::vector<IAssetFolderPtr> children = next.folder->GetChildFolders();
        // Pushed last to first because the stack hands back the newest entry: for A, B, C the next
        // one popped is A, so rows are attached in the engine's order.
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back({*it, node});
    }
}

TreeNode::Ptr FolderViewController::FindStoreRow(const IAssetStore* store) {
    if (!store || !m_root) return nullptr;
    for (const TreeNode::Ptr& row : m_root->NodeChildren()) {
        FolderNodeData* data = DataOf(row.get());
        // Stores are matched by object address, so two stores with the same name stay apart.
        if (data && data->GetFolder() && data->GetFolder()->GetStore().get() == store) return row;
    }
    return nullptr;
}

void FolderViewController::FinishStoreRows() {
    // Callers must have ended their RowChange by now: inside one, InvalidateView and UpdateDisplay
    // do nothing. The filters come last because they are computed from the rows as finally shown
    // or hidden.
    InvalidateView();
    if (m_view) m_view->ExpandAll();
    UpdateDisplay();
    UpdateAllItemStatusForContainerClass(FolderType::StoreRoot);
}

void FolderViewController::AddStoreToFolderView(const IAssetStorePtr& store) {
    if (!store) return;
    {
        RowChange change(*this);
        PopulateTreeForAssetFolder(store->GetRootFolder(FolderType::StoreRoot), RootNode());
        // Empty folders are hidden inside the same change, so the view does not ask for rows that
        // are about to vanish.
        UpdateEmptyFolderStatus();
    }
    FinishStoreRows();
    hasOpenedStores.Set(true);
}

void FolderViewController::ReloadStore(const IAssetStorePtr& store) {
    TreeNode::Ptr row = FindStoreRow(store.get());
    if (!row) return;
    {
        RowChange change(*this);
        // The store's own row stays, with its flag, icon and text. The folders below become new
        // nodes, and new folder data starts chosen, so earlier choices below the row are lost.
        row->RemoveAllChildren();
        if (IAssetFolderPtr root = DataOf(row.get())->GetFolder())
            for (const IAssetFolderPtr& child : root->GetChildFolders()) PopulateTreeForAssetFolder(child, row);
        UpdateEmptyFolderStatus();
    }
    FinishStoreRows();
}

void FolderViewController::RemoveStoreFromFolderView(const IAssetStorePtr& store) {
    if (TreeNode::Ptr row = FindStoreRow(store.get())) {
        {
            RowChange change(*this);
            // `row` still owns the node after it leaves the tree, so it lives until the end of
            // this block.
            m_root->RemoveChild(row);
        }
        InvalidateView();
        // The removed store may have held the last folder of a kind, which changes that kind's
        // filter and hasFolders value.
        UpdateAllItemStatusForContainerClass(FolderType::StoreRoot);
        if (m_delegate) m_delegate->RemovedStoreFromView(store);
    }
    hasOpenedStores.Set(m_root && m_root->NumberOfChildren() > 0);
}

void FolderViewController::RemoveAllStores() {
    if (!m_root) return;
    // Every store row, hidden ones too: a store hidden for having no items is
    // still open and must be closed with the others.
    std::vector<IAssetStorePtr> stores;
    {
        RowChange change(*this);
        for (const TreeNode::Ptr& row : m_root->AllChildren()) {
            FolderNodeData* data = DataOf(row.get());
            IAssetStorePtr store = data && data->GetFolder() ? data->GetFolder()->GetStore() : nullptr;
            if (store) stores.push_back(store);
            else m_root->RemoveChild(row);  // its store is gone: only the row is left to remove
        }
        // The stores are collected first because each removal alters the root's children. The
        // outer RowChange spans all removals, so the view is told once, not once per store.
        for (const IAssetStorePtr& store : stores) RemoveStoreFromFolderView(store);
    }
    hasOpenedStores.Set(m_root->NumberOfChildren() > 0);
}

// ---- Check boxes ------------------------------------------------------------------

void FolderViewController::SetSelectedForTreeNode(TreeNode* node, bool value, int folderType, bool includeChildren) {
    TreeNode* start = node ? node : RootNode().get();
    std::vector<TreeNode::Ptr> pending;
    // Ordinary works as a wildcard here: it matches every row with folder data. Any other type
    // limits the change to rows of that type.
    auto apply = [&](TreeNode* n) {
        FolderNodeData* data = DataOf(n);
        if (data && (folderType == FolderType::Ordinary || data->FolderType() == folderType))
            data->SetIsSelected(value);
    };
    // The start row is changed even if it is hidden; below it, a hidden row and everything under
    // it keep their flags.
    apply(start);
    if (!includeChildren) return;
    for (const TreeNode::Ptr& child : LiveChildren(start)) pending.push_back(child);
    while (!pending.empty()) {
        TreeNode::Ptr n = std::move(pending.back());
        pending.pop_back();
        apply(n.get());
        for (const TreeNode::Ptr& child : n->NodeChildren())
            if (child && child->IsLive()) pending.push_back(child);
    }
}

int FolderViewController::GetSelectedForTreeNode(TreeNode* node, int folderType) {
    // The answer over the shown subtree: NoFolder without a folder of the type,
    // All or None when they all agree, Mixed as soon as two disagree.
    int state = SelectionFilter::NoFolder;
    std::vector<TreeNode*> pending{node ? node : RootNode().get()};
    while (!pending.empty()) {
        TreeNode* n = pending.back();
        pending.pop_back();
        FolderNodeData* data = DataOf(n);
        if (data && data->FolderType() == folderType) {
            const int own = data->IsSelected() ? SelectionFilter::All : SelectionFilter::None;
            // The first matching folder sets the state and later ones can only confirm or break
            // it: chosen, chosen, not chosen runs All, All, Mixed, and the walk stops there.
            if (state == SelectionFilter::NoFolder) state = own;
            else if (state != own) return SelectionFilter::Mixed;
        }
        for (const TreeNode::Ptr& child : n->NodeChildren())
            if (child && child->IsLive()) pending.push_back(child.get());
    }
    return state;
}

namespace {

// Pre-order over the shown subtree: a node before its children, children in order.
template <class Visit>
void WalkShown(TreeNode* start, Visit visit) {
    std::vector<TreeNode*> pending{start};
    while (!pending.empty()) {
        TreeNode* n = pending.back();
        pending.pop_back();
        visit(n);
        const auto& children = n->NodeChildren();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (*it && (*it)->IsLive()) pending.push_back(it->get());
    }
}

}  // namespace

SelectedItemList FolderViewController::GetSelectedItems(TreeNode* node) {
    SelectedItemList items;
    const bool ignoreEmpty = ignoreEmptyFolders.Get();
    WalkShown(node ? node : RootNode().get(), [&](TreeNode* n) {
        FolderNodeData* data = DataOf(n);
        // Store rows are left out because they are containers, not folders to export. With empty
        // folders ignored, a count of exactly 0 drops a folder, while a negative count still
        // passes.
        if (data && data->IsSelected() && data->FolderType() != FolderType::StoreRoot &&
            (!ignoreEmpty || data->ContentCount() != 0))
            items.push_back(std::static_pointer_cast<FolderNodeData>(n->NodeData()));
    });
    return items;
}

SelectedItemList FolderViewController::GetUnselectedItems(TreeNode* node) {
    SelectedItemList items;
    WalkShown(node ? node : RootNode().get(), [&](TreeNode* n) {
        FolderNodeData* data = DataOf(n);
        // Unlike GetSelectedItems, this keeps store rows and empty folders in the answer.
        if (data && !data->IsSelected()) items.push_back(std::static_pointer_cast<FolderNodeData>(n->NodeData()));
    });
    return items;
}

SelectedItemList FolderViewController::GetStoreRowsWithoutFolders() {
    SelectedItemList rows;
    for (const TreeNode::Ptr& row : RootNode()->NodeChildren()) {
        // A store whose folders are all hidden counts as one without folders. IsStoreRow also
        // proves that the row has folder data, which the cast below relies on.
        if (!row || !IsStoreRow(row.get()) || !LiveChildren(row.get()).empty()) continue;
        rows.push_back(std::static_pointer_cast<FolderNodeData>(row->NodeData()));
    }
    return rows;
}

void FolderViewController::UpdateAllItemStatusForContainerClass(int folderType) {
    std::vector<FolderKind> kinds;
    switch (folderType) {
        case FolderType::Mail: kinds = {FolderKind::Emails}; break;
        case FolderType::Contacts: kinds = {FolderKind::Contacts}; break;
        case FolderType::Calendar: kinds = {FolderKind::Calendars}; break;
        case FolderType::Tasks: kinds = {FolderKind::Tasks}; break;
        case FolderType::Notes: kinds = {FolderKind::Notes}; break;
        case FolderType::Ordinary:
        case FolderType::OnMyComputer:
        case FolderType::StoreRoot:
            kinds = {FolderKind::Emails, FolderKind::Contacts, FolderKind::Calendars, FolderKind::Tasks,
                     FolderKind::Notes};
            break;
        default: break;
    }
    // Setting a filter calls OnPropertyChanged, which would write the computed value back into the
    // rows, and a Mixed value would queue a reset. The flag blocks that; restoring the former
    // value rather than false keeps nested calls blocked.
    const bool wasSelfUpdating = std::exchange(m_isSelfUpdating, true);
    for (FolderKind kind : kinds) {
        const int value = GetSelectedForTreeNode(nullptr, FolderTypeOfKind(kind));
        SelectionFilterOf(kind).Set(value);
        hasFolders[static_cast<size_t>(kind)].Set(value != SelectionFilter::NoFolder);
    }
    // Must follow the loop, as it reads the filters and hasFolders values just set.
    UpdateHasSelectedFolders();
    m_isSelfUpdating = wasSelfUpdating;
}

void FolderViewController::UpdateHasSelectedFolders() {
    bool any = false;
    // A kind counts when it has folders and its filter is not None, so a Mixed filter is enough to
    // make hasSelectedFolders true.
    for (FolderKind kind :
         {FolderKind::Notes, FolderKind::Emails, FolderKind::Contacts, FolderKind::Calendars, FolderKind::Tasks})
        if (HasFoldersOf(kind) && SelectionFilterOf(kind).Get() != SelectionFilter::None) any = true;
    hasSelectedFolders.Set(any);
}

// ---- Hiding empty folders ---------------------------------------------------------

void FolderViewController::UpdateEmptyFolderStatus() {
    RowChange change(*this);
    if (ignoreEmptyFolders.Get()) MarkEmptyChildrenForTreeNode(RootNode().get());
    else UnMarkEmptyChildrenForTreeNode(RootNode().get());
}

// Hides every visited row that has neither items of its own nor a shown child, and answers whether
// `node` itself ends up shown. An empty folder above one with 3 items stays: the child is judged
// first and sets anyChildShown in its parent's frame.
bool FolderViewController::MarkEmptyChildrenForTreeNode(TreeNode* node) {
    if (!node) return false;
    RowChange change(*this);
    // Post-order with an explicit stack: a node is judged after all its shown children.
    struct Frame {
        TreeNode* node;
        std::vector<TreeNode::Ptr> children;
        size_t next = 0;
        bool anyChildShown = false;
    };
    std::vector<Frame> stack;
    stack.push_back({node, LiveChildren(node)});
    bool shown = false;
    while (!stack.empty()) {
        if (stack.back().next < stack.back().children.size()) {
            TreeNode* child = stack.back().children[stack.back().next++].get();
            // Only live children are visited, so a row that is already hidden is not judged again
            // until UnMarkEmptyChildrenForTreeNode has made it live. Pushing may move the frames
            // in memory, which is why each round asks for stack.back() again.
            stack.push_back({child, LiveChildren(child)});
            continue;
        }
        Frame& frame = stack.back();
        FolderNodeData* data = DataOf(frame.node);
        // A negative count is treated like 0 here.
        shown = (data && data->ContentCount() > 0) || frame.anyChildShown;
        // The root is no row of its own and keeps its live flag even when everything below it is
        // hidden.
        if (frame.node != m_root.get()) frame.node->SetIsLive(shown);
        stack.pop_back();
        if (!stack.empty()) stack.back().anyChildShown = stack.back().anyChildShown || shown;
    }
    return shown;
}

void FolderViewController::UnMarkEmptyChildrenForTreeNode(TreeNode* node) {
    if (!node) return;
    RowChange change(*this);
    std::vector<TreeNode*> pending{node};
    while (!pending.empty()) {
        TreeNode* n = pending.back();
        pending.pop_back();
        // Every node reached is made live whatever its count, and the walk does not test the live
        // flag, since hidden rows are the ones to bring back.
        n->SetIsLive(true);
        for (const TreeNode::Ptr& child : n->NodeChildren())
            if (child) pending.push_back(child.get());
    }
}

// ---- Filters set by the user --------------------------------------------------------

void FolderViewController::OnPropertyChanged(int key, int oldValue, int newValue) {
    if (m_isSelfUpdating) return;
    if (key == kKeyIgnoreEmptyFolders) {
        UpdateEmptyFolderStatus();
        // Hiding or showing folders changes which folders every filter speaks for.
        UpdateAllItemStatusForContainerClass(FolderType::StoreRoot);
    } else if (key >= 0 && key < static_cast<int>(kFolderKindCount)) {
        const auto kind = static_cast<FolderKind>(key);
        // A filter set to None unticks each shown folder of its kind and All ticks them. Mixed
        // leaves the rows alone, as it does not say which folders to choose.
        if (SkipMixedStateForKey(kind, newValue, oldValue))
            SetSelectedForTreeNode(nullptr, newValue != SelectionFilter::None, FolderTypeOfKind(kind), true);
    }
    // This is also the whole handling of showHeaderRows, which matches neither branch: row heights
    // and the header look are worked out afresh when the view reloads.
    InvalidateView();
    UpdateHasSelectedFolders();
}

bool FolderViewController::SkipMixedStateForKey(FolderKind kind, int newValue, int oldValue) {
    if (newValue != SelectionFilter::Mixed) return true;
    // Packs both numbers into one: kind 2 with an old value of 0 gives 512, and with -1 gives 767.
    // ResetCB divides by 256 to get 2 in both cases and finds the old value in the low byte.
    const int packed = static_cast<int>(kind) * 256 + (oldValue & 0xFF);
    // Posted rather than set at once, so the property finishes reporting its current change before
    // it gets a new value.
    PostToMainQueue([this, packed] { ResetCB(packed); });
    return false;
}

void FolderViewController::ResetCB(int packed) {
    const int index = packed / 256;
    if (index < 0 || index >= static_cast<int>(kFolderKindCount)) return;
    // An old value of 0 moves on to All, any other to None. This Set runs OnPropertyChanged again,
    // and that second pass changes the rows.
    selectionFilters[static_cast<size_t>(index)].Set((packed & 0xFF) == 0 ? SelectionFilter::All
                                                                          : SelectionFilter::None);
}

// ---- Display ----------------------------------------------------------------------

std::optional<platform::Image> FolderViewController::GetIconRepForFolder(int folderType, int storeType) {
    if (!m_delegate) return std::nullopt;
    std::optional<platform::Image> icon =
        platform::Image::Named(m_delegate->GetFolderIconNameForFolderType(folderType, storeType));
    if (icon) {
        const double points =
            folderType == FolderType::StoreRoot && showHeaderRows.Get() ? kHeaderIconPoints : kIconPoints;
        icon->SetDisplaySize(platform::Size{points, points});
    }
    return icon;
}

void FolderViewController::InvalidateView() {
    // Inside a change of the rows the view asks for everything again at its end.
    if (!m_view || m_rowChangeDepth > 0) return;
    m_view->ReloadData();
    m_view->SetNeedsDisplay();
}

void FolderViewController::UpdateDisplay() {
    if (m_view && m_rowChangeDepth == 0) m_view->SetNeedsDisplay();
}

void FolderViewController::Clear() {
    {
        RowChange change(*this);
        // The nodes go only after the view has been told to let go of its rows. RootNode makes a
        // new root at the next call.
        m_root.reset();
    }
    InvalidateView();
}

std::vector<TreeNode::Ptr> FolderViewController::GetContextRows(const TreeNode::Ptr& clicked,
                                                                const std::vector<TreeNode::Ptr>& selectedRows) {
    if (!clicked) return {};
    // A click inside the selection acts on the whole selection, a click outside it on the clicked
    // row alone.
    if (std::find(selectedRows.begin(), selectedRows.end(), clicked) != selectedRows.end()) return selectedRows;
    return {clicked};
}

size_t FolderViewController::NumberOfChildrenOfItem(TreeNode* item) {
    // A null item stands for the invisible root, here and in ChildOfItem.
    return (item ? item : RootNode().get())->NumberOfChildren();
}

TreeNode::Ptr FolderViewController::ChildOfItem(size_t index, TreeNode* item) {
    return (item ? item : RootNode().get())->ChildAtIndex(index);
}

bool FolderViewController::IsItemExpandable(TreeNode* item) { return !item || item->NumberOfChildren() > 0; }

bool FolderViewController::IsStoreRow(const TreeNode* item) const {
    const FolderNodeData* data = DataOf(item);
    return data && data->FolderType() == FolderType::StoreRoot;
}

// Row height, outline cell, column and click value all follow from this one test, so a store row
// changes its whole behaviour with showHeaderRows.
bool FolderViewController::IsGroupItem(const TreeNode* item) const { return showHeaderRows.Get() && IsStoreRow(item); }

bool FolderViewController::ShouldShowOutlineCellForItem(const TreeNode* item) const { return !IsGroupItem(item); }

double FolderViewController::HeightOfRowByItem(const TreeNode* item) const {
    return IsGroupItem(item) ? kHeaderRowHeight : kRowHeight;
}

TreeColumn FolderViewController::ColumnForItem(const TreeNode* item) const {
    return IsGroupItem(item) ? TreeColumn::None : TreeColumn::Name;
}

namespace {

// Folds the choice of a node and its shown descendants: 1 all chosen, 0 none,
// -1 mixed, -2 nothing that counts. A container node (the local-folders node, a
// store row) with shown sub-folders does not count itself. Walked without
// recursion (folder chains can be very deep); stops at the first mix.
int FoldedChoice(const TreeNode& top) {
    int state = -2;
    std::vector<const TreeNode*> pending{&top};
    while (!pending.empty()) {
        const TreeNode* node = pending.back();
        pending.pop_back();
        const FolderNodeData* data = FolderViewController::DataOf(node);
        const bool container = data && (data->FolderType() == FolderType::OnMyComputer ||
                                         data->FolderType() == FolderType::StoreRoot);
        // An unticked store row above two ticked folders therefore gives 1, not -1. Without
        // children a container counts with its own flag.
        if (data && !(container && node->NumberOfChildren() > 0)) {
            const int own = data->IsSelected() ? 1 : 0;
            if (state == -2) state = own;
            else if (own != state) return -1;
        }
        for (const TreeNode::Ptr& child : node->NodeChildren())
            if (child && child->IsLive()) pending.push_back(child.get());
    }
    return state;
}

}  // namespace

std::optional<int> FolderViewController::ObjectValueForItem(const TreeNode* item) const {
    const FolderNodeData* data = DataOf(item);
    if (!data) return std::nullopt;
    const int state = FoldedChoice(*item);
    // When nothing below counted, the row falls back to its own flag, so the caller never sees -2.
    return state == -2 ? (data->IsSelected() ? 1 : 0) : state;
}

std::optional<bool> FolderViewController::ClickedValueForItem(const TreeNode* item) const {
    const FolderNodeData* data = DataOf(item);
    if (!data) return std::nullopt;
    // A header row's close icon toggles the row itself.
    if (IsGroupItem(item)) return !data->IsSelected();
    // A mixed or empty state turns into ticked, and only a fully ticked one into unticked.
    return ObjectValueForItem(item) != 1;
}

std::string FolderViewController::ToolTipForItem(const TreeNode* item, TreeColumn column) {
    if (IsGroupItem(item)) {
        // IsGroupItem has already proved that the item has folder data, so DataOf cannot give null
        // here.
        IAssetFolderPtr folder = DataOf(item)->GetFolder();
        IAssetStorePtr store = folder ? folder->GetStore() : nullptr;
        return m_delegate && store ? m_delegate->GetTooltipForStore(store) : std::string();
    }
    if (column == TreeColumn::Name && item && item->NumberOfChildren() > 0) return kSubfolderToolTip;
    return {};
}

void FolderViewController::SetObjectValueForItem(TreeNode* item, bool value, TreeColumn column, bool optionHeld) {
    FolderNodeData* data = DataOf(item);
    if (!data) return;
    if (column == TreeColumn::Name || !showHeaderRows.Get()) {
        // Ordinary reaches folders of every kind below the row; with the option key held, just the
        // row itself changes.
        SetSelectedForTreeNode(item, value, FolderType::Ordinary, !optionHeld);
        // The click may have changed folders of every kind below the row.
        UpdateAllItemStatusForContainerClass(FolderType::Ordinary);
        InvalidateView();
        return;
    }
    // The close icon of a header row.
    data->SetIsSelected(value);
    // Clearing the flag of a header row means closing its store, while setting it needs nothing
    // more.
    if (value) return;
    IAssetFolderPtr folder = data->GetFolder();
    IAssetStorePtr store = folder ? folder->GetStore() : nullptr;
    if (!store) return;
    // The view is still handling the click on this row: remove it afterwards.
    PostToMainQueue([this, store] { RemoveStoreFromFolderView(store); });
}

void FolderViewController::WillDisplayCell(CheckBoxWithImageCell& cell, TreeNode* item, TreeColumn column) {
    const bool headerRow = column == TreeColumn::None;
    if (headerRow && !IsStoreRow(item)) return;
    FolderNodeData* data = DataOf(item);
    if (!data) return;
    if (!data->IconRep()) {
        IAssetFolderPtr folder = data->GetFolder();
        IAssetStorePtr store = folder ? folder->GetStore() : nullptr;
        // The icon is kept in the row's data and reused at later displays. If none was found, the
        // lookup is tried again each time.
        data->SetIconRep(GetIconRepForFolder(data->FolderType(), store ? store->GetStoreType() : 0));
    }
    cell.SetIcon(data->IconRep());
    cell.SetAttributedTitle(data->AttributedDescription());
    cell.SetObjectValue(ObjectValueForItem(item).value_or(0));
    // Without the check box the cell draws the close icon instead, and HitTest accepts clicks on
    // the square around it alone.
    cell.SetDrawCheckbox(!(headerRow && showHeaderRows.Get()));
    if (!m_closeIcon) m_closeIcon = platform::Image::Named(kCloseIconName);
    // Set for every row, because PlanDrawing replaces the cell's header icon with a darkened copy
    // while highlighted, and that copy would otherwise carry over to the next row.
    cell.SetHeaderIcon(m_closeIcon);
}

}  // namespace menvara::controllers
