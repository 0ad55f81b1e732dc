#pragma once

#include <string>
#include <string_view>

// The one UTF-8 decoder and encoder: for escaping what a terminal is
// shown, for path text on Windows, and for the text of Samba's JSON.
namespace kelvane {

inline bool IsSurrogate(char32_t code) {
  return code >= 0xd800 && code <= 0xdfff;
}

// The length in bytes of the character encoded at the start of text, and
// its code point: 1 for ASCII, 2 to 4 for a well-formed sequence, 0 when no
// sequence starts there (a byte of another code page, an overlong, cut or
// too large one). A surrogate code point (a lone one, kept by Windows path
// text) decodes; callers that take UTF-8 proper refuse it (IsSurrogate).
inline std::size_t DecodeUtf8(std::string_view text, char32_t& code) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned lead = byte(0);
  std::size_t length = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1fu;
    least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0fu;
    least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07u;
    least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0u) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3fu);
  }
  if (code < least || code > 0x10ffff) return 0;
  return length;
}

// Appends the code point (at most 0x10ffff) encoded in UTF-8 to out; a
// surrogate is encoded as it is, as Windows path text keeps a lone one.
inline void AppendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

}  // namespace kelvane
