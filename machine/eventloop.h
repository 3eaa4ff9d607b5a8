#pragma once

#include <QtGlobal>

#include <functional>

// How the program waits and ends, the one thing that differs between the desktop and a browser.
//
// On the desktop a pause waits in the event loop, and input is handled inside it, on its stack.
// A page has one thread, which the browser needs back to paint and to deliver input: there a
// pause's wait hands the thread back (asyncify unwinds the stack and rewinds it once the wait is
// over), and input arrives meanwhile on a stack of the browser's own, on which a wish could not
// pause in turn. So a wish clicked then is handed to the waiting pause, which wakes and starts it
// on its own stack, after any handed over before it: nested inside the run that waits, as on the
// desktop.
namespace EventLoop {

#if defined(Q_OS_WASM)
inline constexpr bool handsOverWishes = true;
#else
inline constexpr bool handsOverWishes = false;
#endif

// Returns once events have arrived and been handled, or once `ms` milliseconds have passed; in a
// browser, once `ms` milliseconds have passed or a wish was handed over, which it then runs.
void waitForEvents(quint32 ms);

// Whether a pause's wait has handed the thread back to the browser. Only in a browser.
bool waiting();
// Runs `wish` inside the waiting pause. Only in a browser, and only while waiting().
void startInWait(std::function<void()> wish);

// The application ends once control is back in its main loop: at once when nothing runs, once a
// running bounded wish has finished, never during the endless wish. In a browser, control is
// back once the page's thread is with the browser and no pause waits; the page then says that
// the program has ended and offers to start it again.
void quitWhenIdle();

} // namespace EventLoop
