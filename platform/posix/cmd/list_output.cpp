#include "platform/posix/cmd/list_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/faults.h"
#include "platform/posix/drive_paths.h"

namespace kelvane::cmd {
namespace {

constexpr std::size_t kFlushSize = 64 * 1024;
constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

// A file the listing may go into: regular, one link (no second name that
// someone else chose), ours, and not read-only.
bool IsOwnPlainFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
         (st.st_mode & kAnyWrite) != 0;
}

// The target is a bare name in the current directory, looked up by that
// exact name only: in a directory other users can write to, a case variant
// or a link planted under the name must never receive the listing. What is
// there already is written to only when it is a regular file of ours with a
// single link; otherwise a new file is made that nobody else can open.
int OpenTarget(const std::string& name, bool append) {
  if (!posix::IsPlainComponent(name) ||
      name.find_first_of("\\:") != std::string::npos) {
    return -1;
  }
  const int flags =
      O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
  struct stat before {};
  if (fstatat(AT_FDCWD, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return -1;
    return open(name.c_str(), flags | O_CREAT | O_EXCL, 0600);
  }
  // Not even opened unless it looks right: opening a device can act on it.
  if (!IsOwnPlainFile(before)) return -1;
  const int fd = open(name.c_str(), flags);
  struct stat st {};
  if (fd >= 0 && (fstat(fd, &st) != 0 || !IsOwnPlainFile(st) ||
                  st.st_dev != before.st_dev || st.st_ino != before.st_ino ||
                  (!append && ftruncate(fd, 0) != 0))) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ListOutput::~ListOutput() {
  if (owned_ && fd_ >= 0) close(fd_);
}

bool ListOutput::Open(const DirCommand& command) {
  if (command.output.empty()) {
    fd_ = STDOUT_FILENO;
    return true;
  }
  fd_ = OpenTarget(command.output, command.append);
  if (fd_ < 0) return false;
  owned_ = true;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return false;
  committed_ = st.st_size;
  return true;
}

bool ListOutput::Add(std::string_view line) {
  if (failed_) return false;
  buffer_ += line;
  buffer_ += "\r\n";
  return buffer_.size() < kFlushSize || Flush();
}

bool ListOutput::Flush() {
  std::string_view rest(buffer_);
  // An injected failure first writes part of the buffer, as a full disk does.
  const bool injected = InjectFault(FaultPoint::kWrite);
  if (injected) rest = rest.substr(0, rest.size() / 2 + 1);
  bool ok = true;
  while (ok && !rest.empty()) {
    const ssize_t count = write(fd_, rest.data(), rest.size());
    if (count < 0 && errno == EINTR) continue;
    ok = count > 0;
    if (ok) rest.remove_prefix(static_cast<std::size_t>(count));
  }
  if (!ok || injected) {
    failed_ = true;
    if (owned_) {
      [[maybe_unused]] const int ignored = ftruncate(fd_, committed_);
    }
    return false;
  }
  committed_ += static_cast<long long>(buffer_.size());
  buffer_.clear();
  return true;
}

bool ListOutput::Finish() {
  bool ok = !failed_ && Flush();
  if (owned_) {
    if (close(fd_) != 0) ok = false;
    fd_ = -1;
    owned_ = false;
  }
  return ok;
}

}  // namespace kelvane::cmd
