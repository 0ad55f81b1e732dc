#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// Drops leading blanks, ends the text at the first carriage return and
// turns a to z into upper case; nothing else changes.
std::string PrepareTail(std::string_view raw);

// The whole program, from clearing the screen to the report. Returns the
// exit status, which is always 0.
int RunSequence(std::string_view raw_tail);

}  // namespace kelvane
