#pragma once

#include <string>

// A drive C and a work directory for fuzz targets, made once per process
// and removed at exit.
namespace kelvane::fuzz {

// The host directory behind drive C; also makes it the current directory's
// sibling and points WINEPREFIX at the prefix.
const std::string& DriveC();

// Writes bytes to a file below drive C ('/' between names).
void WriteOnDriveC(const std::string& relative, const std::string& bytes);

}  // namespace kelvane::fuzz
