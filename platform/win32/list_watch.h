#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/drive_types.h"

// The lines the interpreter appends to a list, as the program reads them
// back while and after it writes: in UTF-16 as cmd.exe /U writes them, or
// in a code page.
namespace kelvane::win32 {

// Counts the lines a list has gained since from, read through the
// program's own handle as far as it has grown: lock files found so far.
class ListWatch {
 public:
  ListWatch(HostFile& list, std::uint64_t from)
      : list_(&list), from_(from), at_(from) {}
  std::uint64_t Lines();

 private:
  HostFile* list_;
  std::uint64_t from_;
  std::uint64_t at_;  // counted up to here
  std::uint64_t lines_ = 0;
  bool told_ = false;  // whether the list is UTF-16 is known
  bool wide_ = false;
  std::string block_ = std::string(64 * 1024, '\0');
};

// Where the lines a search added to its list, from begin to end, end whole:
// end itself, or just past the last line end where cmd.exe's redirection
// ran out of room inside a line (it still ends with status 0). None when
// the list cannot be read back.
std::optional<std::uint64_t> WholeLinesEnd(HostFile& list, std::uint64_t begin,
                                           std::uint64_t end);

}  // namespace kelvane::win32
