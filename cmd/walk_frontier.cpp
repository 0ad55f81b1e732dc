#include "cmd/walk_frontier.h"

#include <unistd.h>

// Two parts: the nodes' descriptors and freeing, then the frontier: taking
// from it, giving a node's place to its children, the window.
namespace kelvane::cmd {

void CloseNode(Node& node) {
  if (node.fd >= 0) close(node.fd);
  node.fd = -1;
}

void FreeNodes(std::unique_ptr<Node> root) {
  std::vector<std::unique_ptr<Node>> pending;
  pending.push_back(std::move(root));
  while (!pending.empty()) {
    std::unique_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    CloseNode(*node);
    for (auto& child : node->children) {
      if (child) pending.push_back(std::move(child));
    }
  }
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
  while (node != nullptr && node->taken) node = node->after;
  if (node == nullptr) return nullptr;
  return ahead_.load() < read_ahead_ || IsWanted(node) ? node : nullptr;
}

void Frontier::Take(Node& node) {
  node.taken = true;
  --untaken_;
  most_ahead_ = std::max(most_ahead_, ++ahead_);
}

void Frontier::Take(std::size_t most, std::vector<Node*>& batch) {
  Node* from = first_;
  for (std::size_t taken = 0; taken < most; ++taken) {
    Node* node = NextFrom(from);
    if (node == nullptr) return;
    Take(*node);
    batch.push_back(node);
    from = node->after;
  }
}

std::size_t Frontier::Replace(Node& node, std::size_t& left) {
  if (node.children.empty()) {
    node.left_window = true;
    --ahead_;
    ++left;
  }
  std::size_t added = 0;
  Node* before = node.before;
  Node* after = node.after;
  for (const auto& child : node.children) {
    if (child->serial) continue;
    ++added;
    child->before = before;
    if (before != nullptr) {
      before->after = child.get();
    } else {
      first_ = child.get();
    }
    before = child.get();
  }
  if (before != nullptr) {
    before->after = after;
  } else {
    first_ = after;
  }
  if (after != nullptr) after->before = before;
  node.before = nullptr;
  node.after = nullptr;
  untaken_ += added;
  return added;
}

bool Frontier::Listed(const Node& node) {
  return !node.left_window && ahead_.fetch_sub(1) >= read_ahead_;
}

}  // namespace kelvane::cmd
