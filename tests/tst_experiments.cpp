#include "tests/faketicks.h"
#include "ui/tfwunsch.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

// The bounded wish as a teacher changes it for an experiment: this program is built from the
// lesson's own files, demo/wunsch2.cpp changed to start at FIRST_AGE and to end at LAST_AGE
// (tests/CMakeLists.txt). Whatever the ages, a run writes a line for each age and the last wish,
// and every call is named with the age it was given, in a line's tooltip and in what a screen
// reader is told; views hear of every change.
class ExperimentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        window = std::make_unique<Tfwunsch>(clock, StackGuard(currentStackAddress(), 1 << 20, 64 << 10));
        connect(model(), &QAbstractItemModel::rowsInserted, this, [this] {
            if (onLine)
                onLine();
        });
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        onLine = nullptr;
        window.reset();
    }

    void aRunWritesEveryAgeAndTheLastWish()
    {
        window->ui.bwunsch2->click();
        QStringList expected{QStringLiteral("Mein Wunsch ist, dass ...")};
        // The first call is given FIRST_AGE, so it writes the last wish itself if that is the last.
        for (int age = FIRST_AGE; age < LAST_AGE; ++age)
            expected << QStringLiteral("(%1) der Wunsch in Erfüllung geht, dass ...").arg(age);
        expected << QStringLiteral(" ich das Himmelsreich erwerbe.");
        QCOMPARE(texts(), expected);
    }

    // A second click in the pause after the first age's line nests a run, and both the lines and
    // the news name the call it was started in with the age that call was given.
    void aNestedRunNamesThePausedCallWithItsAge()
    {
        if (LAST_AGE <= FIRST_AGE)
            QSKIP("The first call is the last: a run never pauses.");
        QSignalSpy said(&window->announcer(), &Announcer::announced);
        const int lines = 2; // the opening line and the first age's, before the first pause
        nestAfter(lines);
        window->ui.bwunsch2->click();

        const QString paused = QStringLiteral("Wunsch2(Alter = %1)").arg(FIRST_AGE);
        const int calls = LAST_AGE - FIRST_AGE + 1;
        QStringList news;
        for (const QList<QVariant> &text : said) {
            if (!text.first().toString().contains(u" läuft, Ebene "))
                news << text.first().toString();
        }
        QCOMPARE(news, (QStringList{
            "Lauf 1 beginnt.", QStringLiteral("Lauf 2 beginnt in einer Pause von Lauf 1, bei %1.").arg(paused),
            QStringLiteral("Lauf 2 ist beendet: %1 Aufrufe sind zurückgekehrt. Lauf 1 geht weiter bei %2.").arg(calls).arg(paused),
            QStringLiteral("Lauf 1 ist beendet: %1 Aufrufe sind zurückgekehrt.").arg(calls)}));

        const QString first = QStringLiteral("Lauf 1, gestartet durch einen Klick");
        const QString second = QStringLiteral("Lauf 2, gestartet in einer Pause von Lauf 1 (%1)").arg(paused);
        QCOMPARE(origin(lines - 1), ended(paused, lines - 1, first));
        QCOMPARE(origin(lines), ended("bwunsch2Click", 0, second));
        QCOMPARE(origin(lines + 1), ended(QStringLiteral("Wunsch2(Alter = %1)").arg(FIRST_AGE), 1, second));
        QCOMPARE(origin(lines + calls), ended(QStringLiteral("Wunsch2(Alter = %1)").arg(LAST_AGE), calls, second));
        QCOMPARE(origin(lines + calls + 1), ended(QStringLiteral("Wunsch2(Alter = %1)").arg(FIRST_AGE + lines - 1),
                                                  lines, first));
    }

    // Views hear of every line, and of the origins that change once a run has ended: one change
    // over the run's lines, the lines of the runs nested in it among them. Qt's model tester
    // checks the model throughout.
    void viewsHearOfEveryChange()
    {
        QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<std::pair<int, int>> changes;
        connect(model(), &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                    QCOMPARE(roles, (QList<int>{Qt::ToolTipRole, Qt::AccessibleDescriptionRole}));
                    QVERIFY2(bottomRight.data(Qt::AccessibleDescriptionRole).toString().endsWith(u"Der Aufruf ist beendet: er ist zurückgekehrt."),
                             qPrintable(bottomRight.data(Qt::AccessibleDescriptionRole).toString()));
                    changes.append({topLeft.row(), bottomRight.row()});
                });
        if (LAST_AGE <= FIRST_AGE)
            QSKIP("The first call is the last: a run never pauses.");
        QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
        const int run = LAST_AGE - FIRST_AGE + 2; // the lines of one run
        nestAfter(2);
        window->ui.bwunsch2->click();
        window->ui.bwunsch2->click();

        QCOMPARE(inserted.size(), 3 * run);
        QCOMPARE(changes, (QList<std::pair<int, int>>{{2, run + 1}, {0, 2 * run - 1}, {2 * run, 3 * run - 1}}));
    }

private:
    static QString ended(const QString &call, int level, const QString &run)
    {
        return QStringLiteral("Geschrieben von %1, Ebene %2\n%3\nDer Aufruf ist beendet: er ist zurückgekehrt.")
            .arg(call)
            .arg(level)
            .arg(run);
    }

    QAbstractItemModel *model() const { return window->ui.lbwunsch->model(); }
    QString origin(int row) const { return model()->index(row, 0).data(Qt::ToolTipRole).toString(); }

    QStringList texts() const
    {
        QStringList result;
        for (int row = 0; row < model()->rowCount(); ++row)
            result << model()->index(row, 0).data().toString();
        return result;
    }

    // Once the list holds `count` lines, clicks "Wunsch 2" once as a user would during the
    // pause that follows: the click waits in the event queue.
    void nestAfter(int count)
    {
        onLine = [this, count] {
            if (model()->rowCount() == count) {
                onLine = nullptr;
                QMetaObject::invokeMethod(window->ui.bwunsch2, &QPushButton::click, Qt::QueuedConnection);
            }
        };
    }

    FakeTicks clock{1000};
    std::unique_ptr<Tfwunsch> window;
    std::function<void()> onLine;
};

QTEST_MAIN(ExperimentTest)
#include "tst_experiments.moc"
