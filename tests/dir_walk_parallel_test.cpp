// The parallel walk must give the serial walk's output byte for byte,
// whatever the thread timing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "cmd/dir_walk.h"
#include "cmd/walk_frontier.h"
#include "tests/temp_drives.h"

namespace kelvane::cmd {
namespace {
namespace fs = std::filesystem;

// dir K:\paradox.lck /s /b, with the drive's root at drive.
WalkRequest SearchRequest(const fs::path& drive) {
  WalkRequest request;
  request.dir_fd = open(drive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  request.dos_dir = "K:";
  request.patterns = NamePatterns({"paradox.lck"});
  request.subdirectories = true;
  request.bare = true;
  return request;
}

WalkResult WalkInto(const fs::path& drive, bool parallel, unsigned threads,
                    std::string& out) {
  const WalkRequest request = SearchRequest(drive);
  const LineSink sink = [&](std::size_t, std::string_view line) {
    out += line;
    out += "\r\n";
    return true;
  };
  return parallel ? ListMatchesInParallel(request, sink, threads)
                  : ListMatches(request, sink);
}

std::string Walk(const fs::path& drive, bool parallel, unsigned threads) {
  std::string out;
  EXPECT_EQ(WalkInto(drive, parallel, threads, out).end, WalkEnd::kDone);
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
      // With no thread, the lister reads alone.
      for (const unsigned threads : {0u, 1u, 2u, 4u, 16u}) {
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
    const fs::path dir = drive / testing::NumberedName("D", i * 7919 % 2000);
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
    testing::WriteBytes(drive / testing::NumberedName("D", i) / "PARADOX.LCK",
                        "");
  }
  const WalkRequest request = SearchRequest(drive);
  int taken = 0;
  const WalkResult result = ListMatchesInParallel(
      request, [&](std::size_t, std::string_view) { return ++taken < 10; }, 8);
  EXPECT_EQ(result.end, WalkEnd::kSinkFailed);
  EXPECT_EQ(taken, 10);
  EXPECT_EQ(result.listed, 9u);
}

// Asked to stop, each walk ends after the directory it has just listed:
// what it listed is the whole listing's start, in whole lines, and the
// readers end with it.
TEST_F(ParallelWalkTest, AStopEndsTheWalkAfterADirectory) {
  const fs::path drive = drives_.root() / "stop";
  for (int i = 0; i < 300; ++i) {
    testing::WriteBytes(drive / testing::NumberedName("D", i / 10) /
                            testing::NumberedName("E", i) / "PARADOX.LCK",
                        "");
  }
  const std::string whole = Walk(drive, false, 0);
  const struct {
    bool parallel;
    unsigned threads;
  } walks[] = {{false, 0}, {true, 0}, {true, 1}, {true, 8}};
  for (const auto& walk : walks) {
    SCOPED_TRACE(::testing::Message()
                 << (walk.parallel ? "parallel " : "serial ") << walk.threads);
    WalkRequest request = SearchRequest(drive);
    int asked = 0;
    request.stopped = [&asked] { return ++asked == 100; };
    std::string out;
    const LineSink sink = [&out](std::size_t, std::string_view line) {
      out += line;
      out += "\r\n";
      return true;
    };
    const WalkResult result =
        walk.parallel ? ListMatchesInParallel(request, sink, walk.threads)
                      : ListMatches(request, sink);
    EXPECT_EQ(result.end, WalkEnd::kStopped);
    EXPECT_EQ(asked, 100);
    EXPECT_EQ(result.directories, 100u);
    EXPECT_FALSE(out.empty());
    EXPECT_LT(out.size(), whole.size());
    EXPECT_EQ(whole.substr(0, out.size()), out);
    EXPECT_TRUE(out.ends_with("\r\n"));
  }
}

// Threads and windows to walk with.
struct WindowCase {
  unsigned threads;
  std::size_t window;
};
constexpr WindowCase kWindowCases[] = {{1, 1}, {4, 4}, {8, 16}, {16, 64}};

// The parallel walk with the case's window, into a sink that takes its time
// over each line, as a slow disk or pipe would; it lists what the serial
// walk does.
WalkResult WalkSlowly(const fs::path& drive, const WindowCase& c,
                      std::chrono::microseconds per_line,
                      const std::string& serial) {
  std::string out;
  const WalkResult result = ListMatchesInParallel(
      SearchRequest(drive),
      [&out, per_line](std::size_t, std::string_view line) {
        std::this_thread::sleep_for(per_line);
        out += line;
        out += "\r\n";
        return true;
      },
      c.threads, c.window);
  EXPECT_EQ(result.end, WalkEnd::kDone);
  EXPECT_EQ(out, serial);
  return result;
}

// A tree wide and deep enough that readers left to themselves would take
// up far more directories than the window while the lister is held up by a
// slow sink: the walk's own count of directories taken and not yet listed
// never passes the window (and the one the lister waits for).
TEST_F(ParallelWalkTest, ReadAheadStaysWithinItsWindow) {
  const fs::path drive = drives_.root() / "window";
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 25; ++j) {
      const fs::path dir = drive / testing::NumberedName("D", i) /
                           testing::NumberedName("E", j) / "F";
      fs::create_directories(dir);
      if ((i + j) % 4 == 0) testing::WriteBytes(dir / "PARADOX.LCK", "");
    }
  }
  const std::string serial = Walk(drive, false, 0);
  for (const auto& c : kWindowCases) {
    SCOPED_TRACE(::testing::Message()
                 << c.threads << " threads, window " << c.window);
    const WalkResult result =
        WalkSlowly(drive, c, std::chrono::microseconds(200), serial);
    EXPECT_GE(result.most_read_ahead, 1u);
    EXPECT_LE(result.most_read_ahead, c.window + 1);
  }
}

// Wide directories, whose subdirectories are made into the walk's nodes
// only as the walk comes to them, and leaves read far ahead of a lister
// held up by a slow sink: the walk holds a few windows of nodes at most,
// however wide the directory, and lists what the serial walk does.
TEST_F(ParallelWalkTest, NodesHeldStayWithinAFewWindowsOnWideDirectories) {
  const fs::path root = drives_.root() / "held";
  const struct {
    const char* shape;
    int wide;            // subdirectories of the root
    int under;           // subdirectories of each of those
    std::size_t levels;  // below the root
  } shapes[] = {{"one wide root", 3000, 0, 1}, {"wide under wide", 60, 50, 2}};
  for (const auto& shape : shapes) {
    const fs::path drive = root / shape.shape;
    for (int i = 0; i < shape.wide; ++i) {
      const fs::path dir = drive / testing::NumberedName("D", i);
      fs::create_directories(dir);
      if (i % 7 == 0) testing::WriteBytes(dir / "PARADOX.LCK", "");
      for (int j = 0; j < shape.under; ++j) {
        fs::create_directory(dir / testing::NumberedName("E", j));
      }
    }
    const std::string serial = Walk(drive, false, 0);
    for (const auto& c : kWindowCases) {
      SCOPED_TRACE(::testing::Message() << shape.shape << ", " << c.threads
                                        << " threads, window " << c.window);
      const WalkResult result =
          WalkSlowly(drive, c, std::chrono::microseconds(500), serial);
      EXPECT_GT(result.most_nodes, 1u);
      // The cap, and the one the lister makes at each level on its way
      // down when it finds none made.
      EXPECT_LE(result.most_nodes,
                Frontier::kHeldPerWindow * c.window + 1 + shape.levels);
    }
  }
}

// With no reader to start with, the lister reads each directory itself.
// Held up, here by a slow sink as it would be by a file server, it is seen
// waiting and starts readers, which then read ahead of it; the listing is
// the same.
TEST_F(ParallelWalkTest, AListerReadingAloneStartsReadersWhenItWaits) {
  const fs::path drive = drives_.root() / "alone";
  for (int i = 0; i < 400; ++i) {
    testing::WriteBytes(drive / testing::NumberedName("D", i / 20) /
                            testing::NumberedName("E", i) / "PARADOX.LCK",
                        "");
  }
  const std::string serial = Walk(drive, false, 0);
  std::string out;
  const WalkResult result = ListMatchesInParallel(
      SearchRequest(drive),
      [&out](std::size_t, std::string_view line) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        out += line;
        out += "\r\n";
        return true;
      },
      0, kDefaultReadAhead, 8);
  EXPECT_EQ(result.end, WalkEnd::kDone);
  EXPECT_EQ(out, serial);
  EXPECT_GT(result.most_read_ahead, 1u);
}

