#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/held_path.h"

// The Windows host's open file and held directory. Known only to
// platform/win32.
namespace kelvane {

namespace host {
// Lets another thread deal with the file that this one found as a lock
// file (lock_removal.cpp).
void FreeFoundFile(const win32::FileId& id);
}  // namespace host

struct HostFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // A list file's write handle, opened on its first write: the handle kept
  // only reads, so that the interpreter, which opens the found-files list
  // for writing and shares it for reading only, can append to it.
  HANDLE writer = INVALID_HANDLE_VALUE;
  // A lock file that another program has open: found and read, but not
  // held for its removal.
  bool in_use = false;
  // A lock file found by OpenLockFile: while it is open, no other thread
  // deals with the same file under another of its names (another drive
  // letter for the same tree), whose open would meet this one's.
  bool found = false;
  win32::FileId id;
  explicit HostFile(HANDLE opened) : handle(opened) {}
  ~HostFile() {
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (found) host::FreeFoundFile(id);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
};

// Every directory from below the drive's root down to it, held open without
// delete sharing, and its system name.
struct HostDirectory {
  explicit HostDirectory(const std::wstring& file)
      : way(file), dir(file.substr(0, file.rfind(L'\\') + 1)) {}
  win32::HeldDirectories way;
  std::wstring dir;  // ends in a backslash
  // The directory itself, through which its entries are opened.
  HANDLE handle() const { return way.innermost(); }
};

}  // namespace kelvane
