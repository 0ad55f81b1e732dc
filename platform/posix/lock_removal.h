#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/posix/host_types.h"

// The pieces of a lock file's removal (lock_removal.cpp) that its tests
// reach on their own.
namespace kelvane::host {

// A name nobody can guess, ".kelvane-" and 32 hex digits of the system's
// random bits.
std::string UnguessableName();

// A private place: a folder only the runner may enter, so that nobody else
// can open a file moved into it. shown is its path text as the report gives
// it: below the held directory, or whole, from its drive letter on, where
// it is in another directory.
struct Place {
  int fd = -1;
  std::string shown;
  // Keeps a file system's place open while this copy lives, even once the
  // place is forgotten.
  std::shared_ptr<const void> held;
  // Its name in the directory it was made in, as the journal records it;
  // empty for a second name beside the file's own.
  std::string name;
};

// The folder of that name in dir, opened, when it is the runner's alone: a
// directory that the runner owns and nobody else may enter. -1 otherwise
// (errno EPERM when it is there but not such a folder).
int OpenOwnFolder(int dir, const std::string& name);

// The private place of the held directory's file system, made in it when
// that file system has none yet, and kept until ReleasePlaces; with a
// mount (its number), the place of that mount of the file system, for
// directories that cannot move files to the file system's. fd -1 where
// none can be made.
Place SharedPlace(const HostDirectory& dir, std::uint64_t mount = 0);

// True when the place's folder is gone (taken away while it was empty):
// it is forgotten, and the next SharedPlace makes a new one.
bool DropGonePlace(const Place& place);

// Takes away the file systems' private places, each with its last file
// that could go back nowhere else, if any, left in it.
void ReleasePlaces();

// The held directory's own private place, made on first use, for a file
// that cannot be moved to its file system's; removed with the held
// directory. -1 where none can be made.
int PrivatePlace(const HostDirectory& dir);

// Where the files are after a lock file went back: each empty when it is
// not needed.
struct PutBackResult {
  // The file that had taken the name meanwhile, below dir, when the two
  // were exchanged.
  std::string displaced;
  // The lock file itself, below dir or in the private place shown whole,
  // when it could not go back.
  std::string stranded;
};

// Moves the entry that stands as moved in place (a private place, shown
// as place_shown, or dir itself under a second name) back under its name
// stored in dir. When the name was taken meanwhile, the two are
// exchanged, and the file that had taken it keeps a second, unguessable
// name beside it. When the system refuses the move back, the lock file is
// at least taken out of the private place, under a second name beside its
// own. The result says where each ended, so that the report can tell.
PutBackResult PutBack(int place, const std::string& place_shown,
                      const std::string& moved, int dir,
                      const std::string& stored);

}  // namespace kelvane::host
