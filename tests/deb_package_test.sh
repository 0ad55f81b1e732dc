#!/bin/sh
# cpack -G DEB from the Linux build: the package's name carries the project's
# version, its fields and files are as a Debian user expects, lintian (where
# installed) reports neither errors nor warnings, and dpkg installs it into a
# throwaway root where the installed kelvane deletes a lock file.
#   deb_package_test.sh CPACK BUILD_DIR VERSION
set -eu
cpack=$1
build=$2
version=$3
. "$(dirname "$0")/package_helpers.sh"
for tool in dpkg dpkg-deb dpkg-shlibdeps file; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed (apt-get install dpkg-dev file): no Debian package"
    exit 77
  fi
done
make_scratch deb

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
deb=$work/out/kelvane_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$work/out"; fail "no $(basename "$deb")"; }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = kelvane ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
# The libraries come from dpkg-shlibdeps: nothing names them by hand. The
# C++ runtime is linked into the programs, so only the C library is named.
depends() { field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//'; }
depends | grep -Fqx libc6 || fail "Depends does not name libc6: $(field Depends)"
! depends | grep -Fqx libstdc++6 ||
  fail "Depends names libstdc++6, which is linked in: $(field Depends)"
field Description | head -n 1 | grep -q 'Paradox lock files' ||
  fail "no summary line in the description"
[ "$(field Description | wc -l)" -gt 3 ] || fail "no long description"

dpkg-deb --contents "$deb" | awk '{ print $6 }' >"$work/contents"
examples=./usr/share/doc/kelvane/examples
for file in ./usr/bin/kelvane ./usr/libexec/kelvane/kelvane-cmd \
            ./usr/share/man/man1/kelvane.1.gz ./usr/share/doc/kelvane/copyright \
            ./usr/share/doc/kelvane/changelog.gz ./usr/share/doc/kelvane/README.md \
            $examples/kelvane.cron $examples/kelvane.service $examples/kelvane.timer \
            $examples/kelvane.logrotate; do
  grep -Fqx "$file" "$work/contents" || { cat "$work/contents"; fail "$file is not in the package"; }
done
! grep -v '^\./usr/' "$work/contents" | grep -vqx '\./' ||
  { cat "$work/contents"; fail "the package has files outside /usr"; }
# The examples are examples: no unit or cron file where it would run.
! grep -E '^\./usr/lib/systemd/|^\./lib/systemd/|^\./etc/' "$work/contents" ||
  fail "the package enables a unit or a cron job"

if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian reports errors or warnings"; }
  cat "$work/lintian.log"
else
  echo "lintian is not installed: the package is not checked with it"
fi

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The throwaway root holds no libraries: the dependencies are the host's.
dpkg --root="$root" --force-not-root --force-depends --log=/dev/null \
  --install "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg could not install the package"; }
dpkg --root="$root" --listfiles kelvane | grep -Fqx /usr/libexec/kelvane/kelvane-cmd ||
  fail "dpkg does not list kelvane-cmd as installed"
# The changelog's latest entry is this version's.
gzip -dc "$root/usr/share/doc/kelvane/changelog.gz" | head -n 1 |
  grep -Fq "kelvane ($version) " ||
  fail "packaging/debian/changelog has no entry for $version at the top"
make_drive "$work"
check_examples "$work" "$root/usr/bin/kelvane" "$root/usr/share/doc/kelvane/examples"
run_on_drive "$work" "$root/usr/bin/kelvane"
expect_deleted "$work"
echo "$(basename "$deb") checked and installed"
