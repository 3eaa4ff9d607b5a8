#pragma once

#include <QtGlobal>

// A millisecond counter that wraps at 2^32, and a way to let its time pass while the
// application stays responsive. The pause takes one from outside so that tests can run it on
// a clock of their own.
class Ticks
{
public:
    virtual ~Ticks() = default;

    virtual quint32 now() = 0;
    // Returns once events have arrived and been handled, or once `ms` milliseconds have passed
    // (machine/eventloop.h).
    virtual void waitForEvents(quint32 ms) = 0;
};

// Milliseconds since the system started, from the monotonic clock.
class SystemTicks final : public Ticks
{
public:
    quint32 now() override;
    void waitForEvents(quint32 ms) override;
};

SystemTicks &systemTicks();
