#pragma once

#include <QAccessibleWidget>
#include <QPointer>

#include <unordered_map>

class QListView;

// What a screen reader reads of a list that only grows at its end: the list, with one child per
// line, as it reads any list view. Unlike the list view's own, it keeps the lines a screen reader
// has read by their row, so that a line appended at the end changes nothing that was read: the
// work for one more line stays the same however many lines were read before it.
//
// Where Qt passes object attributes on (from 6.8), the list tells its size as its "setsize": Orca
// 48 takes that, and otherwise counts only the lines in sight.
//
// The one switch between the Qts: a list's selection interface and its attributes come with Qt 6.8
// here. The builds use Qt 6.4, which has neither, and 6.8, nothing between.
#define APPENDLIST_SELECTION_AND_ATTRIBUTES (QT_VERSION >= QT_VERSION_CHECK(6, 8, 0))

class AppendListAccessible : public QAccessibleWidget,
                           public QAccessibleTableInterface
#if APPENDLIST_SELECTION_AND_ATTRIBUTES
    ,
                           public QAccessibleSelectionInterface,
                           public QAccessibleAttributesInterface
#endif
{
public:
    explicit AppendListAccessible(QListView *view);
    ~AppendListAccessible() override;

    // Made by the accessibility layer for every view of the given class.
    static void installFor(const char *className);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

    // One column, as many rows as lines.
    QAccessibleInterface *cellAt(int row, int column) const override;
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int columnCount() const override { return 1; }
    int rowCount() const override;
    int selectedCellCount() const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    QList<QAccessibleInterface *> selectedCells() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *event) override;

#if APPENDLIST_SELECTION_AND_ATTRIBUTES
    int selectedItemCount() const override { return selectedCellCount(); }
    QList<QAccessibleInterface *> selectedItems() const override { return selectedCells(); }
    bool isSelected(QAccessibleInterface *childItem) const override;
    bool select(QAccessibleInterface *childItem) override;
    bool unselect(QAccessibleInterface *childItem) override;
    bool selectAll() override;
    bool clear() override;

    QList<QAccessible::Attribute> attributeKeys() const override { return {QAccessible::Attribute::Custom}; }
    QVariant attributeValue(QAccessible::Attribute key) const override;
#endif

private:
    QListView *view() const;
    void forgetLines();

    // Read lines by row. A line's row never changes while lines are only appended; any other
    // change to the lines forgets them all.
    mutable std::unordered_map<int, QAccessible::Id> lines_;
    mutable int lastRead_ = -1;
};
