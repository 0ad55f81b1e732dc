// The parallel walk, in four parts:
//   the run      Run: the root read, the listing, the pool ended;
//   the pool     starting readers, and growing the pool while its readers
//                wait on the file system and more of them read faster;
//   the readers  taking a share of the frontier, opening and reading it,
//                putting what was read back in the frontier;
//   the lister   visiting the nodes in preorder as they are read, listing
//                their matches, walking deep subtrees with the serial walk.
// The nodes and the frontier are in walk_frontier.h.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cmd/dir_reading.h"
#include "cmd/dir_walk.h"
#include "cmd/walk_frontier.h"
#include "platform/posix/file_rules.h"
#include "platform/workers.h"

// Workers read directories, the calling thread lists them; until a worker
// is started, the lister reads each directory itself. Each directory
// is a node: a worker opens it relative to its parent's descriptor, reads
// it and puts its subdirectories in its place in the frontier, the list of
// the directories known but not yet read, which is kept in the listing's
// order. A worker always takes the first directories of the frontier that
// nobody has taken, so directories are read in the order the lister needs
// them, and only while fewer than read_ahead directories are taken and not
// yet listed; the one directory the lister waits for is always taken. A
// worker takes a few directories at a time, its share of the frontier, and
// puts what it read in the frontier in one hold of the walk's lock: on a
// local disk a directory is read in microseconds, and one hold per
// directory had the workers queue for the lock. When the lister waits for
// the first directory of a batch, the worker puts what it has read in the
// frontier as soon as the directory it is reading is done. The lister
// visits the nodes in preorder, waiting for each to be read, and frees each
// subtree once it is listed. What is held is bounded by the window, not by
// a directory's width (walk_frontier.h).
//
// Below kParallelDepth levels the lister walks each subtree itself with the
// serial walk, which keeps a bounded number of ancestors open: a directory
// whose children wait for room in the window keeps its descriptor, so
// without that bound a deep tree with side branches at every level would
// hold one descriptor per level. With the window at most a quarter of the
// descriptors (main.cpp) and the serial walk's 128 ancestors, 256 levels
// leave room even where a process may open no more than 1,024: a tree as
// deep as 148 levels lost a third of its speed when the bound was 128.
namespace kelvane::cmd {
namespace {

// Times the lister gives way before it waits for a reader the dearer way.
constexpr int kGiveWay = 32;

class ParallelWalk {
 public:
  ParallelWalk(const WalkRequest& request, const LineSink& sink,
               std::size_t read_ahead, unsigned most_threads)
      : request_(request),
        sink_(sink),
        growth_most_(most_threads),
        growth_(most_threads),
        frontier_(read_ahead) {}

  WalkResult Run(unsigned threads) {
    StartWorkers(threads);
    growth_ = WorkerGrowth(growth_most_);
    auto root = std::make_unique<Node>();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frontier_.Start(*root);
    }
    posix::KeepAccessTime(request_.dir_fd);
    ReadNode(*root, request_.dir_fd, request_, stopping_);
    std::vector<Node*> batch{root.get()};
    Frontier::Spares none;
    Publish(batch, 1, false, none);
    List(*root);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      frontier_.Clear();
    }
    more_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    FreeNodes(std::move(root));
    result_.most_read_ahead = frontier_.most_ahead();
    result_.most_nodes = frontier_.most_held();
    return result_;
  }

