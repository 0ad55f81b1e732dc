#!/usr/bin/env bash
# Builds kelvane and runs it on a sample drive K that it lays out in a
# throwaway Wine-style prefix under sample/: lock files in several
# directories, a directory lock with the PARADOX.LCK beside it, and a
# read-only lock file. Then shows what is left on the drive.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target kelvane >/dev/null

sample="$PWD/sample"
rm -rf "$sample"
drive="$sample/drive_k"
mkdir -p "$sample/prefix/dosdevices" "$sample/work" \
         "$drive/SHARED" "$drive/TEAM/Q1" "$drive/ARCHIVE" "$drive/DATA"
ln -s "$drive" "$sample/prefix/dosdevices/k:"

# A directory lock: the 270-byte pattern. It and PARADOX.LCK beside it stay.
printf '\043\000\000\002' > "$drive/SHARED/PDOXUSRS.LCK"
head -c 264 /dev/zero >> "$drive/SHARED/PDOXUSRS.LCK"
printf '\001\000' >> "$drive/SHARED/PDOXUSRS.LCK"
echo "net lock" > "$drive/SHARED/PARADOX.LCK"
echo "net file" > "$drive/SHARED/PARADOX.NET"
# Stale locks left by crashed users.
echo "user lock" > "$drive/TEAM/PDOXUSRS.LCK"
echo "net lock" > "$drive/TEAM/Paradox.Lck"
echo "net file" > "$drive/TEAM/Q1/pdoxusrs.net"
echo "memory" > "$drive/TEAM/\$PALMEM\$"
# A lock file the program may not delete: read-only.
echo "in use" > "$drive/ARCHIVE/PARADOX.NET"
chmod a-w "$drive/ARCHIVE/PARADOX.NET"
echo "table" > "$drive/DATA/CUSTOMER.DB"

echo "Drive K before:"
(cd "$drive" && find . -mindepth 1 | sort | sed 's|^\./|  K:\\|; s|/|\\|g')
echo
echo "\$ kelvane k"
(cd "$sample/work" && env -u COMSPEC WINEPREFIX="$sample/prefix" "$OLDPWD/build/kelvane" k)
echo "Drive K after:"
(cd "$drive" && find . -mindepth 1 | sort | sed 's|^\./|  K:\\|; s|/|\\|g')
