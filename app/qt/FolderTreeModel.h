#pragma once
// The item model of the folder tree over its controller: one column, one row per
// shown node (store rows at the top level, folders below them). An index points at
// its TreeNode; every change of the rows is a reset of the model, so the views let
// go of their indexes before a node can go away.
#include <QAbstractItemModel>

#include "app/controllers/FolderViewController.h"

namespace menvara::qt {

class FolderTreeModel : public QAbstractItemModel, public controllers::IFolderView {
    Q_OBJECT
public:
    enum Role {
        IsHeaderRowRole = Qt::UserRole + 1,  // bool: a store row shown as a full-width header
        RowHeightRole,                       // int: the row's height in points
    };

    // Becomes the controller's view; the controller must outlive the model.
    explicit FolderTreeModel(controllers::FolderViewController& controller, QObject* parent = nullptr);
    ~FolderTreeModel() override;

    controllers::FolderViewController& Controller() const { return m_controller; }
    controllers::TreeNode* NodeOf(const QModelIndex& index) const;
    // The index of a shown node; invalid for the root, a hidden node or one of another tree.
    QModelIndex IndexOf(const controllers::TreeNode* node) const;
    controllers::TreeColumn ColumnOf(const QModelIndex& index) const;

    // A click on the row's check box (or a header row's close icon): the new value
    // is the opposite of the current one. optionHeld keeps the sub-folders as they are.
    void ClickRow(const QModelIndex& index, bool optionHeld);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // controllers::IFolderView
    void RowsWillChange() override;
    void RowsDidChange() override;
    void ReloadData() override;
    void SetNeedsDisplay() override;
    void ExpandAll() override;

signals:
    void displayRequested();
    void expandAllRequested();

private:
    controllers::FolderViewController& m_controller;
};

}  // namespace menvara::qt
