#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/posix/host_types.h"

// The private folders a lock file waits in while it is removed, and its
// putting back (private_folders.cpp): what the removal (lock_removal.cpp),
// the journal's restore and their tests use.
namespace kelvane::host {

// A name nobody can guess, ".kelvane-" and 32 hex digits of the system's
// random bits.
std::string UnguessableName();

// A private folder: one only the runner may enter, so that nobody else can
// open a file moved into it. shown is its path text as the report gives
// it: below the held directory, or whole, from its drive letter on, where
// it is in another directory.
struct PrivateFolder {
  int fd = -1;
  std::string shown;
  // Keeps the folder of a mount open while this copy lives, even once the
  // folder is forgotten.
  std::shared_ptr<const void> held;
  // Its name in the directory it was made in, as the journal records it;
  // empty for a second name beside the file's own.
  std::string name;
};

// The folder of that name in dir, opened, when it is the runner's alone: a
// directory that the runner owns and nobody else may enter. -1 otherwise
// (errno EPERM when it is there but not such a folder).
int OpenOwnFolder(int dir, const std::string& name);

// The private folder that all directories of the held directory's file
// system use, made in it when that file system has none yet, and kept
// until ReleaseFolders; with a mount (its number), the folder of that mount
// of the file system, for directories that cannot move files to the file
// system's. fd -1 where none can be made.
PrivateFolder FolderForMount(const HostDirectory& dir, std::uint64_t mount = 0);

// True when the folder is gone (taken away while it was empty): it is
// forgotten, and the next FolderForMount makes a new one.
bool DropGoneFolder(const PrivateFolder& folder);

// Takes away the private folders FolderForMount made, each with its last
// file that could go back nowhere else, if any, left in it.
void ReleaseFolders();

// The held directory's own private folder, made on first use, for a file
// that cannot be moved to its mount's; removed with the held directory. -1
// where none can be made.
int FolderForDirectory(const HostDirectory& dir);

// Where the files are after a lock file went back: each empty when it is
// not needed.
struct PutBackResult {
  // The file that had taken the name meanwhile, below dir, when the two
  // were exchanged.
  std::string displaced;
  // The lock file itself, below dir or in the private folder shown whole,
  // when it could not go back.
  std::string stranded;
};

// Moves the entry that stands as moved in folder (a private folder, shown
// as folder_shown, or dir itself under a second name) back under its name
// stored in dir. When the name was taken meanwhile, the two are
// exchanged, and the file that had taken it keeps a second, unguessable
// name beside it. When the system refuses the move back, the lock file is
// at least taken out of the private folder, under a second name beside its
// own. The result says where each ended, so that the report can tell.
PutBackResult PutBack(int folder, const std::string& folder_shown,
                      const std::string& moved, int dir,
                      const std::string& stored);

}  // namespace kelvane::host
