#pragma once

#include "machine/ticks.h"

#include <QList>

#include <functional>
#include <limits>

// A clock for tests: it stands still until the pause waits, then moves on by the wait, or by
// `step` if that is shorter. It keeps every reading.
class FakeTicks final : public Ticks
{
public:
    explicit FakeTicks(quint32 start = 0, quint32 step = std::numeric_limits<quint32>::max())
        : time(start), step(step)
    {
    }

    quint32 now() override
    {
        readings.append(time);
        if (onReading)
            onReading();
        return time;
    }

    void waitForEvents(quint32 ms) override
    {
        time += std::min(ms, step);
        if (onWait)
            onWait();
    }

    quint32 time;
    quint32 step;
    QList<quint32> readings;
    std::function<void()> onReading;
    std::function<void()> onWait;
};
