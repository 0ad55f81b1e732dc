#include "platform/console_host.h"

#include <windows.h>

#include <string>

namespace kelvane {
namespace {

HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool IsConsole(CONSOLE_SCREEN_BUFFER_INFO& info) {
  return GetConsoleScreenBufferInfo(Output(), &info) != 0;
}

}  // namespace

void WriteConsoleLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  const char* bytes = line.data();
  std::size_t size = line.size();
  while (size > 0) {
    DWORD count = 0;
    if (!WriteFile(Output(), bytes, static_cast<DWORD>(size), &count,
                   nullptr) ||
        count == 0) {
      return;
    }
    bytes += count;
    size -= count;
  }
}

bool ConsoleIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(Output(), &mode) != 0;
}

void ClearConsole() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!IsConsole(info)) return;
  const DWORD cells =
      static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const COORD home{0, 0};
  DWORD written = 0;
  FillConsoleOutputCharacterA(Output(), ' ', cells, home, &written);
  FillConsoleOutputAttribute(Output(), info.wAttributes, cells, home, &written);
  SetConsoleCursorPosition(Output(), home);
}

void ResetConsoleColours() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!IsConsole(info)) return;
  SetConsoleTextAttribute(Output(),
                          FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE);
}

}  // namespace kelvane
