/*
 * Lists a directory and, when asked, the tree below it, depth first on one thread. A stack of
 * frames, one per level down to the current directory, stands in for recursion: Run opens the next
 * child, Enter reads and lists it, Leave steps back to the parent. The path text grows and shrinks
 * with the depth. Deep walks give up the descriptors of far ancestors, so Leave may have to reopen
 * a parent and check its identity. Run returns through Finish, which closes what is still open,
 * the caller's descriptor included.
 */
#include "platform/posix/cmd/dir_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/posix/cmd/name_match.h"

namespace kelvane::cmd {
namespace {

// Ancestors beyond this many levels give up their descriptors and are
// reopened through ".." on the way back, so depth is bounded by nothing but
// memory.
constexpr std::size_t kOpenAncestors = 128;

// Names of one directory, kept in one block so that a wide directory costs
// a few allocations, not one per entry.
struct NameBlock {
  std::string text;
  // Offset and length of each name within text; unlike pointers, they stay good when text grows
  // and moves.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;

  void Clear() {
    text.clear();
    spans.clear();
  }
  void Add(std::string_view name) {
    spans.emplace_back(static_cast<std::uint32_t>(text.size()),
                       static_cast<std::uint32_t>(name.size()));
    text += name;
  }
  std::string_view At(std::size_t i) const {
    return std::string_view(text).substr(spans[i].first, spans[i].second);
  }
  void Sort() {
    const std::string_view all(text);
    // Only the spans are moved; text stays put, so the view the comparison captures remains valid.
    std::sort(spans.begin(), spans.end(), [all](auto a, auto b) {
      const std::string_view x = all.substr(a.first, a.second);
      const std::string_view y = all.substr(b.first, b.second);
      const std::size_t common = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < common; ++i) {
        const auto ux = static_cast<unsigned char>(UpperAscii(x[i]));
        const auto uy = static_cast<unsigned char>(UpperAscii(y[i]));
        if (ux != uy) return ux < uy;
      }
      if (x.size() != y.size()) return x.size() < y.size();
      return x < y;
    });
  }
};

struct Frame {
  int fd = -1;
  // Device and inode, noted on entry, tell whether a directory reopened through ".." is the one
  // that was left.
  dev_t device = 0;
  ino_t inode = 0;
  // Length of the path text at this directory, to which it is cut back when a child is left.
  std::size_t path_length = 0;
  NameBlock subdirectories;
  std::size_t next = 0;
};

bool IsDirectory(int dir_fd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

// Reads the directory's matches and, when asked, its subdirectories.
void ReadDirectory(int dir_fd, std::string_view pattern, bool descend,
                   NameBlock& matches, NameBlock& subdirectories) {
  matches.Clear();
  subdirectories.Clear();
  // A second descriptor, because closedir closes the one it was given, while dir_fd must stay open
  // for opening the children.
  const int scan_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan_fd < 0) return;
  DIR* dir = fdopendir(scan_fd);
  if (dir == nullptr) {
    // fdopendir takes the descriptor over only when it succeeds.
    close(scan_fd);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !IsListableName(name)) continue;
    if (MatchesName(name, pattern)) matches.Add(name);
    if (descend && IsDirectory(dir_fd, *entry)) subdirectories.Add(name);
  }
  closedir(dir);
  matches.Sort();
  subdirectories.Sort();
}

class Walk {
 public:
  Walk(const WalkRequest& request, const LineSink& sink)
      : request_(request), sink_(sink), path_(request.dos_dir) {}

