#include "demo/lines.h"
#include "ui/tfwunsch.h"

// A recursion without a termination condition: the wish for one more wish. It only ends when
// the stack is full.
void Tfwunsch::bwunsch1Click()
{
    if (stackFull_)
        return;
    const auto Wunsch1 = [this](const auto &Wunsch1) Q_NEVER_INLINE -> void {
        const ActiveCall call(activeWunsch1_);
        appendLine(WishLines::continuation);
        Pause(500);
        if (mayDescend())
            Wunsch1(Wunsch1);
    };
    appendLine(WishLines::opening);
    if (mayDescend())
        Wunsch1(Wunsch1);
    finishRun();
}
