# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), its arm64 libraries (GoogleTest, Google Benchmark
# from libgtest-dev:arm64 and libbenchmark-dev:arm64), and qemu-user to run
# what the build made (tests, test discovery, tk) on an x86-64 machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)

# The arm64 packages live in Debian's multiarch folders of the machine itself.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs run under qemu-user with the arm64 C library of Debian's
# multiarch packages (libc6:arm64, which libgtest-dev:arm64 brings): its
# loader is /lib/ld-linux-aarch64.so.1. (The cross compiler's own copy under
# /usr/aarch64-linux-gnu, given to qemu with -L, hangs in thread creation.)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
