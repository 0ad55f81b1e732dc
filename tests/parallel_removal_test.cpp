// The removal deals with many directories at once; every file must come to
// what it would one after another, and the report keeps the list's order.
// Threads that ask at once whose lease a file is under each get their
// answer, while other programs take and drop locks, and none breaks the
// lease by opening the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/drive_files.h"
#include "platform/fake/fake_host.h"
#include "removal/remove_lock_files.h"
#include "tests/session.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;
using testing::DirLockBytes;
using testing::WriteBytes;

// Another program that takes many locks, drops them all and takes them
// again, all the time, on the first processor the test may use (the kernel
// lists the locks taken on each processor in turn): the table of locks runs
// over several pages and changes while it is read. Never returns; ended
// with its session.
bool ChurnLocks(const char* dir) {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return false;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &cpus)) continue;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) return false;
    break;
  }
  std::vector<int> fds;
  for (int i = 0; i < 300; ++i) {
    const std::string name = std::string(dir) + "/" + std::to_string(i);
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    fds.push_back(fd);
  }
  testing::Session::SayHolding(true);
  for (;;) {
    for (const int fd : fds) flock(fd, LOCK_EX);
    for (const int fd : fds) flock(fd, LOCK_UN);
  }
}

struct Expected {
  RemoveOutcome outcome;
  KeptReason reason;
};

class ParallelRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override { c_ = drives_.AddDrive('C'); }

  // 240 directories of seven kinds, every path listed twice, and what each
  // line must come to. One file of the last kind has a name in each of its
  // directories, every other one: its names are dealt with by different
  // threads, each of which must not take the other's open for someone
  // else's.
  void LayTree(RunState& run, std::vector<Expected>& expected) {
    holders_.clear();
    leased_.clear();
    const Expected removed{RemoveOutcome::kRemoved, KeptReason::kNone};
    const Expected absent{RemoveOutcome::kAbsent, KeptReason::kNone};
    std::vector<Expected> first;
    fs::path linked;
    for (int d = 0; d < 240; ++d) {
      const std::string dir = testing::NumberedName("D", d);
      const fs::path at = c_ / dir;
      std::string name;
      Expected outcome = removed;
      // Every other directory holds one more name of the one file.
      switch (d % 2 == 1 ? 6 : d / 2 % 6) {
        case 0:
          name = "PARADOX.NET";
          WriteBytes(at / name, "stale");
          break;
        case 1:
          name = "PDOXUSRS.NET";
          WriteBytes(at / name, "read-only");
          testing::MakeReadOnly(at / name);
          outcome = {RemoveOutcome::kKept, KeptReason::kReadOnly};
          break;
        case 2:
          // A directory lock now beside a PARADOX.LCK that was listed.
          WriteBytes(at / "PDOXUSRS.LCK", DirLockBytes());
          name = "PARADOX.LCK";
          WriteBytes(at / name, "spared");
          outcome = {RemoveOutcome::kKept, KeptReason::kDirLock};
          break;
        case 3:
          name = "$PALMEM$";
          WriteBytes(at / name, "in use");
          holders_.push_back(std::make_unique<testing::Session>(
              at / name, testing::HoldForReading));
          ASSERT_TRUE(holders_.back()->holding());
          outcome = {RemoveOutcome::kKept, KeptReason::kInUse};
          break;
        case 4:
          name = "PDOXUSRS.NET";  // listed, but not there
          fs::create_directories(at);
          outcome = absent;
          break;
        case 5:
          name = "PARADOX.LCK";
          WriteBytes(at / name, "leased");
          leased_.push_back(std::make_unique<testing::Session>(
              at / name, testing::HoldUnderLease));
          ASSERT_TRUE(leased_.back()->holding());
          outcome = {RemoveOutcome::kKept, KeptReason::kInUse};
          break;
        case 6:
          name = "PDOXUSRS.LCK";
          fs::create_directories(at);
          if (linked.empty()) {
            linked = at / name;
            WriteBytes(linked, "a user lock, many names");
          } else {
            fs::create_hard_link(linked, at / name);
          }
          break;
      }
      run.deletions.push_back("C:\\" + dir + "\\" + name);
      first.push_back(outcome);
    }
    // Listed twice: what went the first time is gone the second.
    const std::vector<std::string> once = run.deletions;
    run.deletions.insert(run.deletions.end(), once.begin(), once.end());
    expected = first;
    for (const Expected& e : first) {
      expected.push_back(e.outcome == RemoveOutcome::kRemoved ? absent : e);
    }
  }

  void ExpectOutcomes(const RunState& run,
                      const std::vector<Expected>& expected) {
    ASSERT_EQ(run.removals.size(), expected.size());
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(run.removals[i].outcome, expected[i].outcome)
          << run.deletions[i] << " (line " << i << ")";
      EXPECT_EQ(run.removals[i].reason, expected[i].reason)
          << run.deletions[i] << " (line " << i << ")";
      if (expected[i].outcome == RemoveOutcome::kKept) {
        kept.push_back(run.deletions[i]);
      }
    }
    EXPECT_EQ(run.not_deleted, kept);  // in the list's order
    for (const std::string& entry : testing::TreeListing(c_)) {
      EXPECT_EQ(entry.find(".kelvane-"), std::string::npos) << entry;
    }
    for (const auto& session : leased_) {
      EXPECT_EQ(waitpid(session->pid(), nullptr, WNOHANG), 0)
          << "a lease was broken";
    }
  }

  // Locks taken and dropped elsewhere while the lock files are dealt with.
  void StartChurning() {
    const fs::path churn = c_.parent_path() / "churn";
    fs::create_directories(churn);
    churning_ = std::make_unique<testing::Session>(churn, ChurnLocks);
    ASSERT_TRUE(churning_->holding());
  }

  testing::TempDrives drives_;
  fs::path c_;
  std::vector<std::unique_ptr<testing::Session>> holders_;
  std::vector<std::unique_ptr<testing::Session>> leased_;
  std::unique_ptr<testing::Session> churning_;
};

TEST_F(ParallelRemovalTest, EveryFileComesToWhatItWouldOneAfterAnother) {
  for (const bool one_core : {false, true}) {
    SCOPED_TRACE(one_core ? "one core" : "every core");
    fs::remove_all(c_);
    fs::create_directories(c_);
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    if (one_core) {
      cpu_set_t one;
      CPU_ZERO(&one);
      for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &before)) {
          CPU_SET(cpu, &one);
          break;
        }
      }
      ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    }
    RunState run;
    std::vector<Expected> expected;
    LayTree(run, expected);
    StartChurning();
    RemoveLockFiles(run);
    EndRun();  // as every run ends: the next pass learns the host anew
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    ExpectOutcomes(run, expected);
  }
}

}  // namespace
}  // namespace kelvane
