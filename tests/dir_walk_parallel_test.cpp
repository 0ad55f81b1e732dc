// The parallel walk must give the serial walk's output byte for byte,
// whatever the thread timing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "platform/posix/cmd/dir_walk.h"
#include "tests/temp_drives.h"

namespace kelvane::cmd {
namespace {
namespace fs = std::filesystem;

// dir K:\paradox.lck /s /b, with the drive's root at drive.
WalkRequest SearchRequest(const fs::path& drive) {
  WalkRequest request;
  request.dir_fd = open(drive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  request.dos_dir = "K:";
  request.pattern = "paradox.lck";
  request.subdirectories = true;
  request.bare = true;
  return request;
}

std::string Walk(const fs::path& drive, bool parallel, unsigned threads) {
  const WalkRequest request = SearchRequest(drive);
  std::string out;
  const LineSink sink = [&](std::string_view line) {
    out += line;
    out += "\r\n";
    return true;
  };
  const WalkResult result = parallel
                                ? ListMatchesInParallel(request, sink, threads)
                                : ListMatches(request, sink);
  EXPECT_EQ(result.end, WalkEnd::kDone);
  return out;
}

// Names that fold alike, sort around each other and match at every level.
const char* const kNames[] = {"a",           "A",           "b", "PARADOX.LCK",
                              "paradox.lck", "Paradox.Lck", "z", "_x",
                              "Zz",          "m1"};

void Grow(const fs::path& dir, std::mt19937& random, int depth, int& budget) {
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_int_distribution<int> fanout(0, depth < 3 ? 6 : 3);
  const int files = pick(random) % 4;
  for (int i = 0; i < files; ++i) {
    std::error_code ignored;
    if (!fs::exists(dir / kNames[pick(random)], ignored)) {
      testing::WriteBytes(dir / kNames[pick(random)], "");
    }
  }
  const int children = fanout(random);
  for (int i = 0; i < children && budget > 0; ++i) {
    const fs::path child =
        dir / (std::string(kNames[pick(random)]) + "d" + std::to_string(i % 3));
    if (fs::exists(child)) continue;
    --budget;
    fs::create_directory(child);
    if (depth < 12) Grow(child, random, depth + 1, budget);
  }
}

class ParallelWalkTest : public ::testing::Test {
 protected:
  void ExpectSameAsSerial(const fs::path& drive) {
    const std::string serial = Walk(drive, false, 0);
    EXPECT_FALSE(serial.empty());
    for (int round = 0; round < 10; ++round) {
      for (const unsigned threads : {1u, 2u, 4u, 16u}) {
        ASSERT_EQ(Walk(drive, true, threads), serial)
            << "round " << round << ", " << threads << " threads";
      }
    }
  }
  testing::TempDrives drives_;
};

TEST_F(ParallelWalkTest, RandomTreesWithMatchesAtEveryLevel) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const fs::path drive = drives_.root() / ("tree" + std::to_string(seed));
    fs::create_directories(drive);
    std::mt19937 random(seed);
    int budget = 1500;
    Grow(drive, random, 0, budget);
    ExpectSameAsSerial(drive);
  }
}

TEST_F(ParallelWalkTest, WideDirectory) {
  const fs::path drive = drives_.root() / "wide";
  for (int i = 0; i < 2000; ++i) {
    const fs::path dir = drive / ("D" + std::to_string(i * 7919 % 2000));
    fs::create_directories(dir);
    if (i % 3 == 0) testing::WriteBytes(dir / "PARADOX.LCK", "");
  }
  testing::WriteBytes(drive / "paradox.lck", "");
  ExpectSameAsSerial(drive);
}

TEST_F(ParallelWalkTest, DeepChainWithSideBranchesAndEmptyDirectories) {
  fs::path dir = drives_.root() / "deep";
  const fs::path drive = dir;
  for (int depth = 0; depth < 300; ++depth) {
    fs::create_directories(dir / "empty");
    if (depth % 2 == 0) testing::WriteBytes(dir / "side" / "PARADOX.LCK", "");
    if (depth % 3 == 0) testing::WriteBytes(dir / "Paradox.lck", "");
    dir /= "n";
  }
  fs::create_directories(dir);
  ExpectSameAsSerial(drive);
}

TEST_F(ParallelWalkTest, StopsWhenTheSinkFails) {
  const fs::path drive = drives_.root() / "stop";
  for (int i = 0; i < 200; ++i) {
    testing::WriteBytes(drive / ("D" + std::to_string(i)) / "PARADOX.LCK", "");
  }
  const WalkRequest request = SearchRequest(drive);
  int taken = 0;
  const WalkResult result = ListMatchesInParallel(
      request, [&](std::string_view) { return ++taken < 10; }, 8);
  EXPECT_EQ(result.end, WalkEnd::kSinkFailed);
  EXPECT_EQ(taken, 10);
  EXPECT_EQ(result.listed, 9u);
}

}  // namespace
}  // namespace kelvane::cmd
