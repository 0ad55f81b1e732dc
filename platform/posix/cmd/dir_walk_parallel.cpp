#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/posix/cmd/dir_reading.h"
#include "platform/posix/cmd/dir_walk.h"

// Workers read directories, the calling thread lists them. Each directory
// is a node: a worker opens it relative to its parent's descriptor, reads
// it and queues its subdirectories; the lister visits the nodes in preorder,
// waiting for each to be read, so the output is the serial walk's. The
// queue is last in, first out, which keeps the workers near the lister's
// path and the nodes read ahead few: memory grows with the tree's width,
// not its size.
namespace kelvane::cmd {
namespace {

struct Node {
  Node* parent = nullptr;
  std::string name;                      // the component below the parent
  int fd = -1;                           // open while children still need it
  std::atomic<std::size_t> unopened{0};  // children yet to be opened
  NameBlock matches;
  std::vector<std::unique_ptr<Node>> children;  // in listing order
  int error = 0;  // why the directory's names are not all there
  std::atomic<bool> read{false};
};

class ParallelWalk {
 public:
  ParallelWalk(const WalkRequest& request, const LineSink& sink)
      : request_(request), sink_(sink) {}

  WalkResult Run(unsigned threads) {
    // Threads the system will not give (a limit on processes or on address
    // space) are no reason to fail: the walk goes on with those it got, and
    // with none it is the serial walk.
    std::vector<std::thread> workers;
    try {
      for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
    }
    if (workers.empty()) return ListMatches(request_, sink_);
    threads_ = static_cast<unsigned>(workers.size());
    auto root = std::make_unique<Node>();
    Read(*root, request_.dir_fd);
    List(*root);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    more_.notify_all();
    for (std::thread& worker : workers) worker.join();
    Teardown(std::move(root));
    return result_;
  }

 private:
  // Reads the directory open as fd into node, queues its subdirectories
  // and marks the node read.
  void Read(Node& node, int fd) {
    node.fd = fd;
    NameBlock subdirectories;
    if (fd >= 0 && !stopping_) {
      node.error = ReadDirectory(fd, request_.pattern, request_.subdirectories,
                                 node.matches, subdirectories);
    }
    for (std::size_t i = 0; i < subdirectories.size(); ++i) {
      auto child = std::make_unique<Node>();
      child->parent = &node;
      child->name = subdirectories.At(i);
      node.children.push_back(std::move(child));
    }
    node.unopened = node.children.size();
    if (node.children.empty()) CloseNode(node);
    if (!node.children.empty()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Last child first, so that the first is taken first.
        for (auto it = node.children.rbegin(); it != node.children.rend();
             ++it) {
          queue_.push_back(it->get());
        }
      }
      // Wake as many workers as there is work for, not all of them.
      for (std::size_t i = 0; i < node.children.size() && i < threads_; ++i) {
        more_.notify_one();
      }
    }
    // Once read is set the lister may free the node: nothing of it is
    // touched after. The lister is woken only when it is waiting; both sides
    // use sequentially consistent order, so one of them always sees the
    // other and no wake-up is lost.
    node.read.store(true);
    if (lister_waiting_.load()) {
      { std::lock_guard<std::mutex> lock(read_mutex_); }
      node_read_.notify_one();
    }
  }

  void Work() {
    for (;;) {
      Node* node = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        more_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        node = queue_.back();
        queue_.pop_back();
      }
      Node& parent = *node->parent;
      const int fd =
          parent.fd < 0
              ? -1
              : openat(parent.fd, node->name.c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // Gone, a link or unreadable lists nothing; any other failure ends
      // the listing when the lister comes to this node.
      if (fd < 0 && parent.fd >= 0 && !IsPassedOver(errno)) node->error = errno;
      // The last child opened releases its parent's descriptor.
      if (parent.unopened.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        CloseNode(parent);
      }
      Read(*node, fd);
    }
  }

  static void CloseNode(Node& node) {
    if (node.fd >= 0) close(node.fd);
    node.fd = -1;
  }

  // Visits the nodes in preorder, as the serial walk does, and frees each
  // subtree once it is listed.
  void List(Node& root) {
    struct Step {
      Node* node;
      std::size_t next;
      std::size_t path_length;
    };
    std::string path = request_.dos_dir;
    std::vector<Step> steps;
    if (!ListNode(root, path)) return;
    steps.push_back({&root, 0, path.size()});
    while (!steps.empty()) {
      Step& step = steps.back();
      if (step.next == step.node->children.size()) {
        steps.pop_back();
        if (!steps.empty()) {
          Step& parent = steps.back();
          parent.node->children[parent.next - 1].reset();
          path.resize(parent.path_length);
        }
        continue;
      }
      Node& child = *step.node->children[step.next++];
      path += '\\';
      path += child.name;
      if (!ListNode(child, path)) return;
      steps.push_back({&child, 0, path.size()});
    }
  }

  bool ListNode(Node& node, const std::string& path) {
    // Most nodes are read a moment later: give way a few times before
    // sleeping, which costs two system calls.
    for (int i = 0; i < 32 && !node.read.load(); ++i) std::this_thread::yield();
    if (!node.read.load()) {
      std::unique_lock<std::mutex> lock(read_mutex_);
      lister_waiting_.store(true);
      node_read_.wait(lock, [&node] { return node.read.load(); });
      lister_waiting_.store(false);
    }
    if (node.error != 0) {
      result_.end = WalkEnd::kIncomplete;
      result_.error = node.error;
    } else if (EmitMatches(request_, path, node.matches, sink_,
                           result_.listed)) {
      return true;
    } else {
      result_.end = WalkEnd::kSinkFailed;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    more_.notify_all();
    return false;
  }

  // Frees what the lister stopped short of, closing what is still open;
  // one node at a time, so that a deep tree needs no deep stack.
  static void Teardown(std::unique_ptr<Node> root) {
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

  const WalkRequest& request_;
  const LineSink& sink_;
  WalkResult result_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::mutex read_mutex_;
  std::condition_variable node_read_;
  std::atomic<bool> lister_waiting_{false};
  std::vector<Node*> queue_;
  std::atomic<bool> stopping_{false};
  unsigned threads_ = 1;
};

}  // namespace

WalkResult ListMatchesInParallel(const WalkRequest& request,
                                 const LineSink& sink, unsigned threads) {
  return ParallelWalk(request, sink).Run(threads);
}

}  // namespace kelvane::cmd
