#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/in_use.h"

// The Linux host's open file and held directory: descriptors, closed with
// the object. Known only to platform/posix.
namespace kelvane {

namespace host {
// Lets another thread deal with the file that this one found as a lock
// file (lock_removal.cpp).
void FreeFoundFile(dev_t device, ino_t inode);
}  // namespace host

namespace posix {
// Keeps this run's journal for the next run: a private folder could not
// be taken away (removal_journal.cpp).
void KeepJournal();
}  // namespace posix

struct HostFile {
  int fd = -1;
  // A lock file found by OpenLockFile: while it is open, no other thread
  // deals with the same file under another of its names, whose descriptor
  // would look like another program's open to the in-use check.
  bool found = false;
  dev_t device = 0;
  ino_t inode = 0;
  struct stat entry {};  // the entry as it was found
  // A lock file's in-use check, made as it was found and before anything
  // is judged of its bytes: under the lease, what is judged is what goes.
  posix::UseCheck use;
  // Found under another process's lease: fd is the entry alone, not open
  // for reading, and nothing judged of its bytes is kept by its identity.
  bool unread = false;
  explicit HostFile(int descriptor) : fd(descriptor) {}
  ~HostFile() {
    if (fd >= 0) close(fd);
    if (found) host::FreeFoundFile(device, inode);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
};

struct HostDirectory {
  int fd = -1;
  std::string shown;  // its DOS path text, ending in a backslash
  // Its device and inode, read once when it was held; known false when
  // they could not be read.
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  // The private folder of this directory alone, for a file that cannot be
  // moved to its mount's (private_folders.h): a folder of the runner's
  // alone, made beside them when needed and taken away with this object.
  mutable int folder_fd = -1;
  mutable std::string folder_name;
  // On a remote file system (a network or stacked one, on which the opens
  // of another machine or layer do not show), where no private folder is
  // used.
  bool remote = false;
  // The network or stacked file system mounted below the drive's root that
  // it is on ("FUSE"); nullptr when it is on its root's file system or a
  // local one.
  const char* mount_type = nullptr;
  explicit HostDirectory(int descriptor) : fd(descriptor) {}
  // Its private folder goes with it, unless a file stayed there.
  ~HostDirectory() {
    if (folder_fd >= 0) {
      close(folder_fd);
      if (unlinkat(fd, folder_name.c_str(), AT_REMOVEDIR) != 0 &&
          errno != ENOENT) {
        posix::KeepJournal();
      }
    }
    if (fd >= 0) close(fd);
  }
  HostDirectory(const HostDirectory&) = delete;
  HostDirectory& operator=(const HostDirectory&) = delete;
};

}  // namespace kelvane
