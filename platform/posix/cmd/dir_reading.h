#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/cmd/dir_walk.h"

// What both walks share: reading one directory and listing its matches.
namespace kelvane::cmd {

// Names of one directory, kept in one block so that a wide directory costs
// a few allocations, not one per entry.
struct NameBlock {
  std::string text;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;

  void Clear() {
    text.clear();
    spans.clear();
  }
  void Add(std::string_view name) {
    spans.emplace_back(static_cast<std::uint32_t>(text.size()),
                       static_cast<std::uint32_t>(name.size()));
    text += name;
  }
  std::size_t size() const { return spans.size(); }
  std::string_view At(std::size_t i) const {
    return std::string_view(text).substr(spans[i].first, spans[i].second);
  }
  // Into the listing's order: names upper-cased (a to z), then as stored.
  void Sort();
};

// True when opening a directory failed in a way the listing passes over:
// the entry is gone, no longer a directory, a link, or not ours to read.
// Anything else (no descriptor or memory left, an I/O error) is a failure.
bool IsPassedOver(int error);

// Reads the directory open as dir_fd, from its start, for its matches and,
// when asked, its subdirectories, both in the listing's order. Reads through
// dir_fd itself: once per descriptor. Returns 0, or the errno of a read that
// failed, when the names are not all there.
int ReadDirectory(int dir_fd, std::string_view pattern, bool descend,
                  NameBlock& matches, NameBlock& subdirectories);

// Hands the sink the lines for one directory's matches; path is that
// directory's DOS text. False when the sink failed.
bool EmitMatches(const WalkRequest& request, const std::string& path,
                 const NameBlock& matches, const LineSink& sink,
                 std::uint64_t& listed);

}  // namespace kelvane::cmd
