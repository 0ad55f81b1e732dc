#include "platform/win32/list_watch.h"

#include <algorithm>
#include <string_view>

#include "platform/host_files.h"
#include "platform/win32/list_decoding.h"

// Sections: reading a list's text units; the count of lines while a
// search runs; the end of its last whole line after it.
namespace kelvane::win32 {
namespace {

// --- A list's text units ---

// Tells whether a list's text from `at` is UTF-16, as cmd.exe /U writes it,
// by its first two bytes; false, wide untouched, when they cannot be read.
bool ReadWideness(HostFile& list, std::uint64_t at, bool& wide) {
  char first[2] = {};
  if (host::ReadBlockAt(list, at, first, 2) != 2) return false;
  wide = IsWideText(std::string_view(first, 2));
  return true;
}

// Whether the text unit at i of a block read from a list ends a line.
bool EndsLine(const std::string& block, std::size_t i, bool wide) {
  return block[i] == '\n' && (!wide || block[i + 1] == '\0');
}

}  // namespace

// --- The lines counted while a search runs ---

std::uint64_t ListWatch::Lines() {
  std::uint64_t length = 0;
  if (!host::FileLength(*list_, length) || length < from_ + 2) return lines_;
  if (!told_) {
    if (!ReadWideness(*list_, from_, wide_)) return lines_;
    told_ = true;
  }
  const std::size_t step = wide_ ? 2 : 1;
  while (at_ < length) {
    const std::int64_t count =
        host::ReadBlockAt(*list_, at_, block_.data(),
                          static_cast<std::size_t>(std::min<std::uint64_t>(
                              block_.size(), length - at_)));
    // Whole UTF-16 units only: the rest is counted next time.
    const std::size_t used =
        count <= 0 ? 0 : static_cast<std::size_t>(count) / step * step;
    if (used == 0) break;
    for (std::size_t i = 0; i < used; i += step) {
      if (EndsLine(block_, i, wide_)) ++lines_;
    }
    at_ += used;
  }
  return lines_;
}

// --- The last whole line ---

std::optional<std::uint64_t> WholeLinesEnd(HostFile& list, std::uint64_t begin,
                                           std::uint64_t end) {
  bool wide = false;  // unless its first two bytes say so
  if (end - begin >= 2) ReadWideness(list, begin, wide);
  const std::uint64_t unit = wide ? 2 : 1;
  std::string block(64 * 1024, '\0');
  for (std::uint64_t at = begin + (end - begin) / unit * unit; at > begin;) {
    const std::uint64_t from =
        at - std::min<std::uint64_t>(block.size(), at - begin);
    const std::int64_t count = host::ReadBlockAt(
        list, from, block.data(), static_cast<std::size_t>(at - from));
    if (count != static_cast<std::int64_t>(at - from)) return std::nullopt;
    for (std::uint64_t i = at - from; i >= unit; i -= unit) {
      const std::size_t unit_at = static_cast<std::size_t>(i - unit);
      if (EndsLine(block, unit_at, wide)) return from + i;
    }
    at = from;
  }
  return begin;
}

}  // namespace kelvane::win32
