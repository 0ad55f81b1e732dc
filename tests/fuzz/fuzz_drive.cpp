/*
 * Lays out a throwaway Wine prefix on first use of DriveC, directly or through WriteOnDriveC,
 * which also moves the process into the work directory, so that call must precede files opened by
 * relative name.
 */
#include "tests/fuzz/fuzz_drive.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace kelvane::fuzz {
namespace fs = std::filesystem;

namespace {

std::string root;

void RemoveRoot() {
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace

const std::string& DriveC() {
  static const std::string drive = [] {
    std::string pattern =
        (fs::temp_directory_path() / "kelvane-fuzz-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    fs::create_directories(root + "/prefix/dosdevices");
    fs::create_directories(root + "/drive_c");
    fs::create_directories(root + "/work");
    fs::create_directory_symlink(root + "/drive_c",
                                 root + "/prefix/dosdevices/c:");
    setenv("WINEPREFIX", (root + "/prefix").c_str(), 1);
    fs::current_path(root + "/work");
    // Registered after root was constructed, so it runs before root is destroyed.
    std::atexit(RemoveRoot);
    return root + "/drive_c";
  }();
  return drive;
}

void WriteOnDriveC(const std::string& relative, const std::string& bytes) {
  const fs::path path = fs::path(DriveC()) / relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> ListLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string current;
  bool open_line = false;
  for (const char c : bytes) {
    if (c == '\n') {
      // Takes one carriage return only: "a\r\r\n" gives "a\r".
      if (!current.empty() && current.back() == '\r') current.pop_back();
      lines.push_back(current);
      current.clear();
      open_line = false;
    } else {
      current += c;
      open_line = true;
    }
  }
  if (open_line) {
    // An open line holds at least one character, so back() is valid; a lone "\r" still gives one
    // empty line.
    if (current.back() == '\r') current.pop_back();
    lines.push_back(current);
  }
  return lines;
}

}  // namespace kelvane::fuzz
