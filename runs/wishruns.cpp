#include "runs/wishruns.h"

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
    append(WishLine::StapelspeicherIstVoll, calls);
    Q_EMIT news(wishLineText(WishLine::StapelspeicherIstVoll, calls));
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

void WishRuns::closeRequested()
{
    if (const QString news = record_.closeNews(); !news.isEmpty())
        Q_EMIT this->news(news);
}
