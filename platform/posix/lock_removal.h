#pragma once

#include <string>

#include "platform/posix/host_types.h"

// The pieces of a lock file's removal (lock_removal.cpp) that its tests
// reach on their own.
namespace kelvane::host {

// A name nobody can guess, ".kelvane-" and 32 hex digits of the system's
// random bits.
std::string UnguessableName();

// The held directory's private place, made on first use: a folder only the
// runner may enter, so that nobody else can open a file moved into it;
// removed with the held directory. -1 where none can be made.
int PrivatePlace(const HostDirectory& dir);

// Where the files are after a lock file went back: each empty when it is
// not needed.
struct PutBackResult {
  // The file that had taken the name meanwhile, below dir, when the two
  // were exchanged.
  std::string displaced;
  // The lock file itself, below dir, when it could not go back.
  std::string stranded;
};

// Moves the entry that stands as moved in place (the private place, called
// place_name in dir, or dir itself under a second name) back under its
// name stored in dir. When the name was taken meanwhile, the two are
// exchanged, and the file that had taken it keeps a second, unguessable
// name beside it. When the system refuses the move back, the lock file is
// at least taken out of the private place, under a second name beside its
// own. The result says where each ended, so that the report can tell.
PutBackResult PutBack(int place, const std::string& place_name,
                      const std::string& moved, int dir,
                      const std::string& stored);

}  // namespace kelvane::host
