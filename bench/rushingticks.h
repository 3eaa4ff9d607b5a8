#pragma once

#include "machine/ticks.h"

// A clock that is always past any deadline, so the endless wish runs as fast as it can.
class RushingTicks final : public Ticks
{
public:
    quint32 now() override { return time += 1000; }
    void waitForEvents(quint32) override { }

private:
    quint32 time = 0;
};
