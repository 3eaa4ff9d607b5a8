# The wishes may fill 16 MiB of the main thread's stack, and the stack guard stops the endless wish
# before it is full. That needs a system where the program can get that stack and the guard can
# measure it:
# - Linux: the kernel grows the main stack up to the soft limit, which the program raises at start
#   (app/startup.cpp), and glibc tells where the stack lies; nothing is needed at link time.
# - Windows with MinGW-w64: the linker reserves the stack in the .exe's header, and Windows tells
#   where it lies.
# - A browser with emscripten: the wishes' levels fill the browser's own stack, whose room the
#   guard reads off a JavaScript probe (machine/stackguard.cpp) and shows against 1 MiB; the C stack
#   in the module's memory gets the same size, and asyncify room to save every level at a pause.
# Anywhere else the endless wish would run into a stack of unknown size, so nothing is built.
if(EMSCRIPTEN)
    set(KALMIRODE_STACK_BYTES 1048576)
    set(KALMIRODE_ASYNCIFY_BYTES 4194304)
else()
    set(KALMIRODE_STACK_BYTES 16777216)
endif()
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT MINGW AND NOT EMSCRIPTEN)
    math(EXPR mebibytes "${KALMIRODE_STACK_BYTES} >> 20")
    message(FATAL_ERROR "Kalmirode builds for Linux, for Windows with MinGW-w64 and for browsers with emscripten only: its "
        "wishes need a main-thread stack of ${mebibytes} MiB, and only there does it know how to "
        "get that stack and measure it. This is ${CMAKE_SYSTEM_NAME} with ${CMAKE_CXX_COMPILER_ID}.")
endif()

# Every program that links `library` gets the stack, and its code gets the size as
# KALMIRODE_STACK_BYTES.
function(kalmirode_wish_stack library)
    target_compile_definitions(${library} PUBLIC KALMIRODE_STACK_BYTES=${KALMIRODE_STACK_BYTES})
    if(MINGW)
        target_link_options(${library} INTERFACE -Wl,--stack,${KALMIRODE_STACK_BYTES})
    elseif(EMSCRIPTEN)
        target_link_options(${library} INTERFACE "SHELL:-s STACK_SIZE=${KALMIRODE_STACK_BYTES}")
    endif()
endfunction()
