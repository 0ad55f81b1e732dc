#include "classify/dir_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/fake/fake_host.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;
using testing::DirLockBytes;

TEST(DirLockSignatureTest, OverlappingReadingsOfThePattern) {
  const std::string pattern = DirLockBytes(10);
  for (std::uint64_t p = 1; p < pattern.size(); ++p) {
    const auto low = static_cast<unsigned char>(pattern[p - 1]);
    const auto high = static_cast<unsigned char>(pattern[p]);
    EXPECT_EQ(DirLockSignature(p), low | (high << 8)) << p;
  }
  EXPECT_EQ(DirLockSignature(1), 35);
  EXPECT_EQ(DirLockSignature(3), 512);
  EXPECT_EQ(DirLockSignature(1'000'000), 0);
}

// Drops the file's pages from memory, so that what is read of it next shows
// there again; false where the file system keeps every page in memory.
bool DropFromMemory(const fs::path& file) {
  const int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool dropped =
      fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  close(fd);
  return dropped;
}

// Whether any page of the file's bytes from `from` to `to` is in memory:
// what was read of the file since it was dropped, and the kernel's
// read-ahead beside it.
bool AnyPageInMemory(const fs::path& file, off_t from, off_t to) {
  const long page = sysconf(_SC_PAGESIZE);
  from -= from % page;
  const int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) return true;
  const auto length = static_cast<std::size_t>(to - from);
  void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, from);
  close(fd);
  if (map == MAP_FAILED) return true;
  std::vector<unsigned char> resident(
      (length + static_cast<std::size_t>(page) - 1) /
      static_cast<std::size_t>(page));
  const bool known = mincore(map, length, resident.data()) == 0;
  munmap(map, length);
  if (!known) return true;
  for (const unsigned char r : resident) {
    if ((r & 1) != 0) return true;
  }
  return false;
}

// A judgement of its own, with no verdict of an earlier one standing: the
// tests rewrite one file in place.
bool Judged(std::string_view path) {
  DirLockVerdicts verdicts;
  return IsDirLock(path, verdicts);
}

class IsDirLockTest : public ::testing::Test {
 protected:
  void SetUp() override { c_ = drives_.AddDrive('C'); }
  testing::TempDrives drives_;
  fs::path c_;
};

TEST_F(IsDirLockTest, JudgedByTheBytesAlone) {
  std::string second_byte = DirLockBytes();
  second_byte[1] = 0x01;
  std::string late_byte = DirLockBytes(100);
  late_byte[300] = 0x01;
  // A non-zero last byte of a file of that size: the blocks read reach the
  // file's end, whether it is shorter than a block (256 KiB), one, or a
  // byte or two past one.
  const auto last_byte = [](std::size_t size) {
    std::string bytes = DirLockBytes(size - 270);
    bytes.back() = 0x01;
    return bytes;
  };
  const struct {
    const char* name;
    std::string bytes;
    bool dir_lock;
  } cases[] = {
      {"empty", "", true},
      {"one byte 0x23", "\x23", true},
      {"pattern", DirLockBytes(), true},
      {"pattern and zeros", DirLockBytes(5000), true},
      {"pattern and a megabyte of zeros", DirLockBytes(1 << 20), true},
      {"cut to 269", DirLockBytes().substr(0, 269), true},
      {"cut to 268", DirLockBytes().substr(0, 268), false},
      {"cut to 4", DirLockBytes().substr(0, 4), true},
      {"cut to 3", DirLockBytes().substr(0, 3), false},
      {"cut to 2", DirLockBytes().substr(0, 2), true},
      {"second byte not zero", second_byte, false},
      {"non-zero byte after the pattern", late_byte, false},
      {"non-zero last byte of 271", last_byte(271), false},
      {"non-zero last byte of a block", last_byte(256 << 10), false},
      {"non-zero last byte of a block and 1", last_byte((256 << 10) + 1),
       false},
      {"non-zero last byte of a block and 2", last_byte((256 << 10) + 2),
       false},
      {"text", "user lock", false},
      {"one zero byte", std::string(1, '\0'), false},
  };
  for (const auto& c : cases) {
    testing::WriteBytes(c_ / "PDOXUSRS.LCK", c.bytes);
    EXPECT_EQ(Judged("C:\\PDOXUSRS.LCK"), c.dir_lock) << c.name;
  }
}

TEST_F(IsDirLockTest, FileThatCannotBeOpenedIsALockAndIsNotCreated) {
  EXPECT_TRUE(Judged("C:\\SHARED\\PDOXUSRS.LCK"));
  EXPECT_TRUE(Judged("C:\\PDOXUSRS.LCK"));
  fs::create_directories(c_ / "dir" / "PDOXUSRS.LCK");
  EXPECT_TRUE(Judged("C:\\dir\\PDOXUSRS.LCK"));  // a directory
  EXPECT_EQ(testing::TreeListing(c_),
            (std::vector<std::string>{"dir", "dir/PDOXUSRS.LCK"}));
  testing::WriteBytes(c_ / "PDOXUSRS.LCK", "not a lock");
  fake::Fault(FaultPoint::kOpen).fail = 1;
  EXPECT_TRUE(Judged("C:\\PDOXUSRS.LCK"));
}

