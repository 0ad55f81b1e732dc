// The journal of private folders: what a run that was killed had taken
// aside goes back under its own name, or is said where it stays; a run
// still under way is left alone, and nothing another user put in the way
// is entered or followed.
#include "platform/posix/removal_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/private_folders.h"
#include "platform/posix/runner_folders.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;
using testing::EntryExists;
using testing::ReadBytes;
using testing::TreeListing;
using testing::WriteBytes;

constexpr uid_t kOtherUser = 65534;
constexpr const char* kAside = " (taken aside by a run that did not finish)";

// Runs the steps in a process of their own, which is then killed the way
// a service manager kills a run that does not stop: nothing of the run
// gets to end.
void KilledRun(const std::function<void()>& steps) {
  const pid_t child = fork();
  if (child == 0) {
    steps();
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// Runs fn as another user in a process of its own; true when it succeeded.
bool AsOtherUser(const std::function<bool()>& fn) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(99);
    _exit(fn() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Summary(int put_back, int left, int folders) {
  const auto files = [](int n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
  };
  return "after a run that did not finish: " + files(put_back) + " put back, " +
         files(left) + " left where said, " + std::to_string(folders) +
         " private folders removed";
}

class RemovalJournalTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Journals of this test's runs alone, whatever others left.
    posix::SetRunnerFolderForTests(posix::RunnerFolder::kJournals,
                                   (drives_.root() / "journals").string());
    users_ = drives_.root() / "users";
    fs::create_directories(users_ / "D");
    users_ = fs::canonical(users_);
    dir_ = users_ / "D";
    WriteBytes(dir_ / "PDOXUSRS.LCK", "a stale lock");
  }

  // What a removal does before it takes a file aside: a private folder in
  // dir, recorded, then made. Its name.
  static std::string MakeFolder(const fs::path& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string name = host::UnguessableName();
    const bool made = posix::RecordFolder(fd, name) &&
                      mkdirat(fd, name.c_str(), S_IRWXU) == 0;
    close(fd);
    return made ? name : std::string();
  }

  // What a removal does to take the file stored in dir aside into the
  // folder made in host (empty: beside it in dir): recorded, then moved.
  // The name it has there.
  static std::string TakeAside(const fs::path& dir, const std::string& stored,
                               const fs::path& host,
                               const std::string& folder) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string moved = host::UnguessableName();
    const fs::path to = folder.empty() ? dir / moved : host / folder / moved;
    const bool done = posix::RecordMove(folder, moved, fd, stored) &&
                      rename((dir / stored).c_str(), to.c_str()) == 0;
    close(fd);
    return done ? moved : std::string();
  }

  // A killed run that took the lock file of D aside into a folder it made
  // in the users' directory, as one removal of many does; with no file,
  // one that made the folder alone. The folder's name.
  std::string KilledRunWithFolder(bool with_file = true) {
    const fs::path told = drives_.root() / "folder.name";
    KilledRun([&] {
      const std::string folder = MakeFolder(users_);
      if (folder.empty()) _exit(2);
      WriteBytes(told, folder);
      if (with_file && TakeAside(dir_, "PDOXUSRS.LCK", users_, folder).empty())
        _exit(2);
    });
    return ReadBytes(told);
  }

  static std::vector<std::string> Journals() {
    return TreeListing(JournalFolder());
  }

  static fs::path JournalFolder() {
    std::string why;
    const int fd = posix::OpenRunnerFolder(posix::RunnerFolder::kJournals, why);
    const fs::path path =
        fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
    close(fd);
    return path;
  }

  testing::TempDrives drives_;
  fs::path users_;
  fs::path dir_;
};

// The folder is made by the killed run itself, so that its journal (and
// not the test's process) records it.
struct RestoreCase {
  const char* what;
  // After the kill, given the test: what users did meanwhile.
  std::function<void(RemovalJournalTest&)> meanwhile;
  std::function<std::vector<std::string>(const fs::path& dir)> lines;
  // The lock file's bytes under its name afterwards.
  const char* under_its_name;
};

