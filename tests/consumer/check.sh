#!/usr/bin/env sh
# Installs the reader library (component devel) from BUILD into a fresh
# prefix, then builds the consumer against it twice, with find_package and
# with pkg-config, and runs each on a sample D88 file.
# Usage: tests/consumer/check.sh BUILD MAKE_SAMPLE WORK
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1 make_sample=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" --component devel
"$make_sample" "$work/sample.d88"

cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release
cmake --build "$work/cmake"
"$work/cmake/read_boot_sector" "$work/sample.d88"

pc=$(find "$work/prefix" -name d88disk.pc)
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs d88disk)
# shellcheck disable=SC2086 # the flags are words
c++ -std=c++17 ${CXXFLAGS:-} "$here/read_boot_sector.cpp" $flags ${LDFLAGS:-} -o "$work/read_boot_sector_pc"
"$work/read_boot_sector_pc" "$work/sample.d88"
