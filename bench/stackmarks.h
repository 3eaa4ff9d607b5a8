#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

// Marks `bytes` of the stack below the caller, so that a later look shows how deep the stack was
// used meanwhile.
inline constexpr unsigned char stackMark = 0xA5;

Q_NEVER_INLINE inline void markStackBelow(std::size_t bytes)
{
    auto *below = static_cast<volatile unsigned char *>(__builtin_alloca(bytes));
    for (std::size_t i = 0; i < bytes; ++i)
        below[i] = stackMark;
}

// How many of the `bytes` below `from` were used since they were marked from there.
Q_NEVER_INLINE inline std::size_t stackUsedBelow(std::uintptr_t from, std::size_t bytes)
{
    const auto *lowest = reinterpret_cast<const volatile unsigned char *>(from - bytes);
    std::size_t untouched = 0;
    while (untouched < bytes && lowest[untouched] == stackMark)
        ++untouched;
    return bytes - untouched;
}
