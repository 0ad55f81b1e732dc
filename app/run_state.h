#pragma once

#include <string>
#include <vector>

// The record of one run. The stages fill it in order and read what the
// earlier ones left; every list keeps the order in which entries came.
namespace kelvane {

using DriveList = std::vector<char>;        // upper-case letters C to Z
using PathList = std::vector<std::string>;  // path texts as read

struct RunState {
  std::string tail;  // the prepared command tail
  DriveList accepted_drives;
  DriveList failed_drives;
  PathList dir_locks;    // left alone: directory locks and their PARADOX.LCK
  PathList deletions;    // to be deleted, as ____lock.lst lists them
  PathList not_deleted;  // still present after the deletions
};

// What a stage tells the run sequence.
enum class StageEnd { kGoOn, kEndRun };

// The list files, bare names in the current directory.
inline constexpr const char* kFoundList = "____temp.lst";
inline constexpr const char* kDeletionListFile = "____lock.lst";

}  // namespace kelvane
