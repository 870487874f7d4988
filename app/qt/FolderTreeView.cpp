/*
 * Draws the folder tree, handles clicks on it and takes dropped files. The delegate builds a cell
 * for a row, lets the controller fill it, and uses such a cell for painting, sizing and hit
 * testing alike, so that a click is judged by the layout that was drawn. The view remembers which
 * rows were collapsed, since a model reset would otherwise lose that, and records the row of a
 * context click before it shows the menu. Drops are judged by the controller's store delegate, not
 * by the model.
 */
#include "app/qt/FolderTreeView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>
#include <QUrl>
#include <algorithm>

#include "app/qt/Bindings.h"
#include "app/qt/QtImages.h"

namespace menvara::qt {

using controllers::CheckBoxWithImageCell;
using controllers::TreeNode;

namespace {

// The platform style's check box, drawn once for each state: 1 ticked, 0 empty,
// -1 mixed.
const platform::Image& CheckboxImage(int state) {
    // The images are drawn on first use, when the application and its style exist, and are then
    // kept.
    static const auto draw = [](QStyle::StateFlag flag) {
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QStyleOptionButton option;
        option.rect = QRect(0, 0, 16, 16);
        option.state = QStyle::State_Enabled | flag;
        QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
        painter.end();
        return ToPlatformImage(image);
    };
    static const platform::Image off = draw(QStyle::State_Off), on = draw(QStyle::State_On),
                                 mixed = draw(QStyle::State_NoChange);
    return state == 1 ? on : state == -1 ? mixed : off;
}

platform::Rect ToRect(const QRect& r) { return platform::Rect{double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

QRectF ToQRect(const platform::Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }

// The width and height of the attributed title as drawn.
platform::Size TitleSize(const platform::AttributedText& title, const QFont& base) {
    // Widths add up while the tallest run sets the height: runs of 40 by 15 and 25 by 12 give 65
    // by 15. The fonts come from FontFor as in paint, so the measured title matches the drawn one.
    platform::Size size;
    for (const platform::TextRun& run : title.Runs()) {
        QFontMetricsF metrics(FolderItemDelegate::FontFor(run.style, base));
        size.width += metrics.horizontalAdvance(QString::fromStdString(run.text));
        size.height = std::max(size.height, metrics.height());
    }
    return size;
}

std::vector<std::string> DroppedPaths(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

}  // namespace

// ---- Delegate -------------------------------------------------------------------------

FolderItemDelegate::FolderItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QFont FolderItemDelegate::FontFor(const platform::TextStyle& style, const QFont& base) {
    QFont font = base;
    if (style.font == platform::TextStyle::Font::BoldSystem) font.setBold(true);
    if (style.pointSize > 0) font.setPointSizeF(style.pointSize);
    return font;
}

CheckBoxWithImageCell FolderItemDelegate::CellFor(const FolderTreeModel& model, const QModelIndex& index,
                                                  const QStyleOptionViewItem&) const {
    // The cell is built anew for each call and keeps nothing between calls; what lasts is
    // m_pressed. The highlight is set after the controller has filled the cell, so that the
    // pressed row decides it.
    CheckBoxWithImageCell cell;
    cell.SetImage(CheckboxImage(0));
    cell.SetAlternateImage(CheckboxImage(1));
    cell.SetMixedImage(CheckboxImage(-1));
    model.Controller().WillDisplayCell(cell, model.NodeOf(index), model.ColumnOf(index));
    cell.SetHighlighted(m_pressed.isValid() && m_pressed == index);
    return cell;
}

void FolderItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const FolderTreeModel*>(index.model());
    if (!model) return QStyledItemDelegate::paint(painter, option, index);
    painter->save();

    // The row's background (selection, hover) from the style, without its own text or check box.
    QStyleOptionViewItem background(option);
    // initStyleOption turns on the text and check box flags, so they can be cleared only after it;
    // otherwise the style would draw a second title and box under the cell's own.
    initStyleOption(&background, index);
    background.text.clear();
    background.features &= ~(QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay);
    const bool header = index.data(FolderTreeModel::IsHeaderRowRole).toBool();
    // Filled before the style draws, so the selection and hover colours lie on top of the header
    // colour.
    if (header) painter->fillRect(option.rect, option.palette.alternateBase());
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    CheckBoxWithImageCell cell = CellFor(*model, index, option);
    const CheckBoxWithImageCell::DrawPlan plan = cell.PlanDrawing(ToRect(option.rect));
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    for (const auto& image : plan.images) painter->drawPixmap(ToQRect(image.rect).toRect(), ToPixmap(image.image));

    // The title, run by run, cut at the tail; always plain text.
    const QRectF area = ToQRect(plan.titleRect);
    const bool selected = option.state & QStyle::State_Selected;
    // Each run gets the width the earlier ones left. In an area of 100, runs of 60 and 70 give the
    // first in full and the second cut to 40.
    qreal x = area.x();
    for (const platform::TextRun& run : plan.title.Runs()) {
        const qreal available = area.right() - x;
        if (available <= 0) break;
        const QFont font = FontFor(run.style, option.font);
        const QFontMetricsF metrics(font);
        const QString text = QString::fromStdString(run.text);
        const QString shown = metrics.elidedText(text, Qt::ElideRight, available);
        QColor color = selected ? option.palette.color(QPalette::HighlightedText) : option.palette.color(QPalette::Text);
        if (run.style.color && !selected)
            color = QColor::fromRgbF(run.style.color->red, run.style.color->green, run.style.color->blue,
                                     run.style.color->alpha);
        painter->setFont(font);
        painter->setPen(color);
        painter->drawText(QRectF(x, area.y(), available, area.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        x += metrics.horizontalAdvance(shown);
        // Once a run has been cut, no later run may follow the ellipsis, even if a few pixels
        // remain.
        if (shown != text) break;
    }
    painter->restore();
}

QSize FolderItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int height = index.data(FolderTreeModel::RowHeightRole).toInt();
    const auto* model = qobject_cast<const FolderTreeModel*>(index.model());
    // Without a row height from the model the default hint is used. With a height of 20 and a
    // title 120 wide the hint below is 2 * 20 + 6 + 120 + 40 = 206 by 20.
    if (!model || height <= 0) return QStyledItemDelegate::sizeHint(option, index);
    const CheckBoxWithImageCell cell = CellFor(*model, index, option);
    const platform::Size title = TitleSize(cell.AttributedTitle(), option.font);
    // Check box and icon squares with their gaps, the title and the header area.
    return QSize(static_cast<int>(2 * height + 6 + title.width + 40), height);
}

// A click is a left press and a release, both on the toggle of the same row. The return value
// tells the view whether the event was used up here.
bool FolderItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto* folderModel = qobject_cast<FolderTreeModel*>(model);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (!folderModel || mouse->button() != Qt::LeftButton) return false;

    const CheckBoxWithImageCell cell = CellFor(*folderModel, index, option);
    const QPointF at = mouse->position();
    const bool onToggle = cell.HitTest(platform::Point{at.x(), at.y()}, ToRect(option.rect),
                                       TitleSize(cell.AttributedTitle(), option.font)) ==
                          CheckBoxWithImageCell::kHitTrackableArea;
    if (type == QEvent::MouseButtonPress) {
        // A persistent index turns invalid when the model resets, so a release after the rows have
        // changed does not click whatever row has taken the place.
        m_pressed = onToggle ? QPersistentModelIndex(index) : QPersistentModelIndex();
        return onToggle;
    }
    // The second press of a double click is used up without arming the toggle again, so the
    // sequence press, release, double click, release toggles the row once, not twice.
    if (type == QEvent::MouseButtonDblClick) return onToggle;
    const bool click = onToggle && m_pressed.isValid() && m_pressed == index;
    // Disarmed on a left release whether or not it made a click, and before ClickRow runs, so the
    // next click needs a press of its own.
    m_pressed = QPersistentModelIndex();
    if (click) folderModel->ClickRow(index, mouse->modifiers() & Qt::AltModifier);
    return click;
}

bool FolderItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = index.data(Qt::ToolTipRole).toString();
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), PlainTextToolTip(text), view);
    return true;
}

