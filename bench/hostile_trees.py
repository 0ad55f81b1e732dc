#!/usr/bin/env python3
"""Lays out the trees an attacker would make to force work on the program.

hostile_trees.py linked ROOT MEGABYTES DIRECTORIES
    One large PDOXUSRS.LCK that is no directory lock: the pattern's first
    269 bytes, then zeros, then a non-zero byte 4 KiB before the end, so
    that the whole file must be read to judge it. Every byte is written
    (no holes), so that reading it costs what it would on any disk. The
    file is ROOT.file, beside the tree, and DIRECTORIES directories of ROOT
    each get a hard link to it, laid again with --link ROOT.
hostile_trees.py case ROOT ENTRIES LOCKS
    One directory of ENTRIES entries: LOCKS directories, each holding one
    lock file of the five names in turn, and files for the rest, all in
    lower case. The paths of the lock files go to ROOT.locks, for
    make_tree.py --lay.
hostile_trees.py deep ROOT LEVELS
    A chain of LEVELS directories "d", each with a side branch "s" beside
    the next, and a paradox.lck at the bottom, laid again with
    --lay-deep ROOT LEVELS. The paths are far beyond PATH_MAX, so every
    step goes relative to the descriptor of the directory above.
"""
import os
import sys

sys.dont_write_bytecode = True  # no cache left in the source tree
from make_tree import NAMES  # noqa: E402

PATTERN_BYTES = 269
DIRECTORY = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW


def linked_directories(root):
    return sorted(os.path.join(root, name) for name in os.listdir(root))


def lay_linked(root, megabytes, dirs):
    size = megabytes * 1024 * 1024
    tail = 4096
    head = bytearray(PATTERN_BYTES)
    head[0], head[3], head[268] = 0x23, 0x02, 0x01
    with open(root + ".file", "wb") as out:
        out.write(head)
        zeros = bytes(1024 * 1024)
        left = size - PATTERN_BYTES - tail
        while left > 0:
            left -= out.write(zeros[:min(left, len(zeros))])
        out.write(b"\x01" + bytes(tail - 1))
    os.makedirs(root)
    for n in range(dirs):
        os.mkdir(os.path.join(root, "dir%03d" % n))
    relink(root)


def relink(root):
    for directory in linked_directories(root):
        name = os.path.join(directory, "PDOXUSRS.LCK")
        if os.path.lexists(name):
            os.unlink(name)
        os.link(root + ".file", name)


def lay_case(root, entries, locks):
    os.makedirs(root)
    lock_paths = []
    for n in range(locks):
        directory = os.path.join(root, "locks%04d" % n)
        os.mkdir(directory)
        lock_paths.append(os.path.join(directory, NAMES[n % len(NAMES)]))
    for n in range(entries - locks):
        open(os.path.join(root, "file%07d.dat" % n), "wb").close()
    with open(root + ".locks", "w") as out:
        out.writelines(path + "\n" for path in lock_paths)


def bottom(root, levels, make):
    """The descriptor of the deepest directory, made on the way if asked."""
    fd = os.open(root, DIRECTORY)
    for _ in range(levels):
        if make:
            os.mkdir("s", dir_fd=fd)
            os.mkdir("d", dir_fd=fd)
        child = os.open("d", DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = child
    return fd


def lay_deep_lock(root, levels, make=False):
    fd = bottom(root, levels, make)
    try:
        lock = os.open("paradox.lck", os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW,
                       0o644, dir_fd=fd)
        os.write(lock, b"user lock")
        os.close(lock)
    finally:
        os.close(fd)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    kind, root = sys.argv[1], os.path.abspath(sys.argv[2])
    if kind == "--link":
        relink(root)
    elif kind == "--lay-deep":
        lay_deep_lock(root, int(sys.argv[3]))
    elif kind == "linked":
        lay_linked(root, int(sys.argv[3]), int(sys.argv[4]))
    elif kind == "case":
        lay_case(root, int(sys.argv[3]), int(sys.argv[4]))
    elif kind == "deep":
        os.makedirs(root)
        lay_deep_lock(root, int(sys.argv[3]), make=True)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
