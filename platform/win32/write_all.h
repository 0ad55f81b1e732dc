#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// The Windows host's one loop that writes everything: to the console's
// pipe or file at its position, or to a file at a given offset.
namespace kelvane::win32 {

// Writes all size bytes, at *offset when one is given (and moves it on);
// false unless every byte was written.
inline bool WriteAll(HANDLE file, const void* data, std::size_t size,
                     std::uint64_t* offset = nullptr) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    OVERLAPPED at{};
    if (offset != nullptr) {
      at.Offset = static_cast<DWORD>(*offset & 0xffffffffu);
      at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
    }
    DWORD count = 0;
    if (!WriteFile(file, bytes, static_cast<DWORD>(size), &count,
                   offset != nullptr ? &at : nullptr) ||
        count == 0) {
      return false;
    }
    bytes += count;
    size -= count;
    if (offset != nullptr) *offset += count;
  }
  return true;
}

}  // namespace kelvane::win32
