#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "platform/drive_files.h"
#include "state/lock_names.h"
#include "state/run_state.h"

namespace kelvane {

// The 16-bit value a directory lock holds at 1-based position p: the
// overlapping little-endian readings of a pattern with 0x23 in byte 1, 0x02
// in byte 4, 0x01 in byte 269 and zero in every other byte.
std::uint16_t DirLockSignature(std::uint64_t position);

// What threads that judge files at once share, so that each file is read
// by one of them only: the others wait for its verdict.
struct DirLockJudging {
  std::mutex mutex;  // over the verdicts and the files under way
  std::condition_variable judged;
  std::set<std::pair<std::uint64_t, std::uint64_t>> under_way;
};

// The test of a file already open, judged once by its identity: a verdict
// given before stands. Leaves the file open. Where several threads judge,
// they share judging.
bool JudgeDirLock(DriveFile& file, DirLockVerdicts& verdicts,
                  DirLockJudging* judging = nullptr);

// True when the PDOXUSRS.LCK at path is a directory lock, judged only by its
// bytes, as JudgeDirLock judges it. A file that cannot be opened counts as
// a lock; where shortage is given, one that cannot be opened because the
// system ran short (of descriptors or memory) is no verdict: false, with
// *shortage the system's error number.
bool IsDirLock(std::string_view path, DirLockVerdicts& verdicts,
               DirLockJudging* judging = nullptr, int* shortage = nullptr);

// True when the held directory's PDOXUSRS.LCK, in any case, is a directory
// lock; one that is there but cannot be opened, or a directory that cannot
// be read, counts as a lock. Each is judged through verdicts, so that a
// file judged in the same pass gets the same verdict here. Where shortage
// is given, a shortage of the system's that leaves the answer open is no
// verdict: false, with *shortage the system's error number.
bool HoldsDirLock(const DriveDirectory& dir, DirLockVerdicts& verdicts,
                  DirLockJudging* judging = nullptr, int* shortage = nullptr);

}  // namespace kelvane
