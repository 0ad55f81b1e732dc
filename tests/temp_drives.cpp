/*
 * Gives a test its own disposable drive layout, plus file helpers built on directory descriptors.
 * The constructor makes the directories, saves WINEPREFIX and the current directory and then
 * replaces both; AddDrive and ShareWork add symlinks and record them for the destructor to remove.
 * Both settings belong to the whole process, so objects with overlapping lifetimes must be
 * destroyed in reverse order. The helpers that open, create or stat one entry go through
 * OpenParent, then act on the last name relative to the descriptor it returns and close it.
 */
#include "tests/temp_drives.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace kelvane::testing {
namespace fs = std::filesystem;

TempDrives::TempDrives(fs::path shared_prefix) {
  std::string pattern =
      (fs::temp_directory_path() / "kelvane-test-XXXXXX").string();
  // mkdtemp fills in the X's within this buffer, so pattern names the new directory only after the
  // call.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary directory");
  }
  root_ = pattern;
  prefix_ = shared_prefix.empty() ? root_ / "prefix" : shared_prefix;
  work_ = root_ / "work";
  fs::create_directories(prefix_ / "dosdevices");
  fs::create_directories(work_);
  // Copied before setenv, which may invalidate getenv's pointer. The flag tells an unset variable
  // from one set to an empty value, as the destructor restores them differently.
  if (const char* old = std::getenv("WINEPREFIX")) {
    had_prefix_ = true;
    old_prefix_ = old;
  }
  setenv("WINEPREFIX", prefix_.c_str(), 1);
  old_cwd_ = fs::current_path();
  fs::current_path(work_);
}

TempDrives::~TempDrives() {
  std::error_code ignored;
  fs::current_path(old_cwd_, ignored);
  // A shared prefix lies outside root_, so removing root_ would not reach these links. They go
  // before made_dirs_, because fs::remove fails on a directory that still has entries; that also
  // leaves a directory in place while another share uses it.
  for (const fs::path& link : links_) fs::remove(link, ignored);
  for (const fs::path& dir : made_dirs_) fs::remove(dir, ignored);
  if (had_prefix_) {
    setenv("WINEPREFIX", old_prefix_.c_str(), 1);
  } else {
    unsetenv("WINEPREFIX");
  }
  // The environment and current directory are already restored here, so a failed test leaves only
  // files behind.
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept for a look: %s\n", root_.c_str());
    return;
  }
  // Read-only entries get their write bits back first; rm copes with trees
  // deeper than PATH_MAX, where std::filesystem gives up.
  const std::string command = "chmod -R u+rwX '" + root_.string() +
                              "' 2>/dev/null; rm -rf '" + root_.string() + "'";
  [[maybe_unused]] const int status = std::system(command.c_str());
}

fs::path TempDrives::AddDrive(char letter) {
  const char lower = static_cast<char>(std::tolower(letter));
  const fs::path dir = root_ / (std::string("drive_") + lower);
  fs::create_directories(dir);
  const fs::path link = prefix_ / "dosdevices" / (std::string(1, lower) + ":");
  std::error_code ignored;
  fs::remove(link, ignored);
  fs::create_directory_symlink(dir, link);
  links_.push_back(link);
  return dir;
}

void TempDrives::ShareWork(const std::string& server,
                           const std::string& share) {
  const fs::path unc = prefix_ / "dosdevices" / "unc";
  for (const fs::path& dir : {unc, unc / server}) {
    // create_directory returns true only if it made the directory, so ones that were already there
    // are never recorded or removed. Inserting at the front turns unc, unc/server into unc/server,
    // unc, the order in which they can be removed.
    if (fs::create_directory(dir)) made_dirs_.insert(made_dirs_.begin(), dir);
  }
  const fs::path link = unc / server / share;
  std::error_code ignored;
  fs::remove(link, ignored);
  fs::create_directory_symlink(work_, link);
  links_.push_back(link);
}

