#include "machine/stackguard.h"

#include <QtGlobal>

#include <algorithm>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_LINUX)
#include <pthread.h>
#elif defined(Q_OS_WASM)
#include <emscripten.h>

namespace {

// How many more calls of a small JavaScript function fit on the browser's stack from here. The
// browser stops the deepest one with an error, which is caught, and all of them return.
EM_JS(int, browserStackRoom, (), {
    let calls = 0;
    const deeper = () => { ++calls; deeper(); };
    try {
        deeper();
    } catch (error) {
    }
    return calls;
});

// The most room seen: the top of the stack. The browser's compiler may make the probe's frames
// smaller once it has run a few times, so the top is the largest reading, not the first.
int top = 1;

} // namespace

std::uintptr_t browserStackAddress()
{
    const int room = browserStackRoom();
    top = std::max(top, room);
    return std::uintptr_t(double(room) / top * mainThreadStackBytes);
}
#endif

StackGuard::StackGuard(std::uintptr_t top, std::size_t size, std::size_t reserve)
    : top_(top), size_(size), reserve_(reserve)
{
}

StackGuard StackGuard::forThisThread(std::size_t limit)
{
#if defined(Q_OS_WIN)
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    const std::uintptr_t top = high;
    const std::size_t size = high - low;
#elif defined(Q_OS_LINUX)
    // For the main thread glibc derives the size from the current stack limit and finds the stack
    // in /proc/self/maps. Without that the endless wish could not be stopped before the stack is
    // full, so the program does not start.
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        qFatal("Kalmirode cannot find its stack: /proc/self/maps cannot be read");
    void *lowest = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attributes, &lowest, &size);
    pthread_attr_destroy(&attributes);
    const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(lowest) + size;
#elif defined(Q_OS_WASM)
    for (int reading = 0; reading < 3; ++reading)
        browserStackAddress();
    const std::size_t size = limit;
    const std::uintptr_t top = size;
#endif
    return StackGuard(top, std::min(size, limit), defaultReserve);
}
