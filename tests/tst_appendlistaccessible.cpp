#include "countingmodel.h"
#include "appendlist/appendlistaccessible.h"
#include "appendlist/appendlistview.h"

#include <QAccessible>
#include <QStringListModel>
#include <QTest>

// The output list as a screen reader reads it, with Qt's bridge to the desktop's accessibility
// bus live: a screen reader that has read many lines costs a new line no more, and what it reads
// stays right.
class AppendListAccessibleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The bridge goes live once it has found the accessibility bus.
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20'000);
    }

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

    // Each line read is an object the accessibility layer keeps. A line appended at the end moves
    // none of them, so appending does no work for them: the same at twenty thousand lines read as
    // at a thousand, where the list view's own reader goes through every one.
    void aLineReadCostsANewLineNothing()
    {
        const qint64 atAThousand = workForOneLineAfterReading(1'000);
        const qint64 atTwentyThousand = workForOneLineAfterReading(20'000);
        QCOMPARE(atTwentyThousand, atAThousand);
    }

    // After lines were appended, every line read before is the same object, in its place, with
    // its text; the new ones are read as well, and the count is right.
    void linesReadStayRight()
    {
        model->append(10);
        QAccessibleInterface *list = accessibleList();
        QList<QAccessible::Id> ids;
        for (int row = 0; row < 10; ++row)
            ids << QAccessible::uniqueId(list->child(row));
        model->append(5);
        QCOMPARE(list->childCount(), 15);
        QCOMPARE(list->tableInterface()->rowCount(), 15);
        for (int row = 0; row < 15; ++row) {
            QAccessibleInterface *line = list->child(row);
            if (row < 10)
                QCOMPARE(QAccessible::uniqueId(line), ids[row]);
            QCOMPARE(line->text(QAccessible::Name), model->index(row, 0).data().toString());
            QCOMPARE(line->role(), QAccessible::ListItem);
            QCOMPARE(list->indexOfChild(line), row);
            QCOMPARE(line->tableCellInterface()->rowIndex(), row);
            QCOMPARE(line->parent(), list);
        }
        QVERIFY(!list->child(15));
    }

    // Where the pupil is: the current line is the focused child, selected, on screen where the
    // view shows it; a line out of sight says so.
    void currentLineAndPlace()
    {
        model->append(100);
        view->setCurrentIndex(model->index(3, 0));
        QAccessibleInterface *list = accessibleList();
        QAccessibleInterface *current = list->focusChild();
        QVERIFY(current);
        QCOMPARE(list->indexOfChild(current), 3);
        QVERIFY(current->state().focused);
        QVERIFY(current->state().selected);
        QVERIFY(!list->child(2)->state().focused);
        QCOMPARE(list->tableInterface()->selectedRows(), QList<int>{3});
        const QRect inView = view->visualRect(model->index(3, 0));
        QCOMPARE(current->rect(), QRect(view->viewport()->mapToGlobal(inView.topLeft()), inView.size()));
        QCOMPARE(list->childAt(current->rect().center().x(), current->rect().center().y()), current);
        QVERIFY(list->child(99)->state().invisible);
        QVERIFY(!current->state().invisible);
    }

    // A screen reader hears that a line has the focus only while the list has it: a line made
    // current while the pupil is elsewhere must not pull the screen reader there.
    void focusOnlyWithTheFocus()
    {
        model->append(10);
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        view->clearFocus();
        focusedLines.clear();
        const QAccessible::UpdateHandler bridge = QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
            if (event->type() == QAccessible::Focus && event->object() && event->object()->inherits("AppendListView"))
                focusedLines << event->child();
        });
        view->setCurrentIndex(model->index(3, 0));
        QCoreApplication::processEvents();
        const QList<int> unfocused = focusedLines;
        view->setFocus();
        view->setCurrentIndex(model->index(4, 0));
        QCoreApplication::processEvents();
        QAccessible::installUpdateHandler(bridge);
        QCOMPARE(unfocused, QList<int>());
        QCOMPARE(focusedLines.last(), 4);
    }

    // Coming into the list for the first time, a screen reader hears the list, then the line the
    // list made current, once.
    void enteringTellsTheLineOnce()
    {
        model->append(10);
        AppendListView list;
        list.resize(336, 208);
        list.setModel(model.get());
        focusedLines.clear();
        const HandlerRestored restored{QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
            if (event->type() == QAccessible::Focus && event->object() && event->object()->inherits("AppendListView"))
                focusedLines << event->child();
        })};
        list.show();
        list.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&list));
        QTRY_VERIFY(focusedLines.contains(-1));
        QCoreApplication::processEvents(); // what the list queued as it took the focus
        QCOMPARE(focusedLines, QList<int>({-1, 0}));
    }