 private:
  // Threads the system will not give (a limit on processes or on address
  // space) are no reason to fail: the walk goes on with those it got, and
  // with none it is the serial walk.
  //
  // A worker may take its share the moment it starts, before the thread
  // that started it runs again: it is counted in threads_ before it
  // starts, and uncounted if it never does.
  void StartWorkers(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      threads_.fetch_add(1);
      try {
        const std::size_t index = workers_.size();
        workers_.emplace_back([this, index] { Work(index); });
      } catch (const std::system_error&) {
        threads_.fetch_sub(1);
        growth_most_ = static_cast<unsigned>(workers_.size());
        growth_ = WorkerGrowth(growth_most_);
        return;
      }
    }
  }

  // Called by the lister when it has to wait, or as it reads alone: the
  // pool grows while its threads mostly wait on the file system
  // (platform/workers.h). Alone, the lister is the one reader. The batch
  // size for the look just made is set before the threads it adds start,
  // so that they take their first share by it too.
  void GrowWhenWaiting() {
    const std::size_t readers =
        std::clamp<std::size_t>(workers_.size(), 1, kept_.load());
    const unsigned more = growth_.ToAdd(readers);
    most_batch_.store(growth_.Waiting() ? 1 : kMostBatch);
    // A reader that waits for something to take shows that the window or
    // the listing's order holds the walk up, not the file system: more
    // readers would only wait beside it.
    if (more == 0 || idle_.load() != 0 || !GrowthPays()) return;
    StartWorkers(more);
  }

  // Whether the readers added last read faster than those before them did,
  // which is what more readers are for: on a local disk, or with the cores
  // busy with other work, they contend for the kernel's locks and the
  // cores instead, and the pool grows no more in this walk. The first
  // growth from the lister alone, and from the pool it started with, are
  // always tried.
  bool GrowthPays() {
    if (growth_over_) return false;
    const auto now = std::chrono::steady_clock::now();
    const std::size_t read = read_.load();
    if (!workers_.empty()) {
      const std::chrono::duration<double> since = now - grown_at_;
      const double rate = static_cast<double>(read - read_at_growth_) /
                          std::max(since.count(), 1e-6);
      if (rate_before_ > 0 && rate < rate_before_ * kGrowthGain) {
        growth_over_ = true;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          kept_ = before_growth_;
        }
        more_.notify_all();
        return false;
      }
      rate_before_ = rate;
    }
    grown_at_ = now;
    read_at_growth_ = read;
    before_growth_ = workers_.size();
    return true;
  }

  static constexpr auto kGrowthLook = std::chrono::milliseconds(2);
  static constexpr std::size_t kAloneLookEvery = 4;

  // Adds to batch, without waiting, the next nodes of the frontier up to
  // the worker's share of those nobody has taken, at least one and at most
  // a batch. Under mutex_.
  void TakeShare(std::vector<Node*>& batch, Frontier::Spares& spares) {
    if (stopping_) return;
    frontier_.Take(
        std::clamp<std::size_t>(frontier_.untaken() / threads_.load(), 1,
                                most_batch_.load()),
        batch, spares);
  }

  // A batch's nodes made before the lock is held, so that the readers do
  // not queue for it behind the allocator.
  static void Refill(Frontier::Spares& spares) {
    while (spares.size() < kMostBatch)
      spares.push_back(std::make_unique<Node>());
  }

  // Waits for the next nodes to read and takes them; none when the walk is
  // over.
  void TakeBatch(std::vector<Node*>& batch, std::size_t index,
                 Frontier::Spares& spares) {
    Refill(spares);
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [&] {
      return stopping_ || index >= kept_.load() || frontier_.Next() != nullptr;
    };
    if (!ready()) {
      ++idle_;
      more_.wait(lock, ready);
      --idle_;
    }
    if (index < kept_.load()) TakeShare(batch, spares);
  }

  // A reader past the pool's kept size reads what it took and leaves.
  void Work(std::size_t index) {
    std::vector<Node*> batch;
    Frontier::Spares spares;
    TakeBatch(batch, index, spares);
    std::size_t read = 0;  // batch[0, read) are read, not yet in the frontier
    while (read < batch.size()) {
      OpenNode(*batch[read], request_, stopping_);
      ++read;
      if (read == batch.size() || frontier_.IsWanted(batch.front())) {
        const bool stays = index < kept_.load();
        Publish(batch, read, stays, spares);
        read = 0;
        if (batch.empty() && stays) TakeBatch(batch, index, spares);
      }
    }
    if (index >= kept_.load()) threads_.fetch_sub(1);
  }

  // Puts the children of the first `count` nodes of batch, which are read,
  // in their places in the frontier and marks those nodes read; they leave
  // the batch. A batch left empty takes the worker's next share at once,
  // in the same hold of the lock, unless it is the lister's.
  void Publish(std::vector<Node*>& batch, std::size_t count, bool worker,
               Frontier::Spares& spares) {
    const auto read = batch.begin() + static_cast<std::ptrdiff_t>(count);
    const bool takes_more = worker && read == batch.end();
    if (takes_more) Refill(spares);
    std::size_t added = 0;
    std::size_t left = 0;  // leaves that left the window
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto node = batch.begin(); node != read && !stopping_; ++node) {
        added += frontier_.Replace(**node, left);
      }
      if (takes_more) TakeShare(batch, spares);
    }
    // Once read is set the lister may free the node: nothing of it is
    // touched after. The lister is woken only when it is waiting; both sides
    // use sequentially consistent order, so one of them always sees the
    // other and no wake-up is lost.
    read_.fetch_add(count, std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i) batch[i]->read.store(true);
    batch.erase(batch.begin(),
                batch.begin() + static_cast<std::ptrdiff_t>(count));
    // Wake as many workers as there is new work for, not all of them: one
    // fewer when this one took its next share of it.
    const std::size_t wake = std::min(added + left, threads_.load());
    for (std::size_t i = takes_more && !batch.empty() ? 1 : 0; i < wake; ++i) {
      more_.notify_one();
    }
    if (lister_waiting_.load()) {
      { std::lock_guard<std::mutex> lock(read_mutex_); }
      node_read_.notify_one();
    }
  }

  // Visits the nodes in preorder, as the serial walk does, and frees each
  // subtree once it is listed.
  void List(Node& root) {
    struct Step {
      Node* node;
      Node* child;  // the child listed last, freed once the next is at hand
      std::size_t next;
      std::size_t path_length;
    };
    std::string path = request_.dos_dir;
    std::vector<Step> steps;
    if (!ListNode(root, path)) return;
    steps.push_back({&root, nullptr, 0, path.size()});
    while (!steps.empty()) {
      Step& step = steps.back();
      Node& node = *step.node;
      Node* child = step.next < node.subdirectories.size()
                        ? ChildAfter(node, step.child)
                        : nullptr;
      if (step.child != nullptr) Free(node, child);
      step.child = child;
      path.resize(step.path_length);
      if (child == nullptr) {
        steps.pop_back();
        continue;
      }
      ++step.next;
      path += '\\';
      path += child->name;
      if (child->serial) {
        if (!ListSerially(*child, path)) return;
        continue;
      }
      if (!ListNode(*child, path)) return;
      steps.push_back({child, nullptr, 0, path.size()});
    }
  }

  // Frees the first child of node, listed, whose place next takes. When no
  // node could be made for want of room, a reader may wait for it.
  void Free(Node& node, Node* next) {
    FreeFirstChild(node, next);
    if (frontier_.Freed()) {
      { std::lock_guard<std::mutex> lock(mutex_); }
      more_.notify_one();
    }
  }

  // The child of a node read after child last (the first for none), made
  // if the readers have not come to it. Most often a reader is about to:
  // give way a few times before taking the lock the readers hold.
  Node* ChildAfter(Node& node, Node* last) {
    std::atomic<Node*>& link = last != nullptr ? last->next : node.first_child;
    for (int i = 0; i < kGiveWay; ++i) {
      if (Node* child = link.load(std::memory_order_acquire)) return child;
      if (threads_.load() == 0) break;
      std::this_thread::yield();
    }
    auto fresh = std::make_unique<Node>();
    std::lock_guard<std::mutex> lock(mutex_);
    if (Node* child = link.load(std::memory_order_acquire)) return child;
    return frontier_.Make(node, std::move(fresh));
  }

  // With no reader started, the lister reads each directory itself as it
  // comes to it, and looks every few directories whether it waits on the
  // file system, which starts the readers.
  // It does so too while the readers have no room to make nodes: the room
  // is held by nodes listed later, which only the lister frees, and waking
  // a reader for each node it comes to cost more than reading it.
  void ReadAlone(Node& node) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (node.taken) return;
      frontier_.Take(node);
    }
    OpenNode(node, request_, stopping_);
    std::vector<Node*> batch{&node};
    Frontier::Spares none;
    Publish(batch, 1, false, none);
    if (threads_.load() != 0) return;
    if (++read_alone_ % kAloneLookEvery == 0) GrowWhenWaiting();
  }

  bool ListNode(Node& node, const std::string& path) {
    if ((threads_.load() == 0 || frontier_.NoRoom()) && !node.read.load()) {
      ReadAlone(node);
    }
    // Most nodes are read by the time the lister comes to them, or a moment
    // later: give way a few times before sleeping, which costs two system
    // calls. A sleeping lister names the node it waits for, which a worker
    // then takes even when the window is full.
    for (int i = 0; i < kGiveWay && !node.read.load(); ++i) {
      std::this_thread::yield();
    }
    if (!node.read.load()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        frontier_.Want(&node);
      }
      more_.notify_one();
      {
        std::unique_lock<std::mutex> lock(read_mutex_);
        lister_waiting_.store(true);
        while (!node_read_.wait_for(lock, kGrowthLook,
                                    [&node] { return node.read.load(); })) {
          lock.unlock();
          GrowWhenWaiting();
          lock.lock();
        }
        lister_waiting_.store(false);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      frontier_.Want(nullptr);
    }
    // The node leaves the window: when it was full, a worker may wait for
    // room.
    if (frontier_.Listed(node)) {
      { std::lock_guard<std::mutex> lock(mutex_); }
      more_.notify_one();
    }
    if (node.refused || node.unlisted > 0) result_.gaps.Add(path);
    if (node.error != 0) {
      result_.end = WalkEnd::kIncomplete;
      result_.error = node.error;
    } else if (!EmitMatches(request_, path, node.matches, sink_,
                            result_.listed)) {
      result_.end = WalkEnd::kSinkFailed;
    } else {
      ++result_.directories;
      if (request_.progress) request_.progress(result_);
      if (!request_.stopped || !request_.stopped()) return true;
      result_.end = WalkEnd::kStopped;
    }
    Stop();
    return false;
  }

  // Walks a deep subtree with the serial walk, from its parent's
  // descriptor, which stays open until its last child is opened.
  bool ListSerially(Node& node, const std::string& path) {
    Node& parent = *node.parent;
    const int fd = OpenSubdirectory(parent.fd, node.name.data());
    const int error = errno;
    if (parent.unopened.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      CloseNode(parent);
    }
    WalkResult part;
    if (fd >= 0) {
      WalkRequest request = request_;
      request.dir_fd = fd;
      request.dos_dir = path;
      request.progress = nullptr;  // told here, once the subtree is done
      part = ListMatches(request, sink_);
    } else if (IsRefused(error)) {
      part.gaps.Add(path);
    } else if (!IsPassedOver(error)) {
      part.end = WalkEnd::kIncomplete;
      part.error = error;
    }
    result_.listed += part.listed;
    result_.directories += part.directories;
    result_.gaps.Merge(part.gaps);
    if (request_.progress) request_.progress(result_);
    if (part.end == WalkEnd::kDone) return true;
    result_.end = part.end;
    result_.error = part.error;
    Stop();
    return false;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      frontier_.Clear();
    }
    more_.notify_all();
  }

  const WalkRequest& request_;
  const LineSink& sink_;
  unsigned growth_most_ = WorkerGrowth::kMostWorkers;
  WorkerGrowth growth_;
  std::vector<std::thread> workers_;     // started and ended by the lister
  std::atomic<std::size_t> threads_{0};  // started, or about to start
  WalkResult result_;
  // The frontier, the window and the workers' wake-ups.
  std::mutex mutex_;
  std::condition_variable more_;
  Frontier frontier_;
  std::atomic<std::size_t> idle_{0};  // readers waiting for one to take
  // A worker takes up to kMostBatch directories at a time, and one at a
  // time while the workers mostly wait on the file system: where each read
  // waits on a file server, what it read goes to the frontier at once, so
  // that the lister and the other workers never wait behind the rest of a
  // batch.
  static constexpr std::size_t kMostBatch = 8;
  std::atomic<std::size_t> most_batch_{kMostBatch};
  std::atomic<bool> stopping_{false};
  // The lister's wake-ups.
  std::mutex read_mutex_;
  std::condition_variable node_read_;
  std::atomic<bool> lister_waiting_{false};
  std::size_t read_alone_ = 0;  // directories the lister read itself
  // What the pool's growth is judged by; the lister's alone.
  static constexpr double kGrowthGain = 1.25;
  std::atomic<std::size_t> read_{0};  // directories read so far
  std::chrono::steady_clock::time_point grown_at_ =
      std::chrono::steady_clock::now();
  std::size_t read_at_growth_ = 0;
  double rate_before_ = 0;  // directories a second before the last growth
  bool growth_over_ = false;
  std::size_t before_growth_ = 0;  // readers before the last growth
  // Readers from this index on leave once they have read what they took.
  std::atomic<std::size_t> kept_{SIZE_MAX};
};

}  // namespace

WalkResult ListMatchesInParallel(const WalkRequest& request,
                                 const LineSink& sink, unsigned threads,
                                 std::size_t read_ahead,
                                 unsigned most_threads) {
  return ParallelWalk(request, sink, read_ahead,
                      std::max(threads, most_threads))
      .Run(threads);
}

}  // namespace kelvane::cmd
