// The program as it ships, the same window on the same 16 MiB stack, but on a clock that is
// always past any deadline: a click on "Wunsch 1" runs the endless wish as fast as the machine
// allows, to the end of the real stack. For the Windows program, whose clock cannot be sped up
// from outside. It writes what happens to the file given as its argument, for sixdays_windows.py:
//   line ROW STACK_ADDRESS TEXT   the first lines, every 10,000th and every one that is not a
//                                 continuation line
//   depth ROWS TOOLTIP            every half second: the lines so far and the list's call depth
//   stack DEEPEST LAST_ADDRESS    at the end: the deepest stack address the run used, and where
//                                 the last continuation line was written from
#include "app/startup.h"
#include "bench/rushingticks.h"
#include "bench/stackmarks.h"
#include "ui/tfwunsch.h"

#include <QApplication>
#include <QFile>
#include <QTextStream>
#include <QTimer>

int main(int argc, char *argv[])
{
    reserveMainThreadStack();
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return 2;
    QTextStream report(&file);

    // The whole stack below is marked at once, but for the last 64 KiB, where Windows keeps its
    // guard: what the run used below the deepest pause shows at the end.
    const StackGuard stack = StackGuard::forThisThread(mainThreadStackBytes);
    const std::uintptr_t top = currentStackAddress();
    const std::size_t marked = stack.size() - stack.used() - (64 << 10);
    markStackBelow(marked);

    RushingTicks ticks;
    Tfwunsch fwunsch(ticks, stack);
    const QAbstractItemModel *lines = fwunsch.ui.lbwunsch->model();
    const QString continuation = wishLineText(WishLine::DerWunschInErfuellungGeht, 0);
    std::uintptr_t lastContinuation = 0;
    QObject::connect(lines, &QAbstractItemModel::rowsInserted, &fwunsch, [&](const QModelIndex &, int row) {
        const QString text = lines->index(row, 0).data().toString();
        const std::uintptr_t here = currentStackAddress();
        if (text == continuation)
            lastContinuation = here;
        if (row < 4 || row % 10'000 == 0 || text != continuation)
            report << "line " << row << ' ' << here << ' ' << text << Qt::endl;
    });
    QTimer depth;
    QObject::connect(&depth, &QTimer::timeout, &fwunsch, [&] {
        report << "depth " << lines->rowCount() << ' ' << fwunsch.ui.lbwunsch->toolTip() << Qt::endl;
    });
    depth.start(500);

    fwunsch.show();
    const int status = app.exec();
    report << "stack " << top - stackUsedBelow(top, marked) << ' ' << lastContinuation << Qt::endl;
    return status;
}
