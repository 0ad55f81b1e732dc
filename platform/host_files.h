#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/drive_files.h"

// What each host supplies under the drive services: the raw operations on
// its own files. drive_files.cpp builds buffering and line handling on top.
// A handle is the host's own, kept as a number.
namespace kelvane::host {

// Removes whatever stands at exactly that name (a file or a link; never a
// directory or a read-only file), then makes a new file there that only the
// runner can use, open for reading and writing; sets handle on kCreated.
CreateResult CreateNew(std::string_view path, std::intptr_t& handle);
// Opens an existing normal file read-only, never through a link; false when
// it cannot.
bool OpenForReading(std::string_view path, std::intptr_t& handle);
// Size in bytes; false on failure.
bool Length(std::intptr_t handle, std::uint64_t& length);
// Reads up to size bytes at offset; the count read (0 at the end), -1 on error.
std::int64_t ReadAt(std::intptr_t handle, std::uint64_t offset, void* data,
                    std::size_t size);
// The first stored byte at or after offset: UINT64_MAX when there is none,
// offset where holes cannot be told.
std::uint64_t NextData(std::intptr_t handle, std::uint64_t offset);
// Writes all bytes after the length bytes of whole lines the file holds and
// adds size to length; when not all could be written, cuts the file back to
// length, so that it never ends in half a line, and returns false.
bool WriteWholeLines(std::intptr_t handle, const void* data, std::size_t size,
                     std::uint64_t& length);
// Releases the handle.
void Close(std::intptr_t handle);
// The found-files list as the command interpreter wrote it, turned into
// this program's path text: kAsWritten when its bytes already are that
// text (text untouched), kDecoded with the whole text set, kFailed when it
// cannot be read.
enum class ListText { kAsWritten, kDecoded, kFailed };
ListText DecodeInterpreterList(std::intptr_t handle, std::string& text);
// Removes the entry of exactly that name: a file or a link, never a
// directory or a read-only file. False when absent or not removed.
bool RemoveExact(std::string_view path);
// Removes the entry of exactly that name when it is the file open as
// handle, and releases the handle either way; false when nothing was
// removed.
bool RemoveAndClose(std::string_view path, std::intptr_t handle);
// Opens and holds the directory of the path's last component, so that what
// is read or removed through it is in that directory whatever is renamed
// meanwhile; sets name to the last component. False when the path cannot be
// resolved, a link or reparse point is on the way, or anything fails.
bool OpenHolding(std::string_view path, std::intptr_t& dir, std::string& name);
// The held directory's identity; false where the host cannot tell it.
bool DirectoryIdentity(std::intptr_t dir, std::uint64_t& device,
                       std::uint64_t& file);
// Opens the normal file of that name in the held directory read-only.
OpenResult OpenIn(std::intptr_t dir, std::string_view name,
                  std::intptr_t& handle);
// Removes the lock file of that name in the held directory unless another
// program has it open or it is read-only or not a file. kAbsent only when
// the directory was read and has no entry of that name; kKept for every
// other failure.
RemoveOutcome RemoveIn(std::intptr_t dir, std::string_view name);
// Releases a held directory.
void CloseDirectory(std::intptr_t dir);

}  // namespace kelvane::host
