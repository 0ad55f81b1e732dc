#include "cmd/walk_frontier.h"

#include <unistd.h>

#include <cerrno>

// Two parts: the nodes' reading, descriptors and freeing, then the
// frontier: taking from it, making nodes, giving a node's place to its
// children, the window.
namespace kelvane::cmd {

void CloseNode(Node& node) {
  if (node.fd >= 0) close(node.fd);
  node.fd = -1;
}

// The blocks keep the room they grew by: what a wide one does not use is
// never touched and costs no memory, where giving it back would copy the
// names.
void ReadNode(Node& node, int fd, const WalkRequest& request,
              const std::atomic<bool>& stopping) {
  node.fd = fd;
  if (fd >= 0 && !stopping) {
    node.error =
        ReadDirectory(fd, request.patterns, request.subdirectories,
                      node.matches, node.subdirectories, node.unlisted);
  }
  node.children_serial = node.depth + 1 >= kParallelDepth;
  node.unopened = node.subdirectories.size();
  if (node.subdirectories.size() == 0) CloseNode(node);
}

void OpenNode(Node& node, const WalkRequest& request,
              const std::atomic<bool>& stopping) {
  Node& parent = *node.parent;
  const int fd =
      parent.fd < 0 ? -1 : OpenSubdirectory(parent.fd, node.name.data());
  // Gone, a link or unreadable lists nothing; any other failure ends the
  // listing when the lister comes to this node.
  if (fd < 0 && parent.fd >= 0) {
    if (!IsPassedOver(errno)) node.error = errno;
    node.refused = IsRefused(errno);
  }
  if (parent.unopened.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    CloseNode(parent);
  }
  ReadNode(node, fd, request, stopping);
}

void FreeNodes(std::unique_ptr<Node> root) {
  std::vector<Node*> pending{root.release()};
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    CloseNode(*node);
    for (Node* child = node->first_child.load(); child != nullptr;
         child = child->next.load()) {
      pending.push_back(child);
    }
    delete node;
  }
}

void FreeFirstChild(Node& node, Node* next) {
  Node* done = node.first_child.load(std::memory_order_relaxed);
  node.first_child.store(next, std::memory_order_relaxed);
  CloseNode(*done);
  delete done;
}

void Frontier::Start(Node& root) {
  root.taken = true;
  first_ = &root;
  ahead_ = 1;
  most_ahead_ = 1;
}

Node* Frontier::Next() const { return NextFrom(first_); }

Node* Frontier::NextFrom(Node* from) const {
  Node* node = from;
  while (node != nullptr && node->taken && !node->source) node = node->after;
  if (node == nullptr) return nullptr;
  // The node the lister waits for may be read and stand for its children
  // before the lister is told: they wait for room like any other.
  if (node->source) {
    return ahead_.load() < read_ahead_ && held_.load() < most_held_ ? node
                                                                    : nullptr;
  }
  return ahead_.load() < read_ahead_ || IsWanted(node) ? node : nullptr;
}

void Frontier::Take(Node& node) {
  node.taken = true;
  --untaken_;
  most_ahead_ = std::max(most_ahead_, ++ahead_);
}

void Frontier::Take(std::size_t most, std::vector<Node*>& batch,
                    Spares& spares) {
  Node* from = first_;
  for (std::size_t taken = 0; taken < most; ++taken) {
    Node* node = NextFrom(from);
    if (node == nullptr) return;
    if (node->source) {
      std::unique_ptr<Node> fresh;
      if (!spares.empty()) {
        fresh = std::move(spares.back());
        spares.pop_back();
      }
      node = Make(*node, std::move(fresh));
    }
    Take(*node);
    batch.push_back(node);
    from = node->after;
  }
}

// The child's link is stored last: the lister, which follows the links
// without the lock, sees the node whole.
Node* Frontier::Make(Node& parent, std::unique_ptr<Node> fresh) {
  Node* child = fresh != nullptr ? fresh.release() : new Node();
  child->parent = &parent;
  child->name = parent.subdirectories.At(parent.made);
  child->depth = parent.depth + 1;
  child->serial = parent.children_serial;
  ++parent.made;
  most_held_seen_ = std::max(most_held_seen_, ++held_);
  if (parent.source) {
    child->before = parent.before;
    child->after = &parent;
    if (parent.before != nullptr) {
      parent.before->after = child;
    } else {
      first_ = child;
    }
    parent.before = child;
    if (parent.made == parent.subdirectories.size()) {
      parent.source = false;
      Unlink(parent);
    }
  }
  Node* last = parent.last_child;
  parent.last_child = child;
  (last != nullptr ? last->next : parent.first_child)
      .store(child, std::memory_order_release);
  return child;
}

void Frontier::Unlink(Node& node) {
  if (node.before != nullptr) {
    node.before->after = node.after;
  } else {
    first_ = node.after;
  }
  if (node.after != nullptr) node.after->before = node.before;
  node.before = nullptr;
  node.after = nullptr;
}

std::size_t Frontier::Replace(Node& node, std::size_t& left) {
  const std::size_t children = node.subdirectories.size();
  if (children == 0) {
    node.left_window = true;
    --ahead_;
    ++left;
  }
  if (children == 0 || node.children_serial) {
    Unlink(node);
    return 0;
  }
  node.source = true;
  untaken_ += children;
  return children;
}

bool Frontier::Listed(const Node& node) {
  return !node.left_window && ahead_.fetch_sub(1) >= read_ahead_;
}

}  // namespace kelvane::cmd
