#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

// The Linux host's one definition of each rule about files that the
// program and its interpreter share. Every caller goes through these.
namespace kelvane::posix {

// A file with no write permission bit is read-only, even for root.
inline constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
inline bool IsReadOnly(const struct stat& st) {
  return (st.st_mode & kAnyWrite) == 0;
}

// Removes the entry of exactly that name when it is a link or a normal file
// that is not read-only; never a directory, a device or a pipe. False
// otherwise, with errno ENOENT when nothing of that name is there.
bool RemoveFile(int dir_fd, const char* name);

// Writes all of bytes at the descriptor's position, retrying short writes
// and interruptions. False unless every byte was written.
bool WriteAll(int fd, std::string_view bytes);

// Writes whole lines at the end of a file that holds length bytes of whole
// lines: all of bytes, or, when that fails, nothing, the file being cut back
// to length so that no reader takes half a line for a line. Adds the bytes
// to length on success. The fault point kWrite makes it write half, as a
// full disk does, and fail.
bool WriteWholeLines(int fd, std::string_view bytes, off_t& length);

// Reads through fd, of a file or a directory, leave its access time as it
// was wherever the runner may ask that (the file's owner, or root, who
// holds CAP_FOWNER): looking at a drive changes nothing on it. Another
// user's files read by an ordinary user get their access times as the
// file system gives them.
void KeepAccessTime(int fd);

// List files in a directory are opened never through a link of any kind,
// and only under exactly the name given. Each returns the descriptor, or -1
// with errno set.
//
// The program's own lists: whatever stands at the name (a file or a link,
// not a directory or a read-only file) is removed, and a new file is made
// that only the runner can use, open for reading and writing.
int CreateFileForWriting(int dir_fd, const char* name);
// The interpreter's redirection: an existing file is written only when it
// is a normal file with one link that belongs to the caller, opened to
// append (or cut to empty); a missing one is made new. Anything else is
// refused: an appender that replaced what stands there would write where
// nobody reads.
int OpenRedirection(int dir_fd, const char* name, bool append);

}  // namespace kelvane::posix
