// The found-files list and the messages as the interpreter wrote them,
// decoded into the program's UTF-8 path text.
#include "platform/win32/list_decoding.h"

#include <windows.h>

#include "platform/host_files.h"
#include "platform/win32/host_types.h"
#include "platform/win32/wide_text.h"

namespace kelvane::win32 {

bool IsWideText(std::string_view first_bytes) {
  return first_bytes.size() >= 2 && first_bytes[1] == '\0';
}

bool DecodeInterpreterText(std::string_view raw, std::string& text) {
  text.clear();
  std::wstring wide;
  if (IsWideText(raw)) {
    // An odd last byte is left out, which keeps 2 * i + 1 inside raw: 7 bytes give 3 units.
    wide.resize(raw.size() / 2);
    for (std::size_t i = 0; i < wide.size(); ++i) {
      // Low byte first: 0x41 0x04 becomes 0x0441. Without the unsigned casts a byte from 0x80 up
      // could sign-extend over the other half.
      wide[i] = static_cast<wchar_t>(
          static_cast<unsigned char>(raw[2 * i]) |
          (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
    }
  } else if (!raw.empty()) {
    DWORD mode = 0;
    // GetConsoleMode serves as the test for a console: it fails when standard output is a pipe or
    // a file.
    const UINT page = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)
                          ? GetConsoleOutputCP()
                          : GetACP();
    const int size = static_cast<int>(raw.size());
    const int count =
        MultiByteToWideChar(page, 0, raw.data(), size, nullptr, 0);
    if (count <= 0) return false;
    wide.resize(static_cast<std::size_t>(count));
    MultiByteToWideChar(page, 0, raw.data(), size, wide.data(), count);
  }
  text = FromWide(wide);
  return true;
}

}  // namespace kelvane::win32

namespace kelvane::host {

bool ReadListPart(HostFile& file, std::uint64_t begin, std::uint64_t end,
                  std::string& text) {
  text.clear();
  std::string raw;
  // The size is checked first because the decoder narrows it to int; an end just before begin
  // wraps to a huge value and is refused too.
  return end - begin <= 0x7fffffff && ReadBytes(file, begin, end, raw) &&
         win32::DecodeInterpreterText(raw, text);
}

}  // namespace kelvane::host
