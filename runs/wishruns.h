#pragma once

#include "machine/eventloop.h"
#include "machine/stackguard.h"
#include "record/lines.h"
#include "record/wishrecord.h"
#include "runs/wishlistmodel.h"

#include <QObject>

// The wishes as they run, apart from any window: the runs inside each other, the active calls,
// the end of every run once the stack is full, and what a close request comes to. The lines go
// into a model for views; what a screen reader should be told as it happens comes out as news.
class WishRuns : public QObject
{
    Q_OBJECT

public:
    explicit WishRuns(const StackGuard &stack, QObject *parent = nullptr);

    // Thrown when the stack has no room for one more level of a wish: every active call of
    // the run returns, and its click handler carries on.
    struct StackFull
    {
    };

    // One active call of a wish, counted for the live call depth and for the lines' origins for
    // as long as it lives; a call that was given an argument passes it. It throws StackFull
    // instead when the stack has no room for it.
    class ActiveCall
    {
    public:
        explicit ActiveCall(WishRuns &runs) : runs_(runs) { runs.enterCall(); }
        ActiveCall(WishRuns &runs, qint32 argument) : runs_(runs) { runs.enterCall(argument); }
        // Inline, so that a level of a wish keeps no more on the stack than its return address
        // and its window.
        ~ActiveCall() { runs_.record_.leaveCall(); }
        ActiveCall(const ActiveCall &) = delete;
        ActiveCall &operator=(const ActiveCall &) = delete;

    private:
        WishRuns &runs_;
    };

    // One run of a wish, from the click to the return of its handler: `firstCall` writes the
    // opening line and makes the wish's first call. The lines it writes are told apart from those
    // of the runs around it. Once the stack was full, no run starts until every active call has
    // returned; a run whose stack is full ends there, its handler carrying on after it.
    template<typename FirstCall>
    void run(Wish wish, FirstCall firstCall)
    {
        if (stackFull_)
            return;
        if constexpr (EventLoop::handsOverWishes) {
            if (EventLoop::waiting())
                return EventLoop::startInWait([this, wish, firstCall] { run(wish, firstCall); });
        }
        const Run run(*this, wish);
        try {
            firstCall();
        } catch (const StackFull &) {
            // Every call of this run has returned.
        }
    }

    // Written by the run that runs now.
    void append(WishLine line, qint32 number = 0);
    // Once the stack was full, no call may start until every active one has returned.
    bool stackFull() const { return stackFull_; }
    // The window was asked to close: the news says what comes of it.
    void closeRequested();

    const WishRecord &record() const { return record_; }
    WishListModel &lines() { return lines_; }
    const StackGuard &stack() const { return stack_; }

Q_SIGNALS:
    // What a screen reader is told as it happens: a run begins or ends, the stack is full, a close
    // waits or does nothing.
    void news(const QString &text);
    void lineAppended();
    void runEnded();

private:
    class Run
    {
    public:
        Run(WishRuns &runs, Wish wish) : runs_(runs) { runs.beginRun(wish); }
        ~Run() { runs_.endRun(); }
        Run(const Run &) = delete;
        Run &operator=(const Run &) = delete;

    private:
        WishRuns &runs_;
    };

    void enterCall();
    void enterCall(qint32 argument);
    void checkStack();
    void beginRun(Wish wish);
    void endRun();

    StackGuard stack_;
    WishRecord record_; // the lines, the runs and their active calls
    WishListModel lines_{record_};
    bool stackFull_ = false;
};
