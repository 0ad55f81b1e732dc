#!/bin/sh
# A build configured without a build type is a Release build, as users
# install it, and `cmake --install --strip` puts a stripped program in place.
#   default_build_test.sh CMAKE SOURCE_DIR
set -eu
cmake=$1
source=$2
. "$(dirname "$0")/package_helpers.sh"
make_scratch default-build

"$cmake" -S "$source" -B "$work/build" -DBUILD_TESTING=OFF \
  >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "configure without a build type failed"; }
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$work/build/CMakeCache.txt" ||
  fail "no build type configures $(grep '^CMAKE_BUILD_TYPE' "$work/build/CMakeCache.txt")"
grep -q -- '-O3' "$work/build/compile_commands.json" ||
  fail "the default build is not optimized"
command -v file >/dev/null 2>&1 || { echo "file is not installed"; exit 77; }
"$cmake" --build "$work/build" -j 4 >"$work/build.log" 2>&1 ||
  { tail -20 "$work/build.log"; fail "the default build failed"; }
DESTDIR="$work/stage" "$cmake" --install "$work/build" --prefix /usr --strip \
  >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install failed"; }
program=$work/stage/usr/bin/kelvane
[ -f "$program" ] || { cat "$work/install.log"; fail "nothing installed"; }
file "$program" | grep -q ', stripped' ||
  fail "cmake --install --strip installed $(file "$program")"
echo "a build with no type is Release, and installs stripped"
