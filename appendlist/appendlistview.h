#pragma once

#include <QAccessible>
#include <QListView>

// A list view whose work for one more line does not grow with the lines it holds. Every row has
// the height of the last one and the width of the widest line appended, so a row's place follows
// from its number: the view keeps no layout per line, paints only the rows in sight, and moves,
// selects and scrolls by arithmetic on rows.
// It lays out, paints and scrolls itself, so of the list view's own settings (uniform item sizes,
// spacing, flow, wrapping, grid size, view mode, hidden rows) none has any effect, and none is set;
// where the list view's version of an item view function would lay out every row again, it calls
// the item view's. A screen reader reads it through AppendListAccessible, whose work for a new line
// does not grow either.
//
// It is a QListView nonetheless because the styles draw a list view as a list box: Windows' own
// (qwindowsstyle.cpp, qwindowsvistastyle.cpp) give only a QListView its two-pixel frame, draw its
// selected rows whole and light its rows under the pointer, so a plain item view would look
// different in the Windows program.
//
// It is made for lists that only grow at their end.
//
// Resting the pointer on a line shows that line's tooltip above the view's own, and the tip that
// shows follows when either changes. Coming into the view, a screen reader hears the current line
// after the view itself.
class AppendListView : public QListView
{
    Q_OBJECT

public:
    explicit AppendListView(QWidget *parent = nullptr);

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void doItemsLayout() override;

protected:
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void paintEvent(QPaintEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;

private:
    QSize itemSize() const;
    QSize measure(int row) const;
    int rows() const;
    int rowAt(int y) const;
    int rowWidth() const;
    int rowsPerPage() const;
    bool scrollsPerItem() const { return verticalScrollMode() == ScrollPerItem; }
    QModelIndex indexOfRow(int row) const;
    void showTip(const QPoint &point);
    void tellScreenReader(QAccessible::Event event, const QModelIndex &line);

    struct Tip
    {
        QPoint point; // in the viewport
        QString text;
    };

    mutable QSize itemSize_; // of the last row, measured again when rows are added
    int widest_ = 0;         // of the rows measured before the last one
    bool takingFocus_ = false;
    QPersistentModelIndex hover_;
    Tip tip_; // the last one shown
};