TEST_F(RemovalJournalTest, WhatAKilledRunTookAsideGoesBackOrIsSaid) {
  const RestoreCase cases[] = {
      {"the name is free: the file goes back", [](RemovalJournalTest&) {},
       [](const fs::path& dir) {
         return std::vector<std::string>{
             "put back " + (dir / "PDOXUSRS.LCK").string() + kAside,
             Summary(1, 0, 1)};
       },
       "a stale lock"},
      {"a session made a new lock file meanwhile: that keeps the name",
       [](RemovalJournalTest& t) {
         WriteBytes(t.dir_ / "PDOXUSRS.LCK", "a live lock");
       },
       [](const fs::path& dir) {
         std::string beside;
         for (const auto& entry : fs::directory_iterator(dir)) {
           const std::string name = entry.path().filename();
           if (name.starts_with(".kelvane-")) beside = name;
         }
         return std::vector<std::string>{
             "left " + (dir / beside).string() + ": " +
                 (dir / "PDOXUSRS.LCK").string() + " is taken" + kAside,
             Summary(0, 1, 1)};
       },
       "a live lock"},
  };
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(dir_ / "PDOXUSRS.LCK", "a stale lock");
    const std::string folder = KilledRunWithFolder();
    ASSERT_FALSE(EntryExists(dir_ / "PDOXUSRS.LCK"));
    c.meanwhile(*this);
    const std::vector<std::string> lines = posix::RestoreFromJournals();
    EXPECT_EQ(lines, c.lines(dir_));
    EXPECT_EQ(ReadBytes(dir_ / "PDOXUSRS.LCK"), c.under_its_name);
    EXPECT_FALSE(EntryExists(users_ / folder));
    EXPECT_TRUE(Journals().empty()) << ::testing::PrintToString(Journals());
    // Said once: the next run finds nothing more to do.
    EXPECT_TRUE(posix::RestoreFromJournals().empty());
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename() != "PDOXUSRS.LCK") fs::remove(entry.path());
    }
  }
}

// A dry run changes nothing: it only says that a killed run left
// folders; the next real run puts their files back.
TEST_F(RemovalJournalTest, ALookChangesNothing) {
  const std::string folder = KilledRunWithFolder();
  const std::vector<std::string> before = TreeListing(users_);
  const std::vector<std::string> journals = Journals();
  EXPECT_EQ(posix::RestoreFromJournals(true),
            (std::vector<std::string>{
                "1 run that did not finish left private folders, as their "
                "journals in " +
                JournalFolder().string() +
                " record; a run without -n puts back what is in them"}));
  EXPECT_EQ(TreeListing(users_), before);
  EXPECT_EQ(Journals(), journals);
  EXPECT_EQ(posix::RestoreFromJournals(),
            (std::vector<std::string>{
                "put back " + (dir_ / "PDOXUSRS.LCK").string() + kAside,
                Summary(1, 0, 1)}));
}

// Every folder the killed run made goes, those it had emptied again and
// those it never used; the file of one goes back.
TEST_F(RemovalJournalTest, EmptyFoldersGo) {
  fs::create_directories(users_ / "E");
  KilledRun([&] {
    const std::string used = MakeFolder(users_);
    if (used.empty() || MakeFolder(users_ / "E").empty() ||
        TakeAside(dir_, "PDOXUSRS.LCK", users_, used).empty()) {
      _exit(2);
    }
  });
  EXPECT_EQ(posix::RestoreFromJournals(),
            (std::vector<std::string>{
                "put back " + (dir_ / "PDOXUSRS.LCK").string() + kAside,
                Summary(1, 0, 2)}));
  EXPECT_EQ(TreeListing(users_),
            (std::vector<std::string>{"D", "D/PDOXUSRS.LCK", "E"}));
}

// On a file system where files are not moved into a folder, a second name
// beside the file's own.
TEST_F(RemovalJournalTest, ASecondNameBesideGoesBack) {
  KilledRun([&] {
    if (TakeAside(dir_, "PDOXUSRS.LCK", dir_, "").empty()) _exit(2);
  });
  EXPECT_EQ(posix::RestoreFromJournals(),
            (std::vector<std::string>{
                "put back " + (dir_ / "PDOXUSRS.LCK").string() + kAside,
                Summary(1, 0, 0)}));
  EXPECT_EQ(TreeListing(users_),
            (std::vector<std::string>{"D", "D/PDOXUSRS.LCK"}));
}

// A file in a folder whose line a power loss took is said, and stays where
// it is with its folder: where it belongs is not known. Its journal stays
// too, so that every later run says it again until someone deals with it.
TEST_F(RemovalJournalTest, AFileWithoutItsLineIsSaidByEveryRun) {
  const std::string folder = KilledRunWithFolder(false);
  ASSERT_FALSE(folder.empty());
  // The power went before the move's line reached the disk.
  fs::rename(dir_ / "PDOXUSRS.LCK", users_ / folder / "PDOXUSRS.LCK");
  const std::vector<std::string> journals = Journals();
  ASSERT_EQ(journals.size(), 1u);
  const std::vector<std::string> said = {
      "left " + (users_ / folder / "PDOXUSRS.LCK").string() +
          ": where it came from is not recorded" + kAside,
      "its journal stays, for the next run: " +
          (JournalFolder() / journals[0]).string(),
      Summary(0, 1, 0)};
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(posix::RestoreFromJournals(), said);
    EXPECT_EQ(ReadBytes(users_ / folder / "PDOXUSRS.LCK"), "a stale lock");
    EXPECT_EQ(Journals(), journals);
  }
}

