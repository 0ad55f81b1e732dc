#include "platform/posix/drive_paths.h"

// The drive map, in two parts:
// - the map and who may own it: the prefix, its dosdevices folder, the
//   drive's entry there, and the network or stacked file systems;
// - the held roots: each drive's root resolved once and held for the run.
// The lookups without regard to case are in dir_index.cpp, the resolution
// of a path from its drive's root in path_resolution.cpp.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/dos_names.h"
#include "platform/posix/runner_folders.h"

namespace kelvane::posix {
namespace {

// --- The map and who may own it ---

struct Prefix {
  std::string path;
  std::string why;  // how the program came to look there
};

// An empty variable counts as unset, so WINEPREFIX="" falls through to HOME. The why text ends up
// in the hints of OpenThroughMap.
bool FindPrefix(Prefix& prefix) {
  const char* wine_prefix = std::getenv("WINEPREFIX");
  if (wine_prefix != nullptr && *wine_prefix != '\0') {
    prefix = {wine_prefix, std::string("WINEPREFIX is ") + wine_prefix};
    return true;
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    prefix = {std::string(home) + "/.wine",
              std::string("WINEPREFIX is not set, HOME is ") + home};
    return true;
  }
  return false;
}

// Why the map may not be followed through this entry; empty when it may: it
// is the runner's or root's, and (a folder) not open to everyone's writes.
std::string Distrust(const struct stat& st, bool folder) {
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    return "belongs to " + UserName(st.st_uid) + ", not to " +
           UserName(geteuid());
  }
  // Linux reports the mode of a symbolic link as 0777 whatever its folder allows, so for a link
  // the caller passes folder as false and the owner alone decides.
  if (folder && (st.st_mode & S_IWOTH) != 0) return "may be changed by anyone";
  return {};
}

// The file systems on which another machine's or another layer's opens of a
// file do not show here.
const char* RemoteFileSystem(long type) {
  switch (static_cast<unsigned long>(type)) {
    case 0x65735546:
      return "FUSE";
    case 0x794c7630:
      return "overlayfs";
    case 0x6969:
      return "NFS";
    case 0x517b:
    case 0xff534d42:
    case 0xfe534d42:
      return "SMB";
    case 0x00c36400:
      return "Ceph";
    case 0x01021997:
      return "9P";
    case 0x5346414f:
      return "AFS";
    case 0x01161970:
      return "GFS2";
    case 0x73757245:
      return "Coda";
    default:
      return nullptr;
  }
}

// The drive's root through the map, with the map's entries checked.
RootHold OpenThroughMap(char letter, int& fd, std::string& hint) {
  const std::string drive = std::string("drive ") + UpperAscii(letter);
  Prefix prefix;
  if (!FindPrefix(prefix)) {
    hint = drive + " is not mapped: neither WINEPREFIX nor HOME is set";
    return RootHold::kMissing;
  }
  const std::string entry = DriveDirectory(letter);
  const std::string entry_name = entry.substr(entry.rfind('/') + 1);
  const auto missing = [&](const char* what) {
    hint = drive + " is " + entry + ", which " + what + " (" + prefix.why +
           "); --drive " + UpperAscii(letter) +
           "=DIR makes a directory the drive";
    return RootHold::kMissing;
  };
  const auto refused = [&](const std::string& path, const std::string& why) {
    hint = drive + " is not followed: " + path + " " + why;
    return RootHold::kRefused;
  };
  const int prefix_fd =
      open(prefix.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (prefix_fd < 0) return missing("does not exist");
  struct stat st {};
  std::string distrust =
      fstat(prefix_fd, &st) == 0 ? Distrust(st, true) : "cannot be examined";
  if (!distrust.empty()) {
    close(prefix_fd);
    return refused(prefix.path, distrust);
  }
  const int map_fd =
      openat(prefix_fd, "dosdevices", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  close(prefix_fd);
  if (map_fd < 0) return missing("does not exist");
  distrust =
      fstat(map_fd, &st) == 0 ? Distrust(st, true) : "cannot be examined";
  if (distrust.empty() &&
      fstatat(map_fd, entry_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    close(map_fd);
    return missing("does not exist");
  }
  if (distrust.empty()) distrust = Distrust(st, !S_ISLNK(st.st_mode));
  if (!distrust.empty()) {
    close(map_fd);
    return refused(prefix.path + "/dosdevices" +
                       (S_ISLNK(st.st_mode) ? "/" + entry_name : ""),
                   distrust);
  }
  fd = openat(map_fd, entry_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int error = errno;
  close(map_fd);
  if (fd < 0) {
    return missing(error == ENOENT || error == ENOTDIR ? "is not a directory"
                                                       : "cannot be opened");
  }
  return RootHold::kHeld;
}

// --- The held roots ---

struct HeldRoots {
  std::mutex mutex;
  std::array<int, 26> fds;
  std::array<bool, 26> remote{};
  std::array<std::string, 26> defined;  // by --drive, absolute; empty: none
  std::array<dev_t, 26> devices{};      // each held root's file system
  // The file systems mounted below the roots that held directories were
  // found on: network or stacked ones by name, nullptr for the others.
  std::map<dev_t, const char*> mounts;
  std::set<dev_t> noted;  // those whose note was taken
  HeldRoots() { fds.fill(-1); }
};

HeldRoots& Roots() {
  static HeldRoots roots;
  return roots;
}

// 'k' and 'K' both give 10. Anything but a letter gives -1, which callers must rule out before
// using it as a subscript.
int LetterIndex(char letter) {
  const char upper = UpperAscii(letter);
  return upper >= 'A' && upper <= 'Z' ? upper - 'A' : -1;
}

std::string DefinedDirectory(char letter) {
  const int index = LetterIndex(letter);
  if (index < 0) return {};
  HeldRoots& roots = Roots();
  const std::lock_guard<std::mutex> lock(roots.mutex);
  return roots.defined[static_cast<std::size_t>(index)];
}

// The drive's root as --drive named it. The directory itself may be
// anyone's, as a share's often is; the way to it must be root's or the
// runner's, as the map must be, so that nobody else could have chosen
// where it leads.
RootHold OpenDefined(char letter, const std::string& directory, int& fd,
                     std::string& hint) {
  std::string why;
  fd = OpenTrustedDirectory(directory, WayEnd::kAnyOwner, why);
  if (fd >= 0) return RootHold::kHeld;
  const std::string drive = std::string("drive ") + UpperAscii(letter) +
                            " is " + directory + " (--drive)";
  if (why.find("No such file") != std::string::npos ||
      why.find("is not a directory") != std::string::npos) {
    hint = drive + ", which is not there: " + why;
    return RootHold::kMissing;
  }
  hint = drive + ", which is not followed: " + why;
  return RootHold::kRefused;
}

}  // namespace

// An entry too long for the buffer makes the call fail, and the number is shown instead. The name
// is copied out before the buffer it points into goes.
std::string UserName(uid_t uid) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

void DefineDrive(char letter, std::string_view directory) {
  const int index = LetterIndex(letter);
  if (index < 0 || directory.empty()) return;
  std::string path(directory);
  if (path.front() != '/') {
    std::vector<char> cwd(4096);
    if (getcwd(cwd.data(), cwd.size()) == nullptr) return;
    path = std::string(cwd.data()) + "/" + path;
  }
  HeldRoots& roots = Roots();
  const std::lock_guard<std::mutex> lock(roots.mutex);
  roots.defined[static_cast<std::size_t>(index)] = path;
}

std::string DriveDirectory(char letter) {
  const std::string defined = DefinedDirectory(letter);
  if (!defined.empty()) return defined;
  Prefix prefix;
  if (!FindPrefix(prefix)) return {};
  const char lower = static_cast<char>(UpperAscii(letter) - 'A' + 'a');
  return prefix.path + "/dosdevices/" + lower + ":";
}

std::string RemoteFileSystemNote(const std::string& what, const char* type) {
  return what + " is on " + type +
         ": a lock file held open from another machine or below that "
         "layer cannot be seen from here, and may be deleted; run "
         "kelvane on the file server itself";
}

RootHold HoldDriveRoot(char letter, std::string& hint) {
  const int index = LetterIndex(letter);
  if (index < 0) return RootHold::kMissing;
  int fd = -1;
  const std::string defined = DefinedDirectory(letter);
  const RootHold hold = defined.empty()
                            ? OpenThroughMap(letter, fd, hint)
                            : OpenDefined(letter, defined, fd, hint);
  if (hold != RootHold::kHeld) return hold;
  struct statfs fs {};
  const char* remote =
      fstatfs(fd, &fs) == 0 ? RemoteFileSystem(fs.f_type) : nullptr;
  if (remote != nullptr) {
    hint = RemoteFileSystemNote(std::string("drive ") + UpperAscii(letter),
                                remote);
  }
  AdoptDriveRoot(letter, fd);
  HeldRoots& roots = Roots();
  const std::lock_guard<std::mutex> lock(roots.mutex);
  roots.remote[static_cast<std::size_t>(index)] = remote != nullptr;
  return RootHold::kHeld;
}

void AdoptDriveRoot(char letter, int fd) {
  const int index = LetterIndex(letter);
  if (index < 0) {
    close(fd);
    return;
  }
  HeldRoots& roots = Roots();
  std::lock_guard<std::mutex> lock(roots.mutex);
  if (roots.fds[static_cast<std::size_t>(index)] >= 0) {
    close(roots.fds[static_cast<std::size_t>(index)]);
  }
  roots.fds[static_cast<std::size_t>(index)] = fd;
  struct stat st {};
  roots.devices[static_cast<std::size_t>(index)] =
      fstat(fd, &st) == 0 ? st.st_dev : 0;
}

bool IsOnRemoteFileSystem(char letter) {
  const int index = LetterIndex(letter);
  HeldRoots& roots = Roots();
  const std::lock_guard<std::mutex> lock(roots.mutex);
  return index >= 0 && roots.fds[static_cast<std::size_t>(index)] >= 0 &&
         roots.remote[static_cast<std::size_t>(index)];
}

const char* MountedRemoteFileSystem(char letter, int dir_fd, dev_t device) {
  const int index = LetterIndex(letter);
  HeldRoots& roots = Roots();
  std::unique_lock<std::mutex> lock(roots.mutex);
  if (index < 0 || roots.fds[static_cast<std::size_t>(index)] < 0 ||
      roots.devices[static_cast<std::size_t>(index)] == device) {
    return nullptr;
  }
  const auto seen = roots.mounts.find(device);
  if (seen != roots.mounts.end()) return seen->second;
  lock.unlock();
  // Asked once for each file system, without the lock: a network one may
  // take a round trip to answer.
  struct statfs fs {};
  const char* type =
      fstatfs(dir_fd, &fs) == 0 ? RemoteFileSystem(fs.f_type) : nullptr;
  lock.lock();
  return roots.mounts.emplace(device, type).first->second;
}

bool TakeMountNote(dev_t device) {
  HeldRoots& roots = Roots();
  const std::lock_guard<std::mutex> lock(roots.mutex);
  return roots.mounts.count(device) > 0 && roots.noted.insert(device).second;
}

int OpenHeldRoot(char letter) {
  const int index = LetterIndex(letter);
  HeldRoots& roots = Roots();
  std::lock_guard<std::mutex> lock(roots.mutex);
  const int held = index < 0 ? -1 : roots.fds[static_cast<std::size_t>(index)];
  if (held < 0) {
    // OpenDriveRoot turns to the map on this errno and treats others as a failure.
    errno = ENOENT;
    return -1;
  }
  // A description of its own, so that nothing shares its offset.
  return openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// With drive K held at /srv/files, "K:\DATA\a.lck" gives "/srv/files/DATA/a.lck". Text without a
// drive comes back unchanged.
std::string HostPath(std::string_view dos_path) {
  if (dos_path.size() < 2 || dos_path[1] != ':') return std::string(dos_path);
  std::string path;
  {
    const int index = LetterIndex(dos_path[0]);
    HeldRoots& roots = Roots();
    std::lock_guard<std::mutex> lock(roots.mutex);
    const int held =
        index < 0 ? -1 : roots.fds[static_cast<std::size_t>(index)];
    if (held >= 0) {
      std::vector<char> target(4096);
      // The kernel shows an open descriptor's path as a link here. It is read under the lock so
      // that the descriptor cannot be closed, and its number reused, in between.
      const std::string self = "/proc/self/fd/" + std::to_string(held);
      const ssize_t length =
          readlink(self.c_str(), target.data(), target.size());
      if (length > 0)
        path.assign(target.data(), static_cast<std::size_t>(length));
    }
  }
  // Reached when the drive is not held or its link could not be read.
  if (path.empty()) path = DriveDirectory(dos_path[0]);
  std::string_view rest = dos_path.substr(2);
  for (const char c : rest) path += c == '\\' ? '/' : c;
  return path;
}

void ReleaseDriveRoots() {
  {
    HeldRoots& roots = Roots();
    std::lock_guard<std::mutex> lock(roots.mutex);
    for (int& fd : roots.fds) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    roots.remote.fill(false);
    for (std::string& defined : roots.defined) defined.clear();
    roots.devices.fill(0);
    roots.mounts.clear();
    roots.noted.clear();
  }
  ReleaseDirectoryIndexes();
}

// The caller owns fd either way: a root found through the map is opened for this call alone and
// not entered in the table.
Resolved OpenDriveRoot(char letter, int& fd) {
  fd = OpenHeldRoot(letter);
  if (fd >= 0) return Resolved::kOk;
  if (errno != ENOENT) return Resolved::kFailed;
  std::string hint;
  return OpenThroughMap(letter, fd, hint) == RootHold::kHeld
             ? Resolved::kOk
             : Resolved::kNotFound;
}

}  // namespace kelvane::posix