// ---- View -----------------------------------------------------------------------------

FolderTreeView::FolderTreeView(FolderTreeModel* model, QWidget* parent) : QTreeView(parent), m_model(model) {
    setObjectName("FolderTree");
    setModel(model);
    setHeaderHidden(true);
    setItemDelegate(new FolderItemDelegate(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformRowHeights(false);
    setIndentation(18);
    setDragDropMode(QAbstractItemView::DropOnly);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);

    connect(model, &FolderTreeModel::displayRequested, viewport(), qOverload<>(&QWidget::update));
    connect(model, &FolderTreeModel::expandAllRequested, this, [this] {
        m_collapsed.clear();
        expandAll();
    });
    // Connected after setModel, so the view's own reset runs first and the rows can then be
    // expanded.
    connect(model, &QAbstractItemModel::modelReset, this, &FolderTreeView::RestoreExpansion);
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) { RememberCollapsed(index, true); });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) { RememberCollapsed(index, false); });
    Bind<bool>(model->Controller().showHeaderRows, this, [this](const bool& headers) {
        // Store rows become header rows without an expander of their own.
        setRootIsDecorated(!headers);
        scheduleDelayedItemsLayout();
    });
}

void FolderTreeView::RememberCollapsed(const QModelIndex& index, bool collapsed) {
    TreeNode* node = m_model->NodeOf(index);
    if (!node) return;
    // Removing the node's old entry first, along with entries of nodes that are gone, keeps the
    // list free of duplicates; an expanded row is simply not added again.
    std::erase_if(m_collapsed, [node](const std::weak_ptr<TreeNode>& w) {
        auto locked = w.lock();
        return !locked || locked.get() == node;
    });
    if (collapsed) m_collapsed.push_back(node->weak_from_this());
}

