#include "platform/posix/dir_index.h"

// Lookups without regard to case, in three parts:
// - reading a directory: the stored names that fold to a name, and the
//   hashes or the names an index keeps;
// - the indexes: kept, the most recently used first, within a budget;
// - the lookups: the exact name first, else the index.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/dos_names.h"
#include "platform/posix/drive_paths.h"
#include "platform/posix/file_rules.h"

namespace kelvane::posix {

std::uint32_t FoldedNameHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(UpperAscii(c));
    hash *= 16777619u;
  }
  return hash;
}

namespace {

// --- Reading a directory ---

enum class Keep { kNothing, kHashes, kNames };

// From names to hashes, for a directory too wide for its names to be kept.
void KeepHashesOnly(DirIndex& index) {
  std::vector<std::uint32_t> hashes;
  hashes.reserve(index.entries.size() * 2);
  for (const DirIndex::Entry& e : index.entries) hashes.push_back(e.hash);
  index.entries = {};
  index.names = {};
  index.hashes = std::move(hashes);
}

// Reads the directory once, through a description of its own so that
// dir_fd's offset does not move: appends to found the stored names that
// fold to name, in the listing's order, and keeps in index what keep asks
// for while it fits in budget bytes: the names, else the hashes, else
// nothing (keep says which). False when the directory cannot be read
// whole, with errno saying why.
bool ReadDirectory(int dir_fd, std::string_view name, DirIndexes::Hash hash,
                   std::size_t budget, Keep& keep, DirIndex& index,
                   std::vector<std::string>& found) {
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
  const std::size_t first = found.size();
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view stored(entry->d_name);
    if (IsLineComponent(stored)) {
      if (EqualsIgnoringCase(stored, name)) found.emplace_back(stored);
      if (keep == Keep::kNames) {
        index.entries.push_back({hash(stored),
                                 static_cast<std::uint32_t>(index.names.size()),
                                 static_cast<std::uint32_t>(stored.size())});
        index.names += stored;
        if (index.Bytes() > budget) {
          KeepHashesOnly(index);
          keep = Keep::kHashes;
        }
      } else if (keep == Keep::kHashes) {
        index.hashes.push_back(hash(stored));
        if (index.Bytes() > budget) {
          index.hashes = {};
          keep = Keep::kNothing;
        }
      }
    }
    errno = 0;
  }
  const int error = errno;
  closedir(dir);
  if (error != 0) {
    found.resize(first);
    errno = error;
    return false;
  }
  std::sort(found.begin() + static_cast<std::ptrdiff_t>(first), found.end(),
            [](const std::string& a, const std::string& b) {
              return ListingOrderLess(a, b);
            });
  std::sort(index.hashes.begin(), index.hashes.end());
  const auto stored = [&](const DirIndex::Entry& e) {
    return std::string_view(index.names).substr(e.at, e.size);
  };
  std::sort(index.entries.begin(), index.entries.end(),
            [&](const DirIndex::Entry& a, const DirIndex::Entry& b) {
              if (a.hash != b.hash) return a.hash < b.hash;
              return ListingOrderLess(stored(a), stored(b));
            });
  return true;
}

// The stored names of an index that keeps its names that fold to name, in
// the listing's order.
void CollectVariants(const DirIndex& index, std::uint32_t folded,
                     std::string_view name, std::vector<std::string>& found) {
  auto entry = std::lower_bound(
      index.entries.begin(), index.entries.end(), folded,
      [](const DirIndex::Entry& e, std::uint32_t h) { return e.hash < h; });
  for (; entry != index.entries.end() && entry->hash == folded; ++entry) {
    const std::string_view stored =
        std::string_view(index.names).substr(entry->at, entry->size);
    if (EqualsIgnoringCase(stored, name)) found.emplace_back(stored);
  }
}

// --- The indexes ---

// Each index keeps a descriptor: under a low limit on descriptors, no more
// than an eighth of them, so that the files themselves can be opened. The
// removal deals with one directory's files together, so few are ever
// wanted again after a while.
std::size_t MostIndexes() {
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

}  // namespace

bool DirIndexes::Variants(int dir_fd, std::string_view name,
                          std::vector<std::string>& found) {
  struct stat st {};
  if (fstat(dir_fd, &st) != 0) return false;
  const Key key(st.st_dev, st.st_ino);
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = Find(key);
  // Another thread reading the same directory: its index serves.
  while (it == indexes_.end() && reading_.count(key) > 0) {
    read_.wait(lock);
    it = Find(key);
  }
  if (it != indexes_.end()) {
    indexes_.splice(indexes_.begin(), indexes_, it);
    const std::uint32_t folded = hash_(name);
    if (it->KeepsNames()) {
      CollectVariants(*it, folded, name, found);
      return true;
    }
    if (!std::binary_search(it->hashes.begin(), it->hashes.end(), folded)) {
      return true;
    }
    // The hash is there: the stored names that fold to it are read again.
    lock.unlock();
    Keep keep = Keep::kNothing;
    DirIndex none;
    return ReadDirectory(dir_fd, name, hash_, budget_, keep, none, found);
  }
  // Read without the lock: other threads look into other directories
  // meanwhile.
  reading_.insert(key);
  lock.unlock();
  DirIndex index;
  index.device = st.st_dev;
  index.inode = st.st_ino;
  // Where the file system gives a directory's size as the room its entries
  // take (ext4, XFS, Btrfs, tmpfs), a directory larger than the budget is
  // too wide for its names: it keeps the hashes from the start, without
  // passing through names that would not fit.
  Keep keep = static_cast<std::uint64_t>(st.st_size) > budget_ ? Keep::kHashes
                                                               : Keep::kNames;
  const bool whole =
      ReadDirectory(dir_fd, name, hash_, budget_, keep, index, found);
  const int error = errno;
  if (whole && keep != Keep::kNothing) {
    index.fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  }
  lock.lock();
  reading_.erase(key);
  read_.notify_all();
  if (!whole) {
    errno = error;
    return false;
  }
  // Too wide to keep even by its hashes, or no descriptor to spare (the
  // system ran short): this lookup is answered, and the next reads the
  // directory again.
  if (index.fd < 0) return true;
  Add(std::move(index));
  while (indexes_.size() > 1 &&
         (bytes_ > budget_ || indexes_.size() > MostIndexes())) {
    Drop(std::prev(indexes_.end()));
  }
  return true;
}

void DirIndexes::Clear() {
  const std::lock_guard<std::mutex> lock(mutex_);
  while (!indexes_.empty()) Drop(indexes_.begin());
}

std::size_t DirIndexes::Bytes() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

std::list<DirIndex>::iterator DirIndexes::Find(const Key& key) {
  return std::find_if(indexes_.begin(), indexes_.end(), [&](auto& i) {
    return i.device == key.first && i.inode == key.second;
  });
}

void DirIndexes::Add(DirIndex&& index) {
  bytes_ += index.Bytes();
  indexes_.push_front(std::move(index));
}

void DirIndexes::Drop(std::list<DirIndex>::iterator it) {
  if (it->fd >= 0) close(it->fd);
  bytes_ -= it->Bytes();
  indexes_.erase(it);
}

namespace {

DirIndexes& Indexes() {
  static DirIndexes indexes;
  return indexes;
}

}  // namespace

void ReleaseDirectoryIndexes() { Indexes().Clear(); }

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
