// What the wishes cost: processor time and pacing of a bounded run with our pause and with a
// spinning pause of the same rules; stack per level of the endless wish; memory per list line;
// and the stack that one pause needs below it, which sets the reserve at the end of the stack.
#include "app/startup.h"
#include "bench/rushingticks.h"
#include "bench/stackmarks.h"
#include "record/lines.h"
#include "machine/ticks.h"
#include "ui/tfwunsch.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <malloc.h>

namespace {

using Clock = std::chrono::steady_clock;

// The same counter, but waiting returns at once, so the pause polls without rest.
class SpinningTicks final : public Ticks
{
public:
    quint32 now() override { return systemTicks().now(); }
    void waitForEvents(quint32) override { }
};

constexpr std::size_t probeBytes = 2 << 20;

// Our pause's clock, marking the stack at each reading and looking at it at the next one: the
// deepest use between two readings is what event handling, painting and accessibility need.
class StackWatchingTicks final : public Ticks
{
public:
    quint32 now() override
    {
        const std::uintptr_t here = currentStackAddress();
        if (here == markedFrom)
            deepest = std::max(deepest, stackUsedBelow(markedFrom, probeBytes));
        markStackBelow(probeBytes);
        markedFrom = here;
        return systemTicks().now();
    }
    void waitForEvents(quint32 ms) override { systemTicks().waitForEvents(ms); }

    std::size_t deepest = 0;

private:
    std::uintptr_t markedFrom = 0;
};

double cpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

void boundedRun(const char *name, Ticks &ticks)
{
    Tfwunsch window(ticks, StackGuard::forThisThread(mainThreadStackBytes));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QList<Clock::time_point> shown;
    QObject::connect(window.ui.lbwunsch->model(), &QAbstractItemModel::rowsInserted, &window,
                     [&] { shown.append(Clock::now()); });

    const auto started = Clock::now();
    const double cpuBefore = cpuSeconds();
    window.ui.bwunsch2->click();
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();

    double sum = 0;
    double worst = 0;
    for (qsizetype i = 2; i < shown.size(); ++i) {
        const double interval = std::chrono::duration<double, std::milli>(shown[i] - shown[i - 1]).count();
        sum += interval;
        worst = std::max(worst, interval);
    }
    std::printf("bounded run, %-8s pause: %5.1f %% of a core, %lld lines, interval mean %.2f ms, worst %.2f ms\n",
                name, 100 * cpu / wall, qlonglong(shown.size()), sum / double(shown.size() - 2), worst);
}

void stackPerLevel()
{
    RushingTicks ticks;
    constexpr std::size_t budget = 1 << 20;
    constexpr std::size_t reserve = 64 << 10;
    Tfwunsch window(ticks, StackGuard(currentStackAddress(), budget, reserve));
    std::uintptr_t previous = 0;
    std::uintptr_t frame = 0;
    QObject::connect(window.ui.lbwunsch->model(), &QAbstractItemModel::rowsInserted, &window,
                     [&](const QModelIndex &, int row) {
                         if (window.ui.lbwunsch->model()->index(row, 0).data() != wishLineText(WishLine::DerWunschInErfuellungGeht, 0))
                             return;
                         const std::uintptr_t here = currentStackAddress();
                         if (previous)
                             frame = previous - here;
                         previous = here;
                     });
    window.ui.bwunsch1->click();
    const std::size_t levels = (mainThreadStackBytes - StackGuard::defaultReserve) / frame;
    const double days = double(levels) / 2 / 86400;
    std::printf("endless wish: %zu bytes of stack per level; %zu levels fit in 16 MiB less the reserve, "
                "%.1f days at two lines a second\n", std::size_t(frame), levels, days);
}

// The endless wish as fast as it can go, to the full 16 MiB stack: what appending a line, laying
// it out and painting the window costs in processor time, over 20,000 lines each from 1,000,
// from 100,000 and from 1,010,000 lines, with the list at its top as always.
void costPerLine()
{
    RushingTicks ticks;
    Tfwunsch window(ticks, StackGuard::forThisThread(mainThreadStackBytes));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<int> marks{1'000, 21'000, 100'000, 120'000, 1'010'000, 1'030'000};
    QList<double> seconds;
    QObject::connect(window.ui.lbwunsch->model(), &QAbstractItemModel::rowsInserted, &window,
                     [&](const QModelIndex &, int row) {
                         if (marks.contains(row))
                             seconds << cpuSeconds();
                     });
    window.ui.bwunsch1->click();
    const int lines = window.ui.lbwunsch->model()->rowCount();
    for (qsizetype i = 0; i + 1 < seconds.size(); i += 2)
        std::printf("endless wish at %9d lines: %.3f ms of processor time per line\n", marks[i],
                    1000 * (seconds[i + 1] - seconds[i]) / (marks[i + 1] - marks[i]));
    std::printf("endless wish: %d lines until the stack was full\n", lines);
}

void memoryPerLine()
{
    WishRecord record;
    WishListModel list(record);
    constexpr int lines = 1000000;
    const std::size_t before = mallinfo2().uordblks;
    record.beginRun(Wish::Endless);
    for (int i = 0; i < lines; ++i) {
        record.enterCall();
        list.append(WishLine::DerWunschInErfuellungGeht, 0);
    }
    const std::size_t after = mallinfo2().uordblks;
    std::printf("list: %.1f bytes of heap per line (%d lines)\n", double(after - before) / lines, lines);
}

void pauseReserve()
{
    StackWatchingTicks ticks;
    Tfwunsch window(ticks, StackGuard::forThisThread(mainThreadStackBytes));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A click on each wish button while the stack is full: the handler, its first line and the
    // line that says the stack is full all run inside the pause.
    Tfwunsch full(systemTicks(), StackGuard(currentStackAddress(), 0, 0));
    full.show();
    int clicks = 0;
    QObject::connect(window.ui.lbwunsch->model(), &QAbstractItemModel::rowsInserted, &window, [&] {
        if (window.ui.lbwunsch->model()->rowCount() % 10 == 5 && clicks < 6) {
            QPushButton *button = clicks++ % 2 ? full.ui.bwunsch1 : full.ui.bwunsch2;
            QTimer::singleShot(30, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
        }
    });
    window.ui.bwunsch2->click();
    std::printf("stack used inside one pause: %zu KiB at most (reserve kept: %zu KiB)\n",
                ticks.deepest / 1024, StackGuard::defaultReserve / 1024);
}

} // namespace

int main(int argc, char *argv[])
{
    reserveMainThreadStack();
    QApplication app(argc, argv);
    SpinningTicks spinning;
    boundedRun("our", systemTicks());
    boundedRun("spinning", spinning);
    stackPerLevel();
    memoryPerLine();
    pauseReserve();
    costPerLine();
    return 0;
}
