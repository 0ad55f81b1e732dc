#include "classify/dir_lock.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/drive_files.h"
#include "platform/host_names.h"

namespace kelvane {
namespace {

// The pattern's bytes are zero from this offset on.
constexpr std::uint64_t kPatternBytes = 269;
constexpr std::size_t kBlock = 256 * 1024;

unsigned char PatternByte(std::uint64_t offset) {
  switch (offset) {
    case 0:
      return 0x23;
    case 3:
      return 0x02;
    case 268:
      return 0x01;
    default:
      return 0;
  }
}

// Whether the readings at positions first to last all match, from the
// bytes at offsets first - 1 to last (one past the last position's low
// byte), read as one block. The readings overlap, so they all match exactly
// when those bytes are the pattern's.
bool BlockMatches(const unsigned char* bytes, std::uint64_t first,
                  std::size_t count) {
  std::uint64_t offset = first - 1;
  std::size_t i = 0;
  for (; i < count && offset < kPatternBytes; ++i, ++offset) {
    if (bytes[i] != PatternByte(offset)) return false;
  }
  static constexpr std::array<unsigned char, 4096> kZeros{};
  while (i < count) {
    const std::size_t run = std::min(count - i, kZeros.size());
    if (std::memcmp(bytes + i, kZeros.data(), run) != 0) return false;
    i += run;
  }
  return true;
}

}  // namespace

std::uint16_t DirLockSignature(std::uint64_t position) {
  return static_cast<std::uint16_t>(PatternByte(position - 1) |
                                    (PatternByte(position) << 8));
}

namespace {

// Whether a failure to open or read is the system's shortage, to be told
// as such where the caller asked (shortage given), rather than a verdict.
bool TellShortage(int error, int* shortage) {
  if (shortage == nullptr || !IsShortage(error)) return false;
  *shortage = error;
  return true;
}

}  // namespace

bool HoldsDirLock(const DriveDirectory& dir, DirLockVerdicts& verdicts,
                  DirLockJudging* judging, int* shortage) {
  // On Linux a directory may hold the name in several cases: one that is a
  // directory lock is enough, whatever stands beside it.
  std::vector<std::string> names;
  int error = 0;
  if (!CaseVariantsIn(dir, kUsersLockName, names, error)) {
    return !TellShortage(error, shortage);
  }
  int short_of = 0;  // a variant that could not be opened for a shortage
  for (const std::string& name : names) {
    DriveFile file;
    switch (OpenFileIn(dir, name, file)) {
      case OpenResult::kOpened: {
        const bool lock = JudgeDirLock(file, verdicts, judging);
        CloseFile(file);
        if (lock) return true;
        break;
      }
      case OpenResult::kAbsent:
        break;
      case OpenResult::kFailed:
        if (!TellShortage(file.error, shortage)) return true;
        short_of = file.error;
        break;
    }
  }
  if (short_of != 0) *shortage = short_of;
  return false;
}

namespace {

bool ReadsAsDirLock(DriveFile& file) {
  std::uint64_t length = 0;
  if (!FileLength(file, length)) length = 0;
  // A block of the file's size, up to kBlock: a lock file is a few bytes,
  // and each thread that judges one holds its block meanwhile.
  std::vector<unsigned char> block(
      static_cast<std::size_t>(std::min<std::uint64_t>(length, kBlock)) + 1);
  std::uint16_t reading = 0;  // the last reading, for one that fails
  bool lock = true;
  for (std::uint64_t p = 1; p <= length && lock;) {
    if (p > kPatternBytes && reading == 0) {
      // Past the pattern every reading must be zero, and holes read as
      // zeros: a sparse file costs time only for the bytes it stores.
      // Position q reads the bytes at offsets q - 1 and q.
      const std::uint64_t stored = NextStoredByte(file, p - 1);
      if (stored >= length) break;
      if (stored > p) p = stored;
    }
    const std::uint64_t last = std::min(length, p + kBlock - 1);
    const std::size_t wanted = static_cast<std::size_t>(last - p + 2);
    const std::int64_t got = ReadBlockAt(file, p - 1, block.data(), wanted);
    if (got >= 0) {
      // Bytes past the end read as zero.
      std::fill(block.data() + got, block.data() + wanted, 0);
      lock = BlockMatches(block.data(), p, wanted);
      reading = DirLockSignature(last);
      p = last + 1;
      continue;
    }
    // A block that cannot be read as a whole (a range locked in it) is read
    // position by position; a position that fails has the previous reading
    // stand in for it.
    for (; p <= last && lock; ++p) {
      std::uint16_t value = 0;
      if (ReadWordAt(file, p, value)) reading = value;
      lock = reading == DirLockSignature(p);
    }
  }
  return lock;
}

}  // namespace

bool IsDirLock(std::string_view path, DirLockVerdicts& verdicts,
               DirLockJudging* judging, int* shortage) {
  DriveFile file;
  if (!OpenFileForReading(path, file)) {
    return !TellShortage(file.error, shortage);
  }
  const bool lock = JudgeDirLock(file, verdicts, judging);
  CloseFile(file);
  return lock;
}

bool JudgeDirLock(DriveFile& file, DirLockVerdicts& verdicts,
                  DirLockJudging* judging) {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  if (!FileIdentity(file, device, inode)) return ReadsAsDirLock(file);
  const auto key = std::make_pair(device, inode);
  if (judging == nullptr) {
    const auto known = verdicts.find(key);
    if (known != verdicts.end()) return known->second;
    return verdicts[key] = ReadsAsDirLock(file);
  }
  std::unique_lock<std::mutex> lock(judging->mutex);
  for (;;) {
    const auto known = verdicts.find(key);
    if (known != verdicts.end()) return known->second;
    if (judging->under_way.count(key) == 0) break;
    judging->judged.wait(lock);  // another thread reads the same file
  }
  judging->under_way.insert(key);
  lock.unlock();
  const bool verdict = ReadsAsDirLock(file);
  lock.lock();
  verdicts.emplace(key, verdict);
  judging->under_way.erase(key);
  lock.unlock();
  judging->judged.notify_all();
  return verdict;
}

}  // namespace kelvane
