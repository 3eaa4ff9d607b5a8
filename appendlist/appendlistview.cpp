#include "appendlist/appendlistview.h"

#include "appendlist/appendlistaccessible.h"

#include <QHelpEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStylePainter>
#include <QToolTip>

#include <algorithm>

AppendListView::AppendListView(QWidget *parent) : QListView(parent)
{
    AppendListAccessible::installFor(staticMetaObject.className());
}

QModelIndex AppendListView::indexOfRow(int row) const
{
    return model() ? model()->index(row, modelColumn(), rootIndex()) : QModelIndex();
}

int AppendListView::rows() const
{
    return model() ? model()->rowCount(rootIndex()) : 0;
}

QSize AppendListView::itemSize() const
{
    // As the list view does with uniform item sizes, the last row gives the height. A row is as
    // wide as the widest line measured since the rows were last laid out, so that a long line
    // stays within reach after shorter ones.
    if (!itemSize_.isValid() && rows() > 0) {
        itemSize_ = measure(rows() - 1);
        itemSize_.setWidth(std::max(itemSize_.width(), widest_));
    }
    return itemSize_;
}

QSize AppendListView::measure(int row) const
{
    const QModelIndex index = indexOfRow(row);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    return itemDelegateForIndex(index)->sizeHint(option, index);
}

int AppendListView::rowAt(int y) const
{
    const int height = itemSize().height();
    if (height <= 0)
        return -1;
    const int contentsY = y + verticalOffset();
    return contentsY < 0 ? -1 : contentsY / height;
}

// A row is as wide as the view, or as its contents where they are wider.
int AppendListView::rowWidth() const
{
    return std::max(itemSize().width(), viewport()->width());
}

// Rows that fit whole into the viewport.
int AppendListView::rowsPerPage() const
{
    const int height = itemSize().height();
    return height > 0 ? std::max(1, viewport()->height() / height) : 1;
}

QRect AppendListView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex()
        || index.column() != modelColumn())
        return {};
    const QSize size = itemSize();
    return QRect(-horizontalOffset(), index.row() * size.height() - verticalOffset(), rowWidth(), size.height());
}

QModelIndex AppendListView::indexAt(const QPoint &point) const
{
    const int row = rowAt(point.y());
    if (row < 0 || row >= rows() || point.x() + horizontalOffset() < 0 || point.x() + horizontalOffset() >= rowWidth())
        return {};
    return indexOfRow(row);
}

int AppendListView::horizontalOffset() const
{
    const QScrollBar *bar = horizontalScrollBar();
    return isRightToLeft() ? bar->maximum() - bar->value() : bar->value();
}

int AppendListView::verticalOffset() const
{
    const int value = verticalScrollBar()->value();
    return scrollsPerItem() ? value * itemSize().height() : value;
}

void AppendListView::scrollContentsBy(int dx, int dy)
{
    viewport()->scroll(isRightToLeft() ? -dx : dx, scrollsPerItem() ? dy * itemSize().height() : dy);
}

void AppendListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    const QRect rect = visualRect(index);
    if (!rect.isValid())
        return;
    const QRect area = viewport()->rect();
    if (hint == EnsureVisible) {
        if (area.contains(rect)) {
            viewport()->update(rect);
            return;
        }
        if (rect.top() < area.top())
            hint = PositionAtTop;
        else if (rect.bottom() > area.bottom())
            hint = PositionAtBottom;
    }
    const int height = itemSize().height();
    const int row = index.row();
    int top = row; // the row to show first
    if (hint == PositionAtBottom)
        top = row - rowsPerPage() + 1;
    else if (hint == PositionAtCenter)
        top = row - rowsPerPage() / 2;
    if (hint != EnsureVisible)
        verticalScrollBar()->setValue(scrollsPerItem() ? top : top * height);

    // Sideways the contents scroll pixel by pixel.
    if (rect.left() < area.left())
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + rect.left() - area.left());
}

QModelIndex AppendListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int count = rows();
    if (count == 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return indexOfRow(0);
    int row = current.row();
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= rowsPerPage();
        break;
    case MovePageDown:
        row += rowsPerPage();
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = count - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    return indexOfRow(std::clamp(row, 0, count - 1));
}

