#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/dir_command.h"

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
  // never followed through a link) or takes standard output. A list
  // handed over open (handed_list, -1 for none) stands in for an appended
  // target's name: the listing goes to that very file, whatever the name
  // names now. The descriptor is this object's from then on.
  bool Open(const DirCommand& command, int handed_list = -1);
  // Adds one line and its CR LF; false once writing has failed.
  bool Add(std::string_view line);
  // Writes what is buffered and closes; false when anything failed.
  bool Finish();

 private:
  bool Flush();

  int fd_ = -1;
  bool owned_ = false;
  bool failed_ = false;
  off_t committed_ = 0;  // file length up to the last whole line
  std::string buffer_;
};

// The lines of the names listed after the first, held while the one walk
// for all of them goes on, so that each name's lines can follow the whole
// of the one before. In memory while they are few, as lock files are;
// beyond kHeldInMemory bytes in an unnamed temporary file of their own.
class HeldLines {
 public:
  static constexpr std::size_t kHeldInMemory = 1 << 20;

  explicit HeldLines(std::size_t names) : held_(names) {}
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;
  ~HeldLines();

  // Holds one line (no line end) for the name; false when it cannot.
  bool Add(std::size_t name, std::string_view line);
  // Hands the name's lines to add in the order they came; false when they
  // cannot be read back or add refused one.
  bool Replay(std::size_t name,
              const std::function<bool(std::string_view)>& add);
  // Names held in a temporary file so far; for the tests.
  std::size_t spilled() const;

 private:
  struct Held {
    std::string text;  // lines, each ended by a line feed
    int fd = -1;       // the temporary file, once there is one
  };
  bool Spill(Held& held);

  std::vector<Held> held_;
  std::size_t in_memory_ = 0;
};

}  // namespace kelvane::cmd
