#pragma once

#include <windows.h>

// Another program that this one starts and waits for (the command
// interpreter).
namespace kelvane::win32 {

// Waits until the process has ended and returns its exit code. Asked to
// stop meanwhile, the program ends the process first: Wine passes a Ctrl-C
// on to this program alone, and a stop must not wait for a whole search.
DWORD WaitForChild(HANDLE process);

}  // namespace kelvane::win32
