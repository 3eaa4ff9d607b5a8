#include "demo/ticks.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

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
    deadline.start(std::chrono::milliseconds(ms));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

SystemTicks &systemTicks()
{
    static SystemTicks ticks;
    return ticks;
}
