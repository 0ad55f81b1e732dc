#pragma once

#include <string_view>

namespace kelvane {

// Writes the text and the host's line end to the console (standard output).
void WriteConsoleLine(std::string_view text);

// Clears the screen and homes the cursor; does nothing when the output is
// not a console.
void ClearConsole();

// Sets light grey on black for what follows; does nothing when the output is
// not a console.
void ResetConsoleColours();

}  // namespace kelvane
