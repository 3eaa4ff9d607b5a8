/*
 * Presents a list view to the accessibility layer as a table of one column, whose lines are made
 * when first asked for. A factory makes an AppendListAccessible for views of one class name. Its
 * child() makes a LineAccessible for a row, registers it and keeps its id in lines_; cellAt(),
 * childAt(), focusChild() and the row selection methods reach their lines through it. A line holds
 * only its view and row and asks the model at each call, so modelChange() needs to empty lines_
 * only when rows may have moved.
 */
#include "appendlist/appendlistaccessible.h"

#include <QListView>
#include <QItemSelectionModel>

#include <algorithm>

namespace {

// One line of the list, for a screen reader: its text, where it comes from, and whether it is
// the current and a selected line. It knows its line by row and reads everything else anew.
class LineAccessible : public QAccessibleInterface,
                       public QAccessibleTableCellInterface,
                       public QAccessibleActionInterface
{
public:
    LineAccessible(QListView *view, int row) : view_(view), row_(row) {}

    int row() const { return row_; }

    bool isValid() const override
    {
        // The view pointer turns null when the view is deleted, and a row may lie past the end
        // once lines are removed. Whatever uses index() checks this first, since index()
        // dereferences the view and its model.
        return view_ && view_->model() && row_ < view_->model()->rowCount(view_->rootIndex());
    }
    // A line has no QObject of its own, so the accessibility layer knows it only by the id that
    // child() gets on registering it.
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(view_); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString &) override {}

    QString text(QAccessible::Text type) const override
    {
        if (!isValid())
            return {};
        const QModelIndex line = index();
        switch (type) {
        case QAccessible::Name: {
            const QString name = line.data(Qt::AccessibleTextRole).toString();
            // The model may offer a separate text for screen readers; without one, the displayed
            // text is the name.
            return name.isEmpty() ? line.data(Qt::DisplayRole).toString() : name;
        }
        case QAccessible::Description:
            return line.data(Qt::AccessibleDescriptionRole).toString();
        default:
            return {};
        }
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // visualRect() answers in viewport coordinates, while the accessibility layer expects
        // screen coordinates.
        const QRect inViewport = view_->visualRect(index());
        return QRect(view_->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid())
            return state;
        const QModelIndex line = index();
        // Both rectangles are in screen coordinates. A line scrolled wholly out of the view is
        // invisible; one that shows in part still intersects and is not.
        if (!QRect(view_->mapToGlobal(QPoint(0, 0)), view_->size()).intersects(rect()))
            state.invisible = true;
        state.selected = isSelected();
        state.focused = view_->currentIndex() == line;
        if (line.flags() & Qt::ItemIsSelectable) {
            state.selectable = true;
            state.focusable = true;
            state.multiSelectable = view_->selectionMode() == QAbstractItemView::MultiSelection;
            state.extSelectable = view_->selectionMode() == QAbstractItemView::ExtendedSelection;
        }
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: each base class lies at its own address within the object, and the
        // caller turns the void pointer straight back into the interface it asked for.
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    bool isSelected() const override
    {
        return isValid() && view_->selectionModel() && view_->selectionModel()->isSelected(index());
    }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return isValid() ? 0 : -1; }
    int rowIndex() const override { return isValid() ? row_ : -1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

    QStringList actionNames() const override { return {toggleAction()}; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    void doAction(const QString &action) override
    {
        if (action != toggleAction() || !isValid() || !view_->selectionModel()
            || view_->selectionMode() == QAbstractItemView::NoSelection)
            return;
        // In single selection, selecting a line replaces the one selected before, and toggling the
        // selected line leaves it selected. In the other modes only this line changes.
        const bool single = view_->selectionMode() == QAbstractItemView::SingleSelection;
        if (!isSelected())
            view_->selectionModel()->select(index(), single ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select);
        else if (!single)
            view_->selectionModel()->select(index(), QItemSelectionModel::Deselect);
    }

private:
    QModelIndex index() const { return view_->model()->index(row_, view_->modelColumn(), view_->rootIndex()); }

    QPointer<QListView> view_;
    int row_;
};

// Null until installFor() runs. Only the pointer is kept, so the name must live as long as the
// factory can be asked.
const char *listClassName = nullptr;

// Qt asks with the object's class name and then with those of its base classes; null lets it go on
// looking. The cast relies on the installed name belonging to a QListView or a class derived from
// it.
QAccessibleInterface *accessibleList(const QString &className, QObject *object)
{
    if (listClassName && className == QLatin1String(listClassName))
        return new AppendListAccessible(static_cast<QListView *>(object));
    return nullptr;
}

} // namespace

AppendListAccessible::AppendListAccessible(QListView *view) : QAccessibleWidget(view, QAccessible::List) {}

AppendListAccessible::~AppendListAccessible()
{
    // The lines are registered separately and would otherwise stay in the accessibility layer
    // after their list is gone.
    forgetLines();
}

void AppendListAccessible::installFor(const char *className)
{
    // The first name wins: a later call changes nothing, even with another name, and the factory
    // is installed once.
    if (listClassName)
        return;
    listClassName = className;
    QAccessible::installFactory(accessibleList);
}

QListView *AppendListAccessible::view() const
{
    return static_cast<QListView *>(widget());
}

void *AppendListAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface *>(this);
#if APPENDLIST_SELECTION_AND_ATTRIBUTES
    if (type == QAccessible::SelectionInterface)
        return static_cast<QAccessibleSelectionInterface *>(this);
    if (type == QAccessible::AttributesInterface)
        return static_cast<QAccessibleAttributesInterface *>(this);
#endif
    return QAccessibleWidget::interface_cast(type);
}

