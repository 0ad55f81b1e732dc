// The command tail's preparation: whatever the raw text, the result has no
// leading blank and no carriage return, has no lower-case a to z, and is
// the raw text's own bytes otherwise.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/run_sequence.h"
#include "platform/dos_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string tail = kelvane::PrepareTail(raw);
  if (!tail.empty() && tail.front() == ' ') __builtin_trap();
  if (tail.find('\r') != std::string::npos) __builtin_trap();
  for (const char c : tail) {
    if (c >= 'a' && c <= 'z') __builtin_trap();
  }
  // The tail is the upper-cased raw text, from its first non-blank on.
  const std::size_t first = raw.find_first_not_of(' ');
  const std::string_view rest =
      first == std::string_view::npos ? std::string_view() : raw.substr(first);
  if (kelvane::UpperAscii(rest.substr(0, tail.size())) != tail)
    __builtin_trap();
  return 0;
}
