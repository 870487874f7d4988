/*
 * Fills the tree's context menu and carries out its commands on the rows of the last context
 * click. The view records the clicked row and then shows the menu; aboutToShow runs Update, which
 * sets the titles and enabled states. The rows are not stored here: Update and the commands for
 * single rows ask the view for them anew, so both work from the same source.
 */
#include "app/qt/FolderTreeMenu.h"

#include <algorithm>

#include "app/controllers/FolderNodeData.h"
#include "app/qt/FolderTreeView.h"

namespace menvara::qt {

using controllers::FolderViewController;
using controllers::TreeColumn;
using controllers::TreeNode;
using DrovaneMIMEEngineCommon::IAssetStorePtr;

FolderTreeMenu::FolderTreeMenu(FolderTreeView* view, FolderViewController& controller)
    : QMenu(view), m_view(view), m_controller(controller) {
    setObjectName("folderTreeMenu");
    m_onlyThisFolder = addAction("Include Only This Folder", this, [this] { ToggleOnlyTheseFolders(); });
    m_onlyThisFolder->setObjectName("onlyThisFolder");
    addSeparator();
    m_reload = addAction("Reload Archive", this, [this] {
        // Stores returns a list of its own, built once before the loop, so the loop is unaffected
        // when a reload changes the tree's rows. The removal below relies on the same.
        for (const IAssetStorePtr& store : Stores()) m_controller.ReloadStore(store);
    });
    m_reload->setObjectName("reloadArchive");
    m_remove = addAction("Remove Archive", this, [this] {
        for (const IAssetStorePtr& store : Stores()) m_controller.RemoveStoreFromFolderView(store);
    });
    m_remove->setObjectName("removeArchive");
    addSeparator();
    m_removeAll = addAction("Remove All Archives", this, [this] { m_controller.RemoveAllStores(); });
    m_removeAll->setObjectName("removeAllArchives");
    connect(this, &QMenu::aboutToShow, this, &FolderTreeMenu::Update);
    view->SetContextMenu(this);
}

std::vector<TreeNode::Ptr> FolderTreeMenu::FolderRows() const {
    std::vector<TreeNode::Ptr> rows = m_view->ContextRows();
    std::erase_if(rows, [this](const TreeNode::Ptr& row) {
        return !row || m_controller.ColumnForItem(row.get()) != TreeColumn::Name ||
               !FolderViewController::DataOf(row.get());
    });
    return rows;
}

std::vector<IAssetStorePtr> FolderTreeMenu::Stores() const {
    std::vector<IAssetStorePtr> stores;
    for (const TreeNode::Ptr& row : m_view->ContextRows()) {
        const controllers::FolderNodeData* data = row ? FolderViewController::DataOf(row.get()) : nullptr;
        IAssetStorePtr store = data && data->GetFolder() ? data->GetFolder()->GetStore() : nullptr;
        // Several folders of one archive give it only once, so a reload or removal runs once per
        // archive: rows from stores A, A and B yield A and B. Unlike FolderRows this does not look
        // at the column, so a header row with folder data counts too.
        if (store && std::find(stores.begin(), stores.end(), store) == stores.end()) stores.push_back(store);
    }
    return stores;
}

bool FolderTreeMenu::OwnChoice(const TreeNode* row) {
    const controllers::FolderNodeData* data = FolderViewController::DataOf(row);
    return data && data->IsSelected();
}

void FolderTreeMenu::Update() {
    const std::vector<TreeNode::Ptr> rows = FolderRows();
    // The first row's own choice decides (its box also shows its sub-folders): a
    // chosen folder is left out, else it is chosen.
    const bool chosen = !rows.empty() && OwnChoice(rows.front().get());
    m_onlyThisFolder->setText(chosen ? "Exclude Only This Folder" : "Include Only This Folder");
    m_onlyThisFolder->setEnabled(!rows.empty());
    const bool anyStore = !Stores().empty();
    m_reload->setEnabled(anyStore);
    m_remove->setEnabled(anyStore);
    m_removeAll->setEnabled(m_controller.hasOpenedStores.Get());
}

void FolderTreeMenu::ToggleOnlyTheseFolders() {
    const std::vector<TreeNode::Ptr> rows = FolderRows();
    if (rows.empty()) return;
    // One value for all rows, taken from the first: with the first chosen and the second not, both
    // end up left out, rather than each being flipped.
    const bool value = !OwnChoice(rows.front().get());
    // As a click with Alt (Option) held: the sub-folders keep their choice.
    for (const TreeNode::Ptr& row : rows) m_controller.SetObjectValueForItem(row.get(), value, TreeColumn::Name, true);
}

}  // namespace menvara::qt
