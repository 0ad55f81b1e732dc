#pragma once

#include <sys/types.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The indexes behind the lookups without regard to case (LookUpEntry,
// CaseVariants): the Linux host's own, not a service of the program.
namespace kelvane::posix {

// The hash of a name folded the DOS way (a to z upper-cased).
std::uint32_t FoldedNameHash(std::string_view name);

// One directory's index: its names (entries and names) where they fit the
// budget, else only the hashes of its folded names, four bytes an entry. A
// name whose hash is not among them is not there; only one whose hash is
// has the directory read again, for the stored names that really fold to
// it. The directory stays open while it is indexed, so that its identity
// cannot pass to another directory meanwhile.
struct DirIndex {
  struct Entry {
    std::uint32_t hash;
    std::uint32_t at;  // in names
    std::uint32_t size;
  };
  dev_t device = 0;
  ino_t inode = 0;
  int fd = -1;
  std::vector<std::uint32_t> hashes;  // sorted; none where names are kept
  std::vector<Entry> entries;         // by hash, then in the listing's order
  std::string names;

  bool KeepsNames() const { return !entries.empty(); }
  std::size_t Bytes() const {
    return hashes.size() * sizeof(std::uint32_t) +
           entries.size() * sizeof(Entry) + names.size();
  }
};

// The indexes of the directories looked into, the most recently used
// first, holding together at most budget bytes of hashes and names and at
// most one descriptor in eight the process may open; the least recently
// used go first. A directory whose hashes alone exceed the budget is not
// kept: it is read for each lookup instead.
class DirIndexes {
 public:
  using Hash = std::uint32_t (*)(std::string_view);
  // The hashes of two million entries. Held names are placed by 32-bit
  // offsets, so no budget goes beyond what those reach.
  static constexpr std::size_t kBudgetBytes = std::size_t{8} << 20;

  explicit DirIndexes(std::size_t budget = kBudgetBytes,
                      Hash hash = FoldedNameHash)
      : budget_(std::min<std::size_t>(budget, UINT32_MAX)), hash_(hash) {}
  ~DirIndexes() { Clear(); }
  DirIndexes(const DirIndexes&) = delete;
  DirIndexes& operator=(const DirIndexes&) = delete;

  // Appends the stored names of the directory that fold to name, in the
  // listing's order; false when the directory cannot be read, with errno
  // saying why.
  bool Variants(int dir_fd, std::string_view name,
                std::vector<std::string>& found);

  // Lets go of every index.
  void Clear();

  // The bytes the indexes hold now.
  std::size_t Bytes();

 private:
  using Key = std::pair<dev_t, ino_t>;
  std::list<DirIndex>::iterator Find(const Key& key);
  void Add(DirIndex&& index);
  void Drop(std::list<DirIndex>::iterator it);

  const std::size_t budget_;
  const Hash hash_;
  std::mutex mutex_;
  std::condition_variable read_;
  std::set<Key> reading_;        // directories being read
  std::list<DirIndex> indexes_;  // the most recently used first
  std::size_t bytes_ = 0;        // held by indexes_
};

}  // namespace kelvane::posix
