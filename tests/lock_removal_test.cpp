// The removal of a lock file takes exactly the entry that was found and
// judged, and no other: whatever happens to its name in between.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "classify/dir_lock.h"
#include "platform/drive_files.h"
#include "platform/fake/fake_host.h"
#include "platform/posix/private_folders.h"
#include "tests/remove_by_path.h"
#include "tests/session.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::TreeListing;
using testing::WriteBytes;

// ".kelvane-" and 32 hex digits.
bool IsSecondName(const std::string& name) {
  const std::string prefix = ".kelvane-";
  return name.size() == prefix.size() + 32 && name.starts_with(prefix) &&
         name.find_first_not_of("0123456789abcdef", prefix.size()) ==
             std::string::npos;
}

class JudgedRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override { c_ = drives_.AddDrive('C'); }

  // Finds the lock file as the removal does, lets what happens meanwhile
  // happen, and removes what was found.
  Removal FindThenRemove(const std::string& path,
                         const std::function<void()>& meanwhile,
                         RemoveMode mode = RemoveMode::kRemove) {
    DriveDirectory dir;
    EXPECT_TRUE(OpenParentDirectory(path, dir)) << path;
    if (dir.host) dir.host->remote = remote_;
    DriveFile file;
    EXPECT_EQ(OpenLockFile(dir, path.substr(path.rfind('\\') + 1), file),
              OpenResult::kOpened)
        << path;
    meanwhile();
    const Removal removal = RemoveLockFile(dir, file, mode);
    CloseDirectory(dir);
    EndRemovals();
    return removal;
  }

  // Runs removals in a child process with a mount namespace of its own,
  // where C:\M is a second mount (a bind mount) of the test's "elsewhere"
  // directory, taken away after them. The child's wait status: it exits
  // with what removals returns, or 77 where no mount can be made.
  int InAnotherMount(const std::function<int()>& removals) const {
    fs::create_directories(c_ / "M");
    const pid_t child = fork();
    if (child == 0) {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount((drives_.root() / "elsewhere").c_str(), (c_ / "M").c_str(),
                nullptr, MS_BIND, nullptr) != 0) {
        _exit(77);
      }
      const int failed = removals();
      umount2((c_ / "M").c_str(), MNT_DETACH);
      _exit(failed);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }

  testing::TempDrives drives_;
  fs::path c_;
  // As on a network or stacked file system: a second name in place of the
  // private folder.
  bool remote_ = false;
};

// Attack: beside another user's directory lock, a case twin that is found,
// judged, and then removed by its owner. The removal must not fall back on
// the directory lock, which answers to the same name but was never judged.
TEST_F(JudgedRemovalTest, TheFileRemovedIsTheFileJudged) {
  WriteBytes(c_ / "S" / "PDOXUSRS.LCK", testing::DirLockBytes());
  WriteBytes(c_ / "S" / "pdoxusrs.lck", "mine");
  DriveDirectory dir;
  ASSERT_TRUE(OpenParentDirectory("C:\\S\\pdoxusrs.lck", dir));
  DriveFile file;
  ASSERT_EQ(OpenLockFile(dir, "pdoxusrs.lck", file), OpenResult::kOpened);
  EXPECT_EQ(file.name, "pdoxusrs.lck");
  DirLockVerdicts verdicts;
  EXPECT_FALSE(JudgeDirLock(file, verdicts));
  fs::remove(c_ / "S" / "pdoxusrs.lck");
  const Removal removal = RemoveLockFile(dir, file, RemoveMode::kRemove);
  // The judged file is gone, though not by this run: it is not there.
  EXPECT_EQ(removal.outcome, RemoveOutcome::kAbsent);
  EXPECT_EQ(ReadBytes(c_ / "S" / "PDOXUSRS.LCK"), testing::DirLockBytes());
}

