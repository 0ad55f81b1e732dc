#include "console/console.h"

#include "platform/console_host.h"
#include "platform/speaker.h"
#include "platform/timer.h"

namespace kelvane {

namespace {

// The length of the well-formed UTF-8 character at the start of text and its
// code point; 0 when the bytes there are not one.
std::size_t DecodeUtf8(std::string_view text, char32_t& code) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0fu;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0u) != 0x80u) return 0;
    code = (code << 6) | (next & 0x3fu);
  }
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10ffff ||
      (code >= 0xd800 && code <= 0xdfff)) {
    return 0;
  }
  return length;
}

bool IsControl(char32_t code) {
  return (code >= 0x80 && code <= 0x9f) || code == 0x061c || code == 0x200e ||
         code == 0x200f || (code >= 0x202a && code <= 0x202e) ||
         (code >= 0x2066 && code <= 0x2069);
}

std::string Hex(unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) {
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xfu];
  }
  return text;
}

}  // namespace

std::string EscapeForTerminal(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    char32_t code = 0;
    std::size_t length = byte < 0x80 ? 1 : DecodeUtf8(text, code);
    if (byte < 0x20 || byte == 0x7f || (length == 0 && byte <= 0x9f)) {
      shown += '<';  // C0, DEL, or a raw C1 byte
      shown += Hex(byte, 2);
      shown += '>';
      length = 1;
    } else if (length > 1 && IsControl(code)) {
      shown += "<U+";
      shown += Hex(static_cast<unsigned>(code), 4);
      shown += '>';
    } else {
      if (length == 0) length = 1;  // a byte of another code page
      shown.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return shown;
}

void PrintLine(std::string_view text) {
  if (ConsoleIsTerminal()) {
    WriteConsoleLine(EscapeForTerminal(text));
  } else {
    WriteConsoleLine(text);
  }
}

void PrintNote(std::string_view text) {
  WriteErrorLine(EscapeForTerminal("kelvane: " + std::string(text)));
}

std::string FormatCount(Count n) {
  const auto magnitude = n < 0 ? 0u - static_cast<std::uint64_t>(n)
                               : static_cast<std::uint64_t>(n);
  std::string text(1, n < 0 ? '-' : ' ');
  text += std::to_string(magnitude);
  return text;
}

unsigned TicksToMilliseconds(unsigned ticks) {
  return static_cast<unsigned>(ticks * 10000u / 182u);
}

void TwoToneBeep() {
  PlayTone(1000, TicksToMilliseconds(2));
  PlayTone(1500, TicksToMilliseconds(1));
}

void WaitTicks(int n) {
  if (n <= 0) return;
  std::uint64_t last = ReadTickCounter();
  std::uint64_t changes = 0;
  while (changes < static_cast<std::uint64_t>(n)) {
    SleepBriefly();
    const std::uint64_t now = ReadTickCounter();
    // A late wake-up may have missed a change; every tick passed counts.
    changes += now - last;
    last = now;
  }
}

void ClearScreen() { ClearConsole(); }
void ResetColours() { ResetConsoleColours(); }

}  // namespace kelvane
