#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace kelvane {

// The lock files that this run's threads have found and not yet let go, by
// the file's identity on the machine (Linux: device and inode; Windows: the
// volume's serial number and the file's index there): a file listed under
// several names (one tree under two drive letters, a second link) is dealt
// with under one of them at a time.
class FoundFiles {
 public:
  // Takes the file for the calling thread, waiting while another has it.
  void Take(std::uint64_t volume, std::uint64_t file) {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return !found_.contains({volume, file}); });
    found_.insert({volume, file});
  }
  // Lets the file go, to a thread that waits for it.
  void Free(std::uint64_t volume, std::uint64_t file) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      found_.erase({volume, file});
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> found_;
};

}  // namespace kelvane
