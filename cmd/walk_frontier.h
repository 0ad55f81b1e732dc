#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/dir_reading.h"
#include "cmd/dir_walk.h"

// The parallel walk's record of the tree, in two parts:
//   Node      one directory: its place in the tree, what its reading found,
//             its place in the frontier;
//   Frontier  the directories known and not yet read, in the listing's
//             order, and the window of those taken ahead of the lister.
// What is held is bounded by the window, not by a directory's width: at
// most 16 windows of nodes, read or not (the leaves read ahead of the
// lister among them), one more for each level of the lister's way down,
// and the names (9 bytes and the name each) of the directories read whose
// subdirectories are not all listed: those in the window and on the
// lister's way down.
namespace kelvane::cmd {

struct Node {
  Node* parent = nullptr;
  // The component below the parent, in the parent's subdirectories, where
  // it ends in a NUL: the parent outlives it.
  std::string_view name;
  int fd = -1;                           // open while children still need it
  std::atomic<std::size_t> unopened{0};  // children yet to be opened
  NameBlock matches;
  // What the reading found below: the names, in listing order, and the
  // nodes made for the first `made` of them, linked in that order, the
  // first not yet freed first. A node is made only when the frontier or the
  // lister reaches it, so that a wide directory costs its names, not a node
  // per subdirectory.
  NameBlock subdirectories;
  std::atomic<Node*> first_child{nullptr};
  std::atomic<Node*> next{nullptr};  // the next sibling, once made
  Node* last_child = nullptr;        // under the walk's lock
  std::size_t made = 0;              // under the walk's lock
  int error = 0;  // why the directory's names are not all there
  std::size_t depth = 0;
  bool serial = false;           // walked by the lister with the serial walk
  bool children_serial = false;  // so are all its subdirectories
  bool refused = false;          // not ours to enter: a gap in the listing
  std::size_t unlisted = 0;      // names that cannot stand in a line
  // The node's place in the frontier, whether a worker took it, whether it
  // stands in the frontier for its subdirectories not yet made, and whether
  // it left the window when it was read; under the walk's lock.
  Node* before = nullptr;
  Node* after = nullptr;
  bool taken = false;
  bool source = false;
  bool left_window = false;
  std::atomic<bool> read{false};
};

// Below this many levels the lister walks each subtree itself with the
// serial walk (dir_walk_parallel.cpp says why).
inline constexpr std::size_t kParallelDepth = 256;

// Closes the node's descriptor when it is open.
void CloseNode(Node& node);

// Reads the directory open as fd into node, unless the walk is stopping:
// its matches and the names of its subdirectories, whose nodes are made as
// the walk comes to them. A directory that names none is closed.
void ReadNode(Node& node, int fd, const WalkRequest& request,
              const std::atomic<bool>& stopping);

// Opens the node's directory relative to its parent's descriptor, which
// the last child opened closes, and reads it.
void OpenNode(Node& node, const WalkRequest& request,
              const std::atomic<bool>& stopping);

// Frees a tree of nodes, closing what is still open; one node at a time,
// so that a deep tree needs no deep stack.
void FreeNodes(std::unique_ptr<Node> root);

// Frees the first child of a node, listed with all below it, which gives
// its place to next, the child after it (made) or none. The lister's alone.
void FreeFirstChild(Node& node, Node* next);

// The directories known and not yet read, a list through the nodes kept in
// the listing's order: a node read gives its place to its children. Those
// are made one at a time as they are taken (or the lister comes to them):
// until its last child is made, the node read stays in the list as their
// source, after those made and not yet read. The
// window counts the nodes taken and not yet listed, less those read that
// hold no subdirectory: they hold no descriptor and nothing for later but
// their matches, and the window is for what is held. Those that do hold
// their descriptor until their children are opened. Under the walk's lock,
// unless said otherwise.
class Frontier {
 public:
  explicit Frontier(std::size_t read_ahead)
      : read_ahead_(std::max<std::size_t>(read_ahead, 1)),
        most_held_(kHeldPerWindow * read_ahead_),
        wake_at_(most_held_ - std::min(kRoomToWake, most_held_ / 2)) {}

  // Nodes are made only while fewer than this many times the window are
  // held (made and not yet freed, read or not): those read that hold no
  // subdirectory leave the window, but not memory, until they are listed.
  // The lister makes the one it comes to whatever is held, one at most for
  // each level of its way down: room comes only from what it frees. Four
  // windows were too few for a deep chain of wide levels, whose leaves the
  // readers read on their way down and the lister lists last.
  static constexpr std::size_t kHeldPerWindow = 16;

  // The root, taken by the lister, is the whole frontier.
  void Start(Node& root);

  // Nothing more is to be taken.
  void Clear() { first_ = nullptr; }

  // The first node nobody has taken, or the source of the next child to
  // make, when the window has room for it or the lister waits for it; null
  // otherwise.
  Node* Next() const;

  // Nodes made ahead, outside the walk's lock, for the frontier to use.
  using Spares = std::vector<std::unique_ptr<Node>>;

  // Takes the next nodes, up to most, into batch, making those not made,
  // from spares while there are any.
  void Take(std::size_t most, std::vector<Node*>& batch, Spares& spares);

  // Makes the next child of a node read, from fresh when given, in its
  // place in the frontier (nobody's yet) unless the lister walks it itself.
  Node* Make(Node& parent, std::unique_ptr<Node> fresh = nullptr);

  // The lister freed a node. Without the lock; true when the room to make
  // nodes has just grown to a batch for each reader, so that readers may
  // wait for it: woken at each node freed, they took one node each, one
  // wake-up at a time.
  bool Freed() { return held_.fetch_sub(1) == wake_at_; }

  // Whether the readers may make no more nodes. Without the lock.
  bool NoRoom() const { return held_.load() >= most_held_; }
  static constexpr std::size_t kRoomToWake = 64;

  // Takes the node the lister reads itself.
  void Take(Node& node);

  std::size_t untaken() const { return untaken_; }

  // Puts the children of a node just read in its place, in their order,
  // but those the lister walks itself; a node with none leaves the window.
  // Returns how many went in (to be made), and adds 1 to left when it left.
  std::size_t Replace(Node& node, std::size_t& left);

  // The node the lister waits for, which is taken even when the window is
  // full; null when it waits for none. Read without the lock.
  void Want(Node* node) { wanted_ = node; }
  bool IsWanted(const Node* node) const { return wanted_.load() == node; }

  // The lister has come to a node read: it leaves the window. Without the
  // lock; true when the window was full, so that a reader may wait for
  // room.
  bool Listed(const Node& node);

  // The most nodes the window ever held, and the most nodes held.
  std::size_t most_ahead() const { return most_ahead_; }
  std::size_t most_held() const { return most_held_seen_; }

 private:
  Node* NextFrom(Node* from) const;
  void Unlink(Node& node);

  const std::size_t read_ahead_;
  const std::size_t most_held_;
  const std::size_t wake_at_;
  std::atomic<std::size_t> held_{1};  // the root
  std::size_t most_held_seen_ = 1;
  Node* first_ = nullptr;
  std::atomic<Node*> wanted_{nullptr};
  std::atomic<std::size_t> ahead_{0};  // the window
  std::size_t most_ahead_ = 0;
  std::size_t untaken_ = 0;  // nodes nobody has taken
};

}  // namespace kelvane::cmd
