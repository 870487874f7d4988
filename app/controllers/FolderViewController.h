#pragma once
// The folder tree of the main window: one header row per opened store, below it
// one row per folder with a check box, an icon and the name with its item count.
// The controller builds the tree (TreeNode / FolderNodeData) from the stores,
// keeps one tri-state filter per kind of item (e-mail, contacts, calendars,
// tasks, notes) in step with the folders' check boxes, can hide folders without
// items, removes stores from the view and lists the chosen folders for export.
//
// It knows no toolkit: the tree view that shows it implements IFolderView, and
// asks it the questions of the table below (rows, values, heights, tool tips,
// cells). Main thread only.
#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controllers/AppStateData.h"
#include "app/controllers/CheckBoxWithImageCell.h"
#include "app/controllers/FolderNodeData.h"
#include "app/controllers/TreeNode.h"
#include "app/platform/Image.h"
#include "app/platform/Observable.h"
#include "engine/IAssetFolder.h"
#include "engine/IAssetStore.h"

namespace menvara::controllers {

// Filter values.
namespace SelectionFilter {
inline constexpr int All = 1;       // every shown folder of the kind is chosen
inline constexpr int None = 0;      // no shown folder of the kind is chosen
inline constexpr int Mixed = -1;    // some are chosen, some are not
inline constexpr int NoFolder = -2; // the shown tree holds no folder of the kind
}  // namespace SelectionFilter

// The kinds, in the order of their filters.
enum class FolderKind { Emails = 0, Contacts = 1, Calendars = 2, Tasks = 3, Notes = 4 };
inline constexpr size_t kFolderKindCount = 5;
// The folder type of a kind: 4, 2, 1, 6, 5.
int FolderTypeOfKind(FolderKind kind);

// The column a row is asked about: the name column, or none (a store row shown
// as a full-width header row).
enum class TreeColumn { None, Name };

// What the tree view does for the controller.
class IFolderView {
public:
    virtual ~IFolderView() = default;
    // Rows are about to be added, removed, shown or hidden; the view lets go of
    // every row it holds. Always followed by RowsDidChange.
    virtual void RowsWillChange() = 0;
    // The rows changed: the view asks for them again (keeping what it had
    // expanded expanded).
    virtual void RowsDidChange() = 0;
    // Values of rows (check boxes, texts) changed: the view asks for them again.
    virtual void ReloadData() = 0;
    // The view draws itself again.
    virtual void SetNeedsDisplay() = 0;
    // Every row is expanded.
    virtual void ExpandAll() = 0;
};

// Questions the tree view hands on to the store view (the owner of the opened stores).
class IStoreViewDelegate {
public:
    virtual ~IStoreViewDelegate() = default;
    // The resource image name of a folder's icon.
    virtual std::string GetFolderIconNameForFolderType(int folderType, int storeType) = 0;
    virtual std::string GetTooltipForStore(const DrovaneMIMEEngineCommon::IAssetStorePtr& store) = 0;
    // The tree view has just removed the store's rows.
    virtual void RemovedStoreFromView(const DrovaneMIMEEngineCommon::IAssetStorePtr& store) = 0;
    // Files dragged onto the tree: whether they may be dropped.
    virtual bool ValidateDrop(const std::vector<std::string>& paths) = 0;
    // Files dropped onto the tree: whether the drop was taken.
    virtual bool AcceptDrop(const std::vector<std::string>& paths) = 0;
    virtual void PerformHeaderRowClickForStore(const DrovaneMIMEEngineCommon::IAssetStorePtr& store) = 0;
};

class FolderViewController {
public:
    FolderViewController();
    ~FolderViewController();
    FolderViewController(const FolderViewController&) = delete;
    FolderViewController& operator=(const FolderViewController&) = delete;

    // Connections (not owned; may be left empty).
    void SetFolderView(IFolderView* view) { m_view = view; }
    void SetStoreViewDelegate(IStoreViewDelegate* delegate) { m_delegate = delegate; }
    IStoreViewDelegate* StoreViewDelegate() const { return m_delegate; }

    // When the view is set up: no store is open yet.
    void AwakeFromNib();

    // ---- Properties the window binds to ----
    platform::Observable<bool> ignoreEmptyFolders{false};
    platform::Observable<bool> showHeaderRows{false};
    // The filters, by FolderKind; NoFolder until the first store is added.
    std::array<platform::Observable<int>, kFolderKindCount> selectionFilters;
    std::array<platform::Observable<bool>, kFolderKindCount> hasFolders;
    platform::Observable<bool> hasOpenedStores{false};
    platform::Observable<bool> hasSelectedFolders{false};

    platform::Observable<int>& SelectionFilterOf(FolderKind kind) { return selectionFilters[static_cast<size_t>(kind)]; }
    bool HasFoldersOf(FolderKind kind) const { return hasFolders[static_cast<size_t>(kind)].Get(); }

    // ---- Stores ----
    // Adds the rows of the store (its root folder becomes the store row).
    void AddStoreToFolderView(const DrovaneMIMEEngineCommon::IAssetStorePtr& store);
    // Builds the rows below the store row again; a store without a row is ignored.
    void ReloadStore(const DrovaneMIMEEngineCommon::IAssetStorePtr& store);
    // Removes the store's row, shown or hidden, and tells the delegate.
    void RemoveStoreFromFolderView(const DrovaneMIMEEngineCommon::IAssetStorePtr& store);
    // Removes every store, hidden ones too.
    void RemoveAllStores();
    // Builds the rows of a folder and its sub-folders under parent. Folders of
    // type 3, 5 (notes) and 6 (tasks) get no row, nor do their sub-folders.
    void PopulateTreeForAssetFolder(const DrovaneMIMEEngineCommon::IAssetFolderPtr& folder,
                                    const TreeNode::Ptr& parent);

