#!/usr/bin/env bash
# The benchmark: the whole program against find, fdfind and bfs on
# synthetic drives, warm caches, timed with hyperfine, peers side by side in
# one run each:
#
#   1. trees of one size in every shape (bench/make_tree.py: regular, the
#      default; random parents; a chain of wide levels; one wide root), on
#      all cores and pinned to one core (taskset -c 0), the peers only
#      listing, beside the two floors: bench/read_floor.c, which only opens
#      and reads every directory, one after another, and
#      bench/read_floor_parallel.c, the same by a pool of one thread per
#      core in no order: the file system's own cost of the walk, and how
#      far a walk can scale here;
#   2. a share with a fixed delay per round trip: bench/slow_share.c, a FUSE
#      passthrough that waits wherever an SMB or NFS client waits for its
#      server (lookups, directory reads, opens, reads, writes, removals,
#      renames, links; skipped, with a line saying why, where FUSE cannot be
#      mounted), twice: a tree with few lock files against the peers only
#      listing, and the whole job, 1,000 lock files in 200 directories found
#      and deleted, against `fdfind -X rm -f` and `find -delete`;
#   3. the whole job on a local disk: 10,000 lock files in 2,000 directories
#      found and deleted, against the same peers;
#   4. one directory of 500,000 files;
#   5. the peak memory of the largest process on 2,000,000 files, on
#      1,000,000 empty directories (a run and a dry run), and on one
#      directory of 2,000,000 entries with a PARADOX.LCK in it;
#   6. the Windows build under Wine (build-win/kelvane.exe, as last built)
#      against one `wine cmd /c dir X:\paradox.lck /s /b` of the same tree,
#      both on a drive letter of a prefix of its own;
#   7. to 9. trees an attacker would make to force work, laid by
#      bench/hostile_trees.py, the program on all cores and pinned to one
#      core against one `find` of the same tree:
#   7. one large PDOXUSRS.LCK that is no directory lock, hard-linked into
#      50 directories: the whole job, the file judged and its 50 names
#      deleted, against find and one `cat` of the file;
#   8. one directory of many entries, 1,000 of them directories with a lock
#      file each, listed upper-cased by a COMSPEC interpreter that runs
#      kelvane-cmd and changes the case of its lines, so that every path is
#      looked up by case: the whole job, against one five-name find and
#      five finds (the program sends such an interpreter five commands);
#   9. a chain of directories deeper than the descriptors a process may
#      hold, with a side branch at every level and a lock file at the
#      bottom, which the run must delete with its search complete (checked
#      once, before the timing).
#
#   bench/run.sh [FILES [DIRECTORIES [LOCKS]]]    (default 200000 22000 40)
#
# Trees are laid out once under build-bench/work and reused. Every lock file
# is laid again before each timed run, in the directory the share passes
# through, so each command finds and deletes the same files. Needs hyperfine;
# GNU time, fd-find, bfs, libfuse3-dev with fuse3, and Wine for their parts.
# A benchmark, not a test: it prints medians and ratios, nothing passes or
# fails. The sizes of the other parts: SHARE_DELAY_US (1000), SHARE_FILES
# (20000, both share trees), SHARE_LOCKS (1000, the share's whole job),
# LOCAL_LOCKS (10000, in a tree of ten times as many files), WIDE_FILES
# (500000), BIG_FILES (2000000), EMPTY_DIRS (1000000), HUGE_ENTRIES
# (2000000), WINE_FILES (100000), LINKED_MB (100, the
# size of the linked file), CASE_FILES (200000, the entries of the
# directory listed in another case) and DEEP_LEVELS (21000); 0 skips a
# part, as FILES 0 skips the first. SHAPES ("regular random chain wide")
# chooses the first part's shapes.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-200000}
dirs=${2:-22000}
locks=${3:-40}
share_delay=${SHARE_DELAY_US:-1000}
share_files=${SHARE_FILES:-20000}
share_locks=${SHARE_LOCKS:-1000}
local_locks=${LOCAL_LOCKS:-10000}
wide_files=${WIDE_FILES:-500000}
big_files=${BIG_FILES:-2000000}
wine_files=${WINE_FILES:-100000}
linked_mb=${LINKED_MB:-100}
case_files=${CASE_FILES:-200000}
deep_levels=${DEEP_LEVELS:-21000}
read -r -a shapes <<< "${SHAPES:-regular random chain wide}"
empty_dirs=${EMPTY_DIRS:-1000000}
huge_entries=${HUGE_ENTRIES:-2000000}
source="$PWD"
bench="$PWD/bench"
build="$PWD/build-bench"
work="$build/work"