// A run under way keeps its journal locked: another run that starts
// meanwhile touches nothing of it; once it is gone, its files go back.
TEST_F(RemovalJournalTest, ARunUnderWayIsLeftAlone) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t run = fork();
  if (run == 0) {
    close(ready[0]);
    const std::string folder = MakeFolder(users_);
    const bool taken = !folder.empty() &&
                       !TakeAside(dir_, "PDOXUSRS.LCK", users_, folder).empty();
    if (write(ready[1], taken ? "y" : "n", 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  close(ready[0]);
  ASSERT_EQ(taken, 'y');
  const std::vector<std::string> before = TreeListing(users_);
  const std::vector<std::string> journals = Journals();
  EXPECT_EQ(journals.size(), 1u);
  EXPECT_TRUE(posix::RestoreFromJournals().empty());
  EXPECT_EQ(TreeListing(users_), before);
  EXPECT_EQ(Journals(), journals);
  kill(run, SIGKILL);
  waitpid(run, nullptr, 0);
  EXPECT_EQ(posix::RestoreFromJournals(),
            (std::vector<std::string>{
                "put back " + (dir_ / "PDOXUSRS.LCK").string() + kAside,
                Summary(1, 0, 1)}));
}

// Attack: a user who may write the directory the folder was made in moves
// the run's folder away and puts one of their own under its name, with a
// file of the moved name in it. Nothing of theirs is entered or put
// anywhere.
TEST_F(RemovalJournalTest, AFolderAnotherUserPutInItsPlaceIsNotEntered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  fs::permissions(drives_.root(), fs::perms::owner_all | fs::perms::group_exec |
                                      fs::perms::others_exec);
  fs::permissions(users_, fs::perms::all);
  const std::string folder = KilledRunWithFolder();
  std::vector<std::string> inside = TreeListing(users_ / folder);
  ASSERT_EQ(inside.size(), 1u);
  const std::string moved = inside[0];
  ASSERT_TRUE(AsOtherUser([&] {
    return rename((users_ / folder).c_str(), (users_ / "hidden").c_str()) ==
               0 &&
           mkdir((users_ / folder).c_str(), S_IRWXU | S_IRWXG | S_IRWXO) == 0 &&
           chmod((users_ / folder).c_str(), S_IRWXU | S_IRWXG | S_IRWXO) == 0;
  }));
  WriteBytes(users_ / folder / moved, "theirs");
  ASSERT_EQ(chown((users_ / folder / moved).c_str(), kOtherUser, kOtherUser),
            0);
  EXPECT_EQ(
      posix::RestoreFromJournals(),
      (std::vector<std::string>{(users_ / folder).string() +
                                    " is not the folder a run made: left alone",
                                Summary(0, 0, 0)}));
  EXPECT_FALSE(EntryExists(dir_ / "PDOXUSRS.LCK"));
  EXPECT_EQ(ReadBytes(users_ / folder / moved), "theirs");
  EXPECT_EQ(ReadBytes(users_ / "hidden" / moved), "a stale lock");
}

// Attack: a user who may write the users' directory moves the lock file's
// directory away and puts in its place a directory of their own, or a link
// to it, laid out the same way. The file is not put back into theirs.
TEST_F(RemovalJournalTest, ADirectoryReplacedOnTheWayIsNotEntered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  fs::permissions(drives_.root(), fs::perms::owner_all | fs::perms::group_exec |
                                      fs::perms::others_exec);
  fs::permissions(users_, fs::perms::all);
  const struct {
    const char* what;
    bool link;
  } cases[] = {{"their directory", false}, {"a link to it", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path theirs = users_ / "theirs";
    fs::create_directories(theirs);
    ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    WriteBytes(dir_ / "PDOXUSRS.LCK", "a stale lock");
    const std::string folder = KilledRunWithFolder();
    ASSERT_TRUE(AsOtherUser([&] {
      return rename(dir_.c_str(), (users_ / "moved").c_str()) == 0 &&
             (c.link ? symlink(theirs.c_str(), dir_.c_str())
                     : rename(theirs.c_str(), dir_.c_str())) == 0;
    }));
    const std::vector<std::string> inside = TreeListing(users_ / folder);
    ASSERT_EQ(inside.size(), 1u);
    const std::vector<std::string> lines = posix::RestoreFromJournals();
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(
        lines[0].starts_with("left " + (users_ / folder / inside[0]).string() +
                             ": " + dir_.string() + ", its directory: "))
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with("its journal stays")) << lines[1];
    EXPECT_EQ(lines[2], Summary(0, 1, 0));
    EXPECT_TRUE(TreeListing(c.link ? theirs : dir_).empty());
    EXPECT_EQ(ReadBytes(users_ / folder / inside[0]), "a stale lock");
    fs::remove_all(users_);
    fs::remove_all(JournalFolder());
    fs::create_directories(dir_);
    fs::permissions(users_, fs::perms::all);
  }
}

}  // namespace
}  // namespace kelvane
