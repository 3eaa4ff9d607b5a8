#include "tests/faketicks.h"
#include "ui/tfwunsch.h"

#include <QApplication>

// One click on "Wunsch 2" on a fake clock, for a debugger to stop at the last wish
// (call_stack.py). Exits with 0 once the run has written its 74 lines.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    FakeTicks clock;
    Tfwunsch fwunsch(clock, StackGuard::forThisThread(mainThreadStackBytes));
    fwunsch.ui.bwunsch2->click();
    return fwunsch.ui.lbwunsch->model()->rowCount() == 74 ? 0 : 1;
}
