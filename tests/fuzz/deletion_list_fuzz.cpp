// The two passes over any found-files list: every line that names a lock
// file on a searched drive ends in exactly one of the two lists, and no
// other line in either; a directory lock is never in the deletion list and
// nor is the PARADOX.LCK beside one that was listed; the deletion list is
// the lines as read, in order.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "classify/deletion_list.h"
#include "platform/dos_names.h"
#include "search/found_line.h"
#include "state/run_state.h"
#include "tests/fuzz/fuzz_drive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern(270, '\0');
  pattern[0] = 0x23;
  pattern[3] = 0x02;
  pattern[268] = 0x01;
  kelvane::fuzz::WriteOnDriveC("LOCKED/PDOXUSRS.LCK", pattern);
  kelvane::fuzz::WriteOnDriveC("LOCKED/PARADOX.LCK", "net");
  kelvane::fuzz::WriteOnDriveC("OPEN/PDOXUSRS.LCK", "user lock");
  kelvane::fuzz::WriteOnDriveC("OPEN/PARADOX.LCK", "net");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream("____temp.lst", std::ios::binary | std::ios::trunc) << bytes;
  kelvane::RunState run;
  run.accepted_drives = {'C'};
  // The list as one search of drive C for all five names gave it, read as
  // the search reads it.
  if (!kelvane::OpenFileForReading("____temp.lst", run.found_list_file))
    __builtin_trap();
  std::vector<std::string> read;
  if (!kelvane::ReadListPart(run.found_list_file, 0, bytes.size(), read) ||
      read != kelvane::fuzz::ListLines(bytes)) {
    __builtin_trap();
  }
  for (const std::string& line : read) run.found.push_back({line, 'C', {}});
  // Only lines naming a lock file on drive C are taken; each ends in
  // exactly one list.
  std::vector<std::string> lines;
  std::vector<std::string> unwritable;  // a '?' for a character lacking
  std::set<std::string> lock_dirs;      // as listed
  for (const kelvane::FoundLine& found : run.found) {
    const std::string& line = found.text;
    const kelvane::FoundKind kind =
        kelvane::ClassifyFoundLine(found, run.accepted_drives);
    if (kind == kelvane::FoundKind::kUnwritten) unwritable.push_back(line);
    if (kind != kelvane::FoundKind::kLockFile) continue;
    lines.push_back(line);
    if (kelvane::UpperAscii(line) == "C:\\LOCKED\\PDOXUSRS.LCK") {
      lock_dirs.insert(line.substr(0, line.size() - 12));
    }
  }
  if (kelvane::BuildDeletionList(run) != kelvane::StageEnd::kGoOn)
    __builtin_trap();
  kelvane::CloseFile(run.found_list_file);
  kelvane::CloseFile(run.deletion_list_file);
  if (run.not_attempted != unwritable) __builtin_trap();
  if (run.dir_locks.size() + run.deletions.size() != lines.size())
    __builtin_trap();
  std::size_t next = 0;
  for (const std::string& entry : run.deletions) {
    while (next < lines.size() && lines[next] != entry) ++next;
    if (next == lines.size()) __builtin_trap();  // not a line, or out of order
    ++next;
    const std::string upper = kelvane::UpperAscii(entry);
    if (upper == "C:\\LOCKED\\PDOXUSRS.LCK") __builtin_trap();
    if (upper == "C:\\LOCKED\\PARADOX.LCK" &&
        lock_dirs.count(entry.substr(0, entry.size() - 11)) > 0) {
      __builtin_trap();
    }
  }
  return 0;
}
