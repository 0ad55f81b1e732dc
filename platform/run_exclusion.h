#pragma once

#include <string>
#include <string_view>

// Runs of the program that meet take turns: one at a time on each drive
// (its held root) and in each current directory (where the list files
// are). The turns are kept where only the runner can write, so no other
// user can take or hold one; a run that ends, however it ends, lets go.
namespace kelvane {

enum class RunExclusion { kHeld, kBusy, kStopped, kFailed };

// The run that holds what this one waits for.
struct OtherRun {
  unsigned long process = 0;  // its process id; 0 where it cannot be told
  char drive = 0;             // the drive it holds; 0 for the current directory
};

// Takes the current directory and every held drive of drives for this
// process until it ends, in the one order every run takes them, so that
// runs naming the same drives in other orders cannot wait on each other.
// Without wait, kBusy at the first that another run holds, with other set;
// with wait, waits for each in turn until kHeld, or kStopped once
// StopRequested. kFailed, with why, when none can be taken. What it took
// stays taken whatever it returns.
RunExclusion KeepOtherRunsAway(std::string_view drives, bool wait,
                               OtherRun& other, std::string& why);

}  // namespace kelvane
