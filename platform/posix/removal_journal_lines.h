#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// The journal's format (removal_journal_lines.cpp): its file names and its
// lines, as this run's journal writes them (removal_journal.cpp) and the
// restore reads them (removal_journal_restore.cpp). Known only to those.
namespace kelvane::posix::journal {

// The first line of every journal.
inline constexpr const char* kHeader = "kelvane journal 1\n";
// A journal's file name: 32 hex digits and this.
inline constexpr const char* kSuffix = ".journal";
// A journal while its run sets it up, before it is locked and named.
inline constexpr const char* kNewPrefix = ".new-";
// The folder of a move to a second name beside the file's own.
inline constexpr const char* kBeside = ".";

// Where a directory is: its path and its identity then.
struct Whereabouts {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

// A private folder made in the directory host.
struct FolderRecord {
  Whereabouts host;
  std::string name;
};

// A file of the directory dir moved from its name stored to moved in a
// private folder.
struct MoveRecord {
  std::string folder;  // kBeside for a second name in dir itself
  std::string moved;
  Whereabouts dir;
  std::string stored;
};

struct Journal {
  std::vector<FolderRecord> folders;
  std::vector<MoveRecord> moves;
};

// The line that records the folder name about to be made in the directory
// at path, whose identity host is.
std::string FolderLine(const std::string& path, const struct stat& host,
                       const std::string& name);

// The line that records the move of the entry stored in the directory at
// path, whose identity dir is, to moved in the folder (empty for beside it
// in that directory).
std::string MoveLine(const std::string& folder, const std::string& moved,
                     const std::string& path, const struct stat& dir,
                     const std::string& stored);

// The records of a journal's text. A line cut short (the run died while
// writing it) or not understood is left out: its move had not begun.
Journal ParseJournal(std::string_view text);

// The path the system knows the open directory by, as the lines record
// it; empty where it cannot tell (no /proc).
std::string PathOf(int fd);

}  // namespace kelvane::posix::journal
