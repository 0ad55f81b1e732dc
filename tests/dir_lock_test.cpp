#include "classify/dir_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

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

class IsDirLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = drives_.AddDrive('C');
  }
  testing::TempDrives drives_;
  fs::path c_;
};

TEST_F(IsDirLockTest, JudgedByTheBytesAlone) {
  std::string second_byte = DirLockBytes();
  second_byte[1] = 0x01;
  std::string late_byte = DirLockBytes(100);
  late_byte[300] = 0x01;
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
      {"text", "user lock", false},
      {"one zero byte", std::string(1, '\0'), false},
  };
  for (const auto& c : cases) {
    testing::WriteBytes(c_ / "PDOXUSRS.LCK", c.bytes);
    EXPECT_EQ(IsDirLock("C:\\PDOXUSRS.LCK"), c.dir_lock) << c.name;
  }
}

TEST_F(IsDirLockTest, FileThatCannotBeOpenedIsALockAndIsNotCreated) {
  EXPECT_TRUE(IsDirLock("C:\\SHARED\\PDOXUSRS.LCK"));
  EXPECT_TRUE(IsDirLock("C:\\PDOXUSRS.LCK"));
  fs::create_directories(c_ / "dir" / "PDOXUSRS.LCK");
  EXPECT_TRUE(IsDirLock("C:\\dir\\PDOXUSRS.LCK"));  // a directory
  EXPECT_EQ(testing::TreeListing(c_),
            (std::vector<std::string>{"dir", "dir/PDOXUSRS.LCK"}));
  testing::WriteBytes(c_ / "PDOXUSRS.LCK", "not a lock");
  fake::Fault(FaultPoint::kOpen).fail = 1;
  EXPECT_TRUE(IsDirLock("C:\\PDOXUSRS.LCK"));
}

TEST_F(IsDirLockTest, FailedReadIsReplacedByThePreviousReading) {
  testing::WriteBytes(c_ / "PDOXUSRS.LCK", DirLockBytes());
  // Positions are read one by one where a block cannot be read whole.
  fake::Fault(FaultPoint::kReadBlock) = {.fail = -1};
  // Position 10: the previous reading (0) is what is expected there.
  fake::Fault(FaultPoint::kReadWord) = {.pass = 9, .fail = 1};
  EXPECT_TRUE(IsDirLock("C:\\PDOXUSRS.LCK"));
  // Position 2: the previous reading is 35, but 0 is expected.
  fake::Fault(FaultPoint::kReadWord) = {.pass = 1, .fail = 1};
  EXPECT_FALSE(IsDirLock("C:\\PDOXUSRS.LCK"));
  // Position 1: nothing read before counts as 0, but 35 is expected.
  fake::Fault(FaultPoint::kReadWord) = {.fail = 1};
  EXPECT_FALSE(IsDirLock("C:\\PDOXUSRS.LCK"));
  // Every read failing on a file of zeros: each stands in as 0.
  testing::WriteBytes(c_ / "PDOXUSRS.LCK", "\x23");
  fake::Fault(FaultPoint::kReadWord) = {.fail = -1};
  EXPECT_FALSE(IsDirLock("C:\\PDOXUSRS.LCK"));
}

TEST_F(IsDirLockTest, StopsReadingAtTheFirstDifference) {
  std::string bytes = DirLockBytes(1 << 20);
  bytes[20] = 0x07;
  testing::WriteBytes(c_ / "PDOXUSRS.LCK", bytes);
  fake::Fault(FaultPoint::kReadBlock) = {.fail = -1};
  EXPECT_FALSE(IsDirLock("C:\\PDOXUSRS.LCK"));
  EXPECT_EQ(fake::Fault(FaultPoint::kReadWord).calls, 20);
}

// A block that cannot be read as a whole (a range locked in it) falls back to
// reading each position on its own, so the readings stay true.
TEST_F(IsDirLockTest, FailedBlockReadsFallBackToEachPosition) {
  std::string not_a_lock = DirLockBytes(1000);
  not_a_lock[600] = 0x01;
  testing::WriteBytes(c_ / "LOCK" / "PDOXUSRS.LCK", DirLockBytes(1000));
  testing::WriteBytes(c_ / "USER" / "PDOXUSRS.LCK", not_a_lock);
  fake::Fault(FaultPoint::kReadBlock) = {.fail = -1};
  EXPECT_TRUE(IsDirLock("C:\\LOCK\\PDOXUSRS.LCK"));
  EXPECT_FALSE(IsDirLock("C:\\USER\\PDOXUSRS.LCK"));
  EXPECT_GT(fake::Fault(FaultPoint::kReadBlock).calls, 1000);
}

// Holes read as zeros and cost no reading: a huge sparse file that any user
// can make in a moment is judged in a moment, by the bytes it stores.
TEST_F(IsDirLockTest, HolesInASparseFileAreNotRead) {
  constexpr off_t kTiB = off_t{1} << 40;
  const auto make = [&](const char* dir, const std::string& start, off_t length,
                        off_t stored_at, char stored) {
    const fs::path path = c_ / dir / "PDOXUSRS.LCK";
    testing::WriteBytes(path, start);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    if (stored != 0) {
      ASSERT_EQ(pwrite(fd, &stored, 1, stored_at), 1);
    }
    ASSERT_EQ(ftruncate(fd, length), 0);
    close(fd);
  };
  make("LOCK", DirLockBytes(), 4 * kTiB, 0, 0);
  make("ZEROS", DirLockBytes(), 4 * kTiB, 3 * kTiB, '\0');
  make("LATE", DirLockBytes(), 4 * kTiB, 3 * kTiB + 12345, '\x01');
  make("END", DirLockBytes(), 4 * kTiB, 4 * kTiB - 1, '\x07');
  EXPECT_TRUE(IsDirLock("C:\\LOCK\\PDOXUSRS.LCK"));
  EXPECT_TRUE(IsDirLock("C:\\ZEROS\\PDOXUSRS.LCK"));
  EXPECT_FALSE(IsDirLock("C:\\LATE\\PDOXUSRS.LCK"));
  EXPECT_FALSE(IsDirLock("C:\\END\\PDOXUSRS.LCK"));
  // The holes were passed over, not read through.
  EXPECT_LT(fake::Fault(FaultPoint::kReadWord).calls, 1'000'000);
}

}  // namespace
}  // namespace kelvane
