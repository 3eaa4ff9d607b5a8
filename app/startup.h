#pragma once

#include "machine/stackguard.h"

// Raises the main thread's stack limit to mainThreadStackBytes where the system allows it.
// Windows reserves that stack at link time instead.
void reserveMainThreadStack();

// Names the program as its desktop entry is named, so that a desktop shows the program's own icon
// and name for its window however it was started: the Wayland app id, and on X11 the class in
// WM_CLASS. People still read "Kalmirode".
void nameAsTheDesktopEntry();

// On GNOME's Wayland, Qt draws the window's frame itself, and from Qt 6.8 on its GNOME-like frame
// draws only the buttons that GNOME's settings portal names: none at all where no portal answers,
// so a pupil would have no close button to click. There Qt's plain frame, which always draws its
// buttons, takes its place. Call before the window is shown.
void keepTheCloseButton();
