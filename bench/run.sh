#!/usr/bin/env bash
# The search benchmark: kelvane-cmd and the whole program against find, on a
# synthetic drive, warm caches, timed with hyperfine.
#
#   bench/run.sh [FILES [DIRECTORIES [LOCKS]]]    (default 200000 22000 40)
#
# Needs hyperfine and GNU time (apt-get install hyperfine time). A benchmark,
# not a test: nothing here passes or fails.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-200000}
dirs=${2:-22000}
locks=${3:-40}
work="$PWD/build-bench/work"
tree="$work/tree-$files-$dirs-$locks"

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target kelvane >/dev/null
kelvane="$PWD/build-bench/kelvane"
cmd="$PWD/build-bench/kelvane-cmd"

if [ ! -d "$tree" ]; then
  echo "laying out $files files in $dirs directories with $locks lock files..."
  python3 bench/make_tree.py "$tree" "$files" "$dirs" "$locks"
fi
mkdir -p "$work/prefix/dosdevices" "$work/cwd"
ln -sfn "$tree" "$work/prefix/dosdevices/x:"
export WINEPREFIX="$work/prefix"
unset COMSPEC
cd "$work/cwd"

one_find="find '$tree' -iname paradox.lck"
five_name_find="find '$tree' \\( -iname paradox.lck -o -iname pdoxusrs.lck -o -iname paradox.net -o -iname pdoxusrs.net -o -iname '\$palmem\$' \\)"
five_finds="for n in paradox.lck pdoxusrs.lck paradox.net pdoxusrs.net '\$palmem\$'; do find '$tree' -iname \"\$n\"; done"
lay="python3 '$OLDPWD/bench/make_tree.py' --lay '$tree.locks'"

eval "$lay"  # a run of the whole program deletes them
hyperfine --style basic --warmup 3 --runs 15 --export-json "$work/listing.json" \
  -n listing "'$cmd' /C 'dir X:\\paradox.lck /s /b > out.lst'" \
  -n find "$one_find > /dev/null"
hyperfine --style basic --warmup 2 --runs 10 --export-json "$work/program.json" \
  --prepare "$lay" \
  -n program "'$kelvane' x > /dev/null 2>&1" \
  -n five-name-find "$five_name_find > /dev/null" \
  -n five-finds "$five_finds > /dev/null"

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
eval "$lay"
cmd_kib=$(peak "$cmd" /C 'dir X:\paradox.lck /s /b > out.lst')
find_kib=$(peak find "$tree" -iname paradox.lck)
program_kib=$(peak "$kelvane" x)
eval "$lay"

python3 - "$work/listing.json" "$work/program.json" "$cmd_kib" "$find_kib" "$program_kib" "$(nproc)" <<'PY'
import json, sys
def medians(path):
    return {r["command"]: r["median"] for r in json.load(open(path))["results"]}
listing, program = medians(sys.argv[1]), medians(sys.argv[2])
cmd_kib, find_kib, program_kib, cores = sys.argv[3:7]
print(f"cores: {cores}")
print(f"interpreter listing, one name: {listing['listing']:.4f} s")
print(f"find -iname, one name: {listing['find']:.4f} s")
print(f"whole program, five walks: {program['program']:.4f} s")
print(f"find, one five-name pass: {program['five-name-find']:.4f} s")
print(f"find, five runs: {program['five-finds']:.4f} s")
print(f"peak memory, interpreter listing: {int(cmd_kib) / 1024:.1f} MiB")
print(f"peak memory, find: {int(find_kib) / 1024:.1f} MiB")
print(f"peak memory, whole program (largest process): {int(program_kib) / 1024:.1f} MiB")
print(f"ratio listing / find -iname: {listing['listing'] / listing['find']:.3f}")
print(f"ratio program / five find runs: {program['program'] / program['five-finds']:.3f}")
print(f"ratio program / one five-name find pass: {program['program'] / program['five-name-find']:.3f}")
PY
