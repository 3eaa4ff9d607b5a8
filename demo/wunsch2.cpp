#include "demo/lines.h"
#include "ui/tfwunsch.h"

// A recursion that ends: one line for each birthday from 18 to 89, then the last wish at 90.
void Tfwunsch::bwunsch2Click()
{
    if (stackFull_)
        return;
    const auto Wunsch2 = [this](const auto &Wunsch2, qint32 Alter) Q_NEVER_INLINE -> void {
        const ActiveCall call(activeWunsch2_);
        if (Alter < 90) {
            appendLine(WishLines::step(Alter));
            Pause(100);
            if (mayDescend())
                Wunsch2(Wunsch2, Alter + 1);
        } else {
            appendLine(WishLines::closing);
        }
    };
    appendLine(WishLines::opening);
    if (mayDescend())
        Wunsch2(Wunsch2, 18);
    finishRun();
}
