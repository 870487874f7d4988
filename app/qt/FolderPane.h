#pragma once
// The folder tree with its controls: the tree, one tri-state check box per kind of
// item (e-mails, contacts, calendars, tasks, notes) bound to the controller's
// filters, and the check box that hides empty folders.
#include <QCheckBox>
#include <QWidget>
#include <array>

#include "app/controllers/FolderViewController.h"
#include "app/qt/FolderTreeModel.h"
#include "app/qt/FolderTreeView.h"

namespace menvara::qt {

class FolderPane : public QWidget {
    Q_OBJECT
public:
    // The controller must outlive the pane.
    explicit FolderPane(controllers::FolderViewController& controller, QWidget* parent = nullptr);

    FolderTreeModel* Model() const { return m_model; }
    FolderTreeView* Tree() const { return m_tree; }
    QCheckBox* FilterBox(controllers::FolderKind kind) const { return m_filters[static_cast<size_t>(kind)]; }
    QCheckBox* HideEmptyBox() const { return m_hideEmpty; }

    // The filter value a tri-state box stands for.
    static int FilterValue(Qt::CheckState state);
    static Qt::CheckState CheckState(int filterValue);

private:
    FolderTreeModel* m_model;
    FolderTreeView* m_tree;
    std::array<QCheckBox*, controllers::kFolderKindCount> m_filters{};
    QCheckBox* m_hideEmpty;
};

}  // namespace menvara::qt
