#include "ui/tfwunsch.h"

// A recursion that ends: one line for each birthday from 18 to 89, then the last wish at 90.
void Tfwunsch::bwunsch2Click()
{
    runs_.run(Wish::Bounded, [this] {
        appendLine(MeinWunschIstDass);
        Wunsch2(18);
    });
}

void Tfwunsch::Wunsch2(qint32 Alter)
{
    const ActiveCall call(runs_, Alter);
    if (Alter < 90) {
        appendLine(AlterDerWunschInErfuellungGeht, Alter);
        Pause(100);
        Wunsch2(Alter + 1);
    } else {
        appendLine(IchDasHimmelsreichErwerbe, Alter);
    }
}
