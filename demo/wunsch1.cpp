#include "ui/tfwunsch.h"

// A recursion without a termination condition: the wish for one more wish.
void Tfwunsch::bwunsch1Click()
{
    if (stackFull_)
        return;
    const Run run(*this, Wish::Endless);
    appendLine(WishLine::Opening);
    try {
        Wunsch1();
    } catch (const StackFull &) {
        // The stack was full: every call of this run has returned.
    }
}

void Tfwunsch::Wunsch1()
{
    const ActiveCall call(*this);
    appendLine(WishLine::Continuation);
    Pause(500);
    Wunsch1();
}
