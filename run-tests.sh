#!/usr/bin/env bash
# Builds kelvane and runs its tests, stage by stage:
#   ./run-tests.sh            every stage, in the order below (as CI runs it)
#   ./run-tests.sh STAGE...   only the stages named, in the order below
# The stages, fastest to fail first:
#   format  every C and C++ file as clang-format would write it
#   unit    the Linux build (Release, as users and packagers build it) and
#           its tests: unit tests, the interpreter's, the scenario table,
#           the install and package tests
#   tidy    .clang-tidy's checks over the program's Linux sources
#   fuzz    the fuzz targets, FUZZ_SECONDS each (15 by default); needs clang
#   wine    the Windows build (mingw-w64) and the scenario table, the stops
#           and the zip under Wine
#   clang   the Linux tests again, built by clang (Release)
#   tsan    the interpreter's and the removal's threads under ThreadSanitizer
#   asan    the Linux tests under AddressSanitizer and UndefinedBehaviorSanitizer
# A stage whose tools are missing says so and is skipped, and the skips are
# said again at the end. KELVANE_WERROR=ON makes every warning an error, as
# CI has it.
set -euo pipefail
cd "$(dirname "$0")"
stages=(format unit tidy fuzz wine clang tsan asan)
jobs=$(nproc)
werror=-DKELVANE_WERROR=${KELVANE_WERROR:-OFF}
# Wine wants a home directory even with its own prefix.
export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
notes=()

skip() {
  echo "$1"
  notes+=("$1")
}

# The Linux Release build in build/, with the Windows executable to test
# under Wine ($1, empty for none).
configure_linux() {
  cmake -S . -B build -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Release "$werror" \
    -DKELVANE_WINDOWS_EXE="$1"
}

stage_format() {
  if command -v clang-format >/dev/null 2>&1; then
    git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
  else
    skip "Format check skipped: clang-format is not installed (apt-get install clang-format)."
  fi
}

stage_unit() {
  configure_linux ""
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs"
}

# With this build's compile commands; any finding fails.
stage_tidy() {
  if ! command -v clang-tidy >/dev/null 2>&1; then
    skip "clang-tidy skipped: it is not installed (apt-get install clang-tidy)."
    return
  fi
  [ -f build/compile_commands.json ] || configure_linux ""
  local tidy_log
  tidy_log=$(mktemp)
  if ! git ls-files '*.cpp' | grep -v -E '^(tests|bench|platform/win32)/' |
       xargs -P "$jobs" -n 4 clang-tidy -p build --quiet >"$tidy_log" 2>&1; then
    grep -E -A4 'warning:|error:' "$tidy_log"
    echo "clang-tidy finds fault with the sources (above)"
    exit 1
  fi
  rm -f "$tidy_log"
}

stage_fuzz() {
  if ! command -v clang++ >/dev/null 2>&1 ||
     ! compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
    skip "Fuzz targets skipped: clang or its fuzzer runtime is not installed (apt-get install clang libclang-rt-14-dev)."
    return
  fi
  CXX=clang++ cmake -S . -B build-fuzz -DKELVANE_FUZZ=ON "$werror"
  cmake --build build-fuzz -j "$jobs"
  local findings target i failed=0 pids=()
  findings=$(mktemp -d)
  for target in prepare_tail read_lines dir_lock deletion_list dir_command; do
    mkdir -p "$findings/$target"
    # New inputs go to a scratch directory; the kept corpus is only read.
    "./build-fuzz/${target}_fuzz" -max_total_time="${FUZZ_SECONDS:-15}" \
      -artifact_prefix="$findings/$target/" "$findings/$target" \
      "$PWD/tests/fuzz/corpus/$target" >"$findings/$target.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || { failed=1; cat "$findings/"*.log; }
  done
  grep -h '^Done' "$findings/"*.log
  [ "$failed" = 0 ] || { echo "fuzzing found a fault; inputs in $findings"; exit 1; }
  rm -rf "$findings"
}

# The Windows tests are registered in the Linux build (their names begin
# with "wine."), which drives the Windows executable under Wine.
stage_wine() {
  if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 &&
     ! command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then
    skip "Windows tests skipped: the mingw-w64 cross compiler is not installed (apt-get install g++-mingw-w64-x86-64-posix)."
    return
  fi
  if ! command -v wine >/dev/null 2>&1; then
    skip "Windows tests skipped: Wine is not installed (apt-get install wine wine64)."
    return
  fi
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release "$werror"
  cmake --build build-win -j "$jobs"
  configure_linux "$PWD/build-win/kelvane.exe"
  cmake --build build -j "$jobs"
  local status=0
  ctest --test-dir build --output-on-failure -j "$jobs" -R '^wine\.' || status=$?
  if [ -d build/wineprefix ]; then
    WINEPREFIX="$PWD/build/wineprefix" wineserver -k 2>/dev/null || true
  fi
  return "$status"
}

# The same tests built by clang: its warnings are not gcc's.
stage_clang() {
  if ! command -v clang++ >/dev/null 2>&1; then
    skip "The clang build skipped: clang is not installed (apt-get install clang)."
    return
  fi
  CXX=clang++ cmake -S . -B build-clang -DBUILD_TESTING=ON \
    -DCMAKE_BUILD_TYPE=Release "$werror" -DKELVANE_WINDOWS_EXE=
  cmake --build build-clang -j "$jobs"
  ctest --test-dir build-clang --output-on-failure -j "$jobs"
}

stage_tsan() {
  cmake -S . -B build-tsan -DBUILD_TESTING=ON -DKELVANE_TSAN=ON "$werror" \
    -DKELVANE_WINDOWS_EXE=
  cmake --build build-tsan -j "$jobs" --target kelvane_cmd_tests kelvane_tests
  ./build-tsan/kelvane_cmd_tests --gtest_brief=1
  ./build-tsan/kelvane_tests --gtest_brief=1 --gtest_filter='ParallelRemoval*:DirIndex*'
}

stage_asan() {
  cmake -S . -B build-sanitize -DBUILD_TESTING=ON -DKELVANE_SANITIZE=ON "$werror" \
    -DKELVANE_WINDOWS_EXE=
  cmake --build build-sanitize -j "$jobs"
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
}

chosen=()
for stage in "$@"; do
  case " ${stages[*]} " in
    *" $stage "*) chosen+=("$stage") ;;
    *)
      echo "usage: $0 [STAGE...]; the stages: ${stages[*]}" >&2
      exit 2
      ;;
  esac
done
for stage in "${stages[@]}"; do
  case " ${chosen[*]:-${stages[*]}} " in
    *" $stage "*) "stage_$stage" ;;
  esac
done
for note in "${notes[@]}"; do
  echo "$note"
done