  WalkResult Run() {
    stack_.resize(1);
    if (!Enter(0, request_.dir_fd)) return Finish();
    std::size_t depth = 0;
    for (;;) {
      Frame& frame = stack_[depth];
      // With no subdirectories asked for, the list is empty and the walk ends here after the first
      // directory.
      if (frame.next == frame.subdirectories.spans.size()) {
        if (depth == 0) break;
        if (!Leave(depth)) {
          result_.end = WalkEnd::kLostTrack;
          break;
        }
        --depth;
        continue;
      }
      // Copied because openat needs a terminated string, and the names lie in the block with
      // nothing between them.
      const std::string child_name(frame.subdirectories.At(frame.next++));
      const int child = openat(frame.fd, child_name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;  // gone, swapped for a link, or unreadable
      path_ += '\\';
      path_ += child_name;
      ++depth;
      // May move the frames, so the reference taken above must not be used from here on. Frames
      // stay on the stack after a level is left and are reused by its next sibling.
      if (stack_.size() <= depth) stack_.resize(depth + 1);
      // At depth 129 the frame at level 1 gives up its descriptor, at 130 level 2. Level 0 keeps
      // its own throughout. After a step up and down again the far frame may already be closed.
      if (depth > kOpenAncestors) {
        Frame& far = stack_[depth - kOpenAncestors];
        if (far.fd >= 0) {
          close(far.fd);
          far.fd = -1;
        }
      }
      if (!Enter(depth, child)) break;
    }
    return Finish();
  }

 private:
  // Lists a newly entered directory; false when the walk must stop.
  bool Enter(std::size_t depth, int fd) {
    Frame& frame = stack_[depth];
    // From here the frame owns the descriptor, so a failure below leaves the closing to Finish.
    frame.fd = fd;
    frame.next = 0;
    frame.path_length = path_.size();
    struct stat st {};
    if (fstat(fd, &st) == 0) {
      frame.device = st.st_dev;
      frame.inode = st.st_ino;
    }
    // One matches block serves all levels, as it is listed before any child is entered; the
    // subdirectories must outlast the children and so belong to the frame.
    ReadDirectory(fd, request_.pattern, request_.subdirectories, matches_,
                  frame.subdirectories);
    if (!request_.bare && !matches_.spans.empty()) {
      if (!Emit("") || !Emit(" Directory of " + DirectoryText()) || !Emit("")) {
        return false;
      }
    }
    for (std::size_t i = 0; i < matches_.spans.size(); ++i) {
      const std::string_view name = matches_.At(i);
      const bool ok = (request_.bare && request_.subdirectories)
                          ? Emit(path_ + '\\' + std::string(name))
                          : Emit(name);
      if (!ok) return false;
      ++result_.listed;
    }
    return true;
  }

  // Goes back from stack_[depth] to its parent, reopening the parent through
  // ".." when its descriptor was given up, and checking it is the same one.
  bool Leave(std::size_t depth) {
    Frame& frame = stack_[depth];
    Frame& parent = stack_[depth - 1];
    bool ok = true;
    // If the child was moved meanwhile, ".." leads to another directory; the comparison fails and
    // the walk ends rather than list under a wrong path.
    if (parent.fd < 0) {
      parent.fd = openat(frame.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st {};
      ok = parent.fd >= 0 && fstat(parent.fd, &st) == 0 &&
           st.st_dev == parent.device && st.st_ino == parent.inode;
    }
    // Closed only now, since the reopening above starts from this descriptor.
    close(frame.fd);
    frame.fd = -1;
    // From "C:\A\B" with a parent length of 4 this leaves "C:\A".
    path_.resize(parent.path_length);
    return ok;
  }

  std::string DirectoryText() const {
    // A bare drive such as "C:" is shown as "C:\"; a path that already has a backslash is shown
    // unchanged.
    return path_.find('\\') == std::string::npos ? path_ + '\\' : path_;
  }

  bool Emit(std::string_view line) {
    if (sink_(line)) return true;
    result_.end = WalkEnd::kSinkFailed;
    return false;
  }

  WalkResult Finish() {
    for (Frame& frame : stack_) {
      if (frame.fd >= 0) close(frame.fd);
      frame.fd = -1;
    }
    return result_;
  }

  // Held by reference, so the request and the sink must outlive the walk.
  const WalkRequest& request_;
  const LineSink& sink_;
  std::string path_;
  std::vector<Frame> stack_;
  NameBlock matches_;
  WalkResult result_;
};

}  // namespace

WalkResult ListMatches(const WalkRequest& request, const LineSink& sink) {
  return Walk(request, sink).Run();
}

}  // namespace kelvane::cmd
