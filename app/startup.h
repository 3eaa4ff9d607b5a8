#pragma once

#include <cstddef>

// The stack the wishes may fill on the main thread.
inline constexpr std::size_t mainThreadStackBytes = 16 * 1024 * 1024;

// Raises the main thread's stack limit to mainThreadStackBytes where the system allows it.
// Windows reserves that stack at link time instead.
void reserveMainThreadStack();