void AppendListView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    if (!selectionModel())
        return;
    const QRect area = rect.normalized();
    const int first = std::max(rowAt(area.top()), 0);
    const int last = std::min(rowAt(area.bottom()), rows() - 1);
    QItemSelection selection;
    if (first <= last && area.right() + horizontalOffset() >= 0 && area.left() + horizontalOffset() < rowWidth())
        selection.select(indexOfRow(first), indexOfRow(last));
    selectionModel()->select(selection, command);
}

QRegion AppendListView::visualRegionForSelection(const QItemSelection &selection) const
{
    // Only what is in sight needs painting again.
    const int firstInSight = std::max(rowAt(0), 0);
    const int lastInSight = rowAt(viewport()->height() - 1);
    QRegion region;
    for (const QItemSelectionRange &range : selection) {
        if (range.parent() != rootIndex() || range.left() > modelColumn() || range.right() < modelColumn())
            continue;
        const int first = std::max(range.top(), firstInSight);
        const int last = std::min(range.bottom(), lastInSight);
        if (first <= last)
            region += visualRect(indexOfRow(first)).united(visualRect(indexOfRow(last)));
    }
    return region;
}

void AppendListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    // Past the list view's own handling, which lays out every row again.
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent != rootIndex())
        return;
    // The rows appended before the last one are measured for their width only.
    widest_ = std::max(widest_, itemSize_.isValid() ? itemSize_.width() : 0);
    for (int row = start; row < end; ++row)
        widest_ = std::max(widest_, measure(row).width());
    itemSize_ = QSize();
    updateGeometries();
    const QRect added = visualRect(indexOfRow(start)).united(visualRect(indexOfRow(end)));
    if (added.intersects(viewport()->rect()))
        viewport()->update(added);
}

// A screen reader reads the line that became current, and hears which ones were selected, as from
// the list view. That one finds a line's place among the children in the layout this view does
// not keep, so here the line's row is its place: every line is shown, one to a row.
void AppendListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QAbstractItemView::currentChanged(current, previous);
    // The line made current as the view takes the focus is told once the view has been.
    if (hasFocus() && !takingFocus_)
        tellScreenReader(QAccessible::Focus, current);
}

void AppendListView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    // Like the list view, it names the first line of each change.
    tellScreenReader(QAccessible::SelectionAdd, selected.indexes().value(0));
    tellScreenReader(QAccessible::SelectionRemove, deselected.indexes().value(0));
    QAbstractItemView::selectionChanged(selected, deselected);
}

void AppendListView::focusInEvent(QFocusEvent *event)
{
    const bool hadCurrent = currentIndex().isValid();
    takingFocus_ = true;
    QListView::focusInEvent(event);
    takingFocus_ = false;
#if defined(Q_OS_LINUX)
    // The line the view makes current as it first takes the focus is selected too, as a move onto it
    // would select it: Orca says "not selected" of a current line that is not. (Not on Windows,
    // where the screen readers say nothing of it, and where under Wine this broke the Tab round.)
    if (!hadCurrent && currentIndex().isValid() && selectionMode() == SingleSelection && selectionModel()
        && !selectionModel()->hasSelection())
        selectionModel()->select(currentIndex(), QItemSelectionModel::ClearAndSelect);
#else
    Q_UNUSED(hadCurrent);
#endif
    // The view makes a line current as it takes the focus, before a screen reader hears that it has
    // the focus: once it has heard that, it hears the line, so that the first move leaves no line
    // unheard.
    QMetaObject::invokeMethod(this, [this] {
        if (hasFocus())
            tellScreenReader(QAccessible::Focus, currentIndex());
    }, Qt::QueuedConnection);
}

void AppendListView::tellScreenReader(QAccessible::Event type, const QModelIndex &line)
{
    if (!QAccessible::isActive() || !line.isValid())
        return;
    QAccessibleEvent event(this, type);
    event.setChild(line.row());
    QAccessible::updateAccessibility(&event);
}

void AppendListView::doItemsLayout()
{
    itemSize_ = QSize();
    widest_ = 0;
    QAbstractItemView::doItemsLayout();
}