// A session that writes a directory lock into a PDOXUSRS.LCK once it was
// judged, as the removal judges it, finds the file already taken (its open
// waits on the lease) and keeps its lock: the file stays with what the
// session wrote.
TEST_F(JudgedRemovalTest, AFileRewrittenAfterItsJudgementStays) {
  const fs::path lock = c_ / "S" / "PDOXUSRS.LCK";
  WriteBytes(lock, "stale");
  DriveDirectory dir;
  ASSERT_TRUE(OpenParentDirectory("C:\\S\\PDOXUSRS.LCK", dir));
  DriveFile file;
  ASSERT_EQ(OpenLockFile(dir, "PDOXUSRS.LCK", file), OpenResult::kOpened);
  DirLockVerdicts verdicts;
  EXPECT_FALSE(JudgeDirLock(file, verdicts));
  const fs::path bytes = drives_.root() / "dirlock";
  WriteBytes(bytes, testing::DirLockBytes());
  // A process of its own, that holds none of this one's descriptors.
  const pid_t session = fork();
  ASSERT_GE(session, 0);
  if (session == 0) {
    execl("/bin/sh", "sh", "-c", "cat \"$0\" > \"$1\"", bytes.c_str(),
          lock.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until the session has written, or its open waits on the run's lease.
  int status = 0;
  while (waitpid(session, &status, WNOHANG) == 0 &&
         fcntl(file.host->fd, F_GETLEASE) == F_WRLCK) {
    sched_yield();
  }
  const Removal removal = RemoveLockFile(dir, file, RemoveMode::kRemove);
  CloseDirectory(dir);
  EndRemovals();
  if (waitpid(session, &status, 0) == session) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(removal.outcome, RemoveOutcome::kKept);
  EXPECT_EQ(removal.reason, KeptReason::kInUse);
  ASSERT_TRUE(fs::exists(lock));
  EXPECT_EQ(ReadBytes(lock), testing::DirLockBytes());
}

// Whatever stands under the name after the judgement, only the judged file
// may go; the file ends gone or whole under its own name, and no second
// name or private folder is left in the directory.
TEST_F(JudgedRemovalTest, ANameThatChangedAfterTheJudgementIsNotRemoved) {
  const fs::path victim = drives_.root() / "victim.db";
  const struct {
    const char* name;
    std::function<void(const fs::path&)> meanwhile;
    RemoveOutcome outcome;
    KeptReason reason;
    const char* left;  // the bytes under the name afterwards; "" for none
                       // ("link" for a link)
  } cases[] = {
      {"replaced by another file",
       [](const fs::path& f) {
         WriteBytes(f.string() + ".new", "another");
         fs::rename(f.string() + ".new", f);
       },
       RemoveOutcome::kKept, KeptReason::kChanged, "another"},
      {"replaced by a link to a victim",
       [&](const fs::path& f) {
         fs::remove(f);
         fs::create_symlink(victim, f);
       },
       RemoveOutcome::kKept, KeptReason::kChanged, "link"},
      {"renamed away, still there",
       [](const fs::path& f) { fs::rename(f, f.string() + ".moved"); },
       RemoveOutcome::kKept, KeptReason::kChanged, ""},
      {"removed by someone else", [](const fs::path& f) { fs::remove(f); },
       RemoveOutcome::kAbsent, KeptReason::kNone, ""},
      {"left alone", [](const fs::path&) {}, RemoveOutcome::kRemoved,
       KeptReason::kNone, ""},
  };
  for (const auto& c : cases) {
    for (const bool remote : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << (remote ? ", remote" : ""));
      remote_ = remote;
      fs::remove_all(c_ / "T");
      WriteBytes(victim, "precious");
      const fs::path lock = c_ / "T" / "PARADOX.NET";
      WriteBytes(lock, "judged");
      const Removal removal =
          FindThenRemove("C:\\T\\PARADOX.NET", [&] { c.meanwhile(lock); });
      EXPECT_EQ(removal.outcome, c.outcome);
      EXPECT_EQ(removal.reason, c.reason);
      EXPECT_EQ(fs::is_symlink(lock) ? "link" : ReadBytes(lock), c.left);
      EXPECT_EQ(ReadBytes(victim), "precious");
      for (const std::string& entry : TreeListing(c_ / "T")) {
        EXPECT_EQ(entry.find(".kelvane-"), std::string::npos) << entry;
      }
    }
  }
}

// An open that comes in while the file is being taken (the lease breaks)
// sends it back under its name, whole.
TEST_F(JudgedRemovalTest, AFileOpenedWhileItIsTakenGoesBackWhole) {
  for (const bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    remote_ = remote;
    WriteBytes(c_ / "T" / "PARADOX.NET", "opened late");
    fake::Fault(FaultPoint::kLateOpen) = {.fail = -1};
    const Removal removal = FindThenRemove("C:\\T\\PARADOX.NET", [] {});
    EXPECT_EQ(removal.outcome, RemoveOutcome::kKept);
    EXPECT_EQ(removal.reason, KeptReason::kInUse);
    EXPECT_TRUE(removal.displaced.empty());
    EXPECT_EQ(TreeListing(c_),
              (std::vector<std::string>{"T", "T/PARADOX.NET"}));
    EXPECT_EQ(ReadBytes(c_ / "T" / "PARADOX.NET"), "opened late");
  }
}

// When the judged file must go back and someone made a new file under its
// name meanwhile, the two are exchanged: the judged file has its own name
// again, and the new one keeps an unguessable second name.
TEST_F(JudgedRemovalTest, AFileGoingBackExchangesWithWhatTookItsName) {
  WriteBytes(c_ / "T" / "PARADOX.NET", "taken meanwhile");
  DriveDirectory dir;
  ASSERT_TRUE(OpenParentDirectory("C:\\T\\PARADOX.NET", dir));
  const int dir_fd = open((c_ / "T").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir_fd, 0);
  const int place = host::FolderForDirectory(*dir.host);
  ASSERT_GE(place, 0);
  WriteBytes(c_ / "T" / "judged", "the judged file");
  ASSERT_EQ(renameat(dir_fd, "judged", place, "PARADOX.NET"), 0);
  const host::PutBackResult back = host::PutBack(
      place, dir.host->folder_name, "PARADOX.NET", dir_fd, "PARADOX.NET");
  close(dir_fd);
  EXPECT_TRUE(back.stranded.empty());
  const std::string second = back.displaced;
  EXPECT_TRUE(IsSecondName(second)) << second;
  EXPECT_EQ(ReadBytes(c_ / "T" / "PARADOX.NET"), "the judged file");
  EXPECT_EQ(ReadBytes(c_ / "T" / second), "taken meanwhile");
  CloseDirectory(dir);  // the private folder goes with it
  EXPECT_EQ(TreeListing(c_ / "T"),
            (std::vector<std::string>{second, "PARADOX.NET"}));
  // Where the file waited beside its own name, the other file keeps that
  // second name.
  const int t = open((c_ / "T").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(t, 0);
  WriteBytes(c_ / "T" / "aside", "judged again");
  fs::remove(c_ / "T" / second);
  EXPECT_EQ(host::PutBack(t, "", "aside", t, "PARADOX.NET").displaced, "aside");
  close(t);
  EXPECT_EQ(ReadBytes(c_ / "T" / "PARADOX.NET"), "judged again");
  EXPECT_EQ(ReadBytes(c_ / "T" / "aside"), "the judged file");
}

// A file that must go back (an open came in) and that the system will not
// move back under its name is never left where its owner cannot reach it
// without a word: out of the private folder under a second name beside its
// own, or, where even that is refused, in the private folder; the removal
// says where, whole.
TEST_F(JudgedRemovalTest, AFileThatCannotGoBackSaysWhereItIs) {
  const struct {
    const char* name;
    bool remote;
    int refusals;  // moves refused: -1 every one
    bool beside;   // ends under a second name beside its own
  } cases[] = {
      {"local, moved beside", false, 1, true},
      {"local, stays in the private folder", false, -1, false},
      {"remote, keeps its second name", true, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(c_ / "T");
    remote_ = c.remote;
    WriteBytes(c_ / "T" / "PARADOX.NET", "opened late");
    fake::ResetHost();
    fake::Fault(FaultPoint::kLateOpen) = {.fail = -1};
    fake::Fault(FaultPoint::kPutBack) = {.fail = c.refusals};
    DriveDirectory dir;
    ASSERT_TRUE(OpenParentDirectory("C:\\T\\PARADOX.NET", dir));
    if (dir.host) dir.host->remote = remote_;
    DriveFile file;
    ASSERT_EQ(OpenLockFile(dir, "PARADOX.NET", file), OpenResult::kOpened);
    const Removal removal = RemoveLockFile(dir, file, RemoveMode::kRemove);
    EXPECT_EQ(removal.outcome, RemoveOutcome::kKept);
    EXPECT_EQ(removal.reason, KeptReason::kInUse);
    EXPECT_TRUE(removal.displaced.empty());
    EXPECT_FALSE(fs::exists(c_ / "T" / "PARADOX.NET"));
    // Beside its name, below its directory; in the private folder of the
    // file system, whole.
    std::string where = removal.stranded;
    if (c.beside) {
      EXPECT_TRUE(IsSecondName(where)) << where;
    } else {
      ASSERT_TRUE(where.starts_with("C:\\T\\")) << where;
      where.erase(0, 5);
      const std::size_t slash = where.find('\\');
      ASSERT_NE(slash, std::string::npos) << where;
      EXPECT_TRUE(IsSecondName(where.substr(0, slash))) << where;
      EXPECT_TRUE(IsSecondName(where.substr(slash + 1))) << where;
    }
    std::string host_path = where;
    std::replace(host_path.begin(), host_path.end(), '\\', '/');
    EXPECT_EQ(ReadBytes(c_ / "T" / host_path), "opened late");
    // The end of the removals leaves it where it was said to be.
    CloseDirectory(dir);
    EndRemovals();
    EXPECT_EQ(ReadBytes(c_ / "T" / host_path), "opened late");
  }
  fake::ResetHost();
}

// The private folder is the runner's alone and named so that nobody can
// guess it; it goes with its held directory.
TEST_F(JudgedRemovalTest, ThePrivateFolderIsTheRunnersAlone) {
  fs::create_directories(c_ / "A");
  fs::create_directories(c_ / "B");
  fs::permissions(c_ / "A", fs::perms::all);
  DriveDirectory a;
  DriveDirectory b;
  ASSERT_TRUE(OpenParentDirectory("C:\\A\\PARADOX.NET", a));
  ASSERT_TRUE(OpenParentDirectory("C:\\B\\PARADOX.NET", b));
  ASSERT_GE(host::FolderForDirectory(*a.host), 0);
  ASSERT_GE(host::FolderForDirectory(*b.host), 0);
  const std::vector<std::string> in_a = TreeListing(c_ / "A");
  const std::vector<std::string> in_b = TreeListing(c_ / "B");
  ASSERT_EQ(in_a.size(), 1u);
  ASSERT_EQ(in_b.size(), 1u);
  EXPECT_NE(in_a[0], in_b[0]);
  struct stat st {};
  ASSERT_EQ(stat((c_ / "A" / in_a[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  // Another user cannot look inside, let alone open what is there.
  WriteBytes(c_ / "A" / in_a[0] / "PARADOX.NET", "taken");
  fs::permissions(drives_.root(), fs::perms::all);
  const std::string inside = (c_ / "A" / in_a[0] / "PARADOX.NET").string();
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    _exit(open(inside.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs::remove(inside);
  CloseDirectory(a);
  CloseDirectory(b);
  EXPECT_TRUE(TreeListing(c_ / "A").empty());
  EXPECT_TRUE(TreeListing(c_ / "B").empty());
}

// Removes the lock file at path, as one removal of a pass: the pass goes
// on.
RemoveOutcome RemoveInThePass(const std::string& path) {
  DriveDirectory dir;
  EXPECT_TRUE(OpenParentDirectory(path, dir)) << path;
  DriveFile file;
  EXPECT_EQ(OpenLockFile(dir, path.substr(path.rfind('\\') + 1), file),
            OpenResult::kOpened);
  const Removal removal = RemoveLockFile(dir, file, RemoveMode::kRemove);
  CloseDirectory(dir);
  return removal.outcome;
}

// The private folders among a directory's entries.
std::vector<std::string> PlacesIn(const fs::path& dir) {
  std::vector<std::string> places;
  for (const std::string& entry : TreeListing(dir)) {
    if (IsSecondName(entry)) places.push_back(entry);
  }
  return places;
}

// The files of many directories wait in one private folder, made in the
// first of them and taken away when the removals end. Another user who
// takes that place away while it is empty only makes the next file wait in
// a new one.
TEST_F(JudgedRemovalTest, FilesOfManyDirectoriesWaitInOnePrivateFolder) {
  for (const char* d : {"A", "B", "C"}) WriteBytes(c_ / d / "PARADOX.NET", d);
  fs::permissions(drives_.root(), fs::perms::all);
  fs::permissions(c_, fs::perms::all);
  fs::permissions(c_ / "A", fs::perms::all);
  EXPECT_EQ(RemoveInThePass("C:\\A\\PARADOX.NET"), RemoveOutcome::kRemoved);
  EXPECT_EQ(RemoveInThePass("C:\\B\\PARADOX.NET"), RemoveOutcome::kRemoved);
  const std::vector<std::string> places = PlacesIn(c_ / "A");
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(TreeListing(c_ / "A"), places);
  EXPECT_TRUE(TreeListing(c_ / "B").empty());
  // Taken away by the other user, who may write to A.
  const std::string place = (c_ / "A" / places[0]).string();
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    _exit(rmdir(place.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(RemoveInThePass("C:\\C\\PARADOX.NET"), RemoveOutcome::kRemoved);
  EXPECT_EQ(PlacesIn(c_ / "C").size(), 1u);
  EndRemovals();
  for (const char* d : {"A", "B", "C"}) {
    EXPECT_TRUE(TreeListing(c_ / d).empty()) << d;
  }
}

// Another user who may write to the directory a private folder is made in
// can put a folder of their own under its name between its making and its
// opening; files of directories they cannot write to would then wait
// there, for them to take or to exchange. Only a folder of the runner's
// alone is ever taken as a place.
TEST_F(JudgedRemovalTest, OnlyAFolderOfTheRunnersAloneIsTakenAsAPlace) {
  const struct {
    const char* name;
    uid_t owner;
    fs::perms perms;
    bool taken;
  } cases[] = {
      {"another user's", 65534, fs::perms::owner_all, false},
      {"the runner's, open to others", 0,
       fs::perms::owner_all | fs::perms::others_exec, false},
      {"the runner's alone", 0, fs::perms::owner_all, true},
  };
  const int dir = open(c_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = host::UnguessableName();
    fs::create_directory(c_ / name);
    fs::permissions(c_ / name, c.perms);
    ASSERT_EQ(chown((c_ / name).c_str(), c.owner, c.owner), 0);
    const int place = host::OpenOwnFolder(dir, name);
    EXPECT_EQ(place >= 0, c.taken);
    if (place >= 0) close(place);
  }
  close(dir);
}

// The open descriptors of the process.
int OpenDescriptors() {
  int count = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    count += fd.is_symlink() ? 1 : 0;
  }
  return count;
}

// Another user who takes the place away each time it is made in a
// directory of theirs does not make the pass hold a descriptor for each:
// thousands of them would leave none to hold other users' directories.
TEST_F(JudgedRemovalTest, PlacesTakenAwayDoNotStayOpen) {
  fs::permissions(drives_.root(), fs::perms::all);
  fs::permissions(c_, fs::perms::all);
  const int before = OpenDescriptors();
  for (int i = 0; i < 20; ++i) {
    const std::string name = testing::NumberedName("A", i);
    const fs::path theirs = c_ / name;
    WriteBytes(theirs / "PARADOX.NET", "theirs");
    fs::permissions(theirs, fs::perms::all);
    std::string path = "C:\\";
    path += name;
    path += "\\PARADOX.NET";
    EXPECT_EQ(RemoveInThePass(path), RemoveOutcome::kRemoved);
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
      int left = 0;
      for (const auto& entry : fs::directory_iterator(theirs)) {
        left += rmdir(entry.path().c_str()) == 0 ? 0 : 1;
      }
      _exit(left);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The one place still in use, its host, and the run's journal of them.
  EXPECT_LE(OpenDescriptors(), before + 3);
  EndRemovals();
  EXPECT_EQ(OpenDescriptors(), before);
}

// A directory that is another mount of the same file system cannot move
// its files into the file system's private folder: they wait in one of that
// mount's own, which goes when the removals end.
TEST_F(JudgedRemovalTest, AnotherMountOfTheFileSystemHasItsOwnPlace) {
  WriteBytes(c_ / "A" / "PARADOX.NET", "a");
  WriteBytes(drives_.root() / "elsewhere" / "PARADOX.NET", "m");
  const int status = InAnotherMount([&] {
    int failed = 0;
    for (const char* path : {"C:\\A\\PARADOX.NET", "C:\\M\\PARADOX.NET"}) {
      failed += RemoveInThePass(path) == RemoveOutcome::kRemoved ? 0 : 1;
    }
    EndRemovals();
    failed += TreeListing(c_ / "M").empty() ? 0 : 1;
    return failed;
  });
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(c_ / "A" / "PARADOX.NET"));
  EXPECT_FALSE(fs::exists(drives_.root() / "elsewhere" / "PARADOX.NET"));
  EXPECT_TRUE(TreeListing(c_ / "A").empty());
}

// Directories of that other mount share one place of their own, as the
// file system's directories share theirs: a run killed while it deals
// with many of them at once leaves one folder there, not one for each.
TEST_F(JudgedRemovalTest, DirectoriesOfAnotherMountShareOnePlace) {
  WriteBytes(c_ / "A" / "PARADOX.NET", "a");
  for (const char* dir : {"X", "Y"}) {
    WriteBytes(drives_.root() / "elsewhere" / dir / "PARADOX.NET", "m");
  }
  const int status = InAnotherMount([&] {
    int failed =
        RemoveInThePass("C:\\A\\PARADOX.NET") == RemoveOutcome::kRemoved ? 0
                                                                         : 1;
    // Both directories held at once, as two threads hold them.
    DriveDirectory x;
    DriveDirectory y;
    for (const auto& [dir, path] :
         {std::pair<DriveDirectory*, const char*>{&x, "C:\\M\\X\\PARADOX.NET"},
          {&y, "C:\\M\\Y\\PARADOX.NET"}}) {
      DriveFile file;
      failed +=
          OpenParentDirectory(path, *dir) &&
                  OpenLockFile(*dir, "PARADOX.NET", file) ==
                      OpenResult::kOpened &&
                  RemoveLockFile(*dir, file, RemoveMode::kRemove).outcome ==
                      RemoveOutcome::kRemoved
              ? 0
              : 1;
    }
    int places = 0;
    for (const std::string& entry : TreeListing(c_ / "M")) {
      places += IsSecondName(fs::path(entry).filename()) ? 1 : 0;
    }
    failed += places == 1 ? 0 : 10 + places;
    CloseDirectory(x);
    CloseDirectory(y);
    EndRemovals();
    failed +=
        TreeListing(c_ / "M") == std::vector<std::string>{"X", "Y"} ? 0 : 1;
    return failed;
  });
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(TreeListing(drives_.root() / "elsewhere"),
            (std::vector<std::string>{"X", "Y"}));
}

// A dry run checks everything a removal checks and changes nothing.
TEST_F(JudgedRemovalTest, ACheckChangesNothing) {
  WriteBytes(c_ / "T" / "PARADOX.NET", "free");
  WriteBytes(c_ / "T" / "PDOXUSRS.NET", "read-only");
  testing::MakeReadOnly(c_ / "T" / "PDOXUSRS.NET");
  const auto before = fs::last_write_time(c_ / "T");
  EXPECT_EQ(
      RemoveLockFileFully("C:\\T\\PARADOX.NET", RemoveMode::kCheck).outcome,
      RemoveOutcome::kRemoved);
  const Removal read_only =
      RemoveLockFileFully("C:\\T\\PDOXUSRS.NET", RemoveMode::kCheck);
  EXPECT_EQ(read_only.outcome, RemoveOutcome::kKept);
  EXPECT_EQ(read_only.reason, KeptReason::kReadOnly);
  EXPECT_EQ(TreeListing(c_ / "T"),
            (std::vector<std::string>{"PARADOX.NET", "PDOXUSRS.NET"}));
  EXPECT_EQ(fs::last_write_time(c_ / "T"), before);
}

// Each reason a file is kept is told, with the holder where one is seen.
TEST_F(JudgedRemovalTest, KeptFilesSayWhy) {
  ASSERT_EQ(mkfifo((c_ / "PIPE.NET").c_str(), 0666), 0);
  WriteBytes(c_ / "RO.NET", "read-only");
  testing::MakeReadOnly(c_ / "RO.NET");
  const Removal pipe = RemoveLockFileFully("C:\\PIPE.NET");
  EXPECT_EQ(pipe.reason, KeptReason::kNotAFile);
  EXPECT_EQ(RemoveLockFileFully("C:\\RO.NET").reason, KeptReason::kReadOnly);
  for (const bool leases : {true, false}) {
    SCOPED_TRACE(leases ? "with leases" : "leases refused");
    fake::Fault(FaultPoint::kLease) = {.fail = leases ? 0 : -1};
    EndRun();  // the table of open files is read anew
    WriteBytes(c_ / "HELD.NET", "held");
    testing::Session holder(c_ / "HELD.NET", testing::HoldForReading);
    ASSERT_TRUE(holder.holding());
    const Removal held = RemoveLockFileFully("C:\\HELD.NET");
    EXPECT_EQ(held.outcome, RemoveOutcome::kKept);
    EXPECT_EQ(held.reason, KeptReason::kInUse);
    EXPECT_EQ(held.opener, holder.pid());
  }
}

// Where leases are refused, a file held only through a mapping is still in
// use: the table holds what every process has mapped.
TEST_F(JudgedRemovalTest, AFileHeldOnlyAsAMappingIsInUse) {
  fake::Fault(FaultPoint::kLease) = {.fail = -1};
  WriteBytes(c_ / "MAPPED.NET", std::string(4096, 'm'));
  testing::Session holder(c_ / "MAPPED.NET", testing::HoldMappedOnly);
  ASSERT_TRUE(holder.holding());
  const Removal mapped = RemoveLockFileFully("C:\\MAPPED.NET");
  EXPECT_EQ(mapped.reason, KeptReason::kInUse);
  EXPECT_EQ(mapped.opener, holder.pid());
  EXPECT_EQ(ReadBytes(c_ / "MAPPED.NET"), std::string(4096, 'm'));
}

// The table of open files is read in bounded time: what it could not read
// in time leaves every file's holders unknown, and the file stays.
TEST_F(JudgedRemovalTest, OpenFilesNotReadInTimeKeepTheFile) {
  fake::Fault(FaultPoint::kLease) = {.fail = -1};
  fake::Fault(FaultPoint::kOpenersTimeout) = {.fail = -1};
  WriteBytes(c_ / "FREE.NET", "free, but nobody can tell");
  const Removal removal = RemoveLockFileFully("C:\\FREE.NET");
  EXPECT_EQ(removal.outcome, RemoveOutcome::kKept);
  EXPECT_EQ(removal.reason, KeptReason::kOpenersUnknown);
  EXPECT_EQ(ReadBytes(c_ / "FREE.NET"), "free, but nobody can tell");
}

// Where leases are refused and the table of open files cannot be read for
// lack of descriptors, the file stays for that reason, the system's, and
// not as one whose holders cannot be told.
TEST_F(JudgedRemovalTest, ATableUnreadForLackOfDescriptorsIsTheSystemsFault) {
  fake::Fault(FaultPoint::kLease) = {.fail = -1};
  WriteBytes(c_ / "FREE.NET", "free");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Descriptors for the directory and the file, none for the table.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    const rlimit limit{6, 6};
    setrlimit(RLIMIT_NOFILE, &limit);
    const Removal removal = RemoveLockFileFully("C:\\FREE.NET");
    _exit(removal.outcome != RemoveOutcome::kKept ? 1
          : removal.reason == KeptReason::kOpenersUnknown &&
                  removal.error == EMFILE
              ? 0
          : removal.reason == KeptReason::kOpenersUnknown ? 2
                                                          : 3);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: not kept, 2: holders unknown without the system's error, "
         "3: kept for another reason";
  EXPECT_EQ(ReadBytes(c_ / "FREE.NET"), "free");
}

}  // namespace
}  // namespace kelvane
