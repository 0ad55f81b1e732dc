#pragma once

#include <string>
#include <string_view>

#include "platform/posix/cmd/dir_command.h"

// Where the listing goes: the console, or the redirection's file, written in
// whole lines. When a write fails the file is cut back to the last line that
// was written whole, so a reader never sees half a path.
namespace kelvane::cmd {

class ListOutput {
 public:
  ListOutput() = default;
  ListOutput(const ListOutput&) = delete;
  ListOutput& operator=(const ListOutput&) = delete;
  ~ListOutput();

  // Opens the redirection target (a bare name in the current directory,
  // never followed through a link) or takes standard output.
  bool Open(const DirCommand& command);
  // Adds one line and its CR LF; false once writing has failed.
  bool Add(std::string_view line);
  // Writes what is buffered and closes; false when anything failed.
  bool Finish();

 private:
  bool Flush();

  int fd_ = -1;
  bool owned_ = false;
  bool failed_ = false;
  long long committed_ = 0;  // file length up to the last whole line
  std::string buffer_;
};

}  // namespace kelvane::cmd
