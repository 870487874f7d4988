/*
 * Presents the controller's node tree to Qt as a one-column item model and passes check box
 * changes back to the controller. Indexes carry a raw node pointer, and an invalid index stands
 * for the invisible root, for which NodeOf gives null. Rows count shown nodes only, so code that
 * turns a node into a row has to skip the hidden ones in the same way. The controller in turn
 * drives the model through RowsWillChange, RowsDidChange and ReloadData.
 */
#include "app/qt/FolderTreeModel.h"

#include <QString>
#include <utility>
#include <vector>

namespace menvara::qt {

using controllers::FolderViewController;
using controllers::TreeColumn;
using controllers::TreeNode;

namespace {

// The position of a node among the shown children of its parent, or -1.
int ShownRow(const TreeNode* parent, const TreeNode* node) {
    // Hidden children are skipped without being counted: among shown A, hidden B and shown C, C is
    // at row 1 and B gives -1.
    int row = 0;
    for (const TreeNode::Ptr& child : parent->NodeChildren()) {
        if (!child || !child->IsLive()) continue;
        if (child.get() == node) return row;
        ++row;
    }
    return -1;
}

}  // namespace

FolderTreeModel::FolderTreeModel(FolderViewController& controller, QObject* parent)
    : QAbstractItemModel(parent), m_controller(controller) {
    // From here on the controller may call back into this model, so the destructor has to take the
    // registration away again.
    m_controller.SetFolderView(this);
}

FolderTreeModel::~FolderTreeModel() { m_controller.SetFolderView(nullptr); }

TreeNode* FolderTreeModel::NodeOf(const QModelIndex& index) const {
    // An index of another model carries its own kind of internal pointer, so it is turned away
    // before the cast.
    if (!index.isValid() || index.model() != this) return nullptr;
    return static_cast<TreeNode*>(index.internalPointer());
}

QModelIndex FolderTreeModel::IndexOf(const TreeNode* node) const {
    if (!node) return {};
    TreeNode::Ptr parent = node->NodeParent();
    if (!parent) return {};
    const int row = ShownRow(parent.get(), node);
    if (row < 0 || !node->IsLive()) return {};
    return createIndex(row, 0, const_cast<TreeNode*>(node));
}

TreeColumn FolderTreeModel::ColumnOf(const QModelIndex& index) const {
    return m_controller.ColumnForItem(NodeOf(index));
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0 || (parent.isValid() && parent.column() != 0)) return {};
    // A row must mean the same here as in ShownRow, or index and parent would disagree about where
    // a node is.
    TreeNode::Ptr child = m_controller.ChildOfItem(static_cast<size_t>(row), NodeOf(parent));
    if (!child) return {};
    return createIndex(row, 0, child.get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
    TreeNode* node = NodeOf(child);
    if (!node) return {};
    TreeNode::Ptr parent = node->NodeParent();
    // Top-level rows have the root as their node parent, but Qt expects an invalid index for it.
    if (!parent || parent == m_controller.RootNode()) return {};
    return IndexOf(parent.get());
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(m_controller.NumberOfChildrenOfItem(NodeOf(parent)));
}

int FolderTreeModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() && parent.column() != 0 ? 0 : 1;
}

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
    TreeNode* node = NodeOf(index);
    const controllers::FolderNodeData* data = FolderViewController::DataOf(node);
    if (!data) return {};
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(data->AttributedDescription().PlainText());
        case Qt::CheckStateRole:
            if (ColumnOf(index) != TreeColumn::Name) return {};
            switch (m_controller.ObjectValueForItem(node).value_or(0)) {
                case 1: return Qt::Checked;
                case -1: return Qt::PartiallyChecked;
                default: return Qt::Unchecked;
            }
        case Qt::ToolTipRole: {
            const std::string tip = m_controller.ToolTipForItem(node, ColumnOf(index));
            return tip.empty() ? QVariant() : QVariant(QString::fromStdString(tip));
        }
        case IsHeaderRowRole:
            return m_controller.IsGroupItem(node);
        case RowHeightRole:
            return static_cast<int>(m_controller.HeightOfRowByItem(node));
        default:
            return {};
    }
}

bool FolderTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    TreeNode* node = NodeOf(index);
    if (role != Qt::CheckStateRole || !FolderViewController::DataOf(node)) return false;
    // Only Qt::Checked counts as true, so a partly checked value leaves the folder out.
    m_controller.SetObjectValueForItem(node, value.toInt() == Qt::Checked, ColumnOf(index), false);
    return true;
}

void FolderTreeModel::ClickRow(const QModelIndex& index, bool optionHeld) {
    TreeNode* node = NodeOf(index);
    // No value means that a click changes nothing on this row.
    const std::optional<bool> value = m_controller.ClickedValueForItem(node);
    if (!value) return;
    m_controller.SetObjectValueForItem(node, *value, ColumnOf(index), optionHeld);
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const {
    if (!NodeOf(index)) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (ColumnOf(index) == TreeColumn::Name) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

// This call and RowsDidChange must enclose the change of the nodes as a pair; the reset makes
// views and persistent indexes let go of the raw node pointers.
void FolderTreeModel::RowsWillChange() { beginResetModel(); }

void FolderTreeModel::RowsDidChange() { endResetModel(); }

void FolderTreeModel::ReloadData() {
    // Every shown row's values may have changed: one signal per parent, walked without recursion.
    std::vector<std::pair<TreeNode*, QModelIndex>> pending{{m_controller.RootNode().get(), QModelIndex()}};
    while (!pending.empty()) {
        auto [node, index] = pending.back();
        pending.pop_back();
        int row = 0;
        for (const TreeNode::Ptr& child : node->NodeChildren()) {
            if (!child || !child->IsLive()) continue;
            // Only nodes with children are queued; a hidden node is skipped together with its
            // whole subtree.
            if (child->NumberOfChildren() > 0) pending.emplace_back(child.get(), createIndex(row, 0, child.get()));
            ++row;
        }
        // One signal covers all shown children of a node: three of them give rows 0 to 2. A node
        // whose children are all hidden is passed over, as there would be no last row.
        if (row > 0) emit dataChanged(createIndex(0, 0, node->ChildAtIndex(0).get()),
                                      createIndex(row - 1, 0, node->ChildAtIndex(row - 1).get()));
    }
}

void FolderTreeModel::SetNeedsDisplay() { emit displayRequested(); }

void FolderTreeModel::ExpandAll() { emit expandAllRequested(); }

}  // namespace menvara::qt
