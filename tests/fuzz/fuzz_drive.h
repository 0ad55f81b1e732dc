#pragma once

#include <string>
#include <vector>

// A drive C and a work directory for fuzz targets, made once per process
// and removed at exit.
namespace kelvane::fuzz {

// The host directory behind drive C; also makes it the current directory's
// sibling and points WINEPREFIX at the prefix.
const std::string& DriveC();

// Writes bytes to a file below drive C ('/' between names).
void WriteOnDriveC(const std::string& relative, const std::string& bytes);

// The lines of a list file as plainly as they can be said: a line feed ends
// a line, a carriage return before it belongs to the line end, and so does
// one at the very end; a last line without a line end is still a line.
std::vector<std::string> ListLines(const std::string& bytes);

}  // namespace kelvane::fuzz