void AppendListView::updateGeometries()
{
    QScrollBar *vertical = verticalScrollBar();
    QScrollBar *horizontal = horizontalScrollBar();
    const int count = rows();
    if (geometry().isEmpty() || count <= 0 || !itemSize().isValid()) {
        horizontal->setRange(0, 0);
        vertical->setRange(0, 0);
    } else {
        const QSize item = itemSize();
        const qint64 contentsHeight = qint64(count) * item.height();
        const QSize viewportSize = viewport()->size();
        if (scrollsPerItem()) {
            // The list view's rule: a step is a row, a page the rows that fit whole, and the
            // scroll bar ends where the last row is the first shown but a page of them.
            const int pageSteps = contentsHeight <= viewportSize.height() ? count + 1 : rowsPerPage();
            vertical->setSingleStep(1);
            vertical->setPageStep(pageSteps);
            vertical->setRange(0, std::max(count - pageSteps, 0));
        } else {
            vertical->setSingleStep(item.height());
            vertical->setPageStep(viewportSize.height());
            vertical->setRange(0, int(std::max<qint64>(contentsHeight - viewportSize.height(), 0)));
        }
        // Wider contents than the view scroll sideways, pixel by pixel. Whether they are wider is
        // judged on the space the vertical scroll bar leaves, so the two bars cannot take turns.
        const QSize room = maximumViewportSize();
        const bool verticalShows = contentsHeight > room.height();
        const int width = room.width() - (verticalShows ? vertical->width() : 0);
        horizontal->setSingleStep(item.height());
        horizontal->setPageStep(viewportSize.width());
        horizontal->setRange(0, item.width() > width ? item.width() - viewportSize.width() : 0);
    }
    QAbstractItemView::updateGeometries();
}

void AppendListView::paintEvent(QPaintEvent *event)
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QStylePainter painter(viewport());

    const int first = std::max(rowAt(event->rect().top()), 0);
    const int last = std::min(rowAt(event->rect().bottom()), rows() - 1);
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QStyle::State state = option.state;
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = indexOfRow(row);
        option.rect = visualRect(index);
        option.state = state;
        if (selectionModel() && selectionModel()->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (state & QStyle::State_Enabled) {
            const bool enabled = model()->flags(index) & Qt::ItemIsEnabled;
            option.state.setFlag(QStyle::State_Enabled, enabled);
            option.palette.setCurrentColorGroup(enabled ? QPalette::Normal : QPalette::Disabled);
        }
        if (focus && index == current) {
            option.state |= QStyle::State_HasFocus;
            if (this->state() == EditingState)
                option.state |= QStyle::State_Editing;
        }
        option.state.setFlag(QStyle::State_MouseOver, index == hover_);
        if (alternatingRowColors()) {
            option.features.setFlag(QStyleOptionViewItem::Alternate, row % 2 == 1);
            QStyleOptionViewItem background = option;
            background.state &= ~QStyle::State_Selected;
            painter.drawPrimitive(QStyle::PE_PanelItemViewRow, background);
        }
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

bool AppendListView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        hover_ = indexAt(static_cast<QHoverEvent *>(event)->position().toPoint());
        break;
    case QEvent::HoverLeave:
        hover_ = QPersistentModelIndex();
        break;
    case QEvent::ToolTip:
        showTip(static_cast<QHelpEvent *>(event)->pos());
        return true;
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

bool AppendListView::event(QEvent *event)
{
    // A line's call returns and the call depth changes while the tip shows: it says so at once.
    if (event->type() == QEvent::ToolTipChange && QToolTip::isVisible() && QToolTip::text() == tip_.text)
        showTip(tip_.point);
    return QListView::event(event);
}

void AppendListView::showTip(const QPoint &point)
{
    const QModelIndex index = indexAt(point);
    const QString line = index.data(Qt::ToolTipRole).toString();
    const QString text = line.isEmpty() || toolTip().isEmpty() ? line + toolTip() : line + "\n\n" + toolTip();
    tip_ = {point, text};
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(viewport()->mapToGlobal(point), text, viewport(), visualRect(index));
}
