#include "platform/console_host.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace kelvane {
namespace {

void WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

}  // namespace

void WriteConsoleLine(std::string_view text) {
  std::string line(text);
  line += '\n';  // the terminal adds the carriage return
  WriteAll(line);
}

void ClearConsole() {
  if (isatty(STDOUT_FILENO)) WriteAll("\x1b[H\x1b[2J");
}

void ResetConsoleColours() {
  if (isatty(STDOUT_FILENO)) WriteAll("\x1b[0;37;40m");
}

}  // namespace kelvane
