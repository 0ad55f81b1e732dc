#include "console/console.h"

#include "platform/console_host.h"
#include "platform/host_start.h"
#include "platform/speaker.h"
#include "platform/timer.h"
#include "platform/utf8.h"

namespace kelvane {

namespace {

// C0 and DEL are missing here because EscapeForTerminal catches them by byte before it asks.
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

// The text with each control character shown as EscapeForTerminal tells;
// with escape_opening, each '<' too, so that every '<' opens an escape.
std::string Escape(std::string_view text, bool escape_opening) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    char32_t code = 0;
    std::size_t length = DecodeUtf8(text, code);
    if (length > 1 && IsSurrogate(code)) length = 0;  // not UTF-8 proper
    if (byte < 0x20 || byte == 0x7f || (length == 0 && byte <= 0x9f) ||
        (escape_opening && byte == '<')) {
      shown += '<';  // C0, DEL, a raw C1 byte, or the escape's own opening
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

// The console is the process's one console, so whether it is quiet is the
// process's too: set at the start of a run, before anything is printed.
bool quiet_console = false;
bool document_output = false;

// No screen work, colours or tones: quiet, or a document on the console.
bool Plain() { return quiet_console || document_output; }

// A line may carry a name that another user chose or another process's
// own words: escaped wherever it goes, since a pipe or a file ends up on a
// terminal too (a mail, a journal, a log shown with cat).
void WriteLine(std::string_view text) {
  WriteConsoleLine(EscapeForTerminal(text));
}

}  // namespace

bool IsControlCharacter(char32_t code) {
  return code < 0x20 || code == 0x7f || IsControl(code);
}

void SetQuiet(bool quiet) { quiet_console = quiet; }
bool IsQuiet() { return quiet_console; }

void SetDocumentOutput(bool document) { document_output = document; }
bool IsDocumentOutput() { return document_output; }

void PrintDocumentLine(std::string_view text) { WriteConsoleLine(text); }

std::string EscapeForTerminal(std::string_view text) {
  return Escape(text, false);
}

std::string EscapeForLog(std::string_view text) { return Escape(text, true); }

void PrintLine(std::string_view text) {
  if (!Plain()) WriteLine(text);
}

void PrintAttention(std::string_view text) {
  if (!document_output) WriteLine(text);
}

void PrintNote(std::string_view text) {
  PrintErrorLine("kelvane: " + std::string(text));
}

void PrintErrorLine(std::string_view text) {
  WriteErrorLine(EscapeForTerminal(text));
}

std::string FormatCount(Count n) {
  // Negating as unsigned also works for the lowest 64-bit value, whose positive counterpart does
  // not fit in Count.
  const auto magnitude = n < 0 ? 0u - static_cast<std::uint64_t>(n)
                               : static_cast<std::uint64_t>(n);
  std::string text(1, n < 0 ? '-' : ' ');
  text += std::to_string(magnitude);
  return text;
}

unsigned TicksToMilliseconds(unsigned ticks) {
  // A second has 18.2 ticks; multiplying first keeps the fraction, so 2 ticks give 20000 / 182 =
  // 109 ms.
  return static_cast<unsigned>(ticks * 10000u / 182u);
}

void TwoToneBeep() {
  if (Plain()) return;
  PlayTone(1000, TicksToMilliseconds(2));
  PlayTone(1500, TicksToMilliseconds(1));
}

void WaitTicks(int n) {
  if (n <= 0) return;
  std::uint64_t last = ReadTickCounter();
  std::uint64_t changes = 0;
  // A stop request ends the pause early. With n = 3 and readings 10, 11, 13, changes goes to 1,
  // then 3, and the wait is over.
  while (changes < static_cast<std::uint64_t>(n) && !StopRequested()) {
    SleepBriefly();
    const std::uint64_t now = ReadTickCounter();
    // A late wake-up may have missed a change; every tick passed counts.
    changes += now - last;
    last = now;
  }
}

void ClearScreen() {
  if (!Plain()) ClearConsole();
}

void ResetColours() {
  if (!Plain()) ResetConsoleColours();
}

}  // namespace kelvane
