#!/usr/bin/env bash
# Builds kelvane and runs every test: the format check (clang-format), the
# fuzz targets for a bounded time (FUZZ_SECONDS each, 15 by default; they
# need clang), the Linux build's tests (a Release build, as users and
# packagers build it) after clang-tidy's checks over the Linux sources, the
# scenario table against the Windows build under Wine where the mingw-w64
# cross compiler and Wine are installed, the Linux tests again built by
# clang (Release), the interpreter's tests under ThreadSanitizer, and last
# the Linux tests under AddressSanitizer and UndefinedBehaviorSanitizer.
# KELVANE_WERROR=ON makes every warning an error, as CI has it.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
werror=-DKELVANE_WERROR=${KELVANE_WERROR:-OFF}
# Wine wants a home directory even with its own prefix.
export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
windows_note=""

# Every C and C++ file as clang-format would write it.
if command -v clang-format >/dev/null 2>&1; then
  git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
else
  echo "Format check skipped: clang-format is not installed (apt-get install clang-format)."
fi

windows_args=(-DKELVANE_WINDOWS_EXE=)
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 &&
   ! command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then
  windows_note="Windows tests skipped: the mingw-w64 cross compiler is not installed (apt-get install g++-mingw-w64-x86-64-posix)."
elif ! command -v wine >/dev/null 2>&1; then
  windows_note="Windows tests skipped: Wine is not installed (apt-get install wine wine64)."
else
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release "$werror"
  cmake --build build-win -j "$jobs"
  windows_args=(-DKELVANE_WINDOWS_EXE="$PWD/build-win/kelvane.exe")
fi

if command -v clang++ >/dev/null 2>&1 &&
   compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  CXX=clang++ cmake -S . -B build-fuzz -DKELVANE_FUZZ=ON "$werror"
  cmake --build build-fuzz -j "$jobs"
  findings=$(mktemp -d)
  pids=()
  for target in prepare_tail read_lines dir_lock deletion_list dir_command; do
    mkdir -p "$findings/$target"
    # New inputs go to a scratch directory; the kept corpus is only read.
    "./build-fuzz/${target}_fuzz" -max_total_time="${FUZZ_SECONDS:-15}" \
      -artifact_prefix="$findings/$target/" "$findings/$target" \
      "$PWD/tests/fuzz/corpus/$target" >"$findings/$target.log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || { failed=1; cat "$findings/"*.log; }
  done
  grep -h '^Done' "$findings/"*.log
  [ "$failed" = 0 ] || { echo "fuzzing found a fault; inputs in $findings"; exit 1; }
  rm -rf "$findings"
else
  echo "Fuzz targets skipped: clang or its fuzzer runtime is not installed (apt-get install clang libclang-rt-14-dev)."
fi

cmake -S . -B build -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Release "$werror" \
  "${windows_args[@]}"
cmake --build build -j "$jobs"
# .clang-tidy's checks over the program's Linux sources, with this build's
# compile commands; any finding fails.
if command -v clang-tidy >/dev/null 2>&1; then
  tidy_log=$(mktemp)
  if ! git ls-files '*.cpp' | grep -v -E '^(tests|bench|platform/win32)/' |
       xargs -P "$jobs" -n 4 clang-tidy -p build --quiet >"$tidy_log" 2>&1; then
    grep -E -A4 'warning:|error:' "$tidy_log"
    echo "clang-tidy finds fault with the sources (above)"
    exit 1
  fi
  rm -f "$tidy_log"
else
  echo "clang-tidy skipped: it is not installed (apt-get install clang-tidy)."
fi
[ -z "$windows_note" ] || echo "$windows_note"
ctest --test-dir build --output-on-failure -j "$jobs"
if [ -d build/wineprefix ]; then
  WINEPREFIX="$PWD/build/wineprefix" wineserver -k 2>/dev/null || true
fi

# The same tests built by clang: its warnings are not gcc's.
if command -v clang++ >/dev/null 2>&1; then
  CXX=clang++ cmake -S . -B build-clang -DBUILD_TESTING=ON \
    -DCMAKE_BUILD_TYPE=Release "$werror" -DKELVANE_WINDOWS_EXE=
  cmake --build build-clang -j "$jobs"
  ctest --test-dir build-clang --output-on-failure -j "$jobs"
fi

# The interpreter's threads and the removal's, under ThreadSanitizer.
cmake -S . -B build-tsan -DBUILD_TESTING=ON -DKELVANE_TSAN=ON "$werror" \
  -DKELVANE_WINDOWS_EXE=
cmake --build build-tsan -j "$jobs" --target kelvane_cmd_tests kelvane_tests
./build-tsan/kelvane_cmd_tests --gtest_brief=1
./build-tsan/kelvane_tests --gtest_brief=1 --gtest_filter='ParallelRemoval*'

cmake -S . -B build-sanitize -DBUILD_TESTING=ON -DKELVANE_SANITIZE=ON "$werror" \
  -DKELVANE_WINDOWS_EXE=
cmake --build build-sanitize -j "$jobs"
[ -z "$windows_note" ] || echo "$windows_note"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
