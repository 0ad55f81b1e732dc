#include "platform/console_host.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/win32/wide_text.h"
#include "platform/win32/write_all.h"

namespace kelvane {
namespace {

HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

// The console's own attributes, kept when the program first sets its
// colours, for RestoreTerminal; -1 while none were set.
std::atomic<int> own_attributes{-1};

bool IsConsole(CONSOLE_SCREEN_BUFFER_INFO& info) {
  return GetConsoleScreenBufferInfo(Output(), &info) != 0;
}

// The program's text is UTF-8: a console is given it as UTF-16, whatever
// its code page; a pipe or a file gets the UTF-8 bytes.
void WriteLineTo(HANDLE stream, std::string_view text) {
  DWORD mode = 0;
  if (GetConsoleMode(stream, &mode)) {
    std::wstring line = win32::ToWideForDisplay(text);
    line += L"\r\n";
    const wchar_t* units = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      DWORD count = 0;
      if (!WriteConsoleW(stream, units, static_cast<DWORD>(left), &count,
                         nullptr) ||
          count == 0) {
        return;
      }
      units += count;
      left -= count;
    }
    return;
  }
  std::string line(text);
  line += "\r\n";
  win32::WriteAll(stream, line.data(), line.size());
}

}  // namespace

void WriteConsoleLine(std::string_view text) { WriteLineTo(Output(), text); }

void WriteErrorLine(std::string_view text) {
  WriteLineTo(GetStdHandle(STD_ERROR_HANDLE), text);
}

bool ErrorsAreTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {

// The width of the status line shown last, so that it can be blanked out.
std::size_t status_width = 0;

void WriteToErrors(const std::wstring& text) {
  DWORD count = 0;
  WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), text.data(),
                static_cast<DWORD>(text.size()), &count, nullptr);
}

}  // namespace

void WriteStatusLine(std::string_view text) {
  std::wstring line = win32::ToWideForDisplay(text);
  const std::size_t width = line.size();
  if (width < status_width) line.append(status_width - width, L' ');
  WriteToErrors(L"\r" + line + L"\r");
  status_width = width;
}

void EraseStatusLine() {
  WriteToErrors(L"\r" + std::wstring(status_width, L' ') + L"\r");
  status_width = 0;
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
  int none = -1;
  own_attributes.compare_exchange_strong(none, info.wAttributes);
  SetConsoleTextAttribute(Output(),
                          FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE);
}

void RestoreTerminal() {
  const int own = own_attributes.exchange(-1);
  if (own >= 0) SetConsoleTextAttribute(Output(), static_cast<WORD>(own));
}

}  // namespace kelvane