command -v hyperfine >/dev/null || { echo "the benchmark needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 6 --target kelvane >/dev/null
kelvane="$build/kelvane"
results="$work/results"
mkdir -p "$work/prefix/dosdevices" "$work/cwd" "$results"
rm -f "$results"/*
export WINEPREFIX="$work/prefix"
unset COMSPEC
cd "$work/cwd"

# Lines printed with the figures: parts and peers left out, and why, and
# what the checks outside the timing saw.
notes=()
note() { notes+=("$1"); }
# have TOOL PART: true when TOOL is installed, else notes what goes without.
have() {
  command -v "$1" >/dev/null && return 0
  note "$2: $1 is not installed, left out"
  return 1
}
# Mounted shares and a running wineserver are let go on the way out.
mounts=()
wine_prefix=""
clean_up() {
  for mount in "${mounts[@]}"; do fusermount3 -u "$mount" 2>/dev/null || true; done
  [ -z "$wine_prefix" ] || WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true
}
trap clean_up EXIT

# tree FILES DIRECTORIES LOCKS [LOCK_DIRECTORIES [SHAPE]]: lays the tree
# out once (of bench/make_tree.py's SHAPE, regular by default), prints its
# path.
tree() {
  local path="$work/tree-$1-$2-$3${4:+-$4}${5:+-$5}"
  if [ ! -d "$path" ]; then
    echo "laying out $1 files in $2 directories with $3 lock files${4:+ in $4 directories}${5:+, $5}..." >&2
    python3 "$bench/make_tree.py" "$path" "$1" "$2" "$3" "${4:-0}" "${5:-regular}"
  fi
  echo "$path"
}
lay() { echo "python3 '$bench/make_tree.py' --lay '$1.locks'"; }
names=(paradox.lck pdoxusrs.lck paradox.net pdoxusrs.net '$palmem$')
five_names="\\( -iname paradox.lck -o -iname pdoxusrs.lck -o -iname paradox.net -o -iname pdoxusrs.net -o -iname '\$palmem\$' \\)"
find_pass() { echo "find '$1' $five_names"; }
bfs_pass() { echo "bfs '$1' $five_names"; }
five_finds() {
  echo "for n in ${names[*]@Q}; do find '$1' -iname \"\$n\"; done"
}
fd_pass() {
  echo "fdfind -uu -i -g '{paradox.lck,pdoxusrs.lck,paradox.net,pdoxusrs.net,\$palmem\$}' '$1'"
}
# job_peers PART DRIVE TREE: the program's whole job on DRIVE (the
# letter of TREE), and the peers' finding and deleting in TREE, as
# hyperfine arguments in the array peers.
job_peers() {
  peers=(-n program "'$kelvane' $2 > /dev/null 2>&1"
         -n find-delete "find '$3' $five_names -delete")
  if have fdfind "$1"; then
    peers+=(-n fdfind-rm "fdfind -u -i '^(paradox\\.lck|pdoxusrs\\.lck|paradox\\.net|pdoxusrs\\.net|\\\$palmem\\\$)\$' '$3' -X rm -f")
  fi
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

# 1. Trees of every shape, of one size, all cores and one core.
if [ "$files" != 0 ]; then
  # The floors: every directory opened and read, nothing matched, by one
  # thread and by a pool of one per core.
  cc -O2 "$bench/read_floor.c" -o "$build/read_floor"
  cc -O2 -pthread "$bench/read_floor_parallel.c" -o "$build/read_floor_parallel"
  for shape in "${shapes[@]}"; do
    if [ "$shape" = regular ]; then
      shape_tree=$(tree "$files" "$dirs" "$locks")
      name=default
    else
      shape_tree=$(tree "$files" "$dirs" "$locks" "" "$shape")
      name=$shape
    fi
    drive x "$shape_tree"
    peers=(-n program "'$kelvane' x > /dev/null 2>&1"
           -n read-floor "'$build/read_floor' '$shape_tree' > /dev/null"
           -n read-floor-parallel "'$build/read_floor_parallel' '$shape_tree' > /dev/null"
           -n find-pass "$(find_pass "$shape_tree") > /dev/null")
    [ "$shape" != regular ] || peers+=(-n five-finds "$(five_finds "$shape_tree") > /dev/null")
    have fdfind "$shape tree" && peers+=(-n fdfind "$(fd_pass "$shape_tree") > /dev/null")
    have bfs "$shape tree" && peers+=(-n bfs "$(bfs_pass "$shape_tree") > /dev/null")
    run "$name-all" --warmup 2 --runs 10 --prepare "$(lay "$shape_tree")" "${peers[@]}"
    # Pinned: hyperfine and everything it starts (the program's interpreter
    # among them) run on core 0 alone.
    pin=(taskset -c 0)
    pinned=1 run "$name-one" --warmup 2 --runs 10 --prepare "$(lay "$shape_tree")" "${peers[@]}"
  done
fi

# 2. A share with a delay per round trip: listing, and the whole job.
if [ "$share_files" = 0 ]; then
  note "share skipped: SHARE_FILES=0"
elif [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null ||
     ! pkg-config --exists fuse3 2>/dev/null; then
  note "share skipped: FUSE is not available here (/dev/fuse, fusermount3 and libfuse3-dev are needed)"
else
  cc -O2 "$bench/slow_share.c" $(pkg-config --cflags --libs fuse3) -o "$build/slow_share"
  # share TREE MOUNTPOINT: the slow share of TREE at MOUNTPOINT.
  share() {
    mkdir -p "$2"
    fusermount3 -u "$2" 2>/dev/null || true
    "$build/slow_share" -o "root=$1,delay_us=$share_delay,max_threads=128" "$2" 2>/dev/null || return 1
    mounts+=("$2")
  }
  share_tree=$(tree "$share_files" $((share_files / 9)) 20)
  if share "$share_tree" "$work/share"; then
    drive y "$work/share"
    peers=(-n program "'$kelvane' y > /dev/null 2>&1"
           -n find-pass "$(find_pass "$work/share") > /dev/null")
    have fdfind share && peers+=(-n fdfind "$(fd_pass "$work/share") > /dev/null")
    have bfs share && peers+=(-n bfs "$(bfs_pass "$work/share") > /dev/null")
    run share --warmup 1 --runs 3 --prepare "$(lay "$share_tree")" "${peers[@]}"
    if [ "$share_locks" = 0 ]; then
      note "share's whole job skipped: SHARE_LOCKS=0"
    else
      job_tree=$(tree "$share_files" $((share_files / 9)) "$share_locks" $((share_locks / 5)))
      if share "$job_tree" "$work/share-job"; then
        drive u "$work/share-job"
        job_peers "share's whole job" u "$work/share-job"
        run share-job --warmup 1 --runs 3 --prepare "$(lay "$job_tree")" "${peers[@]}"
      else
        note "share's whole job skipped: its share could not be mounted"
      fi
    fi
  else
    note "share skipped: this machine does not let the benchmark mount a FUSE file system"
  fi
fi

# 3. The whole job on a local disk.
if [ "$local_locks" != 0 ]; then
  local_tree=$(tree $((local_locks * 10)) $((local_locks * 11 / 10)) "$local_locks" $((local_locks / 5)))
  drive t "$local_tree"
  job_peers "local whole job" t "$local_tree"
  run local-job --warmup 2 --runs 10 --prepare "$(lay "$local_tree")" "${peers[@]}"
fi

# 4. One directory of many files.
if [ "$wide_files" != 0 ]; then
  # Five lock files: a directory holds each name once.
  wide_tree=$(tree "$wide_files" 0 5)
  drive w "$wide_tree"
  run wide --warmup 2 --runs 10 --prepare "$(lay "$wide_tree")" \
    -n program "'$kelvane' w > /dev/null 2>&1" \
    -n find-pass "$(find_pass "$wide_tree") > /dev/null"
fi

# 5. Peak memory of the largest process (GNU time's maximum resident set of
# the program and its interpreter), all cores, on trees whose shape, not
# what is found, makes the cost: many files; many empty directories, in a
# run and in a dry run; one directory of very many entries with a
# PARADOX.LCK in it, whose directory is looked through for a directory
# lock in any case.
memory=()  # "what|program KiB|find KiB"
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
# measure WHAT LETTER TREE [OPTIONS]: warm, then the peak of a run with
# OPTIONS and of one find of the tree.
measure() {
  drive "$2" "$3"
  eval "$(lay "$3")"
  "$kelvane" ${4:-} "$2" >/dev/null 2>&1 || true  # warm the caches
  eval "$(lay "$3")"
  memory+=("$1|$(peak "$kelvane" ${4:-} "$2")|$(peak find "$3" -iname paradox.lck)")
  eval "$(lay "$3")"
}
if [ ! -x /usr/bin/time ]; then
  note "peak memory skipped: GNU time is not installed (apt-get install time)"
else
  if [ "$big_files" != 0 ]; then
    measure "$big_files files" v "$(tree "$big_files" $((big_files / 9)) 40)"
  fi
  if [ "$empty_dirs" != 0 ]; then
    empty_tree=$(tree 0 "$empty_dirs" 0)
    measure "$empty_dirs empty directories" e "$empty_tree"
    measure "$empty_dirs empty directories, dry run" e "$empty_tree" -n
  fi
  if [ "$huge_entries" != 0 ]; then
    measure "one directory of $huge_entries entries and a PARADOX.LCK" h \
      "$(tree "$huge_entries" 0 1)"
  fi
fi

# 6. The Windows build under Wine, in a prefix of its own with drive X on
# the tree, and a wineserver kept running so that no run pays its start.
exe="$source/build-win/kelvane.exe"
if [ "$wine_files" = 0 ]; then
  :
elif ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
  note "Wine skipped: Wine is not installed (apt-get install wine wine64)"
elif [ ! -f "$exe" ]; then
  note "Wine skipped: no build-win/kelvane.exe (cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake && cmake --build build-win)"
else
  wine_tree=$(tree "$wine_files" $((wine_files * 11 / 100)) 40)
  wine_prefix="$work/wine-prefix"
  (
    export WINEPREFIX="$wine_prefix" WINEDEBUG=-all
    # Wine wants a home directory even with its own prefix.
    export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
    sh "$source/tests/wine_prefix.sh" "$WINEPREFIX" >/dev/null 2>&1
    ln -sfn "$wine_tree" "$WINEPREFIX/dosdevices/x:"
    wineserver -w  # one still ending from the prefix's making
    wineserver -p
    run wine --warmup 2 --runs 5 --prepare "$(lay "$wine_tree")" \
      -n program "wine '$exe' x > /dev/null 2>&1" \
      -n one-dir "wine cmd /c dir 'X:\\paradox.lck' /s /b > /dev/null 2>&1"
    wineserver -k
  )
fi

# hostile KIND NAME ARGUMENTS...: lays a tree of bench/hostile_trees.py
# once, prints its path.
hostile() {
  local path="$work/$2"
  if [ ! -d "$path" ]; then
    echo "laying out the $1 tree $2..." >&2
    python3 "$bench/hostile_trees.py" "$1" "$path" "${@:3}"
  fi
  echo "$path"
}
# program_peers PREFIX DRIVE: the program on all cores and pinned to one,
# as hyperfine arguments in the array peers: work its threads repeat
# shows as a run on all cores slower than on one.
program_peers() {
  peers=(-n program "$1'$kelvane' $2 > /dev/null 2>&1"
         -n program-one-core "${1}taskset -c 0 '$kelvane' $2 > /dev/null 2>&1")
}

# 7. One large PDOXUSRS.LCK, no directory lock, under 50 names: the file
# is judged once, at the speed of a read, then its 50 names go.
if [ "$linked_mb" != 0 ]; then
  linked_tree=$(hostile linked "linked-$linked_mb" "$linked_mb" 50)
  drive l "$linked_tree"
  program_peers "" l
  run linked --warmup 2 --runs 10 \
    --prepare "python3 '$bench/hostile_trees.py' --link '$linked_tree'" \
    "${peers[@]}" \
    -n find "find '$linked_tree' -iname pdoxusrs.lck > /dev/null" \
    -n cat "cat '$linked_tree.file' > /dev/null"
fi

# 8. One directory of many entries, its lock files listed in another case
# by an interpreter that upper-cases the lines of kelvane-cmd: every
# directory of the list is looked up by case in the large one.
if [ "$case_files" != 0 ]; then
  case_locks=$((case_files < 2000 ? case_files / 2 : 1000))
  case_tree=$(hostile case "case-$case_files" "$case_files" "$case_locks")
  upper="$build/upper-case-cmd"
  cat > "$upper" <<SCRIPT
#!/bin/sh
# A command interpreter that writes names in another case: kelvane-cmd
# carries out the command into a file of its own, and its lines are
# appended upper-cased to the list the command names, with its status.
#   upper-case-cmd /C 'dir X:\\NAME /s /b >> LIST'
[ "\$1" = /C ] || exit 2
command=\${2% >> *}
list=\${2##* >> }
[ "\$command" != "\$2" ] || exit 2
listing=\$(mktemp) || exit 2
'$build/kelvane-cmd' /C "\$command" > "\$listing"
status=\$?
tr a-z A-Z < "\$listing" >> "\$list" || status=2
rm -f "\$listing"
exit \$status
SCRIPT
  chmod +x "$upper"
  drive k "$case_tree"
  program_peers "COMSPEC='$upper' " k
  run case --warmup 1 --runs 5 --prepare "$(lay "$case_tree")" \
    "${peers[@]}" -n find-pass "$(find_pass "$case_tree") > /dev/null" \
    -n five-finds "$(five_finds "$case_tree") > /dev/null"
fi

# 9. A chain of directories deeper than the descriptors a process may
# hold, a side branch at every level, a lock file at the bottom.
if [ "$deep_levels" != 0 ]; then
  deep_tree=$(hostile deep "deep-$deep_levels" "$deep_levels")
  drive d "$deep_tree"
  lay_deep="python3 '$bench/hostile_trees.py' --lay-deep '$deep_tree' $deep_levels"
  # Once, before the timing: the report must delete the bottom lock file
  # and say nothing of an incomplete search.
  eval "$lay_deep"
  "$kelvane" d > "$results/deep-report.txt" 2>&1 || true
  report=$(< "$results/deep-report.txt")
  bottom="Deleted file D:$(printf '\\d%.0s' $(seq "$deep_levels"))\\paradox.lck"
  if [[ $report == *"$bottom"* && $report != *incomplete* ]]; then
    note "deep tree: the bottom lock file was deleted, the search complete"
  else
    note "deep tree: the bottom lock file was NOT deleted, or the search was incomplete: see $results/deep-report.txt"
  fi
  program_peers "" d
  run deep --warmup 1 --runs 5 --prepare "$lay_deep" "${peers[@]}" \
    -n find "find '$deep_tree' -iname paradox.lck > /dev/null"
fi

python3 - "$results" "$(nproc)" "$share_delay" "${shapes[*]}" "${memory[*]/%/;}" "${notes[@]}" <<'PY'
import json, os, sys
results, cores, delay, shapes, memory = sys.argv[1:6]
notes = sys.argv[6:]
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
        print(f"  {command:16} {median:8.4f} s")
    for peer in against:
        if peer in m:
            print(f"  ratio program / {peer}: {m['program'] / m[peer]:.3f}")
print(f"cores: {cores}")
against = ["read-floor", "read-floor-parallel", "find-pass", "five-finds", "fdfind", "bfs"]
for shape in shapes.split():
    name = "default" if shape == "regular" else shape
    show(f"{shape} tree, all cores", f"{name}-all", against)
    show(f"{shape} tree, one core (taskset -c 0)", f"{name}-one", against)
    for run in [f"{name}-all", f"{name}-one"]:
        m = medians(run)
        for floor in ["read-floor", "read-floor-parallel"]:
            if m and floor in m and "find-pass" in m:
                print(f"  ratio {floor} / find-pass ({run}): {m[floor] / m['find-pass']:.3f}")
show(f"share, {delay} us per round trip, peers listing", "share", ["fdfind", "find-pass", "bfs"])
show(f"share, {delay} us per round trip, whole job", "share-job", ["fdfind-rm", "find-delete"])
show("local disk, whole job", "local-job", ["fdfind-rm", "find-delete"])
show("one directory of many files", "wide", ["find-pass"])
for entry in filter(None, (e.strip(" ;") for e in memory.split(";"))):
    what, program, find = entry.split("|")
    print(f"peak memory, largest process, {what}: program {int(program) / 1024:.1f} MiB, find {int(find) / 1024:.1f} MiB")
show("Windows build under Wine, against one dir /s", "wine", ["one-dir"])
show("one large file under 50 names, whole job", "linked", ["find", "cat"])
linked = medians("linked")
if linked:
    print(f"  ratio program / (find + cat): {linked['program'] / (linked['find'] + linked['cat']):.3f}")
show("one directory listed in another case, whole job", "case", ["find-pass", "five-finds"])
show("a chain of directories, a lock file at the bottom", "deep", ["find"])
for line in notes:
    print(line)
PY
