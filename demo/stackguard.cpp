/*
 * Finds the top and size of the calling thread's stack by asking Windows or glibc; on other
 * platforms, or if glibc's query fails, the current frame counts as the top with the full limit
 * below it.
 */
#include "demo/stackguard.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <pthread.h>
#endif

StackGuard::StackGuard(std::uintptr_t top, std::size_t size, std::size_t reserve)
    : top_(top), size_(size), reserve_(reserve)
{
}

StackGuard StackGuard::forThisThread(std::size_t limit)
{
    std::uintptr_t top = currentStackAddress();
    std::size_t size = limit;
#if defined(_WIN32)
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    top = high;
    size = high - low;
#elif defined(__linux__)
    // For the main thread glibc derives the size from the current stack limit.
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void *lowest = nullptr;
        if (pthread_attr_getstack(&attributes, &lowest, &size) == 0)
            top = reinterpret_cast<std::uintptr_t>(lowest) + size;
        pthread_attr_destroy(&attributes);
    }
#endif
    // A larger stack counts only up to the limit, measured from its top: 64 MiB with a limit of 16
    // gives 16.
    return StackGuard(top, std::min(size, limit), defaultReserve);
}
