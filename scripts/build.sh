#!/usr/bin/env bash
# Builds both targets: native Linux in build/linux, Windows x86-64 (mingw-w64) in build/windows.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=Release \
  -DVX_WINDOWS_STUB="$PWD/build/windows/sfx/win32/vxsfx.exe" >/dev/null
cmake --build build/linux -j"$jobs"
cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DVX_HOST_VX="$PWD/build/linux/tools/vx" >/dev/null
cmake --build build/windows -j"$jobs"
