#include "ui/tfwunsch.h"

// A recursion without a termination condition: the wish for one more wish.
void Tfwunsch::bwunsch1Click()
{
    runs_.run(Wish::Endless, [this] {
        appendLine(MeinWunschIstDass);
        Wunsch1();
    });
}

void Tfwunsch::Wunsch1()
{
    const ActiveCall call(runs_);
    appendLine(DerWunschInErfuellungGeht);
    Pause(500);
    Wunsch1();
}
