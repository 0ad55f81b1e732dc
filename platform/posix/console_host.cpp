#include "platform/console_host.h"

#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/posix/file_rules.h"

namespace kelvane {
namespace {

void WriteAll(std::string_view bytes) {
  // A reader that went away (kelvane k | head -1) must not end the run
  // halfway: the write fails instead, and the run goes on.
  static const bool ignoring = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignoring;
  posix::WriteAll(STDOUT_FILENO, bytes);
}

}  // namespace

void WriteConsoleLine(std::string_view text) {
  std::string line(text);
  line += '\n';  // the terminal adds the carriage return
  WriteAll(line);
}

bool ConsoleIsTerminal() {
  static const bool terminal = isatty(STDOUT_FILENO) != 0;
  return terminal;
}

void ClearConsole() {
  if (ConsoleIsTerminal()) WriteAll("\x1b[H\x1b[2J");
}

void ResetConsoleColours() {
  if (ConsoleIsTerminal()) WriteAll("\x1b[0;37;40m");
}

}  // namespace kelvane
