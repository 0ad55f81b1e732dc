#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The file services the stages use: DOS drives named by letters, paths with
// backslashes ("C:\SHARED\PARADOX.LCK"), and bare names ("____temp.lst")
// that resolve against the current directory.
//
// On both hosts: directories and lock files are found without regard to
// case; files made here are new and the runner's alone; a lock file that
// another program has open is not deleted; "gone" is said only of an entry
// that is not in its directory.
// On Linux only (the file system does not do it by itself): case is folded
// for a to z only, no symbolic link below a drive's entry is followed, a
// file with no write bit is read-only even for root, and files in use are
// found through leases and /proc. On Windows these are the system's own
// rules: its case folding, its read-only attribute and its sharing modes.
namespace kelvane {

// A file opened by these services. The host's own handle is kept as a
// number so that no host type leaks into the stages.
struct DriveFile {
  static constexpr std::intptr_t kNotOpen = -1;
  std::intptr_t host = kNotOpen;
  // Read buffer: bytes [buffer_start, buffer_start + buffer.size()) of the
  // file. Lines and two-byte readings are served from it.
  std::vector<unsigned char> buffer;
  std::uint64_t buffer_start = 0;
  std::uint64_t next_line = 0;  // file offset of the next line to read
  std::uint64_t written = 0;    // bytes of whole lines written since created
  bool whole = false;  // the buffer holds every line: past it is the end
};

// True when this host's files can be named through the component: on Linux
// every line component (IsLineComponent); on Windows only a name Windows
// allows (IsWindowsName), since there a colon names a stream and the other
// characters it forbids are wildcards or redirections.
bool HostCanName(std::string_view component);

enum class CreateResult { kCreated, kPathNotFound, kFailed };
enum class ReadLineResult { kLine, kEnd, kFailed };

// What became of a lock file the program set out to delete.
enum class RemoveOutcome {
  kRemoved,  // this call removed that very entry
  kAbsent,   // its directory was read and holds no entry of that name
  kKept,     // still there, or nothing certain can be said: in use,
             // read-only, not a file, out of reach, or an error on the way
};

// Makes a new, empty file that only the runner can read or write, open for
// writing and for reading back. The last component is taken exactly as
// given: an entry of exactly that name (a file or a link, never followed) is
// removed first, and one that cannot be removed fails the call, so the file
// is always this call's own. kPathNotFound when the drive or a directory on
// the way does not exist; kFailed otherwise.
CreateResult CreateFileForWriting(std::string_view path, DriveFile& file);

// Opens an existing normal file for reading; never creates one. False when
// the file is missing or cannot be opened.
bool OpenFileForReading(std::string_view path, DriveFile& file);

// The open file's size in bytes; false when it cannot be taken.
bool FileLength(DriveFile& file, std::uint64_t& length);

// The next line without its line end (CR LF, or a bare LF). kEnd after the
// last line; a last line without a line end is still a line.
ReadLineResult ReadLine(DriveFile& file, std::string& line);

// Turns the found-files list, once the interpreter has written it, into
// this program's path text: on Windows UTF-8 from the interpreter's own
// encoding; on Linux, where the interpreter writes names as the bytes they
// are, nothing changes. ReadLine then serves the lines from the first.
// False when the list cannot be read; it then reads as empty.
bool TakeInterpreterList(DriveFile& file);

// Takes the next ReadLine back to the file's first line.
void RestartLines(DriveFile& file);

// Writes the text followed by CR LF to a file made by CreateFileForWriting.
// False when not all of it was written; the file then ends after the last
// whole line, so that no reader takes half a path for a path.
bool WriteLine(DriveFile& file, std::string_view text);

// The little-endian 16-bit value of the bytes at 1-based position and
// position + 1; bytes beyond the end read as zero. False when the read failed.
bool ReadWordAt(DriveFile& file, std::uint64_t position, std::uint16_t& value);

// The offset of the first byte at or after offset that the file system
// stores; the bytes before it (a hole) read as zero. UINT64_MAX when nothing
// is stored from offset on; offset itself where the host cannot tell.
std::uint64_t NextStoredByte(DriveFile& file, std::uint64_t offset);

// Releases the file; harmless when it is not open.
void CloseFile(DriveFile& file);

// Removes the entry of exactly that name: a file or a link, never a
// directory or a read-only file. False when it is absent or cannot be
// removed. For the program's own files: the list files and the probe.
bool RemoveFile(std::string_view path);

// Removes the entry of exactly that name if it is still the file that was
// made as file (by CreateFileForWriting), then closes file. What someone
// put under the name since is left alone. False when nothing was removed.
bool RemoveMadeFile(std::string_view path, DriveFile& file);

// The directory that holds a path's last component, held open: what is
// read or removed through it is in that very directory, whatever is renamed
// on the way meanwhile.
struct DriveDirectory {
  std::intptr_t host = DriveFile::kNotOpen;
  std::string name;  // the path's last component
  // The directory's identity where the host tells it cheaply (Linux: device
  // and inode), so that what is learnt of it can be kept; 0 and 0 where not.
  std::uint64_t device = 0;
  std::uint64_t file = 0;
};

enum class OpenResult { kOpened, kAbsent, kFailed };

// Opens and holds the directory of the path's last component. False when
// the path cannot be resolved or a link is on the way.
bool OpenHoldingDirectory(std::string_view path, DriveDirectory& dir);

// Opens the normal file of that name in the held directory for reading,
// found as lock files are. kAbsent when the directory has no such entry.
OpenResult OpenFileIn(const DriveDirectory& dir, std::string_view name,
                      DriveFile& file);

// Deletes the lock file that is the held directory's entry dir.name, and
// says what became of it: as RemoveLockFile.
RemoveOutcome RemoveLockFileIn(const DriveDirectory& dir);

// Releases the directory; harmless when it is not open.
void CloseDirectory(DriveDirectory& dir);

// Deletes the lock file a found-files line names, and says what became of
// it. Directories on the way and the file are found without regard to case;
// a file that another program has open is never deleted.
RemoveOutcome RemoveLockFile(std::string_view path);

}  // namespace kelvane
