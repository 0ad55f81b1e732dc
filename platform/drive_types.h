#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the file services and their hosts speak of: the open file, the held
// directory and the results of the operations (platform/drive_files.h has
// the operations the stages use, platform/host_files.h each host's part).
namespace kelvane {

// Each host's own open file and held directory, defined in its folder
// (platform/posix, platform/win32): no host type is seen by the stages.
struct HostFile;
struct HostDirectory;
struct HostFileRelease {
  void operator()(HostFile* file) const;
};
struct HostDirectoryRelease {
  void operator()(HostDirectory* dir) const;
};
using HostFileHandle = std::unique_ptr<HostFile, HostFileRelease>;
using HostDirectoryHandle =
    std::unique_ptr<HostDirectory, HostDirectoryRelease>;

// A file opened by these services.
struct DriveFile {
  HostFileHandle host;  // null while not open
  // Read buffer: bytes [buffer_start, buffer_start + buffer.size()) of the
  // file. Lines and two-byte readings are served from it.
  std::vector<unsigned char> buffer;
  std::uint64_t buffer_start = 0;
  std::uint64_t next_line = 0;  // file offset of the next line to read
  std::uint64_t written = 0;    // bytes of whole lines written since created
  bool whole = false;  // the buffer holds every line: past it is the end
  // A lock file found by OpenLockFile: its name as its directory stores it,
  // and whether the entry is a symbolic link (found, never read through).
  std::string name;
  bool link = false;
  // Its identity where the host tells it (Linux: device and inode), so that
  // what is learnt of one file is learnt once however often it is listed;
  // 0 and 0 where not.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Why it could not be opened or found: the system's error number
  // (DescribeError and IsShortage in platform/host_names.h), 0 when not
  // known.
  int error = 0;
};

enum class DriveHold { kHeld, kMissing, kRefused };
enum class CreateResult { kCreated, kPathNotFound, kFailed };
enum class ReadLineResult { kLine, kEnd, kFailed };

// The directory that holds a path's last component, held open: what is
// read or removed through it is in that very directory, whatever is renamed
// on the way meanwhile.
struct DriveDirectory {
  HostDirectoryHandle host;  // null while not held
  std::string name;          // the path's last component
  // The directory's identity where the host tells it cheaply (Linux: device
  // and inode), so that what is learnt of it can be kept; 0 and 0 where not.
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  // Why it could not be held: the system's error number (DescribeError in
  // platform/host_names.h tells it in words), 0 when not known.
  int error = 0;
};

enum class OpenResult { kOpened, kAbsent, kFailed };

// What became of a lock file the program set out to delete.
enum class RemoveOutcome {
  kRemoved,  // this run removed that very entry
  kAbsent,   // its directory was read and holds no entry of that name, or
             // the file found there vanished meanwhile
  kKept,     // still there, or nothing certain can be said
};

// Why a lock file was kept.
enum class KeptReason {
  kNone,
  kInUse,           // another program has it open
  kLocked,          // someone holds a lock on a range of it or on all of it
  kReadOnly,        // it has no write permission (Windows: the attribute)
  kNotAFile,        // a directory, a pipe or a device
  kOpenersUnknown,  // who has it open could not be told
  kChanged,         // its name or its directory changed during the run
  kUnreachable,     // its directory could not be resolved or read (error)
  kDirLock,         // it or its directory holds a directory lock now
  kNotListed,       // it could not be written to the deletion list
  kFailed,          // the system refused (error)
  kShort,           // the system ran short of descriptors or memory (error)
                    // before it could be judged: nothing is said of it
  kTooNew,          // it changed less than --min-age ago, or when it
                    // changed cannot be told (changed_at, min_age)
};

struct Removal {
  RemoveOutcome outcome = RemoveOutcome::kKept;
  KeptReason reason = KeptReason::kNone;
  int error = 0;   // the system's error number behind the reason, if any
  int opener = 0;  // a process that has it open, where one was seen
  // kTooNew: when it last changed, in seconds since 1970 UTC (0 where that
  // cannot be told), how long before the check that was, and the guard.
  std::int64_t changed_at = 0;
  std::int64_t changed_ago = 0;
  std::int64_t min_age = 0;
  // When the file's own name was taken while it was being removed, and the
  // file went back under it: where the other file now is, as path text
  // below the file's directory (a second name beside it).
  std::string displaced;
  // When the file had to go back and could not, where it now is: under a
  // second name beside its own, as path text below its directory, or in
  // the folder it waited in, as that path text or, where the folder is in
  // another directory, as its whole path text from the drive letter on.
  std::string stranded;
};

enum class RemoveMode {
  kRemove,  // remove it
  kCheck,   // every check, short of removing it: kRemoved means "would"
};

}  // namespace kelvane
