#include "runs/wishruns.h"

#include <QCoreApplication>
#include <QLocale>

WishRuns::WishRuns(const StackGuard &stack, QObject *parent) : QObject(parent), stack_(stack) {}

void WishRuns::append(WishLine line, qint32 number)
{
    lines_.append(line, number);
    Q_EMIT lineAppended();
}

// A call belongs to the run that runs now: a run started in one of its pauses has ended by the
// time it goes on, or never goes on.
void WishRuns::enterCall()
{
    if (stackFull_)
        throw StackFull();
    record_.enterCall();
    checkStack();
}

void WishRuns::enterCall(qint32 argument)
{
    if (stackFull_)
        throw StackFull();
    record_.enterCall(argument);
    checkStack();
}

void WishRuns::checkStack()
{
    if (stack_.hasRoom())
        return;
    // The line comes from the call that found no room: one level deeper than the last.
    stackFull_ = true;
    const int calls = record_.activeCalls() - 1;
    append(WishLine::StackFull, calls);
    Q_EMIT news(wishLineText(WishLine::StackFull, calls));
    record_.refuseCall();
    throw StackFull();
}

void WishRuns::beginRun(Wish wish)
{
    record_.beginRun(wish);
    Q_EMIT news(record_.runBegins());
}

void WishRuns::endRun()
{
    const QString ends = record_.runEnds();
    lines_.endRun();
    Q_EMIT news(ends);
    // Once the last active call has returned after a full stack, new runs may start again.
    if (record_.activeCalls() == 0)
        stackFull_ = false;
    Q_EMIT runEnded();
}

namespace {

// The way out of the endless wish that works where the pupil is: the help text's own names the
// Lazarus IDE, which a pupil running the program on its own does not have.
QString wayOut()
{
#ifdef Q_OS_WIN
    return WishRuns::tr("Beenden kann man es im Task-Manager (Strg+Umschalt+Esc).");
#else
    return WishRuns::tr("Beenden kann man es in einem Terminal mit dem Befehl pkill kalmirode.");
#endif
}

} // namespace

void WishRuns::requestClose()
{
    QCoreApplication::exit(0);
    if (record_.activeCalls(Wish::Endless) > 0)
        Q_EMIT news(tr("Das Programm bleibt offen, denn Wunsch 1 endet nie. ") + wayOut());
    else if (const int run = record_.outermostRun())
        Q_EMIT news(tr("Das Programm endet, sobald Lauf %1 beendet ist.").arg(QLocale(QLocale::German).toString(run)));
}
