#include "tests/temp_drives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kelvane::testing {
namespace fs = std::filesystem;

TempDrives::TempDrives(fs::path shared_prefix) {
  std::string pattern =
      (fs::temp_directory_path() / "kelvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary directory");
  }
  root_ = pattern;
  prefix_ = shared_prefix.empty() ? root_ / "prefix" : shared_prefix;
  work_ = root_ / "work";
  fs::create_directories(prefix_ / "dosdevices");
  fs::create_directories(work_);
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
  for (const fs::path& link : links_) fs::remove(link, ignored);
  if (had_prefix_) {
    setenv("WINEPREFIX", old_prefix_.c_str(), 1);
  } else {
    unsetenv("WINEPREFIX");
  }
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

void WriteBytes(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void MakeReadOnly(const fs::path& file) {
  fs::permissions(file,
                  fs::perms::owner_write | fs::perms::group_write |
                      fs::perms::others_write,
                  fs::perm_options::remove);
}

std::string DirLockBytes(std::size_t extra_zeros) {
  std::string bytes(270 + extra_zeros, '\0');
  bytes[0] = 0x23;
  bytes[3] = 0x02;
  bytes[268] = 0x01;
  return bytes;
}

std::vector<std::string> TreeListing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(entry.path(), dir).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kelvane::testing
