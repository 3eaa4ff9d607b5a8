#pragma once

#include <cstddef>
#include <cstdint>

// Where the current function's frame lies on the stack.
inline std::uintptr_t currentStackAddress()
{
#if defined(_MSC_VER)
    return reinterpret_cast<std::uintptr_t>(_AddressOfReturnAddress());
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

    // Measured under a pause with painting, clicks and a screen reader attached: about 60 KiB
    // (see bench/README.md); the rest is margin.
    static constexpr std::size_t defaultReserve = 512 * 1024;

private:
    std::uintptr_t top_;
    std::size_t size_;
    std::size_t reserve_;
};
