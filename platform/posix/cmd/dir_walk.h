#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The directory listing behind dir: every entry whose name matches, in the
// named directory and (with /S) all directories below it.
namespace kelvane::cmd {

// Takes each listed line, without its line end; false stops the walk.
using LineSink = std::function<bool(std::string_view line)>;

struct WalkRequest {
  int dir_fd = -1;      // the directory to list; the walk closes it
  std::string dos_dir;  // its DOS path text, such as "C:" or "C:\SHARED"
  std::string pattern;  // the name to match
  bool subdirectories = false;
  bool bare = false;
};

// kIncomplete: a directory could not be opened or read for a reason other
// than being gone, a link or unreadable (out of descriptors or memory, an
// I/O error), so the listing would look whole and not be.
enum class WalkEnd { kDone, kSinkFailed, kLostTrack, kIncomplete };

struct WalkResult {
  WalkEnd end = WalkEnd::kDone;
  std::uint64_t listed = 0;
  int error = 0;  // the errno behind kIncomplete
};

// Visits directories depth first in preorder: a directory's own matches
// first, then its subdirectories, entries taken in the order of their names
// upper-cased (a to z), ties by the stored name. Symbolic links are listed
// when they match but never entered; names that cannot stand in a line of
// DOS path text are neither listed nor entered; an unreadable directory is
// passed over, one that cannot be read for any other reason ends the walk.
WalkResult ListMatches(const WalkRequest& request, const LineSink& sink);

// The same listing, byte for byte in the same order, with the directories
// read by a pool of threads: a file server's round trips overlap. The lines
// still reach the sink from the calling thread, one at a time.
WalkResult ListMatchesInParallel(const WalkRequest& request,
                                 const LineSink& sink, unsigned threads);

}  // namespace kelvane::cmd
