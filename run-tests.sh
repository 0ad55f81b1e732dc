#!/usr/bin/env bash
# Builds kelvane and runs every test: the Linux build, the same tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the scenario
# table against the Windows build under Wine where the mingw-w64 cross
# compiler and Wine are installed.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
windows_note=""

windows_args=(-DKELVANE_WINDOWS_EXE=)
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 &&
   ! command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then
  windows_note="Windows tests skipped: the mingw-w64 cross compiler is not installed (apt-get install g++-mingw-w64-x86-64-posix)."
elif ! command -v wine >/dev/null 2>&1; then
  windows_note="Windows tests skipped: Wine is not installed (apt-get install wine wine64)."
else
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
  cmake --build build-win -j "$jobs"
  windows_args=(-DKELVANE_WINDOWS_EXE="$PWD/build-win/kelvane.exe")
fi

cmake -S . -B build -DBUILD_TESTING=ON "${windows_args[@]}"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
if [ -d build/wineprefix ]; then
  WINEPREFIX="$PWD/build/wineprefix" wineserver -k 2>/dev/null || true
fi

cmake -S . -B build-sanitize -DBUILD_TESTING=ON -DKELVANE_SANITIZE=ON -DKELVANE_WINDOWS_EXE=
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

if [ -n "$windows_note" ]; then
  echo
  echo "$windows_note"
fi
