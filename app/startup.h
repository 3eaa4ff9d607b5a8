#pragma once

#include "demo/stackguard.h"

// Raises the main thread's stack limit to mainThreadStackBytes where the system allows it.
// Windows reserves that stack at link time instead.
void reserveMainThreadStack();

// Names the program as its desktop entry is named, so that a desktop shows the program's own icon
// and name for its window however it was started: the Wayland app id, and on X11 the class in
// WM_CLASS. People still read "Kalmirode".
void nameAsTheDesktopEntry();
