// Preloaded into the unchanged program (LD_PRELOAD), this speeds up its monotonic clock and
// shortens its waits alike, so that days of wishing pass in minutes. It starts at the real pace:
// SIGUSR1 switches to KALMIRODE_CLOCK_FACTOR times as fast, SIGUSR2 back, and the clock runs on
// without a jump either way. Only the program's clock and waits change, nothing it does.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

using ClockGettime = int (*)(clockid_t, timespec *);
using Ppoll = int (*)(pollfd *, nfds_t, const timespec *, const sigset_t *);

ClockGettime realClockGettime()
{
    static const auto function = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return function;
}

Ppoll realPpoll()
{
    static const auto function = reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"));
    return function;
}

std::int64_t nanoseconds(const timespec &time)
{
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

timespec timeOf(std::int64_t ns)
{
    return {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
}

const double fastFactor = [] {
    const char *value = std::getenv("KALMIRODE_CLOCK_FACTOR");
    const double factor = value ? std::atof(value) : 0;
    return factor > 0 ? factor : 1000.0;
}();

// The clock reads `base + (real - realBase) * factor`; a switch moves both bases to the moment
// it happens. The three change together only in the signal handler, on the thread that gets the
// signal, and a reader that meets a switch half done reads a few nanoseconds off, once.
std::atomic<std::int64_t> realBase{0};
std::atomic<std::int64_t> base{0};
std::atomic<double> factor{1.0};

std::int64_t realMonotonic()
{
    timespec now{};
    realClockGettime()(CLOCK_MONOTONIC, &now);
    return nanoseconds(now);
}

std::int64_t fakeMonotonic(std::int64_t real)
{
    return base.load() + std::int64_t(double(real - realBase.load()) * factor.load());
}

void switchTo(double newFactor)
{
    const std::int64_t real = realMonotonic();
    const std::int64_t now = fakeMonotonic(real);
    factor.store(1.0);
    realBase.store(real);
    base.store(now);
    factor.store(newFactor);
}

bool isMonotonic(clockid_t clock)
{
    return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW || clock == CLOCK_MONOTONIC_COARSE
        || clock == CLOCK_BOOTTIME;
}

__attribute__((constructor)) void install()
{
    const std::int64_t now = realMonotonic();
    realBase.store(now);
    base.store(now);
    signal(SIGUSR1, [](int) { switchTo(fastFactor); });
    signal(SIGUSR2, [](int) { switchTo(1.0); });
}

// A wait of `ns` on the program's clock, in real time.
timespec realWait(std::int64_t ns)
{
    return timeOf(std::int64_t(double(ns) / factor.load()));
}

} // namespace

extern "C" int clock_gettime(clockid_t clock, timespec *time)
{
    const int result = realClockGettime()(clock, time);
    if (result == 0 && isMonotonic(clock) && factor.load() != 1.0)
        *time = timeOf(fakeMonotonic(nanoseconds(*time)));
    return result;
}

extern "C" int poll(pollfd *fds, nfds_t count, int timeoutMs)
{
    if (timeoutMs < 0)
        return realPpoll()(fds, count, nullptr, nullptr);
    const timespec wait = realWait(std::int64_t(timeoutMs) * 1'000'000);
    return realPpoll()(fds, count, &wait, nullptr);
}

extern "C" int ppoll(pollfd *fds, nfds_t count, const timespec *timeout, const sigset_t *mask)
{
    if (!timeout)
        return realPpoll()(fds, count, nullptr, mask);
    const timespec wait = realWait(nanoseconds(*timeout));
    return realPpoll()(fds, count, &wait, mask);
}
