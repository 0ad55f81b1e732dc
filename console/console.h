#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Everything the program says goes through these: the report on standard
// output, and notes on standard error.
namespace kelvane {

using Count = std::int64_t;  // wide enough for any list the program holds

// Quiet, for runs that nobody watches (cron): from now on no screen clear,
// no colours and no tones, and of the lines only those that need attention
// (PrintAttention). A process starts not quiet.
void SetQuiet(bool quiet);
bool IsQuiet();

// Standard output carries one document (--json) for the length of a run:
// from now on no line of the text report, no screen clear, no colours, no
// tones and no progress reach it; PrintDocumentLine writes the document.
// Notes on standard error are written as ever.
void SetDocumentOutput(bool document);
bool IsDocumentOutput();

// Writes one line of the document and a line end, as it is: the document
// escapes what it holds.
void PrintDocumentLine(std::string_view text);

// Writes the text and a line end; the empty text gives an empty line.
// Control characters are shown escaped (EscapeForTerminal) wherever the
// output goes: a terminal, a pipe or a file. Nothing when quiet.
void PrintLine(std::string_view text);

// As PrintLine, for a line that needs the administrator's attention (a file
// that stays, a drive or a search that failed): written even when quiet.
void PrintAttention(std::string_view text);

// Writes "kelvane: " and the text to standard error: a note for the
// administrator beside the report, such as where the program looked for a
// drive. Control characters are shown escaped, wherever the note goes.
void PrintNote(std::string_view text);

// Writes the text and a line end to standard error, escaped as PrintNote,
// with nothing before it: what the program says when it was misused.
void PrintErrorLine(std::string_view text);

// True for a character that is never shown as it is: C0, DEL, C1 and the
// bidirectional controls.
bool IsControlCharacter(char32_t code);

// The text with every C0 or C1 control character and every bidirectional
// control shown as "<1B>" (a byte) or "<U+202E>" (a UTF-8 character), so
// that a file name cannot move the cursor, recolour the screen or reorder
// what a person reads. Every other byte stands as it is.
std::string EscapeForTerminal(std::string_view text);

// The text as one field of a line of the log: escaped as EscapeForTerminal
// (so a tab, a carriage return or a line feed is "<09>", "<0D>", "<0A>"),
// and each '<' as "<3C>", so that every '<' in the log opens an escape and
// the field maps back to the bytes exactly.
std::string EscapeForLog(std::string_view text);

// The count with one sign character before its digits: a blank for zero and
// positive counts, a minus for negative ones (7 gives " 7").
std::string FormatCount(Count n);

// 1000 Hz for 2 ticks, then 1500 Hz for 1 tick; nothing when quiet.
void TwoToneBeep();

// Returns after the tick counter has changed n times, so the pause lasts
// between n - 1 and n ticks; 0 returns at once without reading the counter.
void WaitTicks(int n);

// Both do nothing when quiet.
void ClearScreen();
void ResetColours();

// A duration of whole ticks in milliseconds.
unsigned TicksToMilliseconds(unsigned ticks);

}  // namespace kelvane
