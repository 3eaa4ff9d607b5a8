#pragma once

#include <cstddef>
#include <cstdint>

// The stack the wishes may fill on the main thread, as the build gives it to every program that
// runs them (cmake/stack.cmake).
inline constexpr std::size_t mainThreadStackBytes = KALMIRODE_STACK_BYTES;

#if defined(__EMSCRIPTEN__)
// In a browser the wishes' levels fill the browser's own stack, which the page cannot see: only
// asyncify's bookkeeping lies in the module's memory. Its room is read off how deep a small
// JavaScript function can still call itself, and given as an address on a stack of the size the
// guard was made for, whose top is the most room seen.
std::uintptr_t browserStackAddress();
#endif

// Where the current function's frame lies on the stack.
inline std::uintptr_t currentStackAddress()
{
#if defined(__EMSCRIPTEN__)
    return browserStackAddress();
#else
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
#endif
}

// Tells whether one more level of recursion fits on the stack. The stack grows downwards from
// `top`; `reserve` bytes at its far end stay free for what runs inside the deepest pause:
// event handling, painting, accessibility, and the line that says the stack is full.
class StackGuard
{
public:
    StackGuard(std::uintptr_t top, std::size_t size, std::size_t reserve);

    // The calling thread's whole stack, at most `limit` bytes of it.
    static StackGuard forThisThread(std::size_t limit);

    std::size_t used() const { return top_ - currentStackAddress(); }
    std::size_t size() const { return size_; }
    bool hasRoom() const { return used() + reserve_ < size_; }

    // bench_wishes measures what one pass of a pause uses below it, with painting, clicks on
    // the wish buttons and a screen reader reading the list: 57 KiB. Four times that, rounded up.
    static constexpr std::size_t defaultReserve = 256 * 1024;

private:
    std::uintptr_t top_;
    std::size_t size_;
    std::size_t reserve_;
};
