#pragma once

#include <string>
#include <string_view>

// The folders of the runner's own that outlive one run: where runs that
// meet find each other, and where a run keeps the record of what it has
// taken aside, for the next run when it is killed. No other user can make,
// change or replace anything in them, so no other user can stall a run or
// steer what the next one puts back.
namespace kelvane::posix {

enum class RunnerFolder {
  // Where the runs wait for each other: for root /run/kelvane, otherwise
  // $XDG_RUNTIME_DIR/kelvane. Gone at a restart, as are the runs.
  kMeetings,
  // Where a run keeps its journal of private folders: for root
  // /var/lib/kelvane, otherwise $XDG_STATE_HOME/kelvane (by default
  // ~/.local/state/kelvane). Kept across a restart.
  kJournals,
};

// Opens the folder, making it (mode 0700) where it is missing. -1 with why
// set for the user when it cannot be made or opened, or when it or the way
// to it is not the runner's or root's alone (OpenTrustedDirectory).
int OpenRunnerFolder(RunnerFolder which, std::string& why);

enum class WayEnd {
  kMakeMissing,  // missing directories are made (0700); the end is root's
                 // or the runner's, as the way is
  kAnyOwner,     // the end must be there, and may be anyone's
};

// Opens the directory at an absolute path so that nobody but root and the
// runner can have chosen where it leads: every directory on the way belongs
// to root or the runner, none on the way may be written by others (a
// sticky one may, for entries of root's or the runner's), and a symbolic
// link is followed only where it meets the same rule. -1 with why set
// (naming the component) otherwise.
int OpenTrustedDirectory(std::string_view path, WayEnd end, std::string& why);

// The test build puts the folders elsewhere; an empty path restores the
// system's. Not for the program itself.
void SetRunnerFolderForTests(RunnerFolder which, std::string path);

}  // namespace kelvane::posix
