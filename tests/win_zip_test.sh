#!/bin/sh
# cpack -G ZIP from the Windows build: kelvane-VERSION-win64.zip holds one
# folder with kelvane.exe and README.txt, the README in Windows line
# endings, and the kelvane.exe taken out of it deletes a lock file on a
# small drive K under Wine.
#   win_zip_test.sh CMAKE CPACK WINDOWS_BUILD_DIR VERSION README.txt WINEPREFIX
set -eu
cmake=$1
cpack=$2
build=$3
version=$4
readme=$5
prefix=$6
. "$(dirname "$0")/package_helpers.sh"
make_scratch zip

"$cpack" -G ZIP --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G ZIP failed"; }
name=kelvane-$version-win64
zip=$work/out/$name.zip
[ -f "$zip" ] || { ls "$work/out"; fail "no $name.zip"; }
echo "$name.zip:"
"$cmake" -E tar tf "$zip" | sort | tee "$work/listing"
printf '%s\n' "$name/README.txt" "$name/kelvane.exe" | cmp -s - "$work/listing" ||
  fail "the zip should hold exactly $name/kelvane.exe and $name/README.txt"

mkdir "$work/unpacked"
(cd "$work/unpacked" && "$cmake" -E tar xf "$zip")
text=$work/unpacked/$name/README.txt
cr=$(printf '\r')
lines=$(wc -l <"$text")
crlf=$(grep -c "$cr\$" "$text" || true)
[ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] ||
  fail "README.txt: $crlf of $lines lines end in CR LF"
tr -d '\r' <"$text" | cmp -s - "$readme" || fail "README.txt is not the Windows README"
LC_ALL=C grep -q '[^ -~[:space:]]' "$text" && fail "README.txt is not plain ASCII"
[ "$(head -c 2 "$work/unpacked/$name/kelvane.exe")" = MZ ] ||
  fail "kelvane.exe is not a Windows executable"

# The shared prefix maps K to the drive for this run only.
make_drive "$work"
ln -s "$work/drive" "$prefix/dosdevices/k:"
# kelvane.exe prints its report whatever it finds. A run that printed
# nothing at all and ended with 1 never started: Wine could not reach a
# server (the one of the test before may still be ending). It is tried
# once more, after that server has gone.
for try in 1 2; do
  status=0
  (cd "$work/run" && WINEPREFIX="$prefix" WINEDEBUG=-all \
    wine "$work/unpacked/$name/kelvane.exe" k) >"$work/report.crlf" 2>"$work/errors" ||
    status=$?
  [ "$status" = 1 ] && [ ! -s "$work/report.crlf" ] && [ ! -s "$work/errors" ] ||
    break
  echo "Wine did not start kelvane.exe (try $try)"
  WINEPREFIX="$prefix" timeout 60 wineserver -w 2>/dev/null || true
done
rm -f "$prefix/dosdevices/k:"
[ "$status" = 0 ] || { cat "$work/errors"; fail "kelvane.exe k exited with status $status"; }
tr -d '\r' <"$work/report.crlf" >"$work/report"
expect_deleted "$work"
echo "$name.zip unpacked, and its kelvane.exe deleted the lock file"
