#!/bin/sh
# The manual page renders without a single warning, with groff and with
# mandoc where each is installed, and its rendered text has the sections a
# user looks for and every line of the report.
#   man_page_test.sh PAGE
set -eu
page=$1
. "$(dirname "$0")/package_helpers.sh"
make_scratch man
checked=""

if command -v groff >/dev/null 2>&1; then
  groff -ww -mandoc -Tutf8 -z "$page" 2>"$work/groff.log" ||
    fail "groff failed on $page"
  [ ! -s "$work/groff.log" ] || { cat "$work/groff.log"; fail "groff warns on $page"; }
  groff -mandoc -Tutf8 -P-cbou "$page" >"$work/page.txt" 2>/dev/null
  checked="$checked groff"
fi
if command -v mandoc >/dev/null 2>&1; then
  mandoc -Tlint "$page" >"$work/mandoc.log" 2>&1 ||
    { cat "$work/mandoc.log"; fail "mandoc -Tlint finds fault with $page"; }
  [ ! -s "$work/mandoc.log" ] || { cat "$work/mandoc.log"; fail "mandoc warns on $page"; }
  [ -s "$work/page.txt" ] || mandoc -Tascii "$page" | sed "s/.\x08//g" >"$work/page.txt"
  checked="$checked mandoc"
fi
if [ -z "$checked" ]; then
  echo "neither groff nor mandoc is installed (apt-get install groff-base mandoc)"
  exit 77
fi

for section in NAME SYNOPSIS DESCRIPTION OPTIONS REPORT FILES ENVIRONMENT \
               "EXIT STATUS" EXAMPLES SECURITY; do
  grep -qx "$section" "$work/page.txt" || fail "no $section section"
done
for line in "Failure reading drive: X" \
            "Kelvane could not access the indicated drives" \
            "Searching for lock files on drive X.." \
            "No Lock files found!!" \
            "N DirLock(s) detected..Kelvane will skip these files.." \
            "Attempting to delete  N Lock files...please wait" \
            "A of  B lock files deleted" \
            "    Deleted file PATH" \
            "Failed to delete PATH" \
            "Ignored DIRLOCK  PATH" \
            "    Would delete PATH" \
            "Would not delete PATH" \
            "A of  B lock files would be deleted" \
            "Checking  N Lock files...please wait" \
            "-h, --help" "-V, --version" "-n, --dry-run" "-v, --verbose" \
            "-q, --quiet" "-s, --status" "--log file, --log=file" \
            "WINEPREFIX" "COMSPEC" "____temp.lst" "____lock.lst"; do
  grep -Fqx "       $line" "$work/page.txt" || fail "the page does not show: $line"
done
echo "manual page renders cleanly with:$checked"
