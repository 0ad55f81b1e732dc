#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive_types.h"

// What each host supplies under the drive services, operation by operation
// under the same names: drive_files.cpp adds the buffering, the line
// handling and the fault points on top. Each host defines HostFile and
// HostDirectory in its own folder.
namespace kelvane::host {

// As kelvane::HostDefinesDrives, kelvane::DefineDrive, kelvane::HoldDrive,
// kelvane::EndRun, kelvane::StartRemovals and kelvane::EndRemovals.
bool HostDefinesDrives();
void DefineDrive(char letter, std::string_view directory);
DriveHold HoldDrive(char letter, std::string& hint);
void EndRun();
void StartRemovals();
void EndRemovals();
// As kelvane::RestoreUnfinishedRuns.
std::vector<std::string> RestoreUnfinishedRuns(bool look_only);

// Removes whatever stands at exactly that name (a file or a link; never a
// directory or a read-only file), then makes a new file there that only the
// runner can use, open for reading and writing; sets file on kCreated.
CreateResult CreateFileForWriting(std::string_view path, HostFileHandle& file);
// Opens an existing normal file read-only, never through a link; false when
// it cannot, with the system's error number in error (0 when it told none).
bool OpenFileForReading(std::string_view path, HostFileHandle& file,
                        int& error);
// Size in bytes; false on failure.
bool FileLength(HostFile& file, std::uint64_t& length);
// Reads up to size bytes at offset; the count read (0 at the end), -1 on error.
std::int64_t ReadBlockAt(HostFile& file, std::uint64_t offset, void* data,
                         std::size_t size);
// The first stored byte at or after offset: UINT64_MAX when there is none,
// offset where holes cannot be told.
std::uint64_t NextStoredByte(HostFile& file, std::uint64_t offset);
// Writes all bytes after the length bytes of whole lines the file holds and
// adds size to length; when not all could be written, cuts the file back to
// length, so that it never ends in half a line, and returns false. The
// fault point kWrite makes it write half and fail, as a full disk does.
bool WriteLine(HostFile& file, std::string_view record, std::uint64_t& length);
// The bytes from begin to end, all of them; false when they cannot all be
// read. The same on every host (platform/drive_files.cpp), over
// ReadBlockAt.
bool ReadBytes(HostFile& file, std::uint64_t begin, std::uint64_t end,
               std::string& bytes);
// The bytes from begin to end of the found-files list as the command
// interpreter wrote them, turned into this program's path text; false when
// they cannot be read or decoded.
bool ReadListPart(HostFile& file, std::uint64_t begin, std::uint64_t end,
                  std::string& text);
// Removes the entry of exactly that name: a file or a link, never a
// directory or a read-only file. False when absent or not removed.
bool RemoveFile(std::string_view path);
// Removes the entry of exactly that name when it is the file open as file,
// and releases file either way; false when nothing was removed.
bool RemoveMadeFile(std::string_view path, HostFileHandle file);
// True when exactly that name names the file open as file.
bool IsStillNamed(std::string_view path, const HostFile& file);
// As kelvane::OthersMayWriteWorkingDirectory.
bool OthersMayWriteWorkingDirectory();
// Opens and holds the directory of the path's last component, so that what
// is read or removed through it is in that directory whatever is renamed
// meanwhile; sets name to the last component. False when the path cannot be
// resolved, a link or reparse point is on the way, or anything fails, with
// the system's error number in error (0 when it told none).
bool OpenParentDirectory(std::string_view path, HostDirectoryHandle& dir,
                         std::string& name, int& error);
// As kelvane::TakeMountNote.
std::string TakeMountNote(const HostDirectory& dir);
// The held directory's identity; false where the host cannot tell it.
bool DirectoryIdentity(const HostDirectory& dir, std::uint64_t& device,
                       std::uint64_t& file);
// Opens the normal file of that name in the held directory read-only; on
// kFailed, the system's error number in error (0 when it told none).
OpenResult OpenFileIn(const HostDirectory& dir, std::string_view name,
                      HostFileHandle& file, int& error);
// The open file's identity; false where the host cannot tell it.
bool FileIdentity(HostFile& file, std::uint64_t& device, std::uint64_t& inode);
// As kelvane::FileChangedAt.
bool FileChangedAt(HostFile& file, std::int64_t& unix_seconds);
// As kelvane::CaseVariantsIn.
bool CaseVariantsIn(const HostDirectory& dir, std::string_view name,
                    std::vector<std::string>& names, int& error);
// As kelvane::OpenLockFile: sets file.host, file.name, file.link and the
// identity, or file.error.
OpenResult OpenLockFile(const HostDirectory& dir, std::string_view name,
                        DriveFile& file);
// As kelvane::RemoveLockFile, for a file that OpenLockFile found; leaves
// releasing the file to the caller.
Removal RemoveLockFile(const HostDirectory& dir, DriveFile& file,
                       RemoveMode mode);

}  // namespace kelvane::host