int AppendListAccessible::rowCount() const
{
    // Without a model the list counts as empty, which also makes child() turn down every index.
    return view()->model() ? view()->model()->rowCount(view()->rootIndex()) : 0;
}

int AppendListAccessible::childCount() const
{
    return rowCount();
}

QAccessibleInterface *AppendListAccessible::child(int index) const
{
    if (index < 0 || index >= rowCount())
        return nullptr;
    // A line read before comes back as the same object, so that a screen reader's hold on it stays
    // good.
    if (const auto read = lines_.find(index); read != lines_.end())
        return QAccessible::accessibleInterface(read->second);
    auto *line = new LineAccessible(view(), index);
    // Registering hands the line to the accessibility layer, which owns it from here on;
    // forgetLines() deletes it by this id.
    lines_.emplace(index, QAccessible::registerAccessibleInterface(line));
    // The highest row read so far, not the latest: after rows 3, 7 and 5 it is 7.
    lastRead_ = std::max(lastRead_, index);
    return line;
}

QAccessibleInterface *AppendListAccessible::cellAt(int row, int column) const
{
    return column == 0 ? child(row) : nullptr;
}

int AppendListAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    const auto *line = dynamic_cast<const LineAccessible *>(child);
    // The dynamic_cast turns away null and other kinds of interface, and the parent check turns
    // away lines of another list.
    return line && line->isValid() && line->parent() == this ? line->row() : -1;
}

QAccessibleInterface *AppendListAccessible::childAt(int x, int y) const
{
    // The point comes in screen coordinates and indexAt() wants the viewport's. A point on no line
    // gives an invalid index, hence null.
    const QModelIndex line = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
    return line.isValid() ? child(line.row()) : nullptr;
}

QAccessibleInterface *AppendListAccessible::focusChild() const
{
    const QModelIndex current = view()->currentIndex();
    return current.isValid() ? child(current.row()) : nullptr;
}

int AppendListAccessible::selectedCellCount() const
{
    return view()->selectionModel() ? int(view()->selectionModel()->selectedIndexes().size()) : 0;
}

int AppendListAccessible::selectedRowCount() const
{
    // With a single column, each selected cell is a selected row.
    return selectedCellCount();
}

