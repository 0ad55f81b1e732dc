#include "classify/dir_lock.h"

#include "platform/drive_files.h"

namespace kelvane {

std::uint16_t DirLockSignature(std::uint64_t position) {
  switch (position) {
    case 1:
      return 0x23;
    case 3:
      return 0x200;
    case 4:
      return 0x2;
    case 268:
      return 0x100;
    case 269:
      return 0x1;
    default:
      return 0;
  }
}

bool IsDirLock(std::string_view path) {
  DriveFile file;
  if (!OpenFileForReading(path, file)) return true;
  return IsDirLockFile(file);
}

bool HoldsDirLock(const DriveDirectory& dir) {
  DriveFile file;
  switch (OpenFileIn(dir, kUsersLockName, file)) {
    case OpenResult::kOpened:
      return IsDirLockFile(file);
    case OpenResult::kAbsent:
      return false;
    case OpenResult::kFailed:
      break;
  }
  return true;
}

bool IsDirLockFile(DriveFile& file) {
  // Past the last marked position every reading must be zero, and holes
  // read as zeros: a sparse file costs time only for the bytes it stores.
  constexpr std::uint64_t kLastMarked = 269;
  constexpr std::uint64_t kHoleStride = 64 * 1024;
  std::uint64_t length = 0;
  if (!FileLength(file, length)) length = 0;
  std::uint16_t reading = 0;
  for (std::uint64_t p = 1; p <= length; ++p) {
    if (p > kLastMarked && reading == 0 && (p - 1) % kHoleStride == 0) {
      // Position q reads the bytes at offsets q - 1 and q: every position
      // before the next stored byte reads only zeros.
      const std::uint64_t stored = NextStoredByte(file, p - 1);
      if (stored > length) break;
      if (stored > p) p = stored;
    }
    // A failed read leaves the previous reading standing in for this one.
    std::uint16_t value = 0;
    if (ReadWordAt(file, p, value)) reading = value;
    if (reading != DirLockSignature(p)) {
      CloseFile(file);
      return false;
    }
  }
  CloseFile(file);
  return true;
}

}  // namespace kelvane
