#pragma once

#include <sys/stat.h>

namespace kelvane::posix {

// A process holding a lock of the kind on the file, from /proc/locks: any
// kind when kind is null, else only of that kind and of another process; 0
// when none is named there (an open file description's lock has no
// process). The table is read after this call began; steady, where asked
// for, is set to whether two readings of it agreed: where none did, a
// lock may have been passed over.
int ProcessInLocks(const struct stat& st, const char* kind,
                   bool* steady = nullptr);

}  // namespace kelvane::posix
