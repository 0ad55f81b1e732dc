#pragma once

#include <string>
#include <string_view>

// How DOS path text maps onto this host. Drive X is the directory
// $WINEPREFIX/dosdevices/x: (WINEPREFIX defaults to $HOME/.wine), the map
// Wine gives Windows programs. From there each backslash-separated component
// is looked up in its directory, exactly or else without regard to case, and
// opened relative to its parent's descriptor, never through a symbolic link:
// a path cannot lead out of its drive's tree.
namespace kelvane::posix {

// kBlocked: a directory on the way is a symbolic link, which is never
// followed; something is there, but not for the program to reach.
enum class Resolved { kOk, kNotFound, kBlocked, kFailed };

struct ParentDirectory {
  int fd = -1;           // the directory that holds the last component
  std::string name;      // the last component, as the path gives it
  std::string dos_path;  // that directory as DOS text with stored names,
                         // such as "C:\SHARED" ("C:" for a root)
};

// The host directory behind drive letter X; empty when no prefix is known.
std::string DriveDirectory(char letter);

// Opens the directory holding the path's last component; the caller closes
// parent.fd on kOk. kNotFound when the drive, a directory on the way or the
// path's form is missing or wrong; kBlocked for a link on the way; kFailed
// for any other failure.
Resolved OpenParentDirectory(std::string_view path, ParentDirectory& parent);

enum class Lookup { kFound, kAbsent, kFailed };

// The stored name of the entry that name denotes in the directory: the
// exact name when present, else the first match without regard to case in
// the order (upper-cased name, stored name). kAbsent only when the
// directory was read and holds no such entry; kFailed when it could not be
// read or the name cannot be looked up.
Lookup LookUpEntry(int dir_fd, std::string_view name, std::string& stored);

}  // namespace kelvane::posix
