#include "tests/faketicks.h"
#include "tests/keptopen.h"
#include "ui/tfwunsch.h"

#include <QAccessible>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

const QString opening = QStringLiteral("Mein Wunsch ist, dass ...");
const QString continuation = QStringLiteral(" der Wunsch in Erfüllung geht, dass ...");
const QString closing = QStringLiteral(" ich das Himmelsreich erwerbe.");

QString stepLine(int age)
{
    return QStringLiteral("(%1) der Wunsch in Erfüllung geht, dass ...").arg(age);
}

QStringList boundedRun()
{
    QStringList lines{opening};
    for (int age = 18; age < 90; ++age)
        lines << stepLine(age);
    return lines << closing;
}

QString stackFullLine(int calls)
{
    return QStringLiteral("Der Stapelspeicher ist voll: nach %1 Aufrufen bricht die Rekursion ab.")
        .arg(QLocale(QLocale::German).toString(calls));
}

// Records every text the list's tooltip shows while it changes.
class TooltipRecorder : public QObject
{
public:
    explicit TooltipRecorder(QWidget *watched) { watched->installEventFilter(this); }

    // The active calls of one wish, in the order the tooltip showed them.
    QList<int> calls(int wish) const
    {
        static const QRegularExpression pattern(QStringLiteral("Wunsch1 ([\\d.]+), Wunsch2 ([\\d.]+)"));
        QList<int> result;
        for (const QString &text : texts)
            result << QLocale(QLocale::German).toInt(pattern.match(text).captured(wish));
        return result;
    }

    QStringList texts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ToolTipChange)
            texts << static_cast<QWidget *>(watched)->toolTip();
        return false;
    }
};

// What a line's tooltip and a screen reader tell of where it comes from. `row` -1 is the last
// line; `level` -1 is the line's row, as for every line of a lone endless run; `atLines` 0 is
// once the first click's handler has returned, otherwise the moment that line was written.
struct Origin
{
    qsizetype atLines;
    int row;
    QString call;
    int level;
    int run;
    QString startedIn; // empty for a run started at rest
    bool active;
};

QString originText(const Origin &origin, int level)
{
    const QLocale german(QLocale::German);
    return QStringLiteral("Geschrieben von %1, Ebene %2\nLauf %3, %4\n%5")
        .arg(origin.call, german.toString(level), german.toString(origin.run),
             origin.startedIn.isEmpty() ? QStringLiteral("gestartet durch einen Klick")
                                        : QStringLiteral("gestartet in einer Pause von ") + origin.startedIn,
             origin.active ? QStringLiteral("Der Aufruf ist noch aktiv: er wartet auf dem Stapel.")
                           : QStringLiteral("Der Aufruf ist beendet: er ist zurückgekehrt."));
}

struct Line
{
    QString text;
    quint32 time;
    std::uintptr_t stack;
};

} // namespace

Q_DECLARE_METATYPE(QList<Origin>)

