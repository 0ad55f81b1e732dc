#pragma once

#include <string>
#include <string_view>

// The text the command interpreter writes, in its list files and on its
// standard error, turned into the program's UTF-8.
namespace kelvane::win32 {

// True when the interpreter's text that starts with these bytes is UTF-16
// (cmd.exe started with /U): a listing starts with a drive letter and a
// colon, a message with a letter, so the second byte is 0 in UTF-16 and
// never in a code page.
bool IsWideText(std::string_view first_bytes);

// The text as the program's UTF-8: UTF-16 as it is, a code page's text
// from the console's output code page when there is a console (as the
// system's interpreter writes it there), the ANSI code page otherwise.
// False when it cannot be decoded.
bool DecodeInterpreterText(std::string_view raw, std::string& text);

}  // namespace kelvane::win32
