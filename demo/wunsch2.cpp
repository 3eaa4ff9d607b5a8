#include "ui/tfwunsch.h"

// A recursion that ends: one line for each birthday from 18 to 89, then the last wish at 90.
void Tfwunsch::bwunsch2Click()
{
    if (runs_.stackFull())
        return;
    const Run run(runs_, Wish::Bounded);
    appendLine(WishLine::Opening);
    try {
        Wunsch2(18);
    } catch (const StackFull &) {
        // The stack was full: every call of this run has returned.
    }
}

void Tfwunsch::Wunsch2(qint32 Alter)
{
    const ActiveCall call(runs_, Alter);
    if (Alter < 90) {
        appendLine(WishLine::Step, Alter);
        Pause(100);
        Wunsch2(Alter + 1);
    } else {
        appendLine(WishLine::Closing, Alter);
    }
}