#if APPENDLIST_SELECTION_AND_ATTRIBUTES
    // Orca 48 takes a list's size from its "setsize" attribute, and otherwise counts only the lines
    // in sight.
    void sizeAsAnAttribute()
    {
        model->append(100);
        QAccessibleAttributesInterface *attributes = accessibleList()->attributesInterface();
        QVERIFY(attributes);
        const auto sizeSaid = [attributes] {
            return attributes->attributeValue(QAccessible::Attribute::Custom).value<QHash<QString, QString>>();
        };
        QCOMPARE(sizeSaid(), (QHash<QString, QString>{{"setsize", "100"}}));
        model->append(48);
        QCOMPARE(sizeSaid(), (QHash<QString, QString>{{"setsize", "148"}}));
    }
#endif

    void otherChangesAreReadAnew_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("lines removed") << 0;
        QTest::newRow("a line inserted at the top") << 1;
        QTest::newRow("every line replaced") << 2;
    }

    // Lines that move or go are never read at their old place: every line read before is gone, and
    // each line is read from a new object that knows its place.
    void otherChangesAreReadAnew()
    {
        QFETCH(int, change);
        QStringListModel lines({"a", "b", "c", "d"});
        view->setModel(&lines);
        QAccessibleInterface *list = accessibleList();
        QList<QAccessible::Id> read;
        for (int row = 0; row < 4; ++row)
            read << QAccessible::uniqueId(list->child(row));
        if (change == 0)
            lines.removeRows(0, 2);
        else if (change == 1)
            lines.insertRows(0, 1);
        else
            lines.setStringList({"x", "y"});
        for (const QAccessible::Id id : std::as_const(read))
            QVERIFY2(!QAccessible::accessibleInterface(id), qPrintable(QString::number(id)));
        QCOMPARE(list->childCount(), lines.rowCount());
        for (int row = 0; row < lines.rowCount(); ++row) {
            QAccessibleInterface *line = list->child(row);
            QVERIFY(!read.contains(QAccessible::uniqueId(line)));
            QCOMPARE(list->indexOfChild(line), row);
            QCOMPARE(line->text(QAccessible::Name), lines.index(row, 0).data().toString());
        }
        view->setModel(model.get());
    }

private:
    // Puts back the handler that was replaced, however the test ends.
    struct HandlerRestored
    {
        QAccessible::UpdateHandler handler;
        ~HandlerRestored() { QAccessible::installUpdateHandler(handler); }
    };

    QAccessibleInterface *accessibleList() const
    {
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view.get());
        return list && list->tableInterface() ? list : nullptr;
    }

    // Reads the lines up to the given count, as a screen reader that went through all of them,
    // then counts the model's work for one more line.
    qint64 workForOneLineAfterReading(int lines)
    {
        model->append(lines - model->rows);
        QAccessibleInterface *list = accessibleList();
        for (int row = 0; row < lines; ++row)
            list->child(row)->text(QAccessible::Name);
        QCoreApplication::processEvents();
        model->reads = 0;
        model->append(1);
        return model->reads;
    }

    std::unique_ptr<CountingModel> model;
    std::unique_ptr<AppendListView> view;
    static inline QList<int> focusedLines; // the lines a screen reader was told had the focus
};

QTEST_MAIN(AppendListAccessibleTest)
#include "tst_appendlistaccessible.moc"
