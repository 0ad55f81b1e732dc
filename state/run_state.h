#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/drive_files.h"
#include "platform/gap_list.h"

// The record of one run. The stages fill it in order and read what the
// earlier ones left; every list keeps the order in which entries came.
namespace kelvane {

using DriveList = std::vector<char>;        // upper-case letters C to Z
using PathList = std::vector<std::string>;  // path texts, one per entry

// Verdicts of the directory-lock test by file identity (device, inode): a
// file is judged once, however many names it has or however often it is
// listed.
using DirLockVerdicts = std::map<std::pair<std::uint64_t, std::uint64_t>, bool>;

// How the administrator asked the run to go: the command line's options.
struct Options {
  bool dry_run = false;  // check every file as a run would, delete nothing
  bool verbose = false;  // say why each file stays, and where each drive is
  bool quiet = false;    // only the lines that need attention (for cron)
  bool status = false;   // the exit status tells how the run went
  bool json = false;     // the report as one JSON document, for machines
  std::string log_path;  // append one line per outcome here; empty: none
  // "X=DIR" for each --drive, in order: drive X is the host directory DIR
  // for this run, in place of the drive map.
  std::vector<std::string> drive_definitions{};
  // --min-age in seconds: a lock file whose content or attributes changed
  // less long ago than this stays. 0: no such guard.
  std::int64_t min_age = 0;
  bool operator==(const Options&) const = default;
};

// One line of the found-files list, as its search gave it.
struct FoundLine {
  std::string text;
  char drive = 0;  // the drive that search searched; 0 where not known
  // The name that search looked for; empty for a search of all five.
  std::string_view name;
};

struct RunState {
  Options options;
  std::string tail;  // the prepared command tail
  DriveList accepted_drives;
  DriveList failed_drives;
  DriveList incomplete_drives;  // searched, but not wholly: the search failed
  // What each accepted drive's search could not look into, in their order.
  std::vector<GapList> drive_gaps;
  // The run ended before its deletions because a file it needs could not
  // be made (a list file): nothing was deleted.
  bool ended_by_failure = false;
  // Directory locks, upper-cased, then the PARADOX.LCK beside each, as
  // found: left alone.
  PathList dir_locks;
  // The found-files list, line by line, in the order the searches ran.
  std::vector<FoundLine> found;
  PathList deletions;  // to be deleted, as read back from ____lock.lst
  // Lock files the run could not try to delete: ____lock.lst had no room
  // left, or the interpreter could not write the name (a '?' for each
  // character its code page lacks).
  PathList not_attempted;
  PathList not_deleted;           // still there after the deletions
  std::vector<Removal> removals;  // what became of each deletion, in order
  DirLockVerdicts verdicts;       // the classification's
  // The two list files, each this run's own and held open from its making
  // to its removal, so that every read is of the file this run made.
  DriveFile found_list_file;     // made by SearchLockFiles, filled by the
                                 // interpreter, read by BuildDeletionList
  DriveFile deletion_list_file;  // written and read by BuildDeletionList
  // Both are closed and removed by RemoveLockFiles, or by the stage that
  // ends the run early.
  // Where the interpreter runs a drive's searches at once, the list each of
  // them writes, one per name, made and held as the found-files list is
  // and joined into it after each drive; empty otherwise. They go with the
  // other two.
  std::vector<DriveFile> search_list_files;
  HostFileHandle log_file;  // --log's file, open for the run; null without
  // The option arguments as the command line gave them, for the log.
  std::vector<std::string> given_options;
  std::size_t log_lines = 0;  // lines the log was given this run
  std::size_t log_lost = 0;   // of those, the ones that did not reach it
};

// What a stage tells the run sequence.
enum class StageEnd { kGoOn, kEndRun };

// The list files' names: bare names in the current directory.
inline constexpr const char* kFoundListFile = "____temp.lst";
inline constexpr const char* kDeletionListFile = "____lock.lst";
// The lists of searches that run at once, in the order of kNameList, and
// last that of the listing of every directory.
inline constexpr std::array<const char*, 6> kSearchListFiles = {
    "____tmp1.lst", "____tmp2.lst", "____tmp3.lst",
    "____tmp4.lst", "____tmp5.lst", "____tmp6.lst"};

}  // namespace kelvane
