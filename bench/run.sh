#!/usr/bin/env bash
# The search benchmark: the whole program against find, fdfind and bfs on
# synthetic drives, warm caches, timed with hyperfine, peers side by side in
# one run each:
#
#   1. the default tree on all cores, and pinned to one core (taskset -c 0);
#   2. a share with a fixed delay per round trip: bench/slow_share.c, a FUSE
#      passthrough that waits in lookup, opendir and readdir (skipped, with a
#      line saying why, where FUSE cannot be mounted);
#   3. one directory of 500,000 files;
#   4. the peak memory of the largest process on 2,000,000 files.
#
#   bench/run.sh [FILES [DIRECTORIES [LOCKS]]]    (default 200000 22000 40)
#
# Trees are laid out once under build-bench/work and reused. Needs hyperfine
# and GNU time; fd-find, bfs and libfuse3-dev for their parts. A benchmark,
# not a test: it prints medians and ratios, nothing passes or fails.
# SHARE_DELAY_US (1000), SHARE_FILES (20000), WIDE_FILES (500000) and
# BIG_FILES (2000000) change the other parts' sizes; 0 skips a part.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-200000}
dirs=${2:-22000}
locks=${3:-40}
share_delay=${SHARE_DELAY_US:-1000}
share_files=${SHARE_FILES:-20000}
wide_files=${WIDE_FILES:-500000}
big_files=${BIG_FILES:-2000000}
bench="$PWD/bench"
build="$PWD/build-bench"
work="$build/work"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kelvane >/dev/null
kelvane="$build/kelvane"
results="$work/results"
mkdir -p "$work/prefix/dosdevices" "$work/cwd" "$results"
rm -f "$results"/*
export WINEPREFIX="$work/prefix"
unset COMSPEC
cd "$work/cwd"

# tree FILES DIRECTORIES LOCKS: lays the tree out once, prints its path.
tree() {
  local path="$work/tree-$1-$2-$3"
  if [ ! -d "$path" ]; then
    echo "laying out $1 files in $2 directories with $3 lock files..." >&2
    python3 "$bench/make_tree.py" "$path" "$1" "$2" "$3"
  fi
  echo "$path"
}
lay() { echo "python3 '$bench/make_tree.py' --lay '$1.locks'"; }
names=(paradox.lck pdoxusrs.lck paradox.net pdoxusrs.net '$palmem$')
find_pass() {
  echo "find '$1' \\( -iname paradox.lck -o -iname pdoxusrs.lck -o -iname paradox.net -o -iname pdoxusrs.net -o -iname '\$palmem\$' \\)"
}
bfs_pass() {
  echo "bfs '$1' \\( -iname paradox.lck -o -iname pdoxusrs.lck -o -iname paradox.net -o -iname pdoxusrs.net -o -iname '\$palmem\$' \\)"
}
five_finds() {
  echo "for n in ${names[*]@Q}; do find '$1' -iname \"\$n\"; done"
}
fd_pass() {
  echo "fdfind -uu -i -g '{paradox.lck,pdoxusrs.lck,paradox.net,pdoxusrs.net,\$palmem\$}' '$1'"
}
# run NAME [hyperfine options...] -- NAME COMMAND ...: one hyperfine run.
run() {
  local name=$1
  shift
  ${pinned:+"${pin[@]}"} hyperfine --style basic \
    --export-json "$results/$name.json" "$@"
}
# drive LETTER TREE: maps the drive letter to the tree.
drive() { ln -sfn "$2" "$work/prefix/dosdevices/$1:"; }

# 1. The default tree, all cores and one core.
default_tree=$(tree "$files" "$dirs" "$locks")
drive x "$default_tree"
peers=(-n program "'$kelvane' x > /dev/null 2>&1"
       -n find-pass "$(find_pass "$default_tree") > /dev/null"
       -n five-finds "$(five_finds "$default_tree") > /dev/null")
command -v fdfind >/dev/null && peers+=(-n fdfind "$(fd_pass "$default_tree") > /dev/null")
command -v bfs >/dev/null && peers+=(-n bfs "$(bfs_pass "$default_tree") > /dev/null")
run default-all --warmup 2 --runs 10 --prepare "$(lay "$default_tree")" "${peers[@]}"
# Pinned: hyperfine and everything it starts (the program's interpreter
# among them) run on core 0 alone.
pin=(taskset -c 0)
pinned=1 run default-one --warmup 2 --runs 10 --prepare "$(lay "$default_tree")" "${peers[@]}"

# 2. A share with a delay per round trip.
share_note=""
if [ "$share_files" = 0 ]; then
  share_note="share skipped: SHARE_FILES=0"
elif [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null ||
     ! pkg-config --exists fuse3 2>/dev/null; then
  share_note="share skipped: FUSE is not available here (/dev/fuse, fusermount3 and libfuse3-dev are needed)"
else
  cc -O2 "$bench/slow_share.c" $(pkg-config --cflags --libs fuse3) -o "$build/slow_share"
  share_tree=$(tree "$share_files" $((share_files / 9)) 20)
  share="$work/share"
  mkdir -p "$share"
  fusermount3 -u "$share" 2>/dev/null || true
  if "$build/slow_share" -o "root=$share_tree,delay_us=$share_delay,max_threads=128" "$share" 2>/dev/null; then
    trap 'fusermount3 -u "$share" 2>/dev/null || true' EXIT
    drive y "$share"
    peers=(-n program "'$kelvane' y > /dev/null 2>&1"
           -n find-pass "$(find_pass "$share") > /dev/null")
    command -v fdfind >/dev/null && peers+=(-n fdfind "$(fd_pass "$share") > /dev/null")
    command -v bfs >/dev/null && peers+=(-n bfs "$(bfs_pass "$share") > /dev/null")
    run share --warmup 1 --runs 3 --prepare "$(lay "$share_tree")" "${peers[@]}"
  else
    share_note="share skipped: this machine does not let the benchmark mount a FUSE file system"
  fi
fi

# 3. One directory of many files.
if [ "$wide_files" != 0 ]; then
  wide_tree=$(tree "$wide_files" 0 10)
  drive w "$wide_tree"
  run wide --warmup 2 --runs 10 --prepare "$(lay "$wide_tree")" \
    -n program "'$kelvane' w > /dev/null 2>&1" \
    -n find-pass "$(find_pass "$wide_tree") > /dev/null"
fi

# 4. Peak memory of the largest process (GNU time's maximum resident set of
# the program and its interpreter), all cores.
big_kib=0
big_find_kib=0
if [ "$big_files" != 0 ]; then
  big_tree=$(tree "$big_files" $((big_files / 9)) 40)
  drive v "$big_tree"
  peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
  eval "$(lay "$big_tree")"
  "$kelvane" v >/dev/null 2>&1  # warm the caches
  eval "$(lay "$big_tree")"
  big_kib=$(peak "$kelvane" v)
  big_find_kib=$(peak find "$big_tree" -iname paradox.lck)
  eval "$(lay "$big_tree")"
fi

python3 - "$results" "$(nproc)" "$big_kib" "$big_find_kib" "$share_delay" "$share_note" <<'PY'
import json, os, sys
results, cores, big_kib, big_find_kib, delay, share_note = sys.argv[1:7]
def medians(name):
    path = os.path.join(results, name + ".json")
    if not os.path.exists(path):
        return None
    return {r["command"]: r["median"] for r in json.load(open(path))["results"]}
def show(title, name, against):
    m = medians(name)
    if m is None:
        return
    print(f"{title}:")
    for command, median in m.items():
        print(f"  {command:12} {median:8.4f} s")
    for peer in against:
        if peer in m:
            print(f"  ratio program / {peer}: {m['program'] / m[peer]:.3f}")
print(f"cores: {cores}")
show("default tree, all cores", "default-all", ["find-pass", "five-finds", "fdfind", "bfs"])
show("default tree, one core (taskset -c 0)", "default-one", ["find-pass", "five-finds", "fdfind", "bfs"])
if share_note:
    print(share_note)
else:
    show(f"share, {delay} us per round trip", "share", ["fdfind", "find-pass", "bfs"])
show("one directory of many files", "wide", ["find-pass"])
if int(big_kib):
    print(f"peak memory on the largest tree, largest process: program {int(big_kib) / 1024:.1f} MiB, find {int(big_find_kib) / 1024:.1f} MiB")
PY
