#include "machine/ticks.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

quint32 SystemTicks::now()
{
    using namespace std::chrono;
    return static_cast<quint32>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemTicks::waitForEvents(quint32 ms)
{
    // The timer only wakes the event loop; its own event needs no handler.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    // QTimer takes an int; the pause comes back for the rest of a longer wait anyway.
    deadline.start(std::chrono::milliseconds(std::min<quint32>(ms, std::numeric_limits<int>::max())));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

SystemTicks &systemTicks()
{
    static SystemTicks ticks;
    return ticks;
}
