#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the program starts another (its interpreter, smbstatus) and runs a
// system program within bounds. The one place a child is started.
namespace kelvane::posix {

struct ChildStart {
  std::string program;                 // its full path
  std::vector<std::string> arguments;  // after its name
  // Descriptors it gets as 3, 4, ...; nothing else of ours but standard
  // input, output and error.
  std::vector<int> handed;
  // Which of standard input, output and error it gets on /dev/null instead
  // of ours.
  std::vector<int> null_streams;
  int output = -1;  // when not -1, its standard output
  // Its environment, "NAME=VALUE" each; empty: this program's own.
  std::vector<std::string> environment;
  // It leads a process group of its own: a kill of the group ends whatever
  // it started.
  bool own_group = false;
};

// Starts the child, with the signals this program ignores (SIGPIPE, SIGIO)
// back to their defaults and none blocked, whichever thread starts it. 0
// and its pid in child, else the error number.
int StartChild(const ChildStart& start, pid_t& child);

// The full path of the executable of that name in the system's own
// directories (/usr/bin, /usr/sbin, /bin, /sbin, /usr/local/bin,
// /usr/local/sbin, in that order), never PATH or the current directory;
// empty when none has it.
std::string FindSystemProgram(std::string_view name);

// Runs the program with the arguments, standard input and error on
// /dev/null, nothing else inherited, and an environment of PATH and
// LC_ALL=C only; its standard output when it ended with status 0 within
// time_limit and size_limit bytes; nullopt when it could not start, failed,
// or went over either limit (it is then killed with its process group).
std::optional<std::string> ReadProgramOutput(
    const std::string& program, const std::vector<std::string>& arguments,
    std::chrono::milliseconds time_limit, std::size_t size_limit);

}  // namespace kelvane::posix
