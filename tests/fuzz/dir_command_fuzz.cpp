// The interpreter's reading of its command line: never a crash, and a
// command it accepts always names paths and at most one whole target.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/dir_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::cmd::DirCommand command;
  const kelvane::cmd::ParseError error =
      kelvane::cmd::ParseDirCommand(text, command);
  if (error == kelvane::cmd::ParseError::kNone) {
    if (command.paths.empty()) __builtin_trap();
    for (const std::string& path : command.paths) {
      if (path.empty() || path.front() == '/' || path.front() == '>')
        __builtin_trap();
    }
    if (!command.output.empty() && command.output.front() == '>')
      __builtin_trap();
  }
  if (kelvane::cmd::ParseErrorMessage(error).empty() !=
      (error == kelvane::cmd::ParseError::kNone)) {
    __builtin_trap();
  }
  return 0;
}
