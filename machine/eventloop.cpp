#include "machine/eventloop.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

void EventLoop::waitForEvents(quint32 ms)
{
    // The timer only wakes the event loop; its own event needs no handler.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    // QTimer takes an int; the pause comes back for the rest of a longer wait anyway.
    deadline.start(std::chrono::milliseconds(std::min<quint32>(ms, std::numeric_limits<int>::max())));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void EventLoop::quitWhenIdle()
{
    QCoreApplication::exit(0);
}
