#include "platform/posix/runner_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/host_names.h"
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

int OpenTrustedDirectory(std::string_view path, bool make, std::string& why) {
  if (path.empty() || path.front() != '/') {
    why = std::string(path) + " is not an absolute path";
    return -1;
  }
  std::vector<std::string> todo;
  PushComponents(path, todo);
  int fd = OpenRoot();
  std::string at;  // the way so far, for the user
  int links = 0;
  const auto fail = [&](const std::string& what) {
    why = (at.empty() ? std::string("/") : at) + " " + what;
    if (fd >= 0) close(fd);
    return -1;
  };
  struct stat dir {};
  if (fd < 0 || fstat(fd, &dir) != 0) return fail(DescribeError(errno));
  if (!IsTrustedOwner(dir)) return fail("belongs to " + UserName(dir.st_uid));
  while (!todo.empty()) {
    const std::string name = todo.back();
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") return fail("is followed by .., which is not followed");
    at += "/" + name;
    struct stat st {};
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !make) return fail(DescribeError(errno));
      if (mkdirat(fd, name.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return fail("cannot be made: " + DescribeError(errno));
      }
      if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(DescribeError(errno));
      }
    }
    if (!IsTrustedOwner(st)) return fail("belongs to " + UserName(st.st_uid));
    if (OthersMayReplace(dir)) {
      return fail("is in a directory that others may write to");
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMostLinks) return fail("leads through too many links");
      std::array<char, 4096> target{};
      const ssize_t n =
          readlinkat(fd, name.c_str(), target.data(), target.size() - 1);
      if (n <= 0) return fail(DescribeError(errno));
      const std::string_view to(target.data(), static_cast<std::size_t>(n));
      if (to.front() == '/') {
        close(fd);
        fd = OpenRoot();
        at.clear();
        if (fd < 0 || fstat(fd, &dir) != 0) return fail(DescribeError(errno));
      } else {
        at.resize(at.size() - name.size() - 1);
      }
      PushComponents(to, todo);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return fail("is not a directory");
    const int next = openat(fd, name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (next < 0 || fstat(next, &opened) != 0) {
      const int error = errno;
      if (next >= 0) close(next);
      return fail(DescribeError(error));
    }
    close(fd);
    fd = next;
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
      return fail("was replaced while it was opened");
    }
    dir = opened;
  }
  return fd;
}

int OpenRunnerFolder(RunnerFolder which, std::string& why) {
  const std::string path = FolderPath(which, why);
  if (path.empty()) return -1;
  const int fd = OpenTrustedDirectory(path, true, why);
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
