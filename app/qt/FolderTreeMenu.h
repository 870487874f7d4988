#pragma once
// The folder tree's context menu (right click, or the Menu key on the current
// row): choosing or leaving out a folder without its sub-folders (what Alt+click
// does, which window managers often keep for themselves), reloading and removing
// the archives of the rows, and removing every archive.
#include <QMenu>

#include "app/controllers/FolderViewController.h"

namespace menvara::qt {

class FolderTreeView;

class FolderTreeMenu : public QMenu {
    Q_OBJECT
public:
    // The controller must outlive the menu; the view shows it.
    FolderTreeMenu(FolderTreeView* view, controllers::FolderViewController& controller);

    QAction* OnlyThisFolderAction() const { return m_onlyThisFolder; }
    QAction* ReloadAction() const { return m_reload; }
    QAction* RemoveAction() const { return m_remove; }
    QAction* RemoveAllAction() const { return m_removeAll; }

    // Sets the actions' titles and states for the rows of the view's last context click.
    void Update();

private:
    // The rows of the last context click that are folders (not store header rows).
    std::vector<controllers::TreeNode::Ptr> FolderRows() const;
    // The archives of the rows of the last context click, each once.
    std::vector<DrovaneMIMEEngineCommon::IAssetStorePtr> Stores() const;
    void ToggleOnlyTheseFolders();
    // Whether the row's folder itself is chosen, whatever its sub-folders are.
    static bool OwnChoice(const controllers::TreeNode* row);

    FolderTreeView* m_view;
    controllers::FolderViewController& m_controller;
    QAction* m_onlyThisFolder;
    QAction* m_reload;
    QAction* m_remove;
    QAction* m_removeAll;
};

}  // namespace menvara::qt
