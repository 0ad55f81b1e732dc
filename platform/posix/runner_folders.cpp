#include "platform/posix/runner_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/drive_paths.h"

namespace kelvane::posix {
namespace {

// Enough for /var/run and its like; a loop of links ends here.
constexpr int kMostLinks = 40;

bool IsTrustedOwner(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == geteuid();
}

// True when others than the owner may replace an entry of the directory
// that belongs to root or the runner.
bool OthersMayReplace(const struct stat& dir) {
  return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
         (dir.st_mode & S_ISVTX) == 0;
}

// The components of a path, last first, so that the next is at the back.
void PushComponents(std::string_view path, std::vector<std::string>& todo) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) parts.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

std::string DescribeError(int error) {
  if (error == ELOOP) return "a symbolic link is on the way";
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

int OpenRoot() { return open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

struct Folders {
  std::array<std::string, 2> for_tests;
};

Folders& TestFolders() {
  static Folders folders;
  return folders;
}

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value)
                                             : std::string();
}

// Where the folder is for this runner; empty, with why, when nowhere.
std::string FolderPath(RunnerFolder which, std::string& why) {
  const std::string& for_tests =
      TestFolders().for_tests[static_cast<std::size_t>(which)];
  if (!for_tests.empty()) return for_tests;
  const bool root = geteuid() == 0;
  if (which == RunnerFolder::kMeetings) {
    if (root) return "/run/kelvane";
    const std::string runtime = FromEnvironment("XDG_RUNTIME_DIR");
    if (!runtime.empty()) return runtime + "/kelvane";
    // Without a runtime folder, the state folder serves: it is the
    // runner's alone too.
  }
  if (root) return "/var/lib/kelvane";
  const std::string state = FromEnvironment("XDG_STATE_HOME");
  if (!state.empty()) return state + "/kelvane";
  const std::string home = FromEnvironment("HOME");
  if (!home.empty()) return home + "/.local/state/kelvane";
  why = "neither XDG_STATE_HOME nor HOME is set";
  return {};
}

}  // namespace

namespace {

// A walk from / along a path, one component at a time.
struct Walk {
  int fd = -1;
  struct stat dir {};  // the directory fd holds
  std::string at;      // the way so far, for the user
  std::vector<std::string> todo;
  int links = 0;
  WayEnd end = WayEnd::kMakeMissing;
  std::string why;
};

bool Fail(Walk& walk, const std::string& what) {
  walk.why = (walk.at.empty() ? std::string("/") : walk.at) + " " + what;
  return false;
}

bool StartAtRoot(Walk& walk) {
  if (walk.fd >= 0) close(walk.fd);
  walk.fd = OpenRoot();
  walk.at.clear();
  if (walk.fd < 0 || fstat(walk.fd, &walk.dir) != 0) {
    return Fail(walk, DescribeError(errno));
  }
  if (!IsTrustedOwner(walk.dir)) {
    return Fail(walk, "belongs to " + UserName(walk.dir.st_uid));
  }
  return true;
}

// The entry of name in the walk's directory, made a directory first where
// it is missing and make asks for it.
bool LookAt(Walk& walk, const std::string& name, struct stat& st) {
  if (fstatat(walk.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }
  if (errno != ENOENT || walk.end != WayEnd::kMakeMissing) {
    return Fail(walk, DescribeError(errno));
  }
  if (mkdirat(walk.fd, name.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    return Fail(walk, "cannot be made: " + DescribeError(errno));
  }
  if (fstatat(walk.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(walk, DescribeError(errno));
  }
  return true;
}

// Goes on along the link's target instead of its name.
bool FollowLink(Walk& walk, const std::string& name) {
  if (++walk.links > kMostLinks) {
    return Fail(walk, "leads through too many links");
  }
  std::array<char, 4096> target{};
  const ssize_t n =
      readlinkat(walk.fd, name.c_str(), target.data(), target.size() - 1);
  if (n <= 0) return Fail(walk, DescribeError(errno));
  const std::string_view to(target.data(), static_cast<std::size_t>(n));
  if (to.front() == '/') {
    if (!StartAtRoot(walk)) return false;
  } else {
    walk.at.resize(walk.at.size() - name.size() - 1);
  }
  PushComponents(to, walk.todo);
  return true;
}

// Opens the directory entry that LookAt saw, and holds it from now on.
bool Enter(Walk& walk, const std::string& name, const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return Fail(walk, "is not a directory");
  const int next = openat(walk.fd, name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat opened {};
  if (next < 0 || fstat(next, &opened) != 0) {
    const int error = errno;
    if (next >= 0) close(next);
    return Fail(walk, DescribeError(error));
  }
  close(walk.fd);
  walk.fd = next;
  walk.dir = opened;
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    return Fail(walk, "was replaced while it was opened");
  }
  return true;
}

// One component: checked for who may have chosen it, then entered or, a
// link, followed.
bool Step(Walk& walk, const std::string& name) {
  if (name == ".") return true;
  if (name == "..")
    return Fail(walk, "is followed by .., which is not followed");
  walk.at += "/" + name;
  struct stat st {};
  if (!LookAt(walk, name, st)) return false;
  const bool at_end = walk.todo.empty() && !S_ISLNK(st.st_mode);
  if (!IsTrustedOwner(st) && !(at_end && walk.end == WayEnd::kAnyOwner)) {
    return Fail(walk, "belongs to " + UserName(st.st_uid));
  }
  if (OthersMayReplace(walk.dir)) {
    return Fail(walk, "is in a directory that others may write to");
  }
  return S_ISLNK(st.st_mode) ? FollowLink(walk, name) : Enter(walk, name, st);
}

}  // namespace

int OpenTrustedDirectory(std::string_view path, WayEnd end, std::string& why) {
  if (path.empty() || path.front() != '/') {
    why = std::string(path) + " is not an absolute path";
    return -1;
  }
  Walk walk;
  walk.end = end;
  PushComponents(path, walk.todo);
  bool ok = StartAtRoot(walk);
  while (ok && !walk.todo.empty()) {
    const std::string name = walk.todo.back();
    walk.todo.pop_back();
    ok = Step(walk, name);
  }
  if (ok) return walk.fd;
  why = walk.why;
  if (walk.fd >= 0) close(walk.fd);
  return -1;
}

int OpenRunnerFolder(RunnerFolder which, std::string& why) {
  const std::string path = FolderPath(which, why);
  if (path.empty()) return -1;
  const int fd = OpenTrustedDirectory(path, WayEnd::kMakeMissing, why);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    close(fd);
    why = path + " is not the runner's alone (owner " + UserName(st.st_uid) +
          ", or others may use it)";
    return -1;
  }
  return fd;
}

void SetRunnerFolderForTests(RunnerFolder which, std::string path) {
  TestFolders().for_tests[static_cast<std::size_t>(which)] = std::move(path);
}

}  // namespace kelvane::posix
