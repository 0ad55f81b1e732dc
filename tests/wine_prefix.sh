#!/bin/sh
# Makes the Wine prefix the Windows tests share, or reuses it, and clears
# every drive letter but Wine's own C and Z so that the scenarios start
# from no drives at all.
set -e
prefix=$1
export WINEPREFIX="$prefix" WINEDEBUG=-all
if [ ! -f "$prefix/system.reg" ]; then
  # No Mono or Gecko: console programs need neither, and nothing may prompt.
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i
  wineserver -w
fi
for letter in d e f g h i j k l m n o p q r s t u v w x y; do
  rm -f "$prefix/dosdevices/$letter:" "$prefix/dosdevices/$letter::"
done
test -f "$prefix/system.reg"
