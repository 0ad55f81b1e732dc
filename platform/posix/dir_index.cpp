#include "platform/posix/drive_paths.h"

// Lookups without regard to case, in two parts:
// - the directory indexes: each directory read once, its names folded, and
//   the indexes kept in a cache of the most recently used;
// - the lookups: the exact name first, else the index.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/dos_names.h"
#include "platform/posix/file_rules.h"

namespace kelvane::posix {
namespace {

// The names of one directory, folded, for lookups without regard to case:
// the directory is read once, however many names are looked up in it. The
// directory stays open while it is indexed, so that its identity cannot
// pass to another directory meanwhile.
struct DirIndex {
  dev_t device = 0;
  ino_t inode = 0;
  int fd = -1;
  struct Entry {
    std::uint64_t folded;  // hash of the name upper-cased
    std::uint32_t at;
    std::uint32_t size;
  };
  std::string names;
  std::vector<Entry> entries;  // by hash, then in the listing's order

  std::string_view Name(const Entry& e) const {
    return std::string_view(names).substr(e.at, e.size);
  }
};

std::uint64_t FoldedHash(std::string_view name) {
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(UpperAscii(c));
    hash *= 1099511628211u;
  }
  return hash;
}

bool ReadIndex(int dir_fd, DirIndex& index) {
  // A fresh description, so that reading does not move dir_fd's offset.
  const int scan_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan_fd < 0) return false;
  KeepAccessTime(scan_fd);
  DIR* dir = fdopendir(scan_fd);
  if (dir == nullptr) {
    const int error = errno;
    close(scan_fd);
    errno = error;
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (IsLineComponent(name) && index.names.size() < UINT32_MAX - 256) {
      index.entries.push_back({FoldedHash(name),
                               static_cast<std::uint32_t>(index.names.size()),
                               static_cast<std::uint32_t>(name.size())});
      index.names += name;
    }
    errno = 0;
  }
  const int error = errno;
  closedir(dir);
  std::sort(index.entries.begin(), index.entries.end(),
            [&](const DirIndex::Entry& a, const DirIndex::Entry& b) {
              if (a.folded != b.folded) return a.folded < b.folded;
              return ListingOrderLess(index.Name(a), index.Name(b));
            });
  errno = error;  // why it is not whole, where it is not
  return error == 0;
}

// The stored names of the index that fold to name, in the listing's order.
void CollectVariants(const DirIndex& index, std::string_view name,
                     std::vector<std::string>& found) {
  const std::uint64_t folded = FoldedHash(name);
  auto entry = std::lower_bound(
      index.entries.begin(), index.entries.end(), folded,
      [](const DirIndex::Entry& e, std::uint64_t h) { return e.folded < h; });
  for (; entry != index.entries.end() && entry->folded == folded; ++entry) {
    if (EqualsIgnoringCase(index.Name(*entry), name)) {
      found.emplace_back(index.Name(*entry));
    }
  }
}

class IndexCache {
 public:
  // The stored names that fold to name, in the listing's order; false when
  // the directory cannot be read.
  bool Variants(int dir_fd, std::string_view name,
                std::vector<std::string>& found) {
    struct stat st {};
    if (fstat(dir_fd, &st) != 0) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    auto it = Find(st);
    // Another thread reading the same directory: its index serves.
    while (it == indexes_.end() && reading_.count(key) > 0) {
      read_.wait(lock);
      it = Find(st);
    }
    if (it == indexes_.end()) {
      // Read without the lock: other threads look into other directories
      // meanwhile.
      reading_.insert(key);
      lock.unlock();
      DirIndex index;
      index.device = st.st_dev;
      index.inode = st.st_ino;
      const bool whole = ReadIndex(dir_fd, index);
      const int error = errno;
      index.fd = whole ? fcntl(dir_fd, F_DUPFD_CLOEXEC, 0) : -1;
      lock.lock();
      reading_.erase(key);
      read_.notify_all();
      if (!whole) {
        errno = error;
        return false;
      }
      if (index.fd < 0) {
        // No descriptor to spare to keep it by (the system ran short):
        // this lookup is answered, and the next reads the directory again.
        lock.unlock();
        CollectVariants(index, name, found);
        return true;
      }
      indexes_.push_front(std::move(index));
      it = indexes_.begin();
      while (indexes_.size() > MostIndexes()) Drop(std::prev(indexes_.end()));
    }
    if (it != indexes_.begin()) {
      indexes_.splice(indexes_.begin(), indexes_, it);
      it = indexes_.begin();
    }
    CollectVariants(*it, name, found);
    return true;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!indexes_.empty()) Drop(indexes_.begin());
  }

 private:
  std::list<DirIndex>::iterator Find(const struct stat& st) {
    return std::find_if(indexes_.begin(), indexes_.end(), [&](auto& i) {
      return i.device == st.st_dev && i.inode == st.st_ino;
    });
  }

  // Directories indexed at once; the removal deals with one directory's
  // files together, so few are ever wanted again after a while.
  // Each keeps a descriptor: under a low limit on descriptors, no more
  // than an eighth of them, so that the files themselves can be opened.
  static std::size_t MostIndexes() {
    static const std::size_t most = [] {
      constexpr std::size_t kMostIndexes = 256;
      rlimit limit{};
      if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
          limit.rlim_cur == RLIM_INFINITY) {
        return kMostIndexes;
      }
      return std::clamp<std::size_t>(limit.rlim_cur / 8, 1, kMostIndexes);
    }();
    return most;
  }

  void Drop(std::list<DirIndex>::iterator it) {
    if (it->fd >= 0) close(it->fd);
    indexes_.erase(it);
  }

  std::mutex mutex_;
  std::condition_variable read_;
  std::set<std::pair<dev_t, ino_t>> reading_;  // directories being read
  std::list<DirIndex> indexes_;                // the most recently used first
};

IndexCache& Indexes() {
  static IndexCache cache;
  return cache;
}

}  // namespace

void ForgetDirectoryIndexes() { Indexes().Clear(); }

// --- Lookups ---

Lookup LookUpEntry(int dir_fd, std::string_view name, std::string& stored) {
  if (!IsLineComponent(name)) {
    errno = EINVAL;
    return Lookup::kFailed;
  }
  const std::string exact(name);
  struct stat st {};
  if (fstatat(dir_fd, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    stored = exact;
    return Lookup::kFound;
  }
  if (errno != ENOENT) return Lookup::kFailed;
  std::vector<std::string> variants;
  if (!Indexes().Variants(dir_fd, name, variants)) return Lookup::kFailed;
  if (variants.empty()) return Lookup::kAbsent;
  stored = variants.front();
  return Lookup::kFound;
}

bool CaseVariants(int dir_fd, std::string_view name,
                  std::vector<std::string>& names) {
  names.clear();
  if (!IsLineComponent(name)) {
    errno = EINVAL;
    return false;
  }
  return Indexes().Variants(dir_fd, name, names);
}

}  // namespace kelvane::posix
