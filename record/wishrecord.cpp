/*
 * Records which run and which recursion level wrote each line, and words this in German. Runs are
 * kept by index in runs_, and active_ stacks the indices of those still going, the innermost last.
 * An ended run keeps its entry, because stretches and nested runs still refer to it. append,
 * refuseCall, endRun and the sentences on a run's beginning, progress and end all work on
 * active_.back(), so beginRun must come first. Run numbers in the texts are index plus one.
 */
#include "record/wishrecord.h"

#include <QLocale>

#include <algorithm>

namespace {

// Groups thousands with a dot: 12345 becomes "12.345".
QString inGerman(quint32 value)
{
    return QLocale(QLocale::German).toString(value);
}

QString wunsch2(qint64 Alter)
{
    return QStringLiteral("Wunsch2(Alter = %1)").arg(Alter);
}

// The way out of the endless wish that works where the pupil is: the help text's own names the
// Lazarus IDE, which a pupil running the program on its own does not have.
QString wayOut()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Beenden kann man es im Task-Manager (Strg+Umschalt+Esc).");
#elif defined(Q_OS_WASM)
    return QStringLiteral("Beenden kann man es, indem man den Tab schließt oder die Seite neu lädt.");
#else
    return QStringLiteral("Beenden kann man es in einem Terminal mit dem Befehl pkill kalmirode.");
#endif
}

} // namespace

void WishRecord::beginRun(Wish wish)
{
    Run run;
    run.wish = wish;
    run.firstRow = quint32(lines_.size());
    if (!active_.empty()) {
        const Run &parent = runs_[active_.back()];
        // Stored as index plus one, so that 0 can mean a run without a parent. The parent's depth
        // and argument are copied now, because they change once it goes on.
        run.parent = active_.back() + 1;
        run.parentLevel = parent.depth;
        if (!parent.arguments.empty())
            run.parentArgument = parent.arguments.back();
    }
    active_.push_back(quint32(runs_.size()));
    runs_.push_back(std::move(run));
}

// Takes back the innermost call, which depth already counts. Its argument moves to
// refusedArgument, so that the line about the full stack can still name the call.
void WishRecord::refuseCall()
{
    Run &run = runs_[active_.back()];
    if (!run.arguments.empty()) {
        run.refusedArgument = run.arguments.back();
        run.arguments.pop_back();
    }
    // Compared before depth drops: with both at 5, both become 4, and runEnds does not count the
    // refused call.
    if (run.deepest == run.depth)
        --run.deepest;
    --run.depth;
}

void WishRecord::endRun()
{
    Run &run = runs_[active_.back()];
    run.ended = true;
    run.depth = 0;
    active_.pop_back();
}

// Adds up the depths of all active runs, or of those of one wish. Level 0, the click handler, is
// not counted as a call.
int WishRecord::activeCalls(std::optional<Wish> wish) const
{
    int calls = 0;
    for (const quint32 run : active_)
        if (!wish || runs_[run].wish == *wish)
            calls += int(runs_[run].depth);
    return calls;
}

void WishRecord::append(WishLine line, qint32 number)
{
    const auto row = quint32(lines_.size());
    const quint32 run = active_.back();
    const quint32 level = runs_[run].depth;
    // A stretch covers rows of one run whose level rises by one per row, so a whole recursion
    // needs a single entry. If a stretch starts at row 10 with level 0, row 13 continues it only
    // at level 3; another run or another level opens a new one.
    const bool continues = !stretches_.empty() && stretches_.back().run == run
        && stretches_.back().firstLevel + (row - stretches_.back().firstRow) == level;
    if (!continues)
        stretches_.push_back({row, run, level});

    lines_.push_back({qint32(line), number});
}

QString WishRecord::text(int row) const
{
    const Line line = lines_[std::size_t(row)];
    return wishLineText(WishLine(line.kind), line.number);
}

// Level 0 is the click handler that started the run. Above it, an argument means Wunsch2 and none
// means Wunsch1.
QString WishRecord::callName(const Run &run, quint32 level, std::optional<qint32> argument)
{
    if (level == 0)
        return run.wish == Wish::Endless ? QStringLiteral("bwunsch1Click") : QStringLiteral("bwunsch2Click");
    return argument ? wunsch2(*argument) : QStringLiteral("Wunsch1");
}

// The bounded wish's lines carry the age as their number, which is also the argument of the call
// that wrote them. The default covers the opening line, written at level 0, and the endless wish's
// line.
QString WishRecord::procedure(const Run &run, WishLine line, qint32 number, quint32 level)
{
    switch (line) {
    case WishLine::AlterDerWunschInErfuellungGeht:
    case WishLine::IchDasHimmelsreichErwerbe:
        return wunsch2(number);
    case WishLine::StapelspeicherIstVoll:
        return callName(run, level, run.refusedArgument);
    default:
        return callName(run, level, std::nullopt);
    }
}

