#include "machine/ticks.h"
#include "ui/tfwunsch.h"

#include <QCoreApplication>

// Waits `ms` milliseconds while the window keeps painting and handling input. Each pass reads
// the clock before it handles events, so events are always handled once more after the reading
// that ends the pause. Instead of spinning, a pass sleeps until the next event or the deadline.
void Tfwunsch::Pause(qint32 ms)
{
    const quint32 start = ticks_.now();
    for (;;) {
        const quint32 elapsed = ticks_.now() - start; // modulo 2^32, right across the wrap
        const bool timeUp = qint64(elapsed) > qint64(ms);
        if (!timeUp)
            ticks_.waitForEvents(quint32(ms) - elapsed + 1);
        QCoreApplication::processEvents();
        // Once the stack is full every active call returns, so no pause holds them up.
        if (timeUp || runs_.stackFull())
            return;
    }
}
