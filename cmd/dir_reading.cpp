#include "cmd/dir_reading.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "cmd/name_match.h"
#include "platform/dos_names.h"

namespace kelvane::cmd {
namespace {

// The kernel's own directory records, read straight into a buffer: no
// descriptor of its own, no allocation per directory.
struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

constexpr std::size_t kDirBuffer = 32 * 1024;

// 1 for a directory, 0 for anything else or an entry gone meanwhile, 2
// when the entry is not ours to look at, -1 with errno set when the file
// system could not say.
int IsDirectory(int dir_fd, unsigned char type, const char* name) {
  if (type != DT_UNKNOWN) return type == DT_DIR ? 1 : 0;
  struct stat st {};
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return S_ISDIR(st.st_mode) ? 1 : 0;
  }
  if (IsRefused(errno)) return 2;
  return IsPassedOver(errno) ? 0 : -1;
}

}  // namespace

void NameBlock::Sort() {
  std::sort(spans.begin(), spans.end(), [this](const Span& a, const Span& b) {
    if (a.tag != b.tag) return a.tag < b.tag;
    return ListingOrderLess(NameAt(a), NameAt(b));
  });
}

bool IsRefused(int error) { return error == EACCES || error == EPERM; }

bool IsPassedOver(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP ||
         error == EACCES || error == EPERM;
}

namespace {

// Adds name to the matches of each pattern it matches, in their order.
void AddMatches(std::string_view name, const NamePatterns& patterns,
                NameBlock& matches) {
  if (!patterns.MayMatch(name)) return;
  bool matched = false;
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    if (!MatchesName(name, patterns[p])) continue;
    const auto tag = static_cast<std::uint32_t>(p);
    if (matched) {
      matches.AddTagToLast(tag);
    } else {
      matches.Add(name, tag);
    }
    matched = true;
  }
}

bool MatchesAny(std::string_view name, const NamePatterns& patterns) {
  if (!patterns.MayMatch(name)) return false;
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    if (MatchesName(name, patterns[p])) return true;
  }
  return false;
}

// A name that cannot stand in a line is neither listed nor entered. It is
// missing from the list when it is a name looked for, or a directory the
// walk would have entered (or cannot tell from a file), which may hold
// what is looked for; any other file hides nothing. 0, or the errno of a look
// at it that failed.
int PassOver(int dir_fd, const char* entry_name, unsigned char type,
             const NamePatterns& patterns, bool descend,
             std::size_t& unlisted) {
  if (MatchesAny(entry_name, patterns)) {
    ++unlisted;
    return 0;
  }
  if (!descend) return 0;
  const int directory = IsDirectory(dir_fd, type, entry_name);
  if (directory < 0) return errno;
  if (directory > 0) ++unlisted;
  return 0;
}

// Adds the entry to the matches and, when asked, to the subdirectories; 0,
// or the errno of a look at it that failed.
int TakeEntry(int dir_fd, const char* entry_name, unsigned char type,
              const NamePatterns& patterns, bool descend, NameBlock& matches,
              NameBlock& subdirectories, std::size_t& unlisted) {
  const std::string_view name(entry_name);
  // "." and ".." are the directory and its parent, never listed.
  if (name == "." || name == "..") return 0;
  if (!IsLineComponent(name)) {
    return PassOver(dir_fd, entry_name, type, patterns, descend, unlisted);
  }
  AddMatches(name, patterns, matches);
  if (!descend) return 0;
  const int directory = IsDirectory(dir_fd, type, entry_name);
  if (directory < 0) return errno;
  if (directory == 1) subdirectories.Add(name);
  if (directory == 2) ++unlisted;
  return 0;
}

}  // namespace

// Asked for at the open, which costs no calls of its own, where asking for
// it afterwards cost two for each directory, 7 in 100 of a walk on one
// core.
int OpenSubdirectory(int dir_fd, const char* name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int fd = openat(dir_fd, name, kFlags | O_NOATIME);
  // EPERM: not the runner's to ask for; the directory is read all the same.
  if (fd >= 0 || errno != EPERM) return fd;
  return openat(dir_fd, name, kFlags);
}

int ReadDirectory(int dir_fd, const NamePatterns& patterns, bool descend,
                  NameBlock& matches, NameBlock& subdirectories,
                  std::size_t& unlisted) {
  matches.Clear();
  subdirectories.Clear();
  unlisted = 0;
  thread_local std::vector<char> buffer(kDirBuffer);
  for (;;) {
    const long count =
        syscall(SYS_getdents64, dir_fd, buffer.data(), buffer.size());
    if (count == 0) break;
    // A directory removed while it is read just ends; anything else means
    // names are missing.
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOENT) break;
      return errno;
    }
    for (long at = 0; at < count;) {
      const auto* entry =
          reinterpret_cast<const LinuxDirent64*>(buffer.data() + at);
      at += entry->d_reclen;
      if (const int error =
              TakeEntry(dir_fd, entry->d_name, entry->d_type, patterns, descend,
                        matches, subdirectories, unlisted)) {
        return error;
      }
    }
  }
  matches.Sort();
  subdirectories.Sort();
  return 0;
}

bool EmitMatches(const WalkRequest& request, const std::string& path,
                 const NameBlock& matches, const LineSink& sink,
                 std::uint64_t& listed) {
  const bool full_paths = request.bare && request.subdirectories;
  std::string line;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const std::uint32_t pattern = matches.TagAt(i);
    if (!request.bare && (i == 0 || matches.TagAt(i - 1) != pattern)) {
      const std::string shown =
          path.find('\\') == std::string::npos ? path + '\\' : path;
      if (!sink(pattern, "") || !sink(pattern, " Directory of " + shown) ||
          !sink(pattern, "")) {
        return false;
      }
    }
    line.clear();
    if (full_paths) {
      line += path;
      line += '\\';
    }
    line += matches.At(i);
    if (!sink(pattern, line)) return false;
    ++listed;
  }
  return true;
}

}  // namespace kelvane::cmd