void FolderTreeView::RestoreExpansion() {
    // A copy is walked because collapse emits collapsed, and RememberCollapsed then changes
    // m_collapsed during the loop. Rows not in the list, new ones among them, come up expanded. A
    // hidden node has no index and is passed over, but it stays in the list for the time it is
    // shown again.
    const std::vector<std::weak_ptr<TreeNode>> collapsed = m_collapsed;
    expandAll();
    for (const auto& weak : collapsed)
        if (auto node = weak.lock())
            if (QModelIndex index = m_model->IndexOf(node.get()); index.isValid()) collapse(index);
}

std::vector<TreeNode::Ptr> FolderTreeView::ContextRows() const {
    QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    // The selection model promises no order, so the rows are sorted from top to bottom as seen on
    // the screen before they are combined with the clicked row.
    std::sort(rows.begin(), rows.end(),
              [this](const QModelIndex& a, const QModelIndex& b) { return visualRect(a).top() < visualRect(b).top(); });
    std::vector<TreeNode::Ptr> selected;
    for (const QModelIndex& row : rows)
        if (TreeNode* node = m_model->NodeOf(row)) selected.push_back(node->shared_from_this());
    return controllers::FolderViewController::GetContextRows(m_clicked.lock(), selected);
}

void FolderTreeView::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard (the Menu key) the menu is about the current row.
    const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
    const QModelIndex index = keyboard ? currentIndex() : indexAt(event->pos());
    TreeNode* node = m_model->NodeOf(index);
    // Set before the menu opens, since the menu asks for ContextRows as it is about to show. A
    // click on empty space clears the row of an earlier one, and the weak pointer does not keep a
    // removed node alive.
    m_clicked = node ? node->weak_from_this() : std::weak_ptr<TreeNode>();
    QPoint at = event->globalPos();
    if (keyboard && index.isValid()) at = viewport()->mapToGlobal(visualRect(index).center());
    if (m_menu) m_menu->exec(at);
}

void FolderTreeView::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void FolderTreeView::dragMoveEvent(QDragMoveEvent* event) {
    controllers::IStoreViewDelegate* delegate = m_model->Controller().StoreViewDelegate();
    const std::vector<std::string> paths = DroppedPaths(event->mimeData());
    if (!delegate || paths.empty() || !delegate->ValidateDrop(paths)) {
        event->ignore();
        return;
    }
    // The drop goes to the whole view, whichever row is under it.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FolderTreeView::dropEvent(QDropEvent* event) {
    controllers::IStoreViewDelegate* delegate = m_model->Controller().StoreViewDelegate();
    const std::vector<std::string> paths = DroppedPaths(event->mimeData());
    if (delegate && !paths.empty() && delegate->AcceptDrop(paths)) {
        // Copy is set whatever the source proposed, so that a source offering a move does not
        // delete the dropped files.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace menvara::qt
