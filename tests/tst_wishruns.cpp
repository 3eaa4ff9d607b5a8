#include "runs/wishruns.h"
#include "tests/keptopen.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <limits>
#include <optional>
#include <utility>

namespace {

// The wishes as a teacher may change them in demo/wunsch1.cpp and demo/wunsch2.cpp: the bounded
// one from another start to another end. Their calls go through the runs as the lesson's do, with
// the argument each call was given. Instead of pausing, the call that wrote the line after which
// `nestAfter` lines stand starts a run of `nested` right there, as a click in its pause would.
class Lesson
{
public:
    Lesson(WishRuns &runs, qint32 start, qint32 end, std::optional<Wish> nested, int nestAfter)
        : nested(nested), nestAfter(nestAfter), runs(runs), start(start), end(end)
    {
    }

    void click(Wish wish)
    {
        if (runs.stackFull())
            return;
        const WishRuns::Run run(runs, wish);
        runs.append(WishLine::Opening);
        try {
            if (wish == Wish::Endless)
                wunsch1();
            else
                wunsch2(start);
        } catch (const WishRuns::StackFull &) {
        }
    }

private:
    void wunsch1()
    {
        const WishRuns::ActiveCall call(runs);
        runs.append(WishLine::Continuation);
        pause();
        wunsch1();
    }

    void wunsch2(qint32 Alter)
    {
        const WishRuns::ActiveCall call(runs, Alter);
        if (Alter < end) {
            runs.append(WishLine::Step, Alter);
            pause();
            wunsch2(Alter + 1);
        } else {
            runs.append(WishLine::Closing, Alter);
        }
    }

    void pause()
    {
        if (nested && runs.record().lineCount() == nestAfter) {
            const Wish wish = *std::exchange(nested, std::nullopt);
            click(wish);
        }
    }

    std::optional<Wish> nested;
    int nestAfter;
    WishRuns &runs;
    qint32 start;
    qint32 end;
};

QString ended(const QString &call, int level, const QString &run)
{
    return QStringLiteral("Geschrieben von %1, Ebene %2\n%3\nDer Aufruf ist beendet: er ist zurückgekehrt.")
        .arg(call)
        .arg(level)
        .arg(run);
}

QStringList news(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &said : spy)
        texts << said.first().toString();
    return texts;
}

// Room on the stack for a few hundred calls of a wish, then the stack is full.
StackGuard smallStack()
{
    return StackGuard(currentStackAddress(), 128 << 10, 64 << 10);
}

} // namespace

