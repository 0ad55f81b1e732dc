#pragma once

#include <string_view>

namespace kelvane {

// Writes the text and the host's line end to the console (standard output).
// A console that cannot be written (a closed pipe) loses the line; the run
// goes on.
void WriteConsoleLine(std::string_view text);

// Writes the text and the host's line end to standard error, for notes
// that are not part of the report; a stream that cannot be written loses
// the line.
void WriteErrorLine(std::string_view text);

// True when standard output is a terminal or console that a person reads,
// false for a pipe or a file.
bool ConsoleIsTerminal();

// True when standard error is a terminal or console that a person watches.
bool ErrorsAreTerminal();

// Shows the text as a status line on standard error, in place of the one
// shown before, without ending the line; EraseStatusLine takes it away
// again. For a terminal only.
void WriteStatusLine(std::string_view text);
void EraseStatusLine();

// Clears the screen and homes the cursor; does nothing when the output is
// not a console.
void ClearConsole();

// Sets light grey on black for what follows; does nothing when the output is
// not a console.
void ResetConsoleColours();

// Puts the terminal's text attributes back as they were before the
// program's colours (ESC[0m on Linux, the console's own attributes on
// Windows), so that a light-themed terminal is not left white on black;
// does nothing when no colours were set. The program's last word on a
// terminal, on every way out: safe to call more than once, and from a
// signal handler or a console control handler.
void RestoreTerminal();

}  // namespace kelvane
