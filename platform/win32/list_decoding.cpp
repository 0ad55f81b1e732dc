// The found-files list as the interpreter wrote it, decoded into the
// program's UTF-8 path text.
#include <windows.h>

#include "platform/host_files.h"
#include "platform/win32/host_types.h"
#include "platform/win32/wide_text.h"

namespace kelvane::host {

// The interpreter writes UTF-16 when started with /U; any other writes in
// a code page, and every search's listing starts with a drive letter and a
// colon, so the second byte tells the two apart. A code page's text is the
// console's output code page when there is a console (as the system's
// interpreter writes it there), the ANSI code page otherwise.
bool ReadListPart(HostFile& file, std::uint64_t begin, std::uint64_t end,
                  std::string& text) {
  text.clear();
  if (end - begin > 0x7fffffff) return false;
  std::string raw(static_cast<std::size_t>(end - begin), '\0');
  std::size_t got = 0;
  while (got < raw.size()) {
    const std::int64_t count =
        ReadBlockAt(file, begin + got, raw.data() + got, raw.size() - got);
    if (count <= 0) return false;
    got += static_cast<std::size_t>(count);
  }
  std::wstring wide;
  if (raw.size() >= 2 && raw[1] == '\0') {
    wide.resize(raw.size() / 2);
    for (std::size_t i = 0; i < wide.size(); ++i) {
      wide[i] = static_cast<wchar_t>(
          static_cast<unsigned char>(raw[2 * i]) |
          (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
    }
  } else if (!raw.empty()) {
    DWORD mode = 0;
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
  text = win32::FromWide(wide);
  return true;
}

}  // namespace kelvane::host
