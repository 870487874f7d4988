#pragma once
// The folder tree's view: rows drawn by the check-box cell (check box, icon, name
// and count in its colour; a close icon on store header rows), clicks that toggle
// a row where the cell says they do (Alt stands for the Option key: the
// sub-folders keep their choice), plain-text tool tips, file drops handed to the
// store view, and a context menu over the clicked rows. After the rows change,
// the rows the user had collapsed stay collapsed and every other row is expanded.
#include <QMenu>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <memory>
#include <vector>

#include "app/controllers/CheckBoxWithImageCell.h"
#include "app/qt/FolderTreeModel.h"

namespace menvara::qt {

class FolderItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit FolderItemDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The cell of a row, filled by the controller.
    controllers::CheckBoxWithImageCell CellFor(const FolderTreeModel& model, const QModelIndex& index,
                                               const QStyleOptionViewItem& option) const;
    // The rows' title fonts: the system font, and the bold one of the count.
    static QFont FontFor(const platform::TextStyle& style, const QFont& base);

private:
    QPersistentModelIndex m_pressed;
};

class FolderTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit FolderTreeView(FolderTreeModel* model, QWidget* parent = nullptr);

    FolderTreeModel* FolderModel() const { return m_model; }
    // The menu shown on a right click.
    void SetContextMenu(QMenu* menu) { m_menu = menu; }
    // The rows the last context-menu click applies to.
    std::vector<controllers::TreeNode::Ptr> ContextRows() const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void RememberCollapsed(const QModelIndex& index, bool collapsed);
    void RestoreExpansion();

    FolderTreeModel* m_model;
    QPointer<QMenu> m_menu;
    std::weak_ptr<controllers::TreeNode> m_clicked;
    std::vector<std::weak_ptr<controllers::TreeNode>> m_collapsed;
};

}  // namespace menvara::qt
