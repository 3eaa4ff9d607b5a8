#pragma once

#include "accessibility/announcer.h"
#include "runs/wishruns.h"
#include "ui_fwunsch.h"

#include <QWidget>

class Ticks;

// The program's one window: the tale, the two wish buttons, the list the wishes write into,
// the help text and the close button. The wishes run inside the button handlers and pause
// cooperatively, so further clicks nest new runs inside running ones. Their runs and calls are
// kept by WishRuns; the window passes the calls on and shows what comes of them.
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
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The two recursions. Every level is a call of its own, also in an optimised build, so
    // the call stack shows the nesting: the wishes are never inlined, and the destructor of
    // their ActiveCall runs after the self-call, so no compiler can turn that into a jump.
    Q_NEVER_INLINE void Wunsch1();
    Q_NEVER_INLINE void Wunsch2(qint32 Alter);

    // What the wishes use of their runs and lines, under the names they read by.
    using ActiveCall = WishRuns::ActiveCall;
    using enum WishLine;

    // Not inline: a level of a wish keeps only its window on the stack, not its runs as well.
    void appendLine(WishLine line, qint32 number = 0);
    void showCallDepth();
    void fitTexts();
    void tellProgress();

    Ticks &ticks_;
    WishRuns runs_;
    Announcer *announcer_;
};
