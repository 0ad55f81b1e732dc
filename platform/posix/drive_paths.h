#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// How DOS path text maps onto this host. Drive X is the directory
// $WINEPREFIX/dosdevices/x: (WINEPREFIX defaults to $HOME/.wine), the map
// Wine gives Windows programs, followed only where it is the runner's or
// root's own. A drive is resolved once and its root held; from there each
// backslash-separated component is looked up in its directory, exactly or
// else without regard to case, and opened relative to its parent's
// descriptor, never through a symbolic link: a path cannot lead out of its
// drive's tree.
namespace kelvane::posix {

// The user's name, for messages ("alice"); "uid N" where the system has
// none for it.
std::string UserName(uid_t uid);

// Makes drive letter the host directory for this run, in place of the map,
// until ReleaseDriveRoots. A relative directory is taken from the current
// one, now.
void DefineDrive(char letter, std::string_view directory);

// The host directory behind drive letter X as --drive or the map names it;
// empty when neither does.
std::string DriveDirectory(char letter);

enum class RootHold { kHeld, kMissing, kRefused };

// Resolves the drive's root through the map and holds it for this process
// until ReleaseDriveRoots. Refused, with a hint saying why, when the prefix,
// its dosdevices folder or the drive's entry there belongs to another user
// than the runner or root, or when others may write the prefix or its
// dosdevices folder: Wine itself refuses a prefix that is not the user's.
// hint also says where the program looked when the drive is missing, and
// tells of a file system on which openers elsewhere cannot be seen.
RootHold HoldDriveRoot(char letter, std::string& hint);

// Holds fd as the drive's root: a root that the program resolved and handed
// to its interpreter. The descriptor is this module's from now on.
void AdoptDriveRoot(char letter, int fd);

// True when the held drive is on a network or stacked file system, as its
// hold found it.
bool IsOnRemoteFileSystem(char letter);

// What the program says of a drive or a directory (what, "drive K" or
// "K:\SHARED") on a network or stacked file system of that type.
std::string RemoteFileSystemNote(const std::string& what, const char* type);

// The network or stacked file system ("FUSE") that a directory of the held
// drive, open as dir_fd, is on when it is mounted below the drive's root:
// device is not the root's. nullptr for the root's own file system, a
// local one, and a drive that is not held. Each file system is examined
// once until ReleaseDriveRoots.
const char* MountedRemoteFileSystem(char letter, int dir_fd, dev_t device);

// True the first time it is asked for a file system that
// MountedRemoteFileSystem examined, until ReleaseDriveRoots: its note is
// said once.
bool TakeMountNote(dev_t device);

// A new descriptor of the held root of the drive, -1 with errno ENOENT when
// the drive is not held.
int OpenHeldRoot(char letter);

// The host path of DOS path text on a drive, "K:\DATA" giving the drive's
// root directory and "/DATA"; as the map names the root where the drive
// is not held. For telling the administrator where to look.
std::string HostPath(std::string_view dos_path);

// Lets go of every held root and every directory index.
void ReleaseDriveRoots();

// Lets go of every directory index: the next lookup without regard to case
// in a directory reads it again.
void ReleaseDirectoryIndexes();

// kBlocked: a directory on the way is a symbolic link, which is never
// followed; something is there, but not for the program to reach.
enum class Resolved { kOk, kNotFound, kBlocked, kFailed };

struct ParentDirectory {
  int fd = -1;           // the directory that holds the last component
  std::string name;      // the last component, as the path gives it
  std::string dos_path;  // that directory as DOS text with stored names,
                         // such as "C:\SHARED" ("C:" for a root)
};

// Opens the drive's root: the held one, else through the map. kNotFound
// when the drive is not there or the map refuses it.
Resolved OpenDriveRoot(char letter, int& fd);

// Opens the directory holding the path's last component; the caller closes
// parent.fd on kOk. kNotFound when the drive, a directory on the way or the
// path's form is missing or wrong; kBlocked for a link on the way; kFailed
// for any other failure.
Resolved OpenParentDirectory(std::string_view path, ParentDirectory& parent);

enum class Lookup { kFound, kAbsent, kFailed };

// The stored name of the entry that name denotes in the directory: the
// exact name when present, else the first match without regard to case in
// the listing's order. kAbsent only when the directory was read and holds
// no such entry; kFailed when it could not be read or the name cannot be
// looked up, with errno saying why. A directory is read once for this,
// however many names are looked up in it, until the drives are released or
// its index is forgotten (ReleaseDirectoryIndexes); a wide one is read again
// for a name that may be there (dir_index.h).
Lookup LookUpEntry(int dir_fd, std::string_view name, std::string& stored);

// Every entry of the directory whose name is name, case aside, in the
// listing's order; false when the directory cannot be read, with errno
// saying why. Read once, as for LookUpEntry.
bool CaseVariants(int dir_fd, std::string_view name,
                  std::vector<std::string>& names);

}  // namespace kelvane::posix
