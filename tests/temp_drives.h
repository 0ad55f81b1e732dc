#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// A throwaway Wine-style prefix for one test: drives are directories linked
// as dosdevices/x:, and the current directory is a fresh work directory.
// WINEPREFIX points at it while the object lives. Kept on disk when the test
// failed, for a look.
namespace kelvane::testing {

class TempDrives {
 public:
  // With a prefix given, drives are mapped in that one (shared by a test
  // run, as a Wine prefix is) rather than in a prefix of its own.
  explicit TempDrives(std::filesystem::path shared_prefix = {});
  ~TempDrives();
  TempDrives(const TempDrives&) = delete;
  TempDrives& operator=(const TempDrives&) = delete;

  // Maps drive letter to a new directory and returns it.
  std::filesystem::path AddDrive(char letter);
  // Makes the work directory a network share as well, \\SERVER\SHARE the
  // way Wine maps one (dosdevices/unc/SERVER/SHARE), while the object lives.
  void ShareWork(const std::string& server, const std::string& share);
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& prefix() const { return prefix_; }
  const std::filesystem::path& work() const { return work_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path prefix_;
  std::filesystem::path work_;
  std::filesystem::path old_cwd_;
  std::vector<std::filesystem::path> links_;
  std::vector<std::filesystem::path>
      made_dirs_;  // in the prefix, innermost first
  std::string old_prefix_;
  bool had_prefix_ = false;
};

// File helpers that work one directory at a time, so that they cope with
// trees deeper than PATH_MAX and never follow a link on the way.
//
// Writes the bytes to the file, making its directories.
void WriteBytes(const std::filesystem::path& file, std::string_view bytes);
void MakeDirectories(const std::filesystem::path& dir);
void MakeSymlink(const std::filesystem::path& link, const std::string& target);
// The file's bytes; empty when it cannot be read.
std::string ReadBytes(const std::filesystem::path& file);
// True when the entry is there (a link counts, not followed).
bool EntryExists(const std::filesystem::path& path);
bool IsDirectoryEntry(const std::filesystem::path& path);
// Makes the file read-only the way Wine sees it: no write bit at all.
void MakeReadOnly(const std::filesystem::path& file);

// The stem followed by the number in decimal ("D" and 7 make "D7"), for
// the names of generated trees. Built by appending: GCC 12 falsely reports
// an overlapping copy for a short literal + std::to_string in Release.
std::string NumberedName(std::string_view stem, long long number);

// True when the text has the form of the pattern, where '9' stands for any
// digit and every other character for itself ("9999-99-99" for a date).
bool MatchesForm(std::string_view text, std::string_view pattern);

// The 270-byte directory-lock pattern, followed by extra zero bytes.
std::string DirLockBytes(std::size_t extra_zeros = 0);

// Every file and directory below dir, relative, with '/' separators, sorted.
std::vector<std::string> TreeListing(const std::filesystem::path& dir);

}  // namespace kelvane::testing
