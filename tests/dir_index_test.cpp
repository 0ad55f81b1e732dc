// The indexes behind the lookups without regard to case on Linux: whether
// an index keeps a directory's names, only their hashes or nothing, and
// however its hashes collide, a lookup finds the same stored names.
#include "platform/posix/dir_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/temp_drives.h"

namespace kelvane::posix {
namespace {
namespace fs = std::filesystem;

// Two names that fold to different names with the same hash.
constexpr const char* kTwinA = "f809493.dat";
constexpr const char* kTwinB = "F1314000.DAT";

std::uint32_t OneHash(std::string_view) { return 7; }

class DirIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = drives_.root() / "wide";
    for (const char* name : {"PARADOX.LCK", "Paradox.Lck", "paradox.lck",
                             "PDOXUSRS.NET", kTwinA, kTwinB}) {
      Lay(name);
    }
    // Enough for the names to cost more than the directory's own size on
    // ext4 (one block), each longer than its entry there.
    for (int n = 1000; n < 1180; ++n) {
      Lay(testing::NumberedName("file", n) + ".dat");
    }
    fd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }
  void Lay(const std::string& name) {
    testing::WriteBytes(dir_ / name, "");
    names_cost_ += sizeof(DirIndex::Entry) + name.size();
    ++entries_;
  }
  // Looks up names of each kind in the directory: several case variants,
  // one, none, the two whose hashes collide, a name only a prefix of one.
  void LookUpEach(DirIndexes& indexes, const char* form, std::size_t kept) {
    const struct {
      const char* name;
      std::vector<std::string> stored;
    } lookups[] = {
        {"paradox.LCK", {"PARADOX.LCK", "Paradox.Lck", "paradox.lck"}},
        {"pdoxusrs.net", {"PDOXUSRS.NET"}},
        {"PDOXUSRS.LCK", {}},
        {kTwinB, {kTwinB}},
        {"F809493.DAT", {kTwinA}},
        {"FILE1007", {}},
        {"File1007.Dat", {"file1007.dat"}},
    };
    for (const auto& lookup : lookups) {
      std::vector<std::string> found;
      ASSERT_TRUE(indexes.Variants(fd_, lookup.name, found))
          << form << ": " << lookup.name;
      EXPECT_EQ(found, lookup.stored) << form << ": " << lookup.name;
      EXPECT_EQ(indexes.Bytes(), kept) << form;
    }
  }
  off_t DirectorySize() const {
    struct stat st {};
    EXPECT_EQ(fstat(fd_, &st), 0);
    return st.st_size;
  }

  testing::TempDrives drives_;
  fs::path dir_;
  int fd_ = -1;
  std::size_t names_cost_ = 0;
  std::size_t entries_ = 0;
};

TEST_F(DirIndexTest, EveryFormOfIndexFindsTheSameStoredNames) {
  ASSERT_EQ(FoldedNameHash(kTwinA), FoldedNameHash(kTwinB));
  const std::size_t hashes_cost = entries_ * sizeof(std::uint32_t);
  const struct {
    const char* name;
    std::size_t budget;
    DirIndexes::Hash hash;
    std::size_t kept;  // the bytes the index holds after a lookup
  } forms[] = {
      {"names", DirIndexes::kBudgetBytes, FoldedNameHash, names_cost_},
      {"names, one hash for all", DirIndexes::kBudgetBytes, OneHash,
       names_cost_},
      // Below the directory's own size: the hashes from the start.
      {"hashes", hashes_cost, FoldedNameHash, hashes_cost},
      {"hashes, one hash for all", hashes_cost, OneHash, hashes_cost},
      // The directory's own size is within the budget, its names are not:
      // the names read first give way to their hashes.
      {"names given up for hashes", static_cast<std::size_t>(DirectorySize()),
       FoldedNameHash, hashes_cost},
      {"nothing", hashes_cost - 1, FoldedNameHash, 0},
  };
  for (const auto& form : forms) {
    if (form.kept == hashes_cost && form.budget >= names_cost_) {
      // This file system gives directories a size that leaves no names to
      // give up: the other forms stand.
      std::printf("%s: left out, the directory is %lld bytes\n", form.name,
                  static_cast<long long>(DirectorySize()));
      continue;
    }
    DirIndexes indexes(form.budget, form.hash);
    // Twice: the first lookups read the directory, the others use what the
    // index keeps.
    for (int round = 0; round < 2; ++round) {
      LookUpEach(indexes, form.name, form.kept);
    }
  }
}

// Threads that look into one directory at once share its index, wait for
// one reading of it, and read it again side by side.
TEST_F(DirIndexTest, ThreadsLookingIntoOneDirectoryFindTheSameNames) {
  const std::size_t hashes_cost = entries_ * sizeof(std::uint32_t);
  for (const std::size_t kept : {names_cost_, hashes_cost}) {
    DirIndexes indexes(kept == names_cost_ ? DirIndexes::kBudgetBytes : kept,
                       FoldedNameHash);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int n = 0; n < 8; ++n) {
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        LookUpEach(indexes, "at once", kept);
      });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
  }
}

// The indexes together stay within the budget: the least recently used
// directory goes to make room for another.
TEST_F(DirIndexTest, IndexesTogetherStayWithinTheBudget) {
  const fs::path other = drives_.root() / "other";
  testing::WriteBytes(other / "Paradox.Lck", "");
  const int other_fd = open(other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other_fd, 0);
  DirIndexes indexes(names_cost_, FoldedNameHash);
  std::vector<std::string> found;
  ASSERT_TRUE(indexes.Variants(other_fd, "PARADOX.LCK", found));
  const std::size_t small = indexes.Bytes();
  EXPECT_EQ(small, sizeof(DirIndex::Entry) + std::string("Paradox.Lck").size());
  ASSERT_TRUE(indexes.Variants(fd_, "PARADOX.LCK", found));
  EXPECT_EQ(indexes.Bytes(), names_cost_);  // the small one let go of
  ASSERT_TRUE(indexes.Variants(other_fd, "paradox.lck", found));
  EXPECT_EQ(indexes.Bytes(), small);
  EXPECT_EQ(found, (std::vector<std::string>{"Paradox.Lck", "PARADOX.LCK",
                                             "Paradox.Lck", "paradox.lck",
                                             "Paradox.Lck"}));
  close(other_fd);
}

}  // namespace
}  // namespace kelvane::posix