// The pool grows from no reader, hundreds of times, in walks that run at
// once: each first reader starts while the frontier holds directories
// nobody has taken and takes its share of them at once, while the lister
// that started it may not have run since; a pool still seen waiting grows
// on, to up to 16, 32 or 64 readers. Every listing is the serial one, and
// readers did read ahead of the listers. Meant to be run several at once
// on two cores (taskset -c 0,1) as well, under ThreadSanitizer too.
TEST_F(ParallelWalkTest, ThePoolGrowsFromNoReaderWhileWalksContend) {
  const fs::path drive = drives_.root() / "growth";
  for (int i = 0; i < 12; ++i) {
    const fs::path dir = drive / testing::NumberedName("D", i);
    for (int j = 0; j < 6; ++j) {
      testing::WriteBytes(dir / testing::NumberedName("E", j) / "PARADOX.LCK",
                          "");
    }
    if (i % 2 == 0) testing::WriteBytes(dir / "paradox.lck", "");
  }
  const std::string serial = Walk(drive, false, 0);
  constexpr int kWalkers = 4;
  constexpr int kWalksEach = 120;
  // The lister is held up in its first lines, as by a file server, so that
  // it is seen waiting while it reads alone, with most of the tree unread.
  constexpr int kSlowLines = 20;
  std::atomic<int> grown{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> walkers;
  for (int w = 0; w < kWalkers; ++w) {
    walkers.emplace_back([&, w] {
      for (int walk = 0; walk < kWalksEach; ++walk) {
        int slow = kSlowLines;
        std::string out;
        const WalkResult result = ListMatchesInParallel(
            SearchRequest(drive),
            [&](std::size_t, std::string_view line) {
              if (slow-- > 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(700));
              }
              out += line;
              out += "\r\n";
              return true;
            },
            0, kDefaultReadAhead, 16u << (w % 3));
        if (result.end != WalkEnd::kDone || out != serial) ++wrong;
        if (result.most_read_ahead > 1) ++grown;
      }
    });
  }
  for (std::thread& walker : walkers) walker.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(grown.load(), 0);
}

