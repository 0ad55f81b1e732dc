#pragma once

// Points at which the drive services can be made to fail on purpose, for the
// failures a real file system will not produce on demand. The program links
// a build in which nothing ever fails; the tests link one they can steer.
namespace kelvane {

enum class FaultPoint {
  kCreate,          // creation fails, for a reason other than path-not-found
  kOpen,            // opening for reading fails
  kReadLine,        // reading a line fails
  kReadWord,        // reading two bytes at a position fails
  kReadBlock,       // reading a whole block fails; single positions still read
  kWrite,           // writing a line fails
  kRemove,          // removing a file fails
  kLease,           // the file system refuses a lease on a lock file
  kOpeners,         // the system's list of open files cannot be read
  kLateOpen,        // another process opens a lock file while it is removed
  kOpenersTimeout,  // reading the list of open files takes too long
  kPutBack,         // a lock file cannot be moved back under its name
  kLockTable,       // the system's table of locks changes while it is read
                    // and misses a lease on a file
  kCount,           // the number of points
};

// True when the operation at this point is to fail this time.
bool InjectFault(FaultPoint point);

}  // namespace kelvane
