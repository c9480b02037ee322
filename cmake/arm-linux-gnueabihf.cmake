# Cross-builds for 32-bit ARM (armhf: ARMv7, hard float) with Debian's
# g++-arm-linux-gnueabihf,
# linked against Debian's cross C library in /usr/arm-linux-gnueabihf as the
# armhf package is. qemu-user runs what is built, with that folder as the
# guest's root for the loader and libc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(D88CUT_QEMU_ARM NAMES qemu-arm qemu-arm-static)
if(D88CUT_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${D88CUT_QEMU_ARM} -L /usr/arm-linux-gnueabihf)
endif()
