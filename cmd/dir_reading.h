#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/dir_walk.h"

// What both walks share: reading one directory and listing its matches.
namespace kelvane::cmd {

// Names of one directory, kept in one block so that a wide directory costs
// a few allocations and 9 bytes with each name, not one allocation per
// entry. Each name ends in a NUL, which also gives its length, so that it
// can be opened as it stands, and carries a tag: for a match, the index of
// the pattern it matched.
struct NameBlock {
  struct Span {
    std::uint32_t at;
    std::uint32_t tag;
  };
  std::string text;
  std::vector<Span> spans;

  void Clear() {
    text.clear();
    spans.clear();
  }
  void Add(std::string_view name, std::uint32_t tag = 0) {
    spans.push_back({static_cast<std::uint32_t>(text.size()), tag});
    text += name;
    text += '\0';
  }
  // Adds another tag for the name added last, sharing its bytes.
  void AddTagToLast(std::uint32_t tag) {
    Span again = spans.back();
    again.tag = tag;
    spans.push_back(again);
  }
  std::size_t size() const { return spans.size(); }
  std::string_view At(std::size_t i) const { return NameAt(spans[i]); }
  std::uint32_t TagAt(std::size_t i) const { return spans[i].tag; }
  std::string_view NameAt(const Span& span) const {
    return std::string_view(text.c_str() + span.at);
  }
  // Into the listing's order: by tag, then names upper-cased (a to z), then
  // as stored.
  void Sort();
};

// True when opening a directory failed in a way the listing passes over:
// the entry is gone, no longer a directory, a link, or not ours to read.
// Anything else (no descriptor or memory left, an I/O error) is a failure.
bool IsPassedOver(int error);

// True for the errors of a directory that is there but not ours to read or
// enter: passed over, but a gap in the listing.
bool IsRefused(int error);

// Opens the subdirectory name of dir_fd, never through a link, leaving its
// access time alone where the runner may; -1 with errno set when it cannot
// be opened.
int OpenSubdirectory(int dir_fd, const char* name);

// Reads the directory open as dir_fd, from its start, for its matches and,
// when asked, its subdirectories, both in the listing's order. Reads through
// dir_fd itself: once per descriptor. dir_fd is opened by OpenSubdirectory
// or kept from changing its access time (posix::KeepAccessTime). Returns 0, or
// the errno of a read that failed, when the names are not all there. unlisted
// counts what the listing misses: the names that cannot stand in a line and
// match a pattern or, when descending, are directories, and the entries that
// could not be told directories or not.
int ReadDirectory(int dir_fd, const NamePatterns& patterns, bool descend,
                  NameBlock& matches, NameBlock& subdirectories,
                  std::size_t& unlisted);

// Hands the sink the lines for one directory's matches, pattern by
// pattern; path is that directory's DOS text. False when the sink failed.
bool EmitMatches(const WalkRequest& request, const std::string& path,
                 const NameBlock& matches, const LineSink& sink,
                 std::uint64_t& listed);

}  // namespace kelvane::cmd
