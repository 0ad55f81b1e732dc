#!/usr/bin/env bash
# Installs the Debian packages that ./run-sample.sh (sample) or
# ./run-tests.sh (tests) needs and that are missing, through apt-get: as
# root directly, otherwise through sudo. Installs nothing when all are there.
#   ./install-packages.sh sample|tests
set -euo pipefail

need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
case "${1:-}" in
  sample) ;;
  tests)
    [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
    command -v setpriv >/dev/null 2>&1 || need+=(util-linux)
    command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-x86-64-posix)
    command -v wine >/dev/null 2>&1 || need+=(wine wine64)
    command -v clang++ >/dev/null 2>&1 || need+=(clang)
    command -v clang-format >/dev/null 2>&1 || need+=(clang-format)
    command -v clang-tidy >/dev/null 2>&1 || need+=(clang-tidy)
    compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
      need+=(libclang-rt-14-dev)
    # A real Samba server and client for who holds a file; a FUSE mount
    # for a stacked file system; inotify for scenarios that race the run.
    command -v smbd >/dev/null 2>&1 || need+=(samba)
    command -v smbclient >/dev/null 2>&1 || need+=(smbclient)
    command -v bindfs >/dev/null 2>&1 || need+=(bindfs)
    command -v fusermount3 >/dev/null 2>&1 || need+=(fuse3)
    command -v inotifywait >/dev/null 2>&1 || need+=(inotify-tools)
    # A holder of a write lease, for scenarios that must not break one.
    command -v python3 >/dev/null 2>&1 || need+=(python3)
    # The install and package tests: the manual page, the Debian package.
    command -v groff >/dev/null 2>&1 || need+=(groff-base)
    command -v mandoc >/dev/null 2>&1 || need+=(mandoc)
    command -v gzip >/dev/null 2>&1 || need+=(gzip)
    command -v dpkg-shlibdeps >/dev/null 2>&1 || need+=(dpkg-dev)
    command -v file >/dev/null 2>&1 || need+=(file)
    command -v lintian >/dev/null 2>&1 || need+=(lintian)
    ;;
  *)
    echo "usage: $0 sample|tests" >&2
    exit 2
    ;;
esac
[ ${#need[@]} -gt 0 ] || exit 0

if [ "$(id -u)" = 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "Needs these packages, and neither root nor sudo is here to install them:" >&2
  echo "  apt-get install ${need[*]}" >&2
  exit 1
fi
echo "Installing: ${need[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