// The two wishes on a fake clock: their lines, their order, their pacing, how runs nest inside
// each other, and the clean end of the endless wish when its stack budget is spent.
class WishesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        window.reset();
        lines.clear();
        onLine = nullptr;
    }

    void boundedRun_data()
    {
        QTest::addColumn<quint32>("start");
        QTest::newRow("clock far from wrapping") << 1000u;
        QTest::newRow("clock wraps during the run") << 0xFFFFF000u;
    }

    void boundedRun()
    {
        QFETCH(quint32, start);
        open(1 << 20, start);
        window->ui.bwunsch2->click();

        QCOMPARE(texts(), ::boundedRun());
        // The first two lines come at once, every further one more than 100 ms after the last.
        QCOMPARE(lines[1].time, lines[0].time);
        for (qsizetype i = 2; i < lines.size(); ++i)
            QCOMPARE(quint32(lines[i].time - lines[i - 1].time), 101u);
    }

    void twoRunsInARow()
    {
        open(1 << 20);
        window->ui.bwunsch2->click();
        window->ui.bwunsch2->click();
        QCOMPARE(texts(), ::boundedRun() + ::boundedRun());
    }

    void secondClickNestsAWholeRun()
    {
        open(1 << 20);
        whenLines(14, [this] { window->ui.bwunsch2->click(); }); // after the line for 30
        window->ui.bwunsch2->click();

        const QStringList run = ::boundedRun();
        QCOMPARE(texts(), run.mid(0, 14) + run + run.mid(14));
    }

    // Each age has its own call on the stack: every line comes from a call one frame deeper than
    // the one before. The frames may differ by one step of the stack's 16-byte alignment (MinGW's
    // code does so at the start of a run), but a level inlined into another would show as a
    // frame of nothing or of twice the size.
    void boundedRecursionIsReal()
    {
        open(1 << 20);
        window->ui.bwunsch2->click();
        QCOMPARE(lines.size(), 74);
        QList<std::uintptr_t> frames;
        for (qsizetype i = 2; i < lines.size(); ++i)
            frames << lines[i - 1].stack - lines[i].stack;
        const auto [smallest, largest] = std::minmax_element(frames.cbegin(), frames.cend());
        QVERIFY2(*smallest >= 16 && *largest - *smallest <= 16,
                 qPrintable(QStringLiteral("frames from %1 to %2 bytes").arg(*smallest).arg(*largest)));
    }

    // The list's tooltip and accessible description follow the active calls: a bounded run
    // climbs to 73 and falls back to 0, an endless wish only climbs, until the stack is full.
    void callDepthIsShownLive()
    {
        open(128 << 10);
        TooltipRecorder tooltips(window->ui.lbwunsch);
        window->ui.bwunsch2->click();
        QList<int> expected{0};
        for (int depth = 1; depth <= 73; ++depth)
            expected << depth;
        QCOMPARE(tooltips.calls(2), expected << 0);
        QCOMPARE(QAccessible::queryAccessibleInterface(window->ui.lbwunsch)->text(QAccessible::Description),
                 tooltips.texts.last());
        QVERIFY2(tooltips.texts.last().endsWith(" von 128 KiB belegt"), qPrintable(tooltips.texts.last()));

        tooltips.texts.clear();
        window->ui.bwunsch1->click();
        const QList<int> endless = tooltips.calls(1);
        QCOMPARE(endless.first(), 0);
        for (qsizetype i = 1; i < endless.size() - 2; ++i)
            QCOMPARE(endless[i], int(i));
        QCOMPARE(endless.last(), 0);
    }

    void closingDuringBoundedRunLetsItFinish()
    {
        open(1 << 20);
        whenLines(24, [this] { window->close(); }); // after the line for 40
        QCOMPARE(runMainLoop([this] { window->ui.bwunsch2->click(); }), 0);
        QCOMPARE(texts(), ::boundedRun());
        QVERIFY(window->isVisible());
    }

    void endlessWishRunsUntilTheStackIsFull()
    {
        const std::size_t budget = 128 << 10;
        open(budget);
        window->ui.bwunsch1->click();

        const qsizetype calls = lines.size() - 2;
        QVERIFY2(calls > 100, qPrintable(QString::number(calls)));
        // The deepest call stops where the reserve begins: the line that says so is written from
        // there, a few frames further down, into the reserve but nowhere near its end.
        const std::size_t deepest = stackTop - lines.last().stack;
        QVERIFY2(deepest >= budget - stackReserve && deepest < budget - stackReserve + (8 << 10),
                 qPrintable(QString::number(deepest)));
        QStringList expected{opening};
        for (qsizetype i = 0; i < calls; ++i)
            expected << continuation;
        QCOMPARE(texts(), expected << stackFullLine(int(calls)));

        QCOMPARE(lines[1].time, lines[0].time);
        const std::uintptr_t frame = lines[1].stack - lines[2].stack;
        QVERIFY2(frame >= 16, qPrintable(QString::number(frame)));
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
        // What a pupil meets: the endless wish runs for at least a day and a half, two lines a
        // second, before the program's stack is full. The README gives each platform's figure
        // (six days on Linux x86-64, 16 bytes a level), which the compiler decides, so it is
        // reported here rather than required.
        const double levels = double(mainThreadStackBytes - StackGuard::defaultReserve) / double(frame);
        const double days = levels * 0.501 / (24 * 3600);
        qInfo("A level of Wunsch1 takes %llu bytes of stack: %.1f days until the stack is full.",
              static_cast<unsigned long long>(frame), days);
        QVERIFY2(days >= 1.5, qPrintable(QStringLiteral("%1 bytes a level").arg(frame)));
#endif
        for (qsizetype i = 2; i <= calls; ++i) {
            QCOMPARE(quint32(lines[i].time - lines[i - 1].time), 501u);
            QCOMPARE(lines[i - 1].stack - lines[i].stack, frame);
        }

        // Every call has returned: the window works as before.
        lines.clear();
        window->ui.bwunsch2->click();
        QCOMPARE(texts(), ::boundedRun());
    }

    // A stack too small for the bounded wish ends its run too: the last line says so, written by
    // the call that found no room, named with the age it was given. Then runs start again.
    void fullStackEndsABoundedRun()
    {
        open(1 << 20);
        window->ui.bwunsch2->click();
        const std::size_t tenAges = stackTop - lines[11].stack; // down to the line for 27
        cleanup();
        open(tenAges + stackReserve);
        QSignalSpy said(&window->announcer(), &Announcer::announced);
        window->ui.bwunsch2->click();

        const QStringList all = texts();
        const qsizetype ages = all.size() - 2;
        QVERIFY2(ages > 5 && ages < 72, qPrintable(QString::number(ages)));
        QCOMPARE(all.mid(0, ages + 1), ::boundedRun().mid(0, ages + 1));
        QCOMPARE(all.last(), stackFullLine(int(ages)));
        const QString refused = QStringLiteral("Wunsch2(Alter = %1)").arg(18 + ages);
        QCOMPARE(window->ui.lbwunsch->model()->index(int(ages + 1), 0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Geschrieben von %1, Ebene %2\nLauf 1, gestartet durch einen Klick\n"
                                "Der Aufruf ist beendet: er ist zurückgekehrt.").arg(refused).arg(ages + 1));
        QCOMPARE(said.last().first().toString(),
                 QStringLiteral("Lauf 1 ist beendet: %1 Aufrufe sind zurückgekehrt.").arg(ages));

        said.clear();
        lines.clear();
        window->ui.bwunsch1->click();
        QCOMPARE(lines.first().text, opening);
        QCOMPARE(said.first().first().toString(), QStringLiteral("Lauf 2 beginnt."));
    }

    void boundedRunInsideEndlessWish()
    {
        open(128 << 10);
        whenLines(4, [this] { window->ui.bwunsch2->click(); });
        window->ui.bwunsch1->click();

        const QStringList all = texts();
        QCOMPARE(all.mid(0, 4), QStringList({opening, continuation, continuation, continuation}));
        QCOMPARE(all.mid(4, 74), ::boundedRun());
        QCOMPARE(all.at(78), continuation);
        // The endless wish goes on within the pass after the bounded run, without a new wait.
        QCOMPARE(lines[78].time, lines[77].time);
        QCOMPARE(quint32(lines[79].time - lines[78].time), 501u);
        QCOMPARE(all.last(), stackFullLine(int(all.count(continuation))));
    }

    void secondEndlessWishTakesOver()
    {
        open(128 << 10);
        whenLines(4, [this] { window->ui.bwunsch1->click(); });
        window->ui.bwunsch1->click();

        const QStringList all = texts();
        QCOMPARE(all.mid(0, 5), QStringList({opening, continuation, continuation, continuation, opening}));
        QCOMPARE(all.count(opening), 2);
        // From here on every line comes from a new, deeper call of the second wish; the first
        // one's three calls stay active below it and never write again.
        for (qsizetype i = 6; i < lines.size() - 1; ++i) {
            QCOMPARE(lines[i].text, continuation);
            QVERIFY(lines[i].stack < lines[i - 1].stack);
        }
        QCOMPARE(all.last(), stackFullLine(int(all.count(continuation))));
    }

    // A close request during an endless wish changes nothing for the wish; once the full stack
    // has ended it, the program ends.
    void closingDuringEndlessWish()
    {
        open(128 << 10);
        const qsizetype linesAtClose = 6;
        whenLines(linesAtClose, [this] {
            window->close();
            window->ui.BitBtn1->click();
        });
        QCOMPARE(runMainLoop([this] { window->ui.bwunsch1->click(); }), 0);
        QVERIFY(lines.size() > linesAtClose + 100);
        QVERIFY(lines.last().text.startsWith("Der Stapelspeicher ist voll"));
        QVERIFY(window->isVisible());
    }

    void heardAsItHappens_data()
    {
        QTest::addColumn<bool>("endless");    // the wish clicked first
        QTest::addColumn<qsizetype>("after"); // lines before a second action; 0 for none
        QTest::addColumn<QString>("then");    // that action: "Wunsch 2" or "Close"
        QTest::addColumn<QStringList>("news"); // all that is said but the progress
        const QString ends1 = QStringLiteral("Lauf 1 ist beendet: 73 Aufrufe sind zurückgekehrt.");
        QTest::newRow("one bounded run") << false << qsizetype(0) << QString() << QStringList{
            "Lauf 1 beginnt.", ends1};
        QTest::newRow("a bounded run nested at 30") << false << qsizetype(14) << "Wunsch 2" << QStringList{
            "Lauf 1 beginnt.", "Lauf 2 beginnt in einer Pause von Lauf 1, bei Wunsch2(Alter = 30).",
            "Lauf 2 ist beendet: 73 Aufrufe sind zurückgekehrt. Lauf 1 geht weiter bei Wunsch2(Alter = 30).", ends1};
        QTest::newRow("a bounded run inside the endless one") << true << qsizetype(4) << "Wunsch 2" << QStringList{
            "Lauf 1 beginnt.", "Lauf 2 beginnt in einer Pause von Lauf 1, bei Wunsch1, Ebene 3.",
            "Lauf 2 ist beendet: 73 Aufrufe sind zurückgekehrt. Lauf 1 geht weiter bei Wunsch1, Ebene 3.",
            "STACKFULL", "Lauf 1 ist beendet: CALLS Aufrufe sind zurückgekehrt."};
        QTest::newRow("close during a bounded run") << false << qsizetype(24) << "Close" << QStringList{
            "Lauf 1 beginnt.", "Das Programm endet, sobald Lauf 1 beendet ist.", ends1};
        QTest::newRow("close during the endless wish") << true << qsizetype(6) << "Close" << QStringList{
            "Lauf 1 beginnt.",
            keptOpen,
            "STACKFULL", "Lauf 1 ist beendet: CALLS Aufrufe sind zurückgekehrt."};
    }

    // A screen reader is told what happens by itself: a run begins, in which pause of which run,
    // ends with its calls and where the run around it goes on, the stack is full, a close waits or
    // does nothing. While a run writes it hears how far it is: four seconds after it was last told
    // anything, then each time twice as long after, up to a minute.
    void heardAsItHappens()
    {
        QFETCH(bool, endless);
        QFETCH(qsizetype, after);
        QFETCH(QString, then);
        QFETCH(QStringList, news);
        open(128 << 10);
        struct Heard
        {
            QString text;
            quint32 time;
        };
        QList<Heard> heard;
        connect(&window->announcer(), &Announcer::announced, this,
                [&](const QString &text) { heard.append({text, clock->time}); });
        if (after > 0) {
            whenLines(after, [this, then] {
                if (then == QLatin1String("Close"))
                    window->ui.BitBtn1->click();
                else
                    window->ui.bwunsch2->click();
            });
        }
        QPushButton *first = endless ? window->ui.bwunsch1 : window->ui.bwunsch2;
        if (then == QLatin1String("Close"))
            QCOMPARE(runMainLoop([first] { first->click(); }), 0);
        else
            first->click();

        const int calls = int(texts().count(continuation));
        const auto isProgress = [](const Heard &item) { return item.text.contains(u" läuft, Ebene "); };
        QStringList said;
        for (const Heard &item : heard) {
            if (!isProgress(item))
                said << item.text;
        }
        news.replaceInStrings(QStringLiteral("STACKFULL"), stackFullLine(calls));
        news.replaceInStrings(QStringLiteral("CALLS"), QLocale(QLocale::German).toString(calls));
        QVERIFY2(said == news, qPrintable(said.join(" | ")));
        // A line comes at least every 501 ms, so progress is told within a line of being due.
        quint32 interval = Announcer::firstProgressAfter;
        for (qsizetype i = 1; i < heard.size(); ++i) {
            const quint32 since = heard[i].time - heard[i - 1].time;
            if (isProgress(heard[i])) {
                QVERIFY2(since >= interval && since <= interval + 501, qPrintable(heard[i].text));
                interval = std::min(2 * interval, Announcer::longestProgressInterval);
            } else {
                QVERIFY2(since <= interval + 501, qPrintable(heard[i].text));
                interval = Announcer::firstProgressAfter;
            }
        }
    }

    // In the list, T tells the call depth, as the list's tooltip shows it, at that moment.
    void depthOnDemand()
    {
        open(128 << 10);
        QSignalSpy heard(&window->announcer(), &Announcer::announced);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->ui.lbwunsch->setFocus();
        whenLines(30, [this] { QTest::keyClick(window->ui.lbwunsch, Qt::Key_T); });
        window->ui.bwunsch2->click();
        const auto depth = std::find_if(heard.cbegin(), heard.cend(), [](const QList<QVariant> &said) {
            return said.first().toString().startsWith(u"Aktive Aufrufe: Wunsch1 0, Wunsch2 29 – Stapel ");
        });
        QVERIFY(depth != heard.cend());
    }

    void linesTellWhereTheyComeFrom_data()
    {
        QTest::addColumn<bool>("endlessFirst");
        QTest::addColumn<qsizetype>("nestAfter"); // lines before the second click; 0 for none
        QTest::addColumn<bool>("endlessNested");
        QTest::addColumn<QList<Origin>>("origins");

        const QString click = QStringLiteral("bwunsch2Click");
        const QString inWunsch1 = QStringLiteral("Lauf 1 (Wunsch1, Ebene 3)");
        const QString inWunsch2At30 = QStringLiteral("Lauf 1 (Wunsch2(Alter = 30))");
        QTest::newRow("one bounded run") << false << qsizetype(0) << false << QList<Origin>{
            {14, 0, click, 0, 1, {}, true},
            {14, 13, "Wunsch2(Alter = 30)", 13, 1, {}, true},
            {0, 0, click, 0, 1, {}, false},
            {0, 13, "Wunsch2(Alter = 30)", 13, 1, {}, false},
            {0, 73, "Wunsch2(Alter = 90)", 73, 1, {}, false},
        };
        QTest::newRow("bounded run nested at 30") << false << qsizetype(14) << false << QList<Origin>{
            // The second run's block: the line for 30 waits below it.
            {88, 13, "Wunsch2(Alter = 30)", 13, 1, {}, true},
            {88, 14, click, 0, 2, inWunsch2At30, true},
            {88, 15, "Wunsch2(Alter = 18)", 1, 2, inWunsch2At30, true},
            {88, 87, "Wunsch2(Alter = 90)", 73, 2, inWunsch2At30, true},
            // The first run goes on one level deeper; the second has returned.
            {89, 88, "Wunsch2(Alter = 31)", 14, 1, {}, true},
            {89, 87, "Wunsch2(Alter = 90)", 73, 2, inWunsch2At30, false},
            {0, 13, "Wunsch2(Alter = 30)", 13, 1, {}, false},
            {0, 147, "Wunsch2(Alter = 90)", 73, 1, {}, false},
        };
        QTest::newRow("bounded run inside the endless one") << true << qsizetype(4) << false << QList<Origin>{
            {5, 3, "Wunsch1", 3, 1, {}, true},
            {5, 4, click, 0, 2, inWunsch1, true},
            {79, 4, click, 0, 2, inWunsch1, false},
            {79, 78, "Wunsch1", 4, 1, {}, true},
            {0, 3, "Wunsch1", 3, 1, {}, false},
        };
        QTest::newRow("second endless run inside the first") << true << qsizetype(4) << true << QList<Origin>{
            {200, 3, "Wunsch1", 3, 1, {}, true},
            {200, 4, "bwunsch1Click", 0, 2, inWunsch1, true},
            {200, 199, "Wunsch1", 195, 2, inWunsch1, true},
            {0, 3, "Wunsch1", 3, 1, {}, false},
        };
        // Written by the call that found no room: one level below the deepest, never active.
        QTest::newRow("stack-full line") << true << qsizetype(0) << false << QList<Origin>{
            {0, -1, "Wunsch1", -1, 1, {}, false},
            {0, 1, "Wunsch1", 1, 1, {}, false},
        };
    }

    // A line's tooltip and a screen reader name the call that wrote it, its level, its run and
    // the run that one started in, and whether the call is still active, as it is now.
    void linesTellWhereTheyComeFrom()
    {
        QFETCH(bool, endlessFirst);
        QFETCH(qsizetype, nestAfter);
        QFETCH(bool, endlessNested);
        QFETCH(QList<Origin>, origins);

        open(128 << 10);
        QStringList failures;
        const auto check = [&](qsizetype atLines) {
            const QAbstractItemModel *model = window->ui.lbwunsch->model();
            QAccessibleInterface *list = QAccessible::queryAccessibleInterface(window->ui.lbwunsch);
            for (const Origin &origin : origins) {
                if (origin.atLines != atLines)
                    continue;
                const int row = origin.row < 0 ? model->rowCount() - 1 : origin.row;
                const QString expected = originText(origin, origin.level < 0 ? row : origin.level);
                const QString tooltip = model->index(row, 0).data(Qt::ToolTipRole).toString();
                const QString spoken = list->child(row)->text(QAccessible::Description);
                if (tooltip != expected || spoken != expected)
                    failures << QStringLiteral("at %1 lines, line %2:\n%3\nspoken: %4\nexpected:\n%5")
                                    .arg(atLines).arg(row).arg(tooltip, spoken, expected);
            }
        };
        QPushButton *nested = endlessNested ? window->ui.bwunsch1 : window->ui.bwunsch2;
        onLine = [&] {
            check(lines.size());
            if (lines.size() == nestAfter)
                QMetaObject::invokeMethod(nested, &QPushButton::click, Qt::QueuedConnection);
        };
        (endlessFirst ? window->ui.bwunsch1 : window->ui.bwunsch2)->click();
        check(0);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join("\n\n")));
    }

