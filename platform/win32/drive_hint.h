#pragma once

#include <string>

// What the program can tell an administrator of a drive letter that names
// no drive.
namespace kelvane::win32 {

// Where the program looked for the drive: under Wine the entry of Wine's
// drive map ("drive Q is /root/.wine/dosdevices/q:, which does not
// exist"); on Windows what the letter stands for, where it stands for a
// directory or a share that is gone; else that no drive is there.
std::string MissingDriveHint(char letter);

}  // namespace kelvane::win32