// Descriptors run out while the walks go down a deep chain with a side
// branch at each level: the listing ends as incomplete, never as done with
// directories missing, and what was listed is where the whole listing starts.
TEST_F(ParallelWalkTest, RunningOutOfDescriptorsEndsTheWalkIncomplete) {
  if (KELVANE_ASAN) {
    GTEST_SKIP() << "the sanitizer's runtime needs what this test takes away";
  }
  fs::path dir = drives_.root() / "deep";
  const fs::path drive = dir;
  for (int depth = 0; depth < 60; ++depth) {
    testing::WriteBytes(dir / "PARADOX.LCK", "");
    testing::WriteBytes(dir / "side" / "PARADOX.LCK", "");
    dir /= "n";
  }
  const std::string whole = Walk(drive, false, 0);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const struct {
    bool parallel;
    unsigned threads;
    int spare;  // descriptors left beyond the walk's first one
    bool must_fail;
  } cases[] = {
      {false, 0, 0, true}, {false, 0, 6, true}, {true, 1, 0, true},
      {true, 8, 0, true},  {true, 1, 6, false}, {true, 8, 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "parallel " << c.parallel << ", " << c.threads
                 << " threads, " << c.spare << " spare");
    // The walk's own descriptor for the drive takes the lowest free number.
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(lowest + 1 + c.spare);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::string out;
    const WalkResult result = WalkInto(drive, c.parallel, c.threads, out);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    if (result.end == WalkEnd::kDone) {
      EXPECT_FALSE(c.must_fail);
      EXPECT_EQ(out, whole);
      continue;
    }
    EXPECT_EQ(result.end, WalkEnd::kIncomplete);
    EXPECT_EQ(result.error, EMFILE);
    EXPECT_TRUE(whole.starts_with(out));
    EXPECT_LT(out.size(), whole.size());
  }
}

// Attack: a tree thousands of levels deep with a side branch at every
// level, a lock file at the bottom. The side branches wait for room in the
// window while the lister goes down, so a walk that held a descriptor per
// level would run out long before the bottom; this one lists it all, with
// far fewer descriptors than levels.
TEST_F(ParallelWalkTest, DeepTreesWithSideBranchesNeedFewDescriptors) {
  if (KELVANE_ASAN) {
    GTEST_SKIP() << "the sanitizer's runtime needs what this test takes away";
  }
  constexpr int kDepth = 3000;
  const fs::path drive = drives_.root() / "deep";
  fs::create_directories(drive);
  int fd = open(drive.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < kDepth; ++level) {
    ASSERT_EQ(mkdirat(fd, "side", 0755), 0);
    ASSERT_EQ(mkdirat(fd, "n", 0755), 0);
    const int next = openat(fd, "n", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  close(openat(fd, "PARADOX.LCK", O_WRONLY | O_CREAT, 0644));
  close(fd);
  const std::string whole = Walk(drive, false, 0);
  ASSERT_TRUE(whole.ends_with("\\PARADOX.LCK\r\n"));
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 1024;  // a third of the levels
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::string out;
  const WalkResult result = WalkInto(drive, true, 8, out);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_EQ(result.end, WalkEnd::kDone) << std::strerror(result.error);
  EXPECT_EQ(out, whole);
}

}  // namespace
}  // namespace kelvane::cmd