    // ---- Check boxes ----
    // Sets the choice of the node (the root for none) when folderType is 7 or
    // the node's own type; with includeChildren the same for every shown
    // descendant.
    void SetSelectedForTreeNode(TreeNode* node, bool value, int folderType, bool includeChildren);
    // The filter value of the shown subtree for a folder type.
    int GetSelectedForTreeNode(TreeNode* node, int folderType);
    // The chosen folders of the shown subtree (the root for none), in tree
    // order: store rows never, and with ignoreEmptyFolders no folder whose
    // count is 0.
    SelectedItemList GetSelectedItems(TreeNode* node = nullptr);
    SelectedItemList GetUnselectedItems(TreeNode* node = nullptr);
    // The rows of the stores below which no folder can be ticked (none has a row,
    // or every one is hidden as empty), hidden store rows too, in tree order. An
    // export takes these stores without folders: what their opening found (damage,
    // lost items, an archive cut short) is still reported.
    SelectedItemList GetStoreRowsWithoutFolders();

    // Recomputes the filters a folder type stands for (7, 8 and 9: all).
    void UpdateAllItemStatusForContainerClass(int folderType);
    void UpdateHasSelectedFolders();

    // ---- Hiding empty folders ----
    void UpdateEmptyFolderStatus();
    // Hides the shown folders without items below and including node whose
    // shown sub-folders are all hidden; answers whether node stays shown.
    bool MarkEmptyChildrenForTreeNode(TreeNode* node);
    // Shows node and everything below it.
    void UnMarkEmptyChildrenForTreeNode(TreeNode* node);

    // ---- Mixed state of a filter set by the user ----
    bool SkipMixedStateForKey(FolderKind kind, int newValue, int oldValue);
    void ResetCB(int packed);

    // ---- Display ----
    std::optional<platform::Image> GetIconRepForFolder(int folderType, int storeType);
    void InvalidateView();
    void UpdateDisplay();
    // Drops every row.
    void Clear();
    const TreeNode::Ptr& RootNode();

    // The rows a context-menu command applies to: none without a clicked row;
    // the selected rows when the clicked one is among them, else the clicked row.
    static std::vector<TreeNode::Ptr> GetContextRows(const TreeNode::Ptr& clicked,
                                                     const std::vector<TreeNode::Ptr>& selectedRows);

    // ---- What the tree view asks (a null item is the invisible root) ----
    size_t NumberOfChildrenOfItem(TreeNode* item);
    TreeNode::Ptr ChildOfItem(size_t index, TreeNode* item);
    bool IsItemExpandable(TreeNode* item);
    bool IsStoreRow(const TreeNode* item) const;
    // A store row while header rows are shown.
    bool IsGroupItem(const TreeNode* item) const;
    bool ShouldShowOutlineCellForItem(const TreeNode* item) const;
    double HeightOfRowByItem(const TreeNode* item) const;
    // The column a row's cell belongs to: none for a header row, else the name column.
    TreeColumn ColumnForItem(const TreeNode* item) const;
    // The check box value of the row; none for a row without data. It shows the
    // row's shown sub-folders too: 1 when the folder and all of them are chosen,
    // 0 when none is, -1 (mixed) otherwise. The local-folders node and a store
    // row hold no items of their own: with sub-folders shown, they show theirs alone.
    std::optional<int> ObjectValueForItem(const TreeNode* item) const;
    // Plain text; empty for none.
    std::string ToolTipForItem(const TreeNode* item, TreeColumn column);
    // The value a click on the row's check box gives: a ticked box clears, an
    // empty or mixed one ticks.
    std::optional<bool> ClickedValueForItem(const TreeNode* item) const;
    // A click that toggles a row's check box. optionHeld: the sub-folders keep
    // their choice. On a header row an unchecked value removes the store; the
    // removal is queued on the main queue, so it never happens while the view
    // is still handling the click on that row.
    void SetObjectValueForItem(TreeNode* item, bool value, TreeColumn column, bool optionHeld);
    // Fills the cell of the row before it is drawn.
    void WillDisplayCell(CheckBoxWithImageCell& cell, TreeNode* item, TreeColumn column);

    // The data of a row (none for the root).
    static FolderNodeData* DataOf(const TreeNode* item);
    // Tool tip of rows with sub-folders.
    static constexpr const char* kSubfolderToolTip = "Option + click to exclude subfolders from selection.";
    static constexpr const char* kCloseIconName = "Close.png";

private:
    class RowChange;
    TreeNode::Ptr FindStoreRow(const DrovaneMIMEEngineCommon::IAssetStore* store);
    void FinishStoreRows();
    void OnPropertyChanged(int key, int oldValue, int newValue);
    void PostToMainQueue(std::function<void()> fn);

    IFolderView* m_view = nullptr;
    IStoreViewDelegate* m_delegate = nullptr;
    TreeNode::Ptr m_root;
    bool m_isSelfUpdating = false;
    int m_rowChangeDepth = 0;
    std::optional<platform::Image> m_closeIcon;
    // Tasks queued on the main queue run only while this lives.
    std::shared_ptr<FolderViewController*> m_alive;
};

}  // namespace menvara::controllers
