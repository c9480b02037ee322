# Cross-builds for 64-bit ARM (arm64) with Debian's g++-aarch64-linux-gnu,
# linked against Debian's cross C library in /usr/aarch64-linux-gnu as the
# arm64 package is. qemu-user runs what is built, with that folder as the
# guest's root for the loader and libc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(D88CUT_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(D88CUT_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${D88CUT_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