namespace {

// Opens the directory that holds path's last component, walking from "/"
// one component at a time without following links; makes missing
// directories when asked. -1 on failure.
int OpenParent(const fs::path& path, bool make, std::string& leaf) {
  std::vector<std::string> parts;
  for (const fs::path& part : fs::absolute(path).relative_path()) {
    parts.push_back(part.string());
  }
  // "/" has no last component to hand back. For /tmp/a/b.txt the parts are tmp, a and b.txt; the
  // last becomes leaf and the walk opens the other two.
  if (parts.empty()) return -1;
  leaf = parts.back();
  parts.pop_back();
  int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& part : parts) {
    if (fd < 0) return -1;
    // The result is not needed: an existing directory makes this fail harmlessly, and the openat
    // below decides whether the walk can go on.
    if (make) mkdirat(fd, part.c_str(), 0755);
    const int next = openat(fd, part.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Only one descriptor is held at a time. A failed openat leaves -1 in fd, which ends the walk
    // or is returned; otherwise the caller owns the descriptor.
    close(fd);
    fd = next;
  }
  return fd;
}

bool StatEntry(const fs::path& path, struct stat& st) {
  std::string leaf;
  const int dir = OpenParent(path, false, leaf);
  if (dir < 0) return false;
  const bool ok = fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  close(dir);
  return ok;
}

}  // namespace

void WriteBytes(const fs::path& file, std::string_view bytes) {
  std::string leaf;
  const int dir = OpenParent(file, true, leaf);
  if (dir < 0) throw std::runtime_error("cannot reach " + file.string());
  // O_NOFOLLOW covers the last component, which OpenParent leaves unopened: a link there fails
  // instead of being written through.
  const int fd =
      openat(dir, leaf.c_str(),
             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  close(dir);
  if (fd < 0) throw std::runtime_error("cannot write " + file.string());
  const bool ok = write(fd, bytes.data(), bytes.size()) ==
                  static_cast<ssize_t>(bytes.size());
  close(fd);
  if (!ok) throw std::runtime_error("short write to " + file.string());
}

void MakeDirectories(const fs::path& dir) {
  std::string leaf;
  const int parent = OpenParent(dir, true, leaf);
  if (parent < 0) throw std::runtime_error("cannot reach " + dir.string());
  mkdirat(parent, leaf.c_str(), 0755);
  close(parent);
}

void MakeSymlink(const fs::path& link, const std::string& target) {
  std::string leaf;
  const int parent = OpenParent(link, true, leaf);
  // symlinkat does not replace an existing entry, so a name already in use throws as well.
  if (parent < 0 || symlinkat(target.c_str(), parent, leaf.c_str()) != 0) {
    if (parent >= 0) close(parent);
    throw std::runtime_error("cannot link " + link.string());
  }
  close(parent);
}

std::string ReadBytes(const fs::path& file) {
  std::string leaf;
  const int dir = OpenParent(file, false, leaf);
  if (dir < 0) return {};
  const int fd = openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  close(dir);
  if (fd < 0) return {};
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    // Appending by count keeps zero bytes in the data.
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

bool EntryExists(const fs::path& path) {
  struct stat st {};
  return StatEntry(path, st);
}

bool IsDirectoryEntry(const fs::path& path) {
  struct stat st {};
  return StatEntry(path, st) && S_ISDIR(st.st_mode);
}

void MakeReadOnly(const fs::path& file) {
  std::string leaf;
  const int dir = OpenParent(file, false, leaf);
  struct stat st {};
  if (dir < 0 || fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      fchmodat(dir, leaf.c_str(), st.st_mode & ~mode_t{0222}, 0) != 0) {
    if (dir >= 0) close(dir);
    throw std::runtime_error("cannot make read-only " + file.string());
  }
  close(dir);
}

std::string NumberedName(std::string_view stem, long long number) {
  std::string name(stem);
  name += std::to_string(number);
  return name;
}

std::string DirLockBytes(std::size_t extra_zeros) {
  // The set bytes sit at fixed offsets within the first 270, so extra_zeros only lengthens the
  // tail: 2 gives 272 bytes.
  std::string bytes(270 + extra_zeros, '\0');
  bytes[0] = 0x23;
  bytes[3] = 0x02;
  bytes[268] = 0x01;
  return bytes;
}

bool MatchesForm(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // With pattern "9-9", "4-7" passes and "4-x" fails at index 2. A pattern cannot ask for a
    // literal 9.
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

std::vector<std::string> TreeListing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(entry.path(), dir).generic_string());
  }
  // Directory iteration has no specified order; sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kelvane::testing
