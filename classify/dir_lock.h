#pragma once

#include <cstdint>
#include <string_view>

#include "platform/drive_files.h"
#include "state/lock_names.h"

namespace kelvane {

// The 16-bit value a directory lock holds at 1-based position p: the
// overlapping little-endian readings of a pattern with 0x23 in byte 1, 0x02
// in byte 4, 0x01 in byte 269 and zero in every other byte.
std::uint16_t DirLockSignature(std::uint64_t position);

// True when the PDOXUSRS.LCK at path is a directory lock, judged only by its
// bytes. A file that cannot be opened counts as empty, and so as a lock.
bool IsDirLock(std::string_view path);

// The same test of a file already open; closes it.
bool IsDirLockFile(DriveFile& file);

// True when the held directory's PDOXUSRS.LCK is a directory lock, judged
// as it is now; one that is there but cannot be opened counts as a lock.
bool HoldsDirLock(const DriveDirectory& dir);

}  // namespace kelvane
