#!/usr/bin/env python3
"""Lays out a reproducible synthetic drive for the benchmark.

make_tree.py ROOT FILES DIRECTORIES LOCKS [LOCK_DIRECTORIES [SHAPE]]

Directories form a tree of the SHAPE given (none: every file in ROOT
itself):
  regular  even fan-out, twelve under each (the default);
  random   each directory under a parent drawn at random from those made
           before it, as a file server's trees grow: a wide top, long thin
           branches, most directories holding few entries;
  chain    a chain of levels, each as wide as the number of levels, one
           directory of each level the next level's parent;
  wide     every directory in ROOT itself.
Files are spread over them; LOCKS lock files of the five names, in mixed
case, are placed at fixed pseudo-random spots (no directory lock, so no pause
enters the timing), each in a directory of its own drawing or, with
LOCK_DIRECTORIES, dealt out over that many directories in turn, so that each
of them holds the five names in order. No two lock files share a path, case
aside. The paths of the lock files are written to ROOT.locks, one per line,
so that they can be laid again before each run.
"""
import os
import random
import sys

NAMES = ["paradox.lck", "pdoxusrs.lck", "paradox.net", "pdoxusrs.net", "$palmem$"]


def mixed_case(name, rng):
    return "".join(c.upper() if rng.random() < 0.5 else c for c in name)


def main():
    root, files, dirs, locks = os.path.abspath(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    lock_dirs = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    shape = sys.argv[6] if len(sys.argv) > 6 else "regular"
    rng = random.Random(20261222)
    os.makedirs(root, exist_ok=True)
    paths = [root]
    children = {}
    for parent in PARENTS[shape](dirs, rng):
        child = children.get(parent, 0)
        children[parent] = child + 1
        path = os.path.join(paths[parent], "Dir%02d_%d" % (child, len(paths)))
        os.mkdir(path)
        paths.append(path)
    for n in range(files):
        directory = paths[rng.randrange(len(paths))]
        with open(os.path.join(directory, "file%06d.dat" % n), "wb"):
            pass
    def draw_directory():
        return paths[rng.randrange(1, len(paths))] if len(paths) > 1 else root

    # Each directory holds each of the five names once at most.
    room = 5 * (lock_dirs or len(paths[1:] or paths))
    if locks > room:
        sys.exit("make_tree.py: %d lock files do not fit in %d places without two of one path" % (locks, room))
    dealt = rng.sample(paths[1:] or paths, lock_dirs) if lock_dirs else []
    lock_paths = []
    taken = set()
    for n in range(locks):
        if dealt:
            directory, name = dealt[n % lock_dirs], NAMES[n // lock_dirs % 5]
        else:
            directory, name = draw_directory(), NAMES[n % 5]
        # A second file of one path would leave fewer lock files than asked.
        while os.path.join(directory, name) in taken:
            directory = draw_directory()
        taken.add(os.path.join(directory, name))
        lock_paths.append(os.path.join(directory, mixed_case(name, rng)))
    with open(root + ".locks", "w") as out:
        for path in lock_paths:
            out.write(path + "\n")
    lay_locks(root + ".locks")


def regular_parents(dirs, rng):
    """Twelve under each, breadth first."""
    return [(n - 1) // 12 for n in range(1, dirs + 1)]


def random_parents(dirs, rng):
    return [rng.randrange(n) for n in range(1, dirs + 1)]


def chain_parents(dirs, rng):
    """Levels as wide as there are levels; the first of each level holds
    the next."""
    width = max(1, int(dirs ** 0.5))
    parents = []
    level_parent = 0
    while len(parents) < dirs:
        first = len(parents) + 1
        for _ in range(min(width, dirs - len(parents))):
            parents.append(level_parent)
        level_parent = first
    return parents


def wide_parents(dirs, rng):
    return [0] * dirs


PARENTS = {"regular": regular_parents, "random": random_parents,
           "chain": chain_parents, "wide": wide_parents}


def lay_locks(list_file):
    with open(list_file) as paths:
        for path in paths:
            with open(path.rstrip("\n"), "wb") as lock:
                lock.write(b"user lock")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--lay":
        lay_locks(sys.argv[2])
    else:
        main()