QString WishRecord::origin(int row) const
{
    const auto at = quint32(row);
    // Finds the first stretch that starts after the row and steps back to the one holding it: with
    // starts at 0, 5 and 9, row 7 falls into the one from 5, two levels above its first. The row
    // must exist, or lines_ is read out of bounds below.
    const auto stretch = std::prev(std::upper_bound(stretches_.cbegin(), stretches_.cend(), at,
                                                    [](quint32 r, const Stretch &s) { return r < s.firstRow; }));
    const quint32 level = stretch->firstLevel + (at - stretch->firstRow);
    const Run &run = runs_[stretch->run];
    const Line line = lines_[at];

    QString text = QStringLiteral("Geschrieben von %1, Ebene %2")
                       .arg(procedure(run, WishLine(line.kind), line.number, level), inGerman(level));
    const quint32 runNumber = stretch->run + 1;
    if (run.parent == 0) {
        text += QStringLiteral("\nLauf %1, gestartet durch einen Klick").arg(inGerman(runNumber));
    } else {
        text += QStringLiteral("\nLauf %1, gestartet in einer Pause von Lauf %2 (%3)")
                    .arg(inGerman(runNumber), inGerman(run.parent), pausedCall(run));
    }
    // Levels deeper than the run's present depth have returned. The test of ended is needed for
    // level 0, which would still pass the comparison after endRun sets depth to 0.
    const bool active = !run.ended && level <= run.depth;
    text += active ? QStringLiteral("\nDer Aufruf ist noch aktiv: er wartet auf dem Stapel.")
                   : QStringLiteral("\nDer Aufruf ist beendet: er ist zurückgekehrt.");
    return text;
}

// Names the call of the parent in whose pause this run began. Needs a run with a parent, since
// parent - 1 is used as an index.
QString WishRecord::pausedCall(const Run &run) const
{
    const Run &parent = runs_[run.parent - 1];
    const QString name = callName(parent, run.parentLevel, run.parentArgument);
    // Every call without an argument has the same name: its level tells them apart.
    if (!run.parentArgument && run.parentLevel > 0)
        return QStringLiteral("%1, Ebene %2").arg(name, inGerman(run.parentLevel));
    return name;
}

QString WishRecord::runBegins() const
{
    const quint32 number = active_.back() + 1;
    const Run &run = runs_[active_.back()];
    if (run.parent == 0)
        return QStringLiteral("Lauf %1 beginnt.").arg(inGerman(number));
    return QStringLiteral("Lauf %1 beginnt in einer Pause von Lauf %2, bei %3.")
        .arg(inGerman(number), inGerman(run.parent), pausedCall(run));
}

QString WishRecord::runProgress() const
{
    const Run &run = runs_[active_.back()];
    return QStringLiteral("Lauf %1 läuft, Ebene %2.").arg(inGerman(active_.back() + 1), inGerman(run.depth));
}

// Must be called before endRun, which takes the run off active_. Each level calls itself at most
// once, so the deepest level reached is also the number of calls that returned.
QString WishRecord::runEnds() const
{
    const Run &run = runs_[active_.back()];
    QString text = run.deepest == 1
        ? QStringLiteral("Lauf %1 ist beendet: ein Aufruf ist zurückgekehrt.").arg(inGerman(active_.back() + 1))
        : QStringLiteral("Lauf %1 ist beendet: %2 Aufrufe sind zurückgekehrt.").arg(inGerman(active_.back() + 1), inGerman(run.deepest));
    if (run.parent != 0)
        text += QStringLiteral(" Lauf %1 geht weiter bei %2.").arg(inGerman(run.parent), pausedCall(run));
    return text;
}

QString WishRecord::closeNews() const
{
    // The endless wish is looked for first: while one of its calls is active, at whatever nesting,
    // no other run's end can let the program finish.
    if (activeCalls(Wish::Endless) > 0)
        return QStringLiteral("Das Programm bleibt offen, denn Wunsch 1 endet nie. ") + wayOut();
    // Names the outermost run, because those nested in it return before it does. With no run
    // active the result is empty.
    if (!active_.empty())
        return QStringLiteral("Das Programm endet, sobald Lauf %1 beendet ist.").arg(inGerman(active_.front() + 1));
    return {};
}

QString WishRecord::callDepth(std::size_t stackUsed, std::size_t stackSize) const
{
    const QLocale german(QLocale::German);
    // Rounds to whole MiB; a stack under half a MiB rounds to 0 and is given in KiB instead, so
    // 262144 bytes read "256 KiB".
    const int mebibytes = qRound(double(stackSize) / (1024 * 1024));
    const QString size = mebibytes > 0 ? QStringLiteral("%1 MiB").arg(mebibytes)
                                       : QStringLiteral("%1 KiB").arg(stackSize / 1024);
    const QString depth = QStringLiteral("Aktive Aufrufe: Wunsch1 %1, Wunsch2 %2 – Stapel %3 KiB von %4 belegt")
                              .arg(german.toString(activeCalls(Wish::Endless)), german.toString(activeCalls(Wish::Bounded)),
                                   german.toString(double(stackUsed) / 1024, 'f', 1), size);
    return lines_.empty() ? QStringLiteral("Noch keine Zeilen. ") + depth : depth;
}
