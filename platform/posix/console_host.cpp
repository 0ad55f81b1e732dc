#include "platform/console_host.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/posix/file_rules.h"

namespace kelvane {
namespace {

// A reader that went away (kelvane k | head -1) makes the write fail, and
// the run goes on (StartHost ignores SIGPIPE).
void WriteAll(std::string_view bytes) { posix::WriteAll(STDOUT_FILENO, bytes); }

// Whether the terminal was given colours that RestoreTerminal must take
// back; lock-free, for a signal handler.
std::atomic<bool> coloured{false};
static_assert(std::atomic<bool>::is_always_lock_free);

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
  if (!ConsoleIsTerminal()) return;
  coloured = true;
  WriteAll("\x1b[0;37;40m");
}

void RestoreTerminal() {
  // write(2) alone: nothing here may take a lock or allocate.
  static constexpr char kReset[] = "\x1b[0m";
  if (coloured.exchange(false)) {
    [[maybe_unused]] const ssize_t ignored =
        write(STDOUT_FILENO, kReset, sizeof kReset - 1);
  }
}

}  // namespace kelvane
