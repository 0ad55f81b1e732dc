/*
 * Converts between the program's UTF-8 and the system's UTF-16, one code point at a time. The two
 * functions towards UTF-16 share Append and differ in what a sequence that does not decode does:
 * ToWide gives up, ToWideForDisplay substitutes and goes on.
 */
#include "platform/win32/wide_text.h"

#include "platform/utf8.h"

namespace kelvane::win32 {
namespace {

void Append(std::wstring& wide, char32_t code) {
  if (code < 0x10000) {
    wide += static_cast<wchar_t>(code);
  } else {
    // U+1F600 leaves 0xf600 here: its top ten bits make 0xd83d, its low ten 0xde00.
    code -= 0x10000;
    wide += static_cast<wchar_t>(0xd800 + (code >> 10));
    wide += static_cast<wchar_t>(0xdc00 + (code & 0x3ffu));
  }
}

}  // namespace

bool ToWide(std::string_view text, std::wstring& wide) {
  wide.clear();
  while (!text.empty()) {
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(text, code);
    if (length == 0) return false;
    Append(wide, code);
    text.remove_prefix(length);
  }
  return true;
}

std::wstring ToWideForDisplay(std::string_view text) {
  std::wstring wide;
  while (!text.empty()) {
    char32_t code = 0xfffd;
    std::size_t length = DecodeUtf8(text, code);
    if (length == 0) {
      code = 0xfffd;
      // A length of 0 would leave the text as it is and loop forever.
      length = 1;
    }
    Append(wide, code);
    text.remove_prefix(length);
  }
  return wide;
}

std::string FromWide(std::wstring_view wide) {
  std::string text;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t code = static_cast<char16_t>(wide[i]);
    // A high surrogate with no low one after it stays unpaired and is encoded alone.
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < wide.size()) {
      const char32_t low = static_cast<char16_t>(wide[i + 1]);
      if (low >= 0xdc00 && low <= 0xdfff) {
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        ++i;
      }
    }
    AppendUtf8(code, text);
  }
  return text;
}

}  // namespace kelvane::win32
