#include "countingmodel.h"
#include "appendlist/appendlistview.h"

#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTest>
#include <QToolTip>

#include <limits>

// The output list's view: the same work for a new line however many it holds, and the ways a
// pupil reaches every one of them.
// Paints as the list view's delegate does, and keeps where each row was painted last.
class PlaceRecorder : public QStyledItemDelegate
{
public:
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painted[index.row()] = option.rect;
        QStyledItemDelegate::paint(painter, option, index);
    }

    mutable QMap<int, QRect> painted;
};

class AppendListViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        model = std::make_unique<CountingModel>();
        view = shownList(model.get());
        QVERIFY(view);
    }

    void cleanup()
    {
        view.reset();
        model.reset();
    }

    // Appending a line, laying it out and painting the view is the same work at a hundred
    // thousand lines as at ten thousand: far past what is in sight, and with a scroll bar whose
    // handle no longer shrinks, which in some styles repaints the view.
    void workPerLineDoesNotGrow()
    {
        model->append(10'000);
        const qint64 atTenThousand = workForOneLine();
        model->append(100'000 - model->rows);
        const qint64 atHundredThousand = workForOneLine();
        QCOMPARE(atHundredThousand, atTenThousand);
        QVERIFY2(atTenThousand < 50, qPrintable(QString::number(atTenThousand)));
    }

    void linesShowAsTheyCome_data()
    {
        QTest::addColumn<int>("before"); // lines, then the view is painted
        QTest::addColumn<int>("added");  // lines appended
        QTest::addColumn<int>("scrollTo"); // then the scroll bar's value, or -1
        QTest::newRow("a line in sight") << 3 << 1 << -1;
        QTest::newRow("lines filling the view and past it") << 3 << 200 << -1;
        QTest::newRow("scrolled by a line") << 200 << 0 << 1;
        QTest::newRow("scrolled to the end") << 200 << 0 << std::numeric_limits<int>::max();
        QTest::newRow("a line in sight, scrolled to the end") << 200 << 1 << std::numeric_limits<int>::max();
    }

    // What the window shows of the list, as painted into its backing store, is the view painted
    // anew: a line that comes into sight is painted at once, and a scroll repaints what moved.
    // Each row is painted at its own place, one row height below the one before it. The view does
    // not scroll by itself.
    void linesShowAsTheyCome()
    {
        QFETCH(int, before);
        QFETCH(int, added);
        QFETCH(int, scrollTo);
        PlaceRecorder places;
        view->setItemDelegate(&places);
        QCursor::setPos(view->mapToGlobal(QPoint(-50, -50))); // no line under the pointer
        model->append(before);
        settle();
        if (added > 0)
            model->append(added);
        if (scrollTo >= 0)
            view->verticalScrollBar()->setValue(scrollTo);
        else
            QCOMPARE(view->verticalScrollBar()->value(), 0);
        settle();
        QVERIFY(shownAsPaintedAnew());

        // Where the rows in sight are painted, when all of them are.
        places.painted.clear();
        QVERIFY(shownAsPaintedAnew());
        const int height = places.sizeHint({}, model->index(0, 0)).height();
        const int first = view->verticalScrollBar()->value(); // a step is a line
        const int inSight = std::min((view->viewport()->height() + height - 1) / height, model->rows - first);
        QCOMPARE(places.painted.firstKey(), first);
        QCOMPARE(places.painted.lastKey(), first + inSight - 1);
        for (auto row = places.painted.cbegin(); row != places.painted.cend(); ++row)
            QCOMPARE(row.value().top(), (row.key() - first) * height);
        view->setItemDelegate(nullptr);
    }

    void keyboardReachesEveryLine_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("pages"); // the line reached: so many pages of whole lines down,
        QTest::addColumn<int>("row");   // and then this many lines
        QTest::newRow("End") << QList<int>{Qt::Key_End} << 0 << 99'999;
        QTest::newRow("End, then Up") << QList<int>{Qt::Key_End, Qt::Key_Up} << 0 << 99'998;
        QTest::newRow("Down twice") << QList<int>{Qt::Key_Down, Qt::Key_Down} << 0 << 2;
        QTest::newRow("End, then Home") << QList<int>{Qt::Key_End, Qt::Key_Home} << 0 << 0;
        QTest::newRow("a page down") << QList<int>{Qt::Key_PageDown} << 1 << 0;
        QTest::newRow("two pages down, one up")
            << QList<int>{Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageUp} << 1 << 0;
        QTest::newRow("Up at the first line") << QList<int>{Qt::Key_Up} << 0 << 0;
        QTest::newRow("Down at the last line") << QList<int>{Qt::Key_End, Qt::Key_Down} << 0 << 99'999;
    }

    // The keys move the current line, select it alone, and scroll it whole into sight.
    void keyboardReachesEveryLine()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, pages);
        QFETCH(int, row);
        model->append(100'000);
        const int page = view->viewport()->height() / view->visualRect(model->index(0, 0)).height();
        row += pages * page;
        view->setFocus();
        view->setCurrentIndex(model->index(0, 0));
        for (const int key : keys)
            QTest::keyClick(view.get(), Qt::Key(key));
        QCOMPARE(view->currentIndex().row(), row);
        QCOMPARE(view->selectionModel()->selectedIndexes(), QModelIndexList({model->index(row, 0)}));
        QVERIFY(view->viewport()->rect().contains(view->visualRect(view->currentIndex())));
        QCOMPARE(view->indexAt(view->visualRect(view->currentIndex()).center()), view->currentIndex());
    }

