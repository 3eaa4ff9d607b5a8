// What a screen reader that has read every line costs each new line, with Qt's bridge to the
// accessibility bus live: lines are appended to the output list one at a time, each laid out and
// painted, after 1,000, 10,000 and 100,000 lines were read through the list's accessible
// interface. Run it as tests/accessibility-session.sh bench_readlines.

#include "tests/countingmodel.h"
#include "appendlist/appendlistview.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdio>
#include <ctime>

namespace {

double processorMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 20'000)) {
        std::fprintf(stderr, "the accessibility bridge did not come on\n");
        return 1;
    }
    std::printf("Qt %s, accessibility on\n", qVersion());
    std::printf("%-12s %-22s %s\n", "lines read", "processor ms per line", "wall ms per line");
    for (const int read : {1'000, 10'000, 100'000}) {
        CountingModel lines;
        const std::unique_ptr<AppendListView> view = shownList(&lines);
        if (!view)
            return 1;
        lines.append(read);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view.get());
        for (int row = 0; row < read; ++row)
            list->child(row)->text(QAccessible::Name);
        QCoreApplication::processEvents();

        constexpr int appended = 2'000;
        const double processorBefore = processorMilliseconds();
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; i < appended; ++i) {
            lines.append(1);
            QCoreApplication::processEvents();
        }
        std::printf("%-12d %-22.4f %.4f\n", read, (processorMilliseconds() - processorBefore) / appended,
                    double(wall.nsecsElapsed()) / 1e6 / appended);
    }
    return 0;
}
