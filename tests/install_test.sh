#!/bin/sh
# cmake --install into a staging DESTDIR under the prefix /opt/kelvane, then
# the prefix moved elsewhere: the moved kelvane must find kelvane-cmd
# through the relative path from its bin to its libexec directory and delete
# the lock file on a small drive K. Without that kelvane-cmd it must not
# fall back on one in the current directory or on PATH.
#   install_test.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
. "$(dirname "$0")/package_helpers.sh"
make_scratch install

DESTDIR="$work/stage" "$cmake" --install "$build" --prefix /opt/kelvane >"$work/install.log"
[ -d "$work/stage/opt/kelvane" ] || fail "nothing installed under the prefix"
mv "$work/stage/opt/kelvane" "$work/moved"
moved=$work/moved
for file in bin/kelvane libexec/kelvane/kelvane-cmd share/man/man1/kelvane.1.gz \
            share/doc/kelvane/README.md share/doc/kelvane/copyright \
            share/doc/kelvane/examples/kelvane.cron \
            share/doc/kelvane/examples/kelvane.service \
            share/doc/kelvane/examples/kelvane.timer \
            share/doc/kelvane/examples/kelvane.logrotate; do
  [ -f "$moved/$file" ] || fail "$file is not installed"
done
[ ! -e "$moved/bin/kelvane-cmd" ] || fail "kelvane-cmd is installed in bin"

make_drive "$work"
run_on_drive "$work" "$moved/bin/kelvane"
expect_deleted "$work"

# The helper gone from libexec, a working copy of it in the current
# directory and on PATH: neither may be used, so the search fails and says
# so.
echo "net file" >"$work/drive/DATA/PARADOX.NET"
mkdir "$work/path"
cp "$moved/libexec/kelvane/kelvane-cmd" "$work/run/kelvane-cmd"
cp "$moved/libexec/kelvane/kelvane-cmd" "$work/path/kelvane-cmd"
rm "$moved/libexec/kelvane/kelvane-cmd"
run_on_drive "$work" "$moved/bin/kelvane" "$work/path:$work/run:/usr/bin:/bin"
[ -e "$work/drive/DATA/PARADOX.NET" ] ||
  fail "kelvane used a kelvane-cmd from PATH or the current directory"
grep -Fqx ' No Lock files listed: the search was incomplete' "$work/report" ||
  { cat "$work/report"; fail "no failed search said without the helper"; }
echo "moved install found its interpreter and deleted the lock file"