TEST_F(IsDirLockTest, FailedReadIsReplacedByThePreviousReading) {
  testing::WriteBytes(c_ / "PDOXUSRS.LCK", DirLockBytes());
  // Positions are read one by one where a block cannot be read whole.
  fake::Fault(FaultPoint::kReadBlock) = {.fail = -1};
  // Position 10: the previous reading (0) is what is expected there.
  fake::Fault(FaultPoint::kReadWord) = {.pass = 9, .fail = 1};
  EXPECT_TRUE(Judged("C:\\PDOXUSRS.LCK"));
  // Position 2: the previous reading is 35, but 0 is expected.
  fake::Fault(FaultPoint::kReadWord) = {.pass = 1, .fail = 1};
  EXPECT_FALSE(Judged("C:\\PDOXUSRS.LCK"));
  // Position 1: nothing read before counts as 0, but 35 is expected.
  fake::Fault(FaultPoint::kReadWord) = {.fail = 1};
  EXPECT_FALSE(Judged("C:\\PDOXUSRS.LCK"));
  // Every read failing on a file of zeros: each stands in as 0.
  testing::WriteBytes(c_ / "PDOXUSRS.LCK", "\x23");
  fake::Fault(FaultPoint::kReadWord) = {.fail = -1};
  EXPECT_FALSE(Judged("C:\\PDOXUSRS.LCK"));
}

// A file that differs early is judged without reading the rest of it:
// nothing past its start is ever brought into memory.
TEST_F(IsDirLockTest, StopsReadingAtTheFirstDifference) {
  constexpr off_t kMiB = off_t{1} << 20;
  std::string bytes = DirLockBytes(32 << 20);
  bytes[20] = 0x07;
  const fs::path file = c_ / "PDOXUSRS.LCK";
  testing::WriteBytes(file, bytes);
  if (!DropFromMemory(file) || AnyPageInMemory(file, 0, 32 * kMiB)) {
    GTEST_SKIP() << "this file system keeps every page in memory";
  }
  EXPECT_FALSE(Judged("C:\\PDOXUSRS.LCK"));
  EXPECT_TRUE(AnyPageInMemory(file, 0, kMiB));  // the start was read
  // The kernel reads ahead of the start, a little.
  EXPECT_FALSE(AnyPageInMemory(file, 8 * kMiB, 32 * kMiB));
}

// A block that cannot be read as a whole (a range locked in it) falls back to
// reading each position on its own, so the readings stay true.
TEST_F(IsDirLockTest, FailedBlockReadsFallBackToEachPosition) {
  std::string not_a_lock = DirLockBytes(1000);
  not_a_lock[600] = 0x01;
  testing::WriteBytes(c_ / "LOCK" / "PDOXUSRS.LCK", DirLockBytes(1000));
  testing::WriteBytes(c_ / "USER" / "PDOXUSRS.LCK", not_a_lock);
  fake::Fault(FaultPoint::kReadBlock) = {.fail = -1};
  EXPECT_TRUE(Judged("C:\\LOCK\\PDOXUSRS.LCK"));
  EXPECT_FALSE(Judged("C:\\USER\\PDOXUSRS.LCK"));
}

// A file of the given length with the start given and, where stored is not
// zero, that one byte stored at stored_at; everything else is a hole.
void MakeSparseFile(const fs::path& path, const std::string& start,
                    off_t length, off_t stored_at, char stored) {
  testing::WriteBytes(path, start);
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  if (stored != 0) {
    ASSERT_EQ(pwrite(fd, &stored, 1, stored_at), 1);
  }
  ASSERT_EQ(ftruncate(fd, length), 0);
  close(fd);
}

// Holes read as zeros and cost no reading: none of a hole's pages is ever
// read, in a file small enough to be read through in a moment if it were.
TEST_F(IsDirLockTest, HolesInASparseFileAreNotRead) {
  constexpr off_t kMiB = off_t{1} << 20;
  const fs::path file = c_ / "PDOXUSRS.LCK";
  MakeSparseFile(file, DirLockBytes(), 256 * kMiB, 200 * kMiB, '\x01');
  if (!DropFromMemory(file) || AnyPageInMemory(file, 0, 256 * kMiB)) {
    GTEST_SKIP() << "this file system keeps every page in memory";
  }
  EXPECT_FALSE(Judged("C:\\PDOXUSRS.LCK"));
  // The kernel reads ahead of the start, a little.
  ASSERT_FALSE(AnyPageInMemory(file, 16 * kMiB, 199 * kMiB));
}

// A huge sparse file that any user can make in a moment is judged in a
// moment, by the bytes it stores.
TEST_F(IsDirLockTest, ASparseFileIsJudgedByTheBytesItStores) {
  constexpr off_t kTiB = off_t{1} << 40;
  const auto make = [&](const char* dir, off_t stored_at, char stored) {
    MakeSparseFile(c_ / dir / "PDOXUSRS.LCK", DirLockBytes(), 4 * kTiB,
                   stored_at, stored);
  };
  make("LOCK", 0, 0);
  make("ZEROS", 3 * kTiB, '\0');
  make("LATE", 3 * kTiB + 12345, '\x01');
  make("END", 4 * kTiB - 1, '\x07');
  EXPECT_TRUE(Judged("C:\\LOCK\\PDOXUSRS.LCK"));
  EXPECT_TRUE(Judged("C:\\ZEROS\\PDOXUSRS.LCK"));
  EXPECT_FALSE(Judged("C:\\LATE\\PDOXUSRS.LCK"));
  EXPECT_FALSE(Judged("C:\\END\\PDOXUSRS.LCK"));
}

}  // namespace
}  // namespace kelvane
