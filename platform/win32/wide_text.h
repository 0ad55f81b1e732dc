#pragma once

#include <string>
#include <string_view>

// The program keeps path text as UTF-8 on Windows; the system's wide
// functions take UTF-16. Windows names may hold a lone surrogate, which
// UTF-8 proper cannot carry: it is kept as its own three-byte sequence
// (the generalized UTF-8 some call WTF-8), so that every name the
// interpreter lists comes back to the system exactly as it was.
namespace kelvane::win32 {

// The UTF-16 form of the text; false when the text is not such UTF-8
// (a byte of another code page, an overlong or cut sequence).
bool ToWide(std::string_view text, std::wstring& wide);

// As ToWide, but a byte that starts no valid sequence stands for U+FFFD:
// for the console, never for a file name.
std::wstring ToWideForDisplay(std::string_view text);

// The UTF-8 form of UTF-16 text, lone surrogates kept.
std::string FromWide(std::wstring_view wide);

}  // namespace kelvane::win32
