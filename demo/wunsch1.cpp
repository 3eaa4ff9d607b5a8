#include "demo/lines.h"
#include "ui/tfwunsch.h"

// A recursion without a termination condition: the wish for one more wish.
void Tfwunsch::bwunsch1Click()
{
    if (stackFull_)
        return;
    appendLine(WishLines::opening);
    try {
        Wunsch1();
    } catch (const StackFull &) {
        // The stack was full: every call of this run has returned.
    }
    finishRun();
}

void Tfwunsch::Wunsch1()
{
    const ActiveCall call(*this, activeWunsch1_);
    appendLine(WishLines::continuation);
    Pause(500);
    Wunsch1();
}
