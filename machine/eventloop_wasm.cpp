#include "machine/eventloop.h"

#include <emscripten.h>

#include <deque>

namespace {

bool waiting_ = false;
bool quitting_ = false;
std::deque<std::function<void()>> handedOver_;

// The wait itself: a promise that a timer resolves, or a wish handed over, whichever comes first.
// Resolving it never rewinds the stack at once: promises settle only once the browser has control.
EM_ASYNC_JS(void, waitInBrowser, (double ms), {
    await new Promise(resolve => {
        const timer = setTimeout(resolve, ms);
        Module.kalmirodeWake = () => {
            clearTimeout(timer);
            resolve();
        };
    });
    Module.kalmirodeWake = null;
});

EM_JS(void, wakeWait, (), {
    if (Module.kalmirodeWake)
        Module.kalmirodeWake();
});

// The page's loader hears of the end as of a program that has exited, and says so.
void endIfIdle(void *)
{
    if (!waiting_)
        emscripten_force_exit(0);
}

} // namespace

void EventLoop::waitForEvents(quint32 ms)
{
    waiting_ = true;
    waitInBrowser(ms);
    waiting_ = false;
    while (!handedOver_.empty()) {
        const std::function<void()> wish = std::move(handedOver_.front());
        handedOver_.pop_front();
        wish();
    }
    // Whatever runs now returns to the browser or waits again before the browser's next task.
    if (quitting_)
        emscripten_async_call(endIfIdle, nullptr, 0);
}

bool EventLoop::waiting()
{
    return waiting_;
}

void EventLoop::startInWait(std::function<void()> wish)
{
    handedOver_.push_back(std::move(wish));
    wakeWait();
}

void EventLoop::quitWhenIdle()
{
    quitting_ = true;
    emscripten_async_call(endIfIdle, nullptr, 0);
}
