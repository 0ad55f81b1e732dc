#pragma once

#include <cstdint>
#include <string_view>

#include "platform/drive_files.h"

// What each host supplies under the drive services: the raw operations on
// its own files. drive_files.cpp builds buffering and line handling on top.
namespace kelvane::host {

// Creates or truncates; sets handle on kCreated.
CreateResult CreateForWriting(std::string_view path, std::intptr_t& handle);
// Opens an existing normal file read-only; false when it cannot.
bool OpenForReading(std::string_view path, std::intptr_t& handle);
// Size in bytes; false on failure.
bool Length(std::intptr_t handle, std::uint64_t& length);
// Reads up to size bytes at offset; the count read (0 at the end), -1 on error.
std::int64_t ReadAt(std::intptr_t handle, std::uint64_t offset, void* data,
                    std::size_t size);
// Appends all bytes at the current position; false unless all were written.
bool Write(std::intptr_t handle, const void* data, std::size_t size);
// Cuts the file to length and writes on from there; false on failure.
bool Truncate(std::intptr_t handle, std::uint64_t length);
void Close(std::intptr_t handle);
bool Remove(std::string_view path);
bool Exists(std::string_view path);

}  // namespace kelvane::host