QList<int> AppendListAccessible::selectedRows() const
{
    QList<int> rows;
    if (view()->selectionModel()) {
        for (const QModelIndex &line : view()->selectionModel()->selectedIndexes())
            rows.append(line.row());
    }
    // The selection model lists lines by its ranges, not by row: 4, 1, 2 becomes 1, 2, 4.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<QAccessibleInterface *> AppendListAccessible::selectedCells() const
{
    QList<QAccessibleInterface *> cells;
    for (const int row : selectedRows())
        cells.append(child(row));
    return cells;
}

bool AppendListAccessible::isRowSelected(int row) const
{
    const QAccessibleInterface *line = child(row);
    return line && line->state().selected;
}

bool AppendListAccessible::selectRow(int row)
{
    QAccessibleInterface *line = child(row);
    // The action below toggles, so a line already selected must return here or it would be
    // deselected. A missing row gives false.
    if (!line || line->state().selected)
        return line != nullptr;
    line->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // Read again because the action may do nothing: with NoSelection the line stays unselected and
    // the answer is false.
    return line->state().selected;
}

bool AppendListAccessible::unselectRow(int row)
{
    QAccessibleInterface *line = child(row);
    if (!line || !line->state().selected)
        return line != nullptr;
    line->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // False in single selection, where the toggle leaves the selected line as it is.
    return !line->state().selected;
}

void AppendListAccessible::modelChange(QAccessibleTableModelChangeEvent *event)
{
    // Lines appended after every line read change nothing that was read; the lines' texts are
    // read anew each time. Anything else may move lines, so every line read is forgotten.
    switch (event->modelChangeType()) {
    case QAccessibleTableModelChangeEvent::DataChanged:
        return;
    case QAccessibleTableModelChangeEvent::RowsInserted:
        // With rows 0 to 9 read, lastRead_ is 9: an insertion at row 10 keeps them, one at row 9
        // forgets them. With nothing read it is -1, so any insertion returns here.
        if (event->firstRow() > lastRead_)
            return;
        break;
    default:
        break;
    }
    forgetLines();
}

void AppendListAccessible::forgetLines()
{
    // This destroys the line objects as well, so pointers that child() returned earlier must not
    // be used afterwards.
    for (const auto &[row, id] : lines_)
        QAccessible::deleteAccessibleInterface(id);
    lines_.clear();
    lastRead_ = -1;
}

#if APPENDLIST_SELECTION_AND_ATTRIBUTES
bool AppendListAccessible::isSelected(QAccessibleInterface *childItem) const
{
    // The index check comes first because it also turns away null, before childItem is
    // dereferenced.
    return indexOfChild(childItem) >= 0 && childItem->state().selected;
}

bool AppendListAccessible::select(QAccessibleInterface *childItem)
{
    const int row = indexOfChild(childItem);
    return row >= 0 && selectRow(row);
}

bool AppendListAccessible::unselect(QAccessibleInterface *childItem)
{
    const int row = indexOfChild(childItem);
    return row >= 0 && unselectRow(row);
}

bool AppendListAccessible::selectAll()
{
    // Refused where the mode does not let the user pick lines freely in any number.
    if (view()->selectionMode() != QAbstractItemView::MultiSelection
        && view()->selectionMode() != QAbstractItemView::ExtendedSelection)
        return false;
    view()->selectAll();
    return true;
}

bool AppendListAccessible::clear()
{
    // Goes to the view directly rather than through the lines' toggle, so it also empties a single
    // selection, which unselectRow() cannot.
    view()->clearSelection();
    return true;
}

QVariant AppendListAccessible::attributeValue(QAccessible::Attribute key) const
{
    if (key != QAccessible::Attribute::Custom)
        return {};
    // Custom attributes travel as a hash of strings, so the count goes as text: twelve lines give
    // "12".
    return QVariant::fromValue(QHash<QString, QString>{{QStringLiteral("setsize"), QString::number(rowCount())}});
}
#endif
