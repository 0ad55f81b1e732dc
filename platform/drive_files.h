#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The file services the stages use: DOS drives named by letters, paths with
// backslashes ("C:\SHARED\PARADOX.LCK"), and bare names ("____temp.lst")
// that resolve against the current directory. Names are matched without
// regard to case (a to z only).
namespace kelvane {

// A file opened by these services. The host's own handle is kept as a
// number so that no host type leaks into the stages.
struct DriveFile {
  static constexpr std::intptr_t kNotOpen = -1;
  std::intptr_t host = kNotOpen;
  // Read buffer: bytes [buffer_start, buffer_start + buffer.size()) of the
  // file. Lines and two-byte readings are served from it.
  std::vector<unsigned char> buffer;
  std::uint64_t buffer_start = 0;
  std::uint64_t next_line = 0;  // file offset of the next line to read
  std::uint64_t written = 0;    // bytes of whole lines written since created
};

enum class CreateResult { kCreated, kPathNotFound, kFailed };
enum class ReadLineResult { kLine, kEnd, kFailed };

// Creates an empty file for writing, truncating an existing one. kPathNotFound
// when the drive or a directory on the way does not exist; kFailed otherwise.
CreateResult CreateFileForWriting(std::string_view path, DriveFile& file);

// Opens an existing normal file for reading; never creates one. False when
// the file is missing or cannot be opened.
bool OpenFileForReading(std::string_view path, DriveFile& file);

// The open file's size in bytes; false when it cannot be taken.
bool FileLength(DriveFile& file, std::uint64_t& length);

// The next line without its line end (CR LF, or a bare LF). kEnd after the
// last line; a last line without a line end is still a line.
ReadLineResult ReadLine(DriveFile& file, std::string& line);

// Writes the text followed by CR LF to a file made by CreateFileForWriting.
// False when not all of it was written; the file then ends after the last
// whole line, so that no reader takes half a path for a path.
bool WriteLine(DriveFile& file, std::string_view text);

// The little-endian 16-bit value of the bytes at 1-based position and
// position + 1; bytes beyond the end read as zero. False when the read failed.
bool ReadWordAt(DriveFile& file, std::uint64_t position, std::uint16_t& value);

// Releases the file; harmless when it is not open.
void CloseFile(DriveFile& file);

// Removes the named file; never a directory. False when it is absent or
// cannot be removed (read-only, in use).
bool RemoveFile(std::string_view path);

// True when an entry of that name is there, whatever its kind, size or
// attributes (a link is not followed).
bool PathExists(std::string_view path);

}  // namespace kelvane