#if defined(Q_OS_LINUX)
    // Coming into the list makes its first line current and selects it, as a move onto it would;
    // a line the pupil deselected stays so when the pupil comes back.
    void enteringSelectsTheFirstLineOnce()
    {
        model->append(10);
        QWidget before;
        before.setFocusPolicy(Qt::TabFocus);
        before.show();
        before.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&before));
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QCOMPARE(view->currentIndex(), model->index(0, 0));
        QCOMPARE(view->selectionModel()->selectedIndexes(), QModelIndexList({model->index(0, 0)}));

        QTest::keyClick(view.get(), Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(view->selectionModel()->selectedIndexes(), QModelIndexList());
        before.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&before));
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QCOMPARE(view->selectionModel()->selectedIndexes(), QModelIndexList());
    }
#endif

    void aLongLineStaysInReach_data()
    {
        QTest::addColumn<QList<QStringList>>("appended"); // the lines of each insertion, in turn
        const QString opening = QStringLiteral("Mein Wunsch ist, dass ...");
        const QString full = QStringLiteral("Der Stapelspeicher ist voll: nach 1.234.567 Aufrufen bricht die Rekursion ab.");
        QTest::newRow("a short line after the long one") << QList<QStringList>{{opening}, {full}, {opening}};
        QTest::newRow("the long one and a short one at once") << QList<QStringList>{{opening}, {full, opening}};
        QTest::newRow("short lines at once after the long one")
            << QList<QStringList>{{full}, {opening, opening, opening}, {opening}};
    }

    // A line wider than the view keeps its width after shorter lines come: the view scrolls
    // sideways to its end.
    void aLongLineStaysInReach()
    {
        QFETCH(QList<QStringList>, appended);
        QStandardItemModel lines;
        view->setModel(&lines);
        for (const QStringList &texts : appended) {
            QList<QStandardItem *> items;
            for (const QString &text : texts)
                items << new QStandardItem(text);
            lines.invisibleRootItem()->insertRows(lines.rowCount(), items);
        }
        QModelIndex longest;
        for (int row = 0; row < lines.rowCount(); ++row) {
            if (lines.item(row)->text().startsWith(u"Der Stapelspeicher"))
                longest = lines.index(row, 0);
        }
        QStyleOptionViewItem option;
        option.initFrom(view.get());
        const int width = QStyledItemDelegate().sizeHint(option, longest).width();
        QVERIFY2(width > view->viewport()->width(), qPrintable(QString::number(width)));
        QScrollBar *bar = view->horizontalScrollBar();
        QCOMPARE(bar->maximum(), width - view->viewport()->width());
        bar->setValue(bar->maximum());
        QCOMPARE(view->visualRect(longest).left() + width, view->viewport()->width());
        view->setModel(model.get());
    }

    // The scroll bar reaches the last line, and a click there selects it.
    void scrollBarReachesTheLastLine()
    {
        model->append(100'000);
        QScrollBar *bar = view->verticalScrollBar();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        const QRect last = view->visualRect(model->index(99'999, 0));
        QVERIFY(view->viewport()->rect().intersects(last));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, last.center());
        QCOMPARE(view->selectionModel()->selectedIndexes(), QModelIndexList({model->index(99'999, 0)}));
    }

    void tooltip_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("viewTip");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("expectedOnceTheViewTipChanges");
        QTest::newRow("on a line") << 5 << "Aktive Aufrufe: 0" << "Zeile 2\n\nAktive Aufrufe: 0"
                                   << "Zeile 2\n\nAktive Aufrufe: 1";
        QTest::newRow("below the lines") << 1 << "Aktive Aufrufe: 0" << "Aktive Aufrufe: 0" << "Aktive Aufrufe: 1";
        QTest::newRow("on a line, no tip of its own") << 5 << "" << "Zeile 2" << "Zeile 2\n\nAktive Aufrufe: 1";
    }

    // A line's own tooltip comes first, the view's below it, or alone away from the lines; the
    // tip that shows follows the view's as it changes.
    void tooltip()
    {
        QFETCH(int, lines);
        QFETCH(QString, viewTip);
        QFETCH(QString, expected);
        QFETCH(QString, expectedOnceTheViewTipChanges);
        model->append(lines);
        view->setToolTip(viewTip);
        const QRect first = view->visualRect(model->index(0, 0));
        const QPoint point = first.center() + QPoint(0, 2 * first.height()); // on the third line
        QHelpEvent help(QEvent::ToolTip, point, view->viewport()->mapToGlobal(point));
        QApplication::sendEvent(view->viewport(), &help);
        QTRY_COMPARE(QToolTip::text(), expected);

        view->setToolTip(QStringLiteral("Aktive Aufrufe: 1"));
        QCOMPARE(QToolTip::text(), expectedOnceTheViewTipChanges);
        QToolTip::hideText();
    }

private:
    // Lets the view carry out every repaint it has asked for.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // Whether the viewport, as painted into the window's backing store, is what painting it anew
    // gives. Painting anew asks for one more repaint of the view, so this is a last look.
    bool shownAsPaintedAnew() const
    {
        const QWidget *viewport = view->viewport();
        const QPoint origin = viewport->mapTo(view->window(), QPoint(0, 0));
        const QImage shown = view->screen()
                                 ->grabWindow(view->window()->winId(), origin.x(), origin.y(),
                                              viewport->width(), viewport->height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        return shown == view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The least of three lines: a view that has just been shown may still repaint itself whole
    // once, whatever it holds.
    qint64 workForOneLine()
    {
        qint64 least = std::numeric_limits<qint64>::max();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            model->reads = 0;
            model->append(1);
            QCoreApplication::processEvents();
            least = std::min(least, model->reads);
        }
        return least;
    }

    std::unique_ptr<CountingModel> model;
    std::unique_ptr<AppendListView> view;
};

QTEST_MAIN(AppendListViewTest)
#include "tst_appendlistview.moc"
