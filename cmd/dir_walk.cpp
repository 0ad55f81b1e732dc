/*
 * Walks a directory tree depth first on an explicit stack, handing the sink each directory's
 * matches before going down into its subdirectories. Run drives the loop: Enter reads and lists
 * one directory, Leave steps back to its parent, and Finish closes what is still open on every way
 * out. The DOS text of the current directory grows and shrinks in step with the stack.
 */
#include "cmd/dir_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "cmd/dir_reading.h"
#include "platform/posix/file_rules.h"

namespace kelvane::cmd {
namespace {

// Ancestors beyond this many levels give up their descriptors and are
// reopened through ".." on the way back, so depth is bounded by nothing but
// memory.
constexpr std::size_t kOpenAncestors = 128;

// One level of the walk. It keeps its sorted subdirectories and its place among them, so a parent
// is never read twice, even when its descriptor was closed and reopened. The device and inode
// recognise it again then.
struct Frame {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  std::size_t path_length = 0;
  NameBlock subdirectories;
  std::size_t next = 0;
};

class Walk {
 public:
  Walk(const WalkRequest& request, const LineSink& sink)
      : request_(request), sink_(sink), path_(request.dos_dir) {}

  WalkResult Run() {
    stack_.resize(1);
    posix::KeepAccessTime(request_.dir_fd);
    if (!Enter(0, request_.dir_fd)) return Finish();
    std::size_t depth = 0;
    for (;;) {
      Frame& frame = stack_[depth];
      // Without subdirectories asked for, the root's list is empty and the walk ends here at once.
      if (frame.next == frame.subdirectories.size()) {
        if (depth == 0) break;
        if (!Leave(depth)) {
          result_.end = WalkEnd::kLostTrack;
          break;
        }
        --depth;
        continue;
      }
      const std::string child_name(frame.subdirectories.At(frame.next++));
      const int child = OpenSubdirectory(frame.fd, child_name.c_str());
      if (child < 0) {
        if (IsRefused(errno)) result_.gaps.Add(path_ + '\\' + child_name);
        if (IsPassedOver(errno)) continue;
        result_.end = WalkEnd::kIncomplete;
        result_.error = errno;
        break;
      }
      path_ += '\\';
      path_ += child_name;
      ++depth;
      // Growing the stack may move the frames, so the reference frame must not be used from here
      // on.
      if (stack_.size() <= depth) stack_.resize(depth + 1);
      // At depth 129 this closes level 1, at depth 130 level 2; the root, level 0, stays open
      // throughout.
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
    // Stored before anything can fail, so that Finish closes it; this includes the caller's
    // dir_fd, which the walk therefore uses up.
    frame.fd = fd;
    frame.next = 0;
    frame.path_length = path_.size();
    struct stat st {};
    if (fstat(fd, &st) == 0) {
      frame.device = st.st_dev;
      frame.inode = st.st_ino;
    }
    std::size_t unlisted = 0;
    if (const int error =
            ReadDirectory(fd, request_.patterns, request_.subdirectories,
                          matches_, frame.subdirectories, unlisted)) {
      result_.end = WalkEnd::kIncomplete;
      result_.error = error;
      return false;
    }
    if (unlisted > 0) result_.gaps.Add(path_);
    if (!EmitMatches(request_, path_, matches_, sink_, result_.listed)) {
      result_.end = WalkEnd::kSinkFailed;
      return false;
    }
    ++result_.directories;
    if (request_.progress) request_.progress(result_);
    if (request_.stopped && request_.stopped()) {
      result_.end = WalkEnd::kStopped;
      return false;
    }
    return true;
  }

  // Goes back from stack_[depth] to its parent, reopening the parent through
  // ".." when its descriptor was given up, and checking it is the same one.
  bool Leave(std::size_t depth) {
    Frame& frame = stack_[depth];
    Frame& parent = stack_[depth - 1];
    bool ok = true;
    if (parent.fd < 0) {
      // Must come before frame.fd is closed, as ".." is looked up through it. A directory moved
      // meanwhile leads to another parent, which the identity check catches.
      parent.fd = openat(frame.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st {};
      ok = parent.fd >= 0 && fstat(parent.fd, &st) == 0 &&
           st.st_dev == parent.device && st.st_ino == parent.inode;
    }
    close(frame.fd);
    frame.fd = -1;
    // Back from "D:\A\B" to a parent of path length 4 leaves "D:\A".
    path_.resize(parent.path_length);
    return ok;
  }

  WalkResult Finish() {
    for (Frame& frame : stack_) {
      if (frame.fd >= 0) close(frame.fd);
      frame.fd = -1;
    }
    return result_;
  }

  const WalkRequest& request_;
  const LineSink& sink_;
  std::string path_;
  std::vector<Frame> stack_;
  // One block serves all levels, since a directory's matches are emitted before the next is
  // entered.
  NameBlock matches_;
  WalkResult result_;
};

}  // namespace

WalkResult ListMatches(const WalkRequest& request, const LineSink& sink) {
  return Walk(request, sink).Run();
}

}  // namespace kelvane::cmd
