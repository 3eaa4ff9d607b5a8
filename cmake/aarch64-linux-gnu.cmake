# Cross-building for 64-bit Arm Linux (Raspberry Pi OS) on an x86-64 Debian with Debian's own
# multiarch packages: the arm64 compiler and Qt libraries, and this machine's Qt tools (moc, uic,
# rcc), whose CMake packages are found through QT_HOST_PATH. Tests run through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(QT_HOST_PATH /usr)
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
                OUTPUT_VARIABLE build_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${build_multiarch}/cmake)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Under qemu-user the program's stack cannot grow past the size the emulator gave it at start,
# whatever limit the program then sets: it starts with the 16 MiB that the program raises its
# limit to on a real arm64 machine.
set(CMAKE_CROSSCOMPILING_EMULATOR prlimit --stack=16777216: qemu-aarch64)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
