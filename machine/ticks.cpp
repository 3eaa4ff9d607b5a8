/*
 * Reads milliseconds off the steady clock and leaves the waiting to the event loop.
 */
#include "machine/ticks.h"

#include "machine/eventloop.h"

#include <chrono>

quint32 SystemTicks::now()
{
    using namespace std::chrono;
    // The cast keeps the low 32 bits, hence the wrap.
    return static_cast<quint32>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemTicks::waitForEvents(quint32 ms)
{
    EventLoop::waitForEvents(ms);
}

SystemTicks &systemTicks()
{
    static SystemTicks ticks;
    return ticks;
}
