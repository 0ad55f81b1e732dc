/*
 * Reads one directory through the kernel's getdents64 call into two name lists, matches and
 * subdirectories, and turns the matches into lines for a sink. ReadDirectory fills and sorts both
 * blocks, and EmitMatches relies on that order when it hands the lines out. The caller keeps
 * ownership of the descriptor: nothing here opens or closes one, but reading moves its offset.
 */
#include "platform/posix/cmd/dir_reading.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/posix/cmd/name_match.h"

namespace kelvane::cmd {
namespace {

// The kernel's own directory records, read straight into a buffer: no
// descriptor of its own, no allocation per directory.
struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  // Length of the whole record, padding included, and so the step to the next one.
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

constexpr std::size_t kDirBuffer = 64 * 1024;

// The stat is paid for only when the file system gives no type. It does not follow links, so a
// link to a directory is not descended into.
bool IsDirectory(int dir_fd, unsigned char type, const char* name) {
  if (type != DT_UNKNOWN) return type == DT_DIR;
  struct stat st {};
  return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

}  // namespace

void NameBlock::Sort() {
  const std::string_view all(text);
  std::sort(spans.begin(), spans.end(), [all](auto a, auto b) {
    const std::string_view x = all.substr(a.first, a.second);
    const std::string_view y = all.substr(b.first, b.second);
    const std::size_t common = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < common; ++i) {
      // Unsigned, so that bytes above 127 sort after ASCII and not before it.
      const auto ux = static_cast<unsigned char>(UpperAscii(x[i]));
      const auto uy = static_cast<unsigned char>(UpperAscii(y[i]));
      if (ux != uy) return ux < uy;
    }
    if (x.size() != y.size()) return x.size() < y.size();
    // Reached only by names equal but for case: "ABC" comes before "abc".
    return x < y;
  });
}

void ReadDirectory(int dir_fd, std::string_view pattern, bool descend,
                   NameBlock& matches, NameBlock& subdirectories) {
  matches.Clear();
  subdirectories.Clear();
  // Each directory is read once, from its start, through dir_fd itself.
  thread_local std::vector<char> buffer(kDirBuffer);
  for (;;) {
    const long count =
        syscall(SYS_getdents64, dir_fd, buffer.data(), buffer.size());
    if (count <= 0) break;  // the end, or a directory that cannot be read
    for (long at = 0; at < count;) {
      const auto* entry =
          reinterpret_cast<const LinuxDirent64*>(buffer.data() + at);
      // Stepped before the filters, so that a skipped entry cannot be met again.
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name == "." || name == ".." || !IsListableName(name)) continue;
      if (MatchesName(name, pattern)) matches.Add(name);
      // Independent of the pattern: a directory that does not match is still descended into.
      if (descend && IsDirectory(dir_fd, entry->d_type, entry->d_name)) {
        subdirectories.Add(name);
      }
    }
  }
  matches.Sort();
  subdirectories.Sort();
}

bool EmitMatches(const WalkRequest& request, const std::string& path,
                 const NameBlock& matches, const LineSink& sink,
                 std::uint64_t& listed) {
  // In the full format a directory without matches gets no heading.
  if (!request.bare && matches.size() > 0) {
    const std::string shown =
        path.find('\\') == std::string::npos ? path + '\\' : path;
    if (!sink("") || !sink(" Directory of " + shown) || !sink("")) return false;
  }
  const bool full_paths = request.bare && request.subdirectories;
  std::string line;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    line.clear();
    if (full_paths) {
      line += path;
      line += '\\';
    }
    line += matches.At(i);
    if (!sink(line)) return false;
    // Counted once the sink has taken the line, so a refused one is left out.
    ++listed;
  }
  return true;
}

}  // namespace kelvane::cmd
