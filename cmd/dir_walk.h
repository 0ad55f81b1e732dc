#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/name_match.h"
#include "platform/gap_list.h"

// The directory listing behind dir: every entry whose name matches, in the
// named directory and (with /S) all directories below it. One walk serves
// several names: each directory is read once, whatever is looked for.
namespace kelvane::cmd {

// Takes each listed line, without its line end, with the index of the
// pattern it was listed for; false stops the walk.
using LineSink = std::function<bool(std::size_t pattern, std::string_view)>;

struct WalkResult;

struct WalkRequest {
  int dir_fd = -1;        // the directory to list; the walk closes it
  std::string dos_dir;    // its DOS path text, such as "C:" or "C:\SHARED"
  NamePatterns patterns;  // the names to match
  bool subdirectories = false;
  bool bare = false;
  // Told after each directory is listed, from the thread that lists, with
  // the counts so far; none when empty.
  std::function<void(const WalkResult&)> progress;
  // Asked after each directory is listed: true ends the walk there, with
  // every line listed so far whole (kStopped); never asked when empty.
  std::function<bool()> stopped;
};

// kIncomplete: a directory could not be opened or read for a reason other
// than being gone, a link or unreadable (out of descriptors or memory, an
// I/O error), so the listing would look whole and not be. kStopped: the
// program was asked to stop.
enum class WalkEnd { kDone, kSinkFailed, kLostTrack, kIncomplete, kStopped };

struct WalkResult {
  WalkEnd end = WalkEnd::kDone;
  std::uint64_t listed = 0;
  std::uint64_t directories = 0;  // listed so far
  int error = 0;                  // the errno behind kIncomplete
  // Directories the walk was refused (not ours to read or enter), or that
  // hold a name that cannot stand in a line and that the listing misses (a
  // match, or a directory it would have entered): the listing goes on
  // without them but is not whole. The first few by their DOS path text.
  GapList gaps;
  // The parallel walk's own count: the most directories ever taken up by
  // the readers that the lister had not yet listed, less those read that
  // hold no subdirectory.
  std::size_t most_read_ahead = 0;
  // And the most directories it held at once, read or not: at most
  // Frontier::kHeldPerWindow times the window, the root, and one for each
  // level of the lister's way down.
  std::size_t most_nodes = 0;
};

// Visits directories depth first in preorder: a directory's own matches
// first, then its subdirectories, entries taken in the order of their names
// upper-cased (a to z), ties by the stored name. Within one directory the
// matches of each pattern come together, in the order of the patterns.
// Symbolic links are listed when they match but never entered; names that
// cannot stand in a line of DOS path text are neither listed nor entered,
// and a directory refused to the walk is passed over: each is a gap in the
// listing (WalkResult::gaps), unless it is a file that no pattern matches,
// which hides nothing. A directory that cannot be read for any other
// reason ends the walk.
WalkResult ListMatches(const WalkRequest& request, const LineSink& sink);

// Directories the readers may take up ahead of the lister, unless told.
// Each holds a descriptor until its subdirectories are opened.
inline constexpr std::size_t kDefaultReadAhead = 2048;

// The same listing, byte for byte in the same order, with the directories read
// by a pool of threads: a file server's round trips overlap. The lines still
// reach the sink from the calling thread, one at a time. The readers take
// directories in the listing's order and stay at most read_ahead directories
// ahead of it, not counting those read that hold no subdirectory (they hold
// only their matches), and make a directory's subdirectories into nodes only as
// they come to them, so memory follows the window (at most 16 windows of nodes,
// and the names of the directories in it and on the way down), not the tree's
// size or a directory's width. The pool starts with threads and grows up to
// most_threads while its threads spend most of their time waiting for the file
// system rather than working, none of them waits for a directory to take, and
// the readers it added last made it read faster; those that did not leave
// again. With no thread to start with, the calling thread reads each directory
// itself until it is seen waiting, and the pool starts then.
WalkResult ListMatchesInParallel(const WalkRequest& request,
                                 const LineSink& sink, unsigned threads,
                                 std::size_t read_ahead = kDefaultReadAhead,
                                 unsigned most_threads = 0);

}  // namespace kelvane::cmd
