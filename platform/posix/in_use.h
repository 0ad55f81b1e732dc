#pragma once

#include <sys/stat.h>

// Whether another process has a file open or locked: the in-use check of a
// lock file that is about to be removed.
namespace kelvane::posix {

enum class Use {
  kFree,     // nobody else has it open or locked
  kInUse,    // another process has it open
  kLocked,   // someone holds a byte-range or flock lock on it
  kUnknown,  // who has it open cannot be told
};

struct UseCheck {
  Use use = Use::kUnknown;
  // Whether this process now holds a write lease on the file: then opens
  // from elsewhere wait until fd is closed, and show as the lease breaking.
  bool leased = false;
  int opener = 0;  // a process seen with it open, where one was
  // The system's error number when it ran short (of descriptors, memory)
  // while asking: then use is kUnknown, which says nothing of the file.
  int error = 0;
};

// Checks the file open as fd (fstat gave st) at this moment. The kernel's
// write lease answers where the file system grants one; where it refuses,
// the table of what every other process has open decides, read once until
// ReleaseOpenFiles and bounded in time. Locks held by anyone always mean in
// use.
UseCheck CheckUse(int fd, const struct stat& st);

// The process that holds a lease on the file (a Samba oplock, an NFS
// delegation), told without opening the file, which would break the
// lease; 0 when nobody else holds one.
int LeasingProcess(const struct stat& st);

// The same for a file about to be opened for its removal. Where the lock
// table changed while it was read (another program takes and drops locks
// all the time), a lease may have been passed over: then the process that
// the table of open files (as for CheckUse) names with the file open is
// asked whether it holds one, since only such a process can.
int MayHoldLease(const struct stat& st);

// True while the write lease on fd is whole: no open from elsewhere came in
// since it was taken.
bool StillLeased(int fd);

// Drops the table of open files, so that the next check reads it anew.
void ReleaseOpenFiles();

}  // namespace kelvane::posix
