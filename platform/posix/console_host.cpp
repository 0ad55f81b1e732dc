#include "platform/console_host.h"

#include <unistd.h>

#include <string>

#include "platform/posix/file_rules.h"

namespace kelvane {
namespace {

// A reader that went away (kelvane k | head -1) makes the write fail, and
// the run goes on (StartHost ignores SIGPIPE).
void WriteAll(std::string_view bytes) { posix::WriteAll(STDOUT_FILENO, bytes); }

}  // namespace

void WriteConsoleLine(std::string_view text) {
  std::string line(text);
  line += '\n';  // the terminal adds the carriage return
  WriteAll(line);
}

void WriteErrorLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  posix::WriteAll(STDERR_FILENO, line);
}

bool ConsoleIsTerminal() {
  static const bool terminal = isatty(STDOUT_FILENO) != 0;
  return terminal;
}

bool ErrorsAreTerminal() {
  static const bool terminal = isatty(STDERR_FILENO) != 0;
  return terminal;
}

void WriteStatusLine(std::string_view text) {
  std::string line = "\r";
  line += text;
  line += "\x1b[K";  // what was longer before goes
  posix::WriteAll(STDERR_FILENO, line);
}

void EraseStatusLine() { posix::WriteAll(STDERR_FILENO, "\r\x1b[K"); }

void ClearConsole() {
  if (ConsoleIsTerminal()) WriteAll("\x1b[H\x1b[2J");
}

void ResetConsoleColours() {
  if (ConsoleIsTerminal()) WriteAll("\x1b[0;37;40m");
}

}  // namespace kelvane
