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

int OpenTarget(const std::string& name, bool append) {
  posix::ParentDirectory parent;
  if (posix::OpenParentDirectory(name, parent) != posix::Resolved::kOk) {
    return -1;
  }
  int fd = -1;
  std::string stored;
  if (posix::FindEntry(parent.fd, parent.name, stored)) {
    fd = openat(parent.fd, stored.c_str(),
                O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                    (append ? O_APPEND : 0));
    struct stat st {};
    if (fd >= 0 &&
        (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
         (st.st_mode & kAnyWrite) == 0 || (!append && ftruncate(fd, 0) != 0))) {
      close(fd);
      fd = -1;
    }
  } else if (posix::IsPlainComponent(parent.name)) {
    fd = openat(parent.fd, parent.name.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC |
                    (append ? O_APPEND : 0),
                0666);
  }
  close(parent.fd);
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
