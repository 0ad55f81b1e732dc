#include "cmd/list_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/dos_names.h"
#include "platform/faults.h"
#include "platform/posix/drive_paths.h"
#include "platform/posix/file_rules.h"

namespace kelvane::cmd {
namespace {

constexpr std::size_t kFlushSize = 64 * 1024;
// The target is a bare name in the current directory, looked up by that
// exact name only: in a directory other users can write to, a case variant
// or a link planted under the name must never receive the listing.
int OpenTarget(const std::string& name, bool append) {
  if (!IsLineComponent(name) || name.find(':') != std::string::npos) {
    return -1;
  }
  return posix::OpenRedirection(AT_FDCWD, name.c_str(), append);
}

}  // namespace

ListOutput::~ListOutput() {
  if (owned_ && fd_ >= 0) close(fd_);
}

bool ListOutput::Open(const DirCommand& command, int handed_list) {
  if (command.output.empty()) {
    if (handed_list >= 0) close(handed_list);
    fd_ = STDOUT_FILENO;
    return true;
  }
  if (handed_list >= 0 && command.append) {
    const int flags = fcntl(handed_list, F_GETFL);
    fd_ = flags >= 0 && fcntl(handed_list, F_SETFL, flags | O_APPEND) == 0
              ? handed_list
              : -1;
    if (fd_ < 0) close(handed_list);
  } else {
    if (handed_list >= 0) close(handed_list);
    fd_ = OpenTarget(command.output, command.append);
  }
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
  // A file of the listing's own never ends in half a line; the console
  // gets what it can take.
  const bool written = owned_ ? posix::WriteWholeLines(fd_, buffer_, committed_)
                              : posix::WriteAll(fd_, buffer_);
  if (!written) {
    failed_ = true;
    return false;
  }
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

HeldLines::~HeldLines() {
  for (Held& held : held_) {
    if (held.fd >= 0) close(held.fd);
  }
}

bool HeldLines::Add(std::size_t name, std::string_view line) {
  Held& held = held_[name];
  held.text += line;
  held.text += '\n';
  in_memory_ += line.size() + 1;
  if (held.fd < 0 && in_memory_ <= kHeldInMemory) return true;
  if (held.fd >= 0 && held.text.size() < kFlushSize) return true;
  return Spill(held);
}

bool HeldLines::Spill(Held& held) {
  if (held.fd < 0) {
    // Unnamed: nobody can open it, and it is gone when the interpreter is.
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    held.fd = open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    // A file system without unnamed files: the lines stay in memory.
    if (held.fd < 0) return true;
  }
  if (InjectFault(FaultPoint::kWrite) || !posix::WriteAll(held.fd, held.text)) {
    return false;
  }
  in_memory_ -= held.text.size();
  held.text.clear();
  return true;
}

bool HeldLines::Replay(std::size_t name,
                       const std::function<bool(std::string_view)>& add) {
  Held& held = held_[name];
  std::string text;
  const auto add_lines = [&add](std::string& bytes, bool all) {
    std::size_t at = 0;
    for (std::size_t end; (end = bytes.find('\n', at)) != std::string::npos;
         at = end + 1) {
      if (!add(std::string_view(bytes).substr(at, end - at))) return false;
    }
    bytes.erase(0, at);
    return !all || bytes.empty();
  };
  if (held.fd >= 0) {
    if (!Spill(held)) return false;
    std::string chunk(kFlushSize, '\0');
    for (off_t offset = 0;;) {
      const ssize_t count = pread(held.fd, chunk.data(), chunk.size(), offset);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return false;
      if (count == 0) break;
      offset += count;
      text.append(chunk, 0, static_cast<std::size_t>(count));
      if (!add_lines(text, false)) return false;
    }
  } else {
    text.swap(held.text);
  }
  return add_lines(text, true);
}

std::size_t HeldLines::spilled() const {
  std::size_t count = 0;
  for (const Held& held : held_) count += held.fd >= 0;
  return count;
}

}  // namespace kelvane::cmd
