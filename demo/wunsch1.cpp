#include "ui/tfwunsch.h"

// A recursion without a termination condition: the wish for one more wish.
void Tfwunsch::bwunsch1Click()
{
    if (runs_.stackFull())
        return;
    const Run run(runs_, Wish::Endless);
    appendLine(WishLine::Opening);
    try {
        Wunsch1();
    } catch (const StackFull &) {
        // The stack was full: every call of this run has returned.
    }
}

void Tfwunsch::Wunsch1()
{
    const ActiveCall call(runs_);
    appendLine(WishLine::Continuation);
    Pause(500);
    Wunsch1();
}