private:
    void open(std::size_t stackBudget, quint32 start = 1000)
    {
        clock = std::make_unique<FakeTicks>(start);
        stackTop = currentStackAddress();
        window = std::make_unique<Tfwunsch>(*clock, StackGuard(stackTop, stackBudget, stackReserve));
        connect(window->ui.lbwunsch->model(), &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int) {
                    lines.append({window->ui.lbwunsch->model()->index(first, 0).data().toString(), clock->time,
                                  currentStackAddress()});
                    if (onLine)
                        onLine();
                });
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Once the list holds `count` lines, does `action` as a user would during the pause that
    // follows: it waits in the event queue.
    void whenLines(qsizetype count, std::function<void()> action)
    {
        onLine = [this, count, action] {
            if (lines.size() == count)
                QMetaObject::invokeMethod(window.get(), action, Qt::QueuedConnection);
        };
    }

    QStringList texts() const
    {
        QStringList result;
        for (const Line &line : lines)
            result << line.text;
        return result;
    }

    // Runs the application's main loop as the program does, starting with `action`.
    int runMainLoop(std::function<void()> action)
    {
        QTimer::singleShot(0, window.get(), action);
        QTimer::singleShot(60000, window.get(), [] { QCoreApplication::exit(1); });
        return QApplication::exec();
    }

    static constexpr std::size_t stackReserve = 64 << 10;

    std::unique_ptr<FakeTicks> clock;
    std::uintptr_t stackTop = 0;
    std::unique_ptr<Tfwunsch> window;
    QList<Line> lines;
    std::function<void()> onLine;
};

QTEST_MAIN(WishesTest)
#include "tst_wishes.moc"