// The runs of the wishes without a window: how runs nest, what their lines' origins and their news
// name, the end of every run on a full stack, what a close does, and the model views read it by.
class WishRunsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Views hear of every line, and of the origins that change once a run has ended: one change
    // over the run's lines, the lines of the runs nested in it among them. Qt's model tester
    // checks the model throughout.
    void viewsHearOfEveryChange()
    {
        WishRuns runs(smallStack());
        QAbstractItemModelTester tester(&runs.lines(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&runs.lines(), &QAbstractItemModel::rowsInserted);
        struct Change
        {
            int first;
            int last;
            QString lastOrigin; // as the model gives it once it says it changed
        };
        QList<Change> changes;
        connect(&runs.lines(), &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                    QCOMPARE(roles, (QList<int>{Qt::ToolTipRole, Qt::AccessibleDescriptionRole}));
                    changes.append({topLeft.row(), bottomRight.row(),
                                    bottomRight.data(Qt::AccessibleDescriptionRole).toString()});
                });
        Lesson lesson(runs, 80, 90, Wish::Bounded, 5);
        lesson.click(Wish::Bounded);
        lesson.click(Wish::Bounded);

        QCOMPARE(inserted.size(), 3 * 12);
        QCOMPARE(changes.size(), 3);
        const QList<std::pair<int, int>> ranges{{5, 16}, {0, 23}, {24, 35}};
        for (qsizetype i = 0; i < changes.size(); ++i) {
            QCOMPARE(std::pair(changes[i].first, changes[i].last), ranges[i]);
            QVERIFY2(changes[i].lastOrigin.endsWith(u"Der Aufruf ist beendet: er ist zurückgekehrt."),
                     qPrintable(changes[i].lastOrigin));
        }
    }

    void pausedCallIsNamedWithItsArgument_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("nestAfter"); // lines before the nested run
        QTest::addColumn<int>("paused");    // the age of the call that was pausing
        QTest::newRow("the lesson as it is, nested at 30") << 18 << 90 << 14 << 30;
        QTest::newRow("from 80, nested at 83") << 80 << 90 << 5 << 83;
        QTest::newRow("from 1 to 5, nested at 2") << 1 << 5 << 3 << 2;
    }

    // Whatever the bounded wish starts from and ends at, the nested run's lines and the news name
    // the call it was started in with the age that call was given.
    void pausedCallIsNamedWithItsArgument()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, nestAfter);
        QFETCH(int, paused);
        WishRuns runs(smallStack());
        QSignalSpy said(&runs, &WishRuns::news);
        Lesson(runs, start, end, Wish::Bounded, nestAfter).click(Wish::Bounded);

        const QString at = QStringLiteral("Wunsch2(Alter = %1)").arg(paused);
        const int calls = end - start + 1;
        QCOMPARE(news(said), (QStringList{
            "Lauf 1 beginnt.", QStringLiteral("Lauf 2 beginnt in einer Pause von Lauf 1, bei %1.").arg(at),
            QStringLiteral("Lauf 2 ist beendet: %1 Aufrufe sind zurückgekehrt. Lauf 1 geht weiter bei %2.").arg(calls).arg(at),
            QStringLiteral("Lauf 1 ist beendet: %1 Aufrufe sind zurückgekehrt.").arg(calls)}));

        const WishRecord &record = runs.record();
        const QString first = QStringLiteral("Lauf 1, gestartet durch einen Klick");
        const QString second = QStringLiteral("Lauf 2, gestartet in einer Pause von Lauf 1 (%1)").arg(at);
        const int level = paused - start + 1;
        QCOMPARE(record.origin(nestAfter - 1), ended(at, level, first));
        QCOMPARE(record.origin(nestAfter), ended("bwunsch2Click", 0, second));
        QCOMPARE(record.origin(nestAfter + 1), ended(QStringLiteral("Wunsch2(Alter = %1)").arg(start), 1, second));
        QCOMPARE(record.origin(nestAfter + calls), ended(QStringLiteral("Wunsch2(Alter = %1)").arg(end), calls, second));
        QCOMPARE(record.origin(nestAfter + calls + 1),
                 ended(QStringLiteral("Wunsch2(Alter = %1)").arg(paused + 1), level + 1, first));
    }

    void aFullStackEndsEveryRun_data()
    {
        QTest::addColumn<int>("first");   // the wish clicked first: Wish::Endless or Wish::Bounded
        QTest::addColumn<int>("nested");  // and the one nested in its third pause
        QTest::addColumn<int>("start");   // the bounded wish's first age; it never reaches its end
        QTest::addColumn<QString>("refused"); // the call that found no room, %1 its level
        QTest::newRow("endless inside endless") << int(Wish::Endless) << int(Wish::Endless) << 80 << "Wunsch1";
        QTest::newRow("bounded from 80 inside endless") << int(Wish::Endless) << int(Wish::Bounded) << 80
                                                        << "Wunsch2(Alter = AGE)";
        QTest::newRow("endless inside bounded from 5") << int(Wish::Bounded) << int(Wish::Endless) << 5 << "Wunsch1";
    }

    // Once the stack is full every run ends, each with its news; the line that says so comes from
    // the call that found no room, named with the argument it was given. Then runs start again.
    void aFullStackEndsEveryRun()
    {
        WishRuns runs(smallStack());
        QSignalSpy said(&runs, &WishRuns::news);
        QFETCH(int, first);
        QFETCH(int, nested);
        QFETCH(int, start);
        QFETCH(QString, refused);
        Lesson lesson(runs, start, std::numeric_limits<qint32>::max(), Wish(nested), 3);
        lesson.click(Wish(first));

        QVERIFY(!runs.stackFull());
        QCOMPARE(runs.record().activeCalls(), 0);
        const WishRecord &record = runs.record();
        const int last = record.lineCount() - 1;
        const int calls = last - 4; // the lines of the nested run's calls
        QVERIFY2(calls > 100, qPrintable(QString::number(calls)));
        QCOMPARE(record.text(last), wishLineText(WishLine::StackFull, calls + 2));
        const QString name = refused.replace("AGE", QString::number(start + calls));
        QVERIFY2(record.origin(last).startsWith(QStringLiteral("Geschrieben von %1, Ebene %2\n").arg(name, QLocale(QLocale::German).toString(calls + 1))),
                 qPrintable(record.origin(last)));
        const QStringList told = news(said);
        QCOMPARE(told.size(), 5);
        QCOMPARE(told[2], wishLineText(WishLine::StackFull, calls + 2));
        QVERIFY2(told[3].startsWith("Lauf 2 ist beendet: "), qPrintable(told[3]));
        QVERIFY2(told[4].startsWith("Lauf 1 ist beendet: 2 Aufrufe sind zurückgekehrt."), qPrintable(told[4]));

        said.clear();
        lesson.click(Wish::Bounded);
        QCOMPARE(news(said).first(), QStringLiteral("Lauf 3 beginnt."));
    }

    void aCloseRequest_data()
    {
        QTest::addColumn<int>("running"); // -1 for none, else the wish running
        QTest::addColumn<QStringList>("told");
        QTest::newRow("at rest") << -1 << QStringList();
        QTest::newRow("during a bounded run") << int(Wish::Bounded)
                                              << QStringList{"Das Programm endet, sobald Lauf 1 beendet ist."};
        QTest::newRow("during the endless wish")
            << int(Wish::Endless)
            << QStringList{keptOpen};
    }

    // A close request ends the application once control is back in its main loop: a running
    // bounded wish finishes first, the endless one never does, and the news says which.
    void aCloseRequest()
    {
        QFETCH(int, running);
        QFETCH(QStringList, told);
        WishRuns runs(smallStack());
        std::optional<WishRuns::Run> run;
        std::optional<WishRuns::ActiveCall> call;
        if (running >= 0) {
            run.emplace(runs, Wish(running));
            call.emplace(runs);
        }
        QSignalSpy said(&runs, &WishRuns::news);
        QTimer::singleShot(0, &runs, [&runs] { runs.requestClose(); });
        QTimer::singleShot(10'000, &runs, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(news(said), told);
    }
};

QTEST_GUILESS_MAIN(WishRunsTest)
#include "tst_wishruns.moc"
