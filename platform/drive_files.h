#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive_types.h"

// The file services the stages use: DOS drives named by letters, paths with
// backslashes ("C:\SHARED\PARADOX.LCK"), and bare names ("____temp.lst")
// that resolve against the current directory.
//
// On both hosts: a drive is resolved once, when it is held, and its paths
// from its held root after that; directories and lock files are found
// without regard to case; files made here are new and the runner's alone; a
// lock file is removed only as the very entry that was found and judged,
// and only when no other program has it open; "gone" is said only of an
// entry that is not in its directory.
// On Linux only (the file system does not do it by itself): case is folded
// for a to z only, no symbolic link below a drive's root is followed, a
// file with no write bit is read-only even for root, and files in use are
// found through leases and /proc. On Windows these are the system's own
// rules: its case folding, its read-only attribute and its sharing modes.
namespace kelvane {

// True when this host's files can be named through the component: on Linux
// every line component (IsLineComponent); on Windows only a name Windows
// allows (IsWindowsName), since there a colon names a stream and the other
// characters it forbids are wildcards or redirections.
bool HostCanName(std::string_view component);

// True where the host's file system finds names without regard to case
// by itself (Windows), so that a path upper-cased names the same file.
bool HostFoldsCase();

// True where a drive can be defined for a run by DefineDrive (Linux); false
// where the drives are the system's own (Windows, where subst does it).
bool HostDefinesDrives();

// Makes drive letter the host directory for this run, in place of the
// host's drive map: HoldDrive resolves it, once, as it resolves a mapped
// drive. EndRun forgets it. Nothing where !HostDefinesDrives().
void DefineDrive(char letter, std::string_view directory);

// Resolves drive letter's root once and holds it until EndRun: every
// later path on the drive is resolved from the held root, so a drive map
// changed after this changes nothing. kMissing when no drive is behind the
// letter; kRefused when the way to it may not be followed (Linux: a prefix,
// dosdevices folder or drive link that belongs to neither the runner nor
// root). hint says where the program looked and why, for the user; it also
// tells of a drive whose file system hides some of its files' openers.
DriveHold HoldDrive(char letter, std::string& hint);

// Ends a run: lets go of every held drive and of every other piece of
// state the host keeps for a run (what was learnt of the directories, of
// the files open on the machine and of the processes that have them open),
// so that a next run in the same process starts afresh.
void EndRun();

// Starts a pass of removals: what was learnt of the directories' names
// before is forgotten, so that each directory is read again, once, as it is
// when its files are removed (Linux; on Windows the system finds names).
void StartRemovals();

// Ends a pass of removals: takes away what the removals made to keep the
// files they took (Linux: the private folders of the file systems, but one
// that still holds a file that could go back nowhere else).
void EndRemovals();

// Puts back the lock files that earlier runs which could not finish (killed,
// crashed, the power lost) had taken aside, as their journals record them
// (Linux; nothing on Windows, where no file is taken aside). Returns what
// it did, for standard error: a line per file put back or left elsewhere,
// and a summary; nothing when no such run left anything. With look_only,
// nothing is touched, and a line says how many such runs left folders.
std::vector<std::string> RestoreUnfinishedRuns(bool look_only);

// Makes a new, empty file that only the runner can read or write, open for
// writing and for reading back. The last component is taken exactly as
// given: an entry of exactly that name (a file or a link, never followed) is
// removed first, and one that cannot be removed fails the call, so the file
// is always this call's own. kPathNotFound when the drive or a directory on
// the way does not exist; kFailed otherwise.
CreateResult CreateFileForWriting(std::string_view path, DriveFile& file);

// Opens an existing normal file for reading; never creates one. False when
// the file is missing or cannot be opened; file.error then says why, where
// the system told.
bool OpenFileForReading(std::string_view path, DriveFile& file);

// The open file's size in bytes; false when it cannot be taken.
bool FileLength(DriveFile& file, std::uint64_t& length);

// The next line without its line end (CR LF, or a bare LF). kEnd after the
// last line; a last line without a line end is still a line.
ReadLineResult ReadLine(DriveFile& file, std::string& line);

// The lines that the interpreter wrote into the found-files list between
// offsets begin and end (one search's output), in this program's path
// text: on Windows UTF-8 from the interpreter's own encoding; on Linux,
// where the interpreter writes names as the bytes they are, as they are.
// Lines end at line feeds, a carriage return at a line's end dropped; a
// last line without a line feed is still a line, as ReadLine reads them.
// False when the bytes cannot be read or decoded; then no line is given.
bool ReadListPart(DriveFile& file, std::uint64_t begin, std::uint64_t end,
                  std::vector<std::string>& lines);

// The lines of a text as the list files hold them: each ended by a line
// feed, a carriage return before it dropped; a last line without a line
// feed is still a line.
std::vector<std::string> TextLines(std::string_view text);

// Takes the next ReadLine back to the file's first line.
void RestartLines(DriveFile& file);

// Writes the text followed by CR LF to a file made by CreateFileForWriting.
// False when not all of it was written; the file then ends after the last
// whole line, so that no reader takes half a path for a path.
bool WriteLine(DriveFile& file, std::string_view text);

// Appends the bytes from begin to end of from to the end of a file made by
// CreateFileForWriting, all or nothing: when not all of them could be read
// and written, to ends where it ended before, and false.
bool AppendFilePart(DriveFile& to, DriveFile& from, std::uint64_t begin,
                    std::uint64_t end);

// The little-endian 16-bit value of the bytes at 1-based position and
// position + 1; bytes beyond the end read as zero. False when the read failed.
bool ReadWordAt(DriveFile& file, std::uint64_t position, std::uint16_t& value);

// Up to size bytes from offset into data: the count read, 0 at the end, -1
// when the read failed.
std::int64_t ReadBlockAt(DriveFile& file, std::uint64_t offset, void* data,
                         std::size_t size);

// The offset of the first byte at or after offset that the file system
// stores; the bytes before it (a hole) read as zero. UINT64_MAX when nothing
// is stored from offset on; offset itself where the host cannot tell.
std::uint64_t NextStoredByte(DriveFile& file, std::uint64_t offset);

// Releases the file; harmless when it is not open.
void CloseFile(DriveFile& file);

// Removes the entry of exactly that name: a file or a link, never a
// directory or a read-only file. False when it is absent or cannot be
// removed.
bool RemoveFile(std::string_view path);

// Removes the entry of exactly that name if it is still the file that was
// made as file (by CreateFileForWriting), then closes file. What someone
// put under the name since is left alone. False when nothing was removed.
bool RemoveMadeFile(std::string_view path, DriveFile& file);

// True when the name still names the file that was made as file: nobody
// removed it or put another in its place.
bool IsStillNamed(std::string_view path, const DriveFile& file);

// True when someone other than the runner may write to the current
// directory, where the list files are made: Linux's permission bits or
// owner say so. False where it cannot be told.
bool OthersMayWriteWorkingDirectory();

// Opens and holds the directory of the path's last component. False when
// the path cannot be resolved or a link is on the way; dir.error then says
// why, where the system told.
bool OpenParentDirectory(std::string_view path, DriveDirectory& dir);

// What the user is told, once a run for each, of a network or stacked
// file system mounted below a drive's root that a held directory is on:
// openers there may not be seen. Empty for every other directory and for
// every later directory on the same file system.
std::string TakeMountNote(const DriveDirectory& dir);

// Opens the normal file of that name in the held directory for reading,
// found as lock files are. kAbsent when the directory has no such entry;
// on kFailed, file.error says why, where the system told.
OpenResult OpenFileIn(const DriveDirectory& dir, std::string_view name,
                      DriveFile& file);

// Every entry of the held directory whose name is name, case aside, as
// stored and in the listing's order: on Windows, where the system folds
// case, just name when it is there. False when the directory cannot be
// read, with the system's error number in error (0 when it told none).
bool CaseVariantsIn(const DriveDirectory& dir, std::string_view name,
                    std::vector<std::string>& names, int& error);

// Finds the lock file that is the held directory's entry name (that exact
// name, else its first case variant in the listing's order), once, and
// holds it: a normal file open for reading, a link as the link. That
// entry is the one the caller judges, and the only one RemoveLockFile may
// take. Whether another program has it is asked here, before the caller
// judges its bytes (Linux: the lease is taken; Windows: the open shares
// nothing), so that one who writes to it after the judging keeps it. kAbsent
// when the directory was read and holds no such entry; kFailed when it cannot
// be told or the entry is neither a file nor a link, with file.error the
// system's error number where it told one.
OpenResult OpenLockFile(const DriveDirectory& dir, std::string_view name,
                        DriveFile& file);

// The open file's identity (Linux: device and inode); false where the host
// cannot tell it, and then nothing learnt of the file is kept by it.
bool FileIdentity(DriveFile& file, std::uint64_t& device, std::uint64_t& inode);

// When the open file's content or attributes last changed, the later of
// the two, in seconds since 1970 UTC; false where it cannot be told.
bool FileChangedAt(DriveFile& file, std::int64_t& unix_seconds);

// Deletes the lock file that OpenLockFile found in dir, and no other: not
// when another program has it open or locked, not when it is read-only or
// not a file, not when its name now names another file. A link goes as a
// link. The file ends either gone or whole under its own name, unless the
// system refuses to move it back: then Removal::stranded says where it is.
// Closes file.
Removal RemoveLockFile(const DriveDirectory& dir, DriveFile& file,
                       RemoveMode mode);

// Releases the directory; harmless when it is not held.
void CloseDirectory(DriveDirectory& dir);

}  // namespace kelvane
