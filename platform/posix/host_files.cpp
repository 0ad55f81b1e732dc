#include "platform/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/drive_paths.h"

// Files as Wine shows them to DOS programs: a file with no write permission
// bit is read-only (neither truncated nor deleted, even by root); only
// normal files are opened, so a directory, a device or a pipe carrying a lock
// file's name is never read, written or removed.
namespace kelvane::host {
namespace {

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

// The parent directory and the stored name of an existing entry.
struct Entry {
  int dir_fd = -1;
  std::string stored;
  ~Entry() {
    if (dir_fd >= 0) close(dir_fd);
  }
};

posix::Resolved OpenEntry(std::string_view path, Entry& entry,
                          std::string* missing_name = nullptr) {
  posix::ParentDirectory parent;
  const posix::Resolved resolved = posix::OpenParentDirectory(path, parent);
  if (resolved != posix::Resolved::kOk) return resolved;
  entry.dir_fd = parent.fd;
  if (!posix::IsPlainComponent(parent.name)) return posix::Resolved::kNotFound;
  if (!posix::FindEntry(entry.dir_fd, parent.name, entry.stored)) {
    if (missing_name != nullptr) *missing_name = parent.name;
    return posix::Resolved::kNotFound;
  }
  return posix::Resolved::kOk;
}

// Makes a new file of that name, failing when anything is there already.
CreateResult CreateNew(int dir_fd, const std::string& name,
                       std::intptr_t& handle) {
  const int fd =
      openat(dir_fd, name.c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return CreateResult::kFailed;
  handle = fd;
  return CreateResult::kCreated;
}

bool IsWritableNormalFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & kAnyWrite) != 0;
}

}  // namespace

CreateResult CreateForWriting(std::string_view path, std::intptr_t& handle) {
  Entry entry;
  std::string missing;
  const posix::Resolved resolved = OpenEntry(path, entry, &missing);
  if (resolved == posix::Resolved::kFailed ||
      resolved == posix::Resolved::kBlocked) {
    return CreateResult::kFailed;
  }
  if (resolved == posix::Resolved::kNotFound) {
    if (missing.empty()) return CreateResult::kPathNotFound;
    return CreateNew(entry.dir_fd, missing, handle);
  }
  struct stat st {};
  if (fstatat(entry.dir_fd, entry.stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return CreateResult::kFailed;
  }
  if (S_ISLNK(st.st_mode)) {
    // Creating acts on the name itself: a link planted there is replaced by
    // a new file, never written through.
    if (unlinkat(entry.dir_fd, entry.stored.c_str(), 0) != 0) {
      return CreateResult::kFailed;
    }
    return CreateNew(entry.dir_fd, entry.stored, handle);
  }
  if (!IsWritableNormalFile(st)) return CreateResult::kFailed;
  const int fd = openat(entry.dir_fd, entry.stored.c_str(),
                        O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return CreateResult::kFailed;
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !IsWritableNormalFile(opened) ||
      ftruncate(fd, 0) != 0) {
    close(fd);
    return CreateResult::kFailed;
  }
  handle = fd;
  return CreateResult::kCreated;
}

bool OpenForReading(std::string_view path, std::intptr_t& handle) {
  Entry entry;
  if (OpenEntry(path, entry) != posix::Resolved::kOk) return false;
  const int fd = openat(entry.dir_fd, entry.stored.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  handle = fd;
  return true;
}

bool Length(std::intptr_t handle, std::uint64_t& length) {
  struct stat st {};
  if (fstat(static_cast<int>(handle), &st) != 0) return false;
  length = static_cast<std::uint64_t>(st.st_size);
  return true;
}

std::int64_t ReadAt(std::intptr_t handle, std::uint64_t offset, void* data,
                    std::size_t size) {
  for (;;) {
    const ssize_t count =
        pread(static_cast<int>(handle), data, size, static_cast<off_t>(offset));
    if (count >= 0 || errno != EINTR) return count;
  }
}

bool Write(std::intptr_t handle, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t count = write(static_cast<int>(handle), bytes, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

void Close(std::intptr_t handle) { close(static_cast<int>(handle)); }

bool Remove(std::string_view path) {
  Entry entry;
  if (OpenEntry(path, entry) != posix::Resolved::kOk) return false;
  struct stat st {};
  if (fstatat(entry.dir_fd, entry.stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return false;
  }
  if (S_ISDIR(st.st_mode)) return false;
  if (S_ISREG(st.st_mode) && (st.st_mode & kAnyWrite) == 0) return false;
  return unlinkat(entry.dir_fd, entry.stored.c_str(), 0) == 0;
}

// A directory on the way that was swapped for a link still counts: the
// program did not remove what was there, so it must not say it did.
bool Exists(std::string_view path) {
  Entry entry;
  const posix::Resolved resolved = OpenEntry(path, entry);
  return resolved == posix::Resolved::kOk ||
         resolved == posix::Resolved::kBlocked;
}

bool Truncate(std::intptr_t handle, std::uint64_t length) {
  const int fd = static_cast<int>(handle);
  return ftruncate(fd, static_cast<off_t>(length)) == 0 &&
         lseek(fd, static_cast<off_t>(length), SEEK_SET) >= 0;
}

}  // namespace kelvane::host
