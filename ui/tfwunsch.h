#pragma once

#include "demo/lines.h"
#include "demo/stackguard.h"
#include "accessibility/announcer.h"
#include "record/wishrecord.h"
#include "ui/wishlistmodel.h"
#include "ui_fwunsch.h"

#include <QWidget>

class Ticks;

// The program's one window: the tale, the two wish buttons, the list the wishes write into,
// the help text and the close button. The wishes run inside the button handlers and pause
// cooperatively, so further clicks nest new runs inside running ones.
class Tfwunsch : public QWidget
{
    Q_OBJECT

public:
    explicit Tfwunsch(QWidget *parent = nullptr);
    Tfwunsch(Ticks &ticks, const StackGuard &stack, QWidget *parent = nullptr);

    void bwunsch1Click();
    void bwunsch2Click();
    void Pause(qint32 ms);

    Ui::fwunsch ui;
    // What a screen reader is told as it happens.
    Announcer &announcer() { return *announcer_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The two recursions. Every level is a call of its own, also in an optimised build, so
    // the call stack shows the nesting: the wishes are never inlined, and the destructor of
    // their ActiveCall runs after the self-call, so no compiler can turn that into a jump.
    Q_NEVER_INLINE void Wunsch1();
    Q_NEVER_INLINE void Wunsch2(qint32 Alter);

    // Thrown when the stack has no room for one more level of a wish: every active call of
    // the run returns, and its click handler carries on.
    struct StackFull
    {
    };

    // One active call of a wish, counted for the live call depth and for the lines' origins for
    // as long as it lives. It throws StackFull instead when the stack has no room for it.
    class ActiveCall
    {
    public:
        explicit ActiveCall(Tfwunsch &window) : window_(window) { window.enterCall(); }
        ~ActiveCall() { window_.leaveCall(); }
        ActiveCall(const ActiveCall &) = delete;
        ActiveCall &operator=(const ActiveCall &) = delete;

    private:
        Tfwunsch &window_;
    };

    // One run of a wish, from the click to the return of its handler: the lines it writes are
    // told apart from those of the runs around it.
    class Run
    {
    public:
        Run(Tfwunsch &window, Wish wish) : window_(window) { window.beginRun(wish); }
        ~Run() { window_.endRun(); }
        Run(const Run &) = delete;
        Run &operator=(const Run &) = delete;

    private:
        Tfwunsch &window_;
    };

    void appendLine(WishLine line, qint32 number = 0);
    void showCallDepth();
    void enterCall();
    // Inline, so that a level of a wish keeps no more on the stack than its return address and
    // its window.
    void leaveCall() { record_.leaveCall(); }
    void beginRun(Wish wish);
    void endRun();

    Ticks &ticks_;
    StackGuard stack_;
    WishRecord record_; // the lines, the runs and their active calls
    WishListModel lines_{record_};
    Announcer *announcer_;
    bool stackFull_ = false;
};
