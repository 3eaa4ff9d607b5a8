#pragma once

#include "demo/stackguard.h"

// Raises the main thread's stack limit to mainThreadStackBytes where the system allows it.
// Windows reserves that stack at link time instead.
void reserveMainThreadStack();
