#pragma once

#include <unistd.h>

#include <string>

// The Linux host's open file and held directory: descriptors, closed with
// the object. Known only to platform/posix.
namespace kelvane {

struct HostFile {
  int fd = -1;
  explicit HostFile(int descriptor) : fd(descriptor) {}
  ~HostFile() {
    if (fd >= 0) close(fd);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
};

struct HostDirectory {
  int fd = -1;
  // The private place the removal of this directory's files uses: a folder
  // of the runner's alone, made beside them on the first removal and taken
  // away with this object (lock_removal.cpp).
  mutable int place_fd = -1;
  mutable std::string place_name;
  explicit HostDirectory(int descriptor) : fd(descriptor) {}
  ~HostDirectory();
  HostDirectory(const HostDirectory&) = delete;
  HostDirectory& operator=(const HostDirectory&) = delete;
};

}  // namespace kelvane
