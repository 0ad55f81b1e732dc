// The runner's own folders: a way to them that no other user could have
// chosen, made where missing, refused otherwise with the component named.
#include "platform/posix/runner_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;

// Needs only to differ from root's 0: chown takes a bare id, whether or not an account has it.
constexpr uid_t kOtherUser = 65534;

class RunnerFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it made into this array. The way to it leads through /tmp, commonly
    // sticky and open to all, so the cases that expect success lean on the sticky rule too.
    char made[] = "/tmp/kelvane-folders-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    base_ = made;
    fs::permissions(base_, fs::perms::owner_all);
  }
  void TearDown() override {
    // The override is held outside the fixture, so it is replaced here, even when an assertion
    // ended the test early.
    posix::SetRunnerFolderForTests(posix::RunnerFolder::kJournals, "");
    if (!HasFailure()) fs::remove_all(base_);
  }
  fs::path base_;
};

struct WayCase {
  const char* what;
  std::function<void(const fs::path&)> lay;  // given the base
  const char* path;                          // below the base
  bool opened;
  const char* why_names;  // a part of why when refused
  // With the default a missing directory is made; kAnyOwner refuses a missing end and lets the
  // last directory belong to another user.
  posix::WayEnd end = posix::WayEnd::kMakeMissing;
};

// Attack: another user owns a directory on the way, or made the link that
// the way goes through, to lead root's records where that user chooses.
TEST_F(RunnerFoldersTest, OnlyAWayNoOtherUserChoseIsFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to lay another user's way";
  const WayCase cases[] = {
      {"root's own directories",
       [](const fs::path& b) { fs::create_directories(b / "a/b"); }, "a/b",
       true, ""},
      {"missing ones are made", [](const fs::path&) {}, "new/er", true, ""},
      {"a link of root's in root's directory",
       [](const fs::path& b) {
         fs::create_directories(b / "real");
         fs::create_directory_symlink("real", b / "link");
       },
       "link", true, ""},
      {"another user's directory on the way",
       [](const fs::path& b) {
         fs::create_directories(b / "att/in");
         // Only att is given away; in stays root's, so the refusal has to come from the middle of
         // the way.
         ASSERT_EQ(chown((b / "att").c_str(), kOtherUser, kOtherUser), 0);
       },
       "att/in", false, "/att belongs to"},
      {"another user's link",
       [](const fs::path& b) {
         fs::create_directories(b / "secret");
         fs::create_directory_symlink("secret", b / "logs");
         // lchown changes the link itself and leaves secret with root, so the link's owner alone
         // decides.
         ASSERT_EQ(lchown((b / "logs").c_str(), kOtherUser, kOtherUser), 0);
       },
       "logs", false, "/logs belongs to"},
      {"a directory anyone may write to, not sticky",
       [](const fs::path& b) {
         fs::create_directories(b / "open/in");
         // Root owns both directories, but without the sticky bit others could rename in away and
         // put their own in its place. With that bit set, as in the next case, they cannot.
         fs::permissions(b / "open", fs::perms::all);
       },
       "open/in", false, "/open/in is in a directory that others may"},
      {"a sticky one, with root's entry",
       [](const fs::path& b) {
         fs::create_directories(b / "tmp/in");
         fs::permissions(b / "tmp", fs::perms::all | fs::perms::sticky_bit);
       },
       "tmp/in", true, ""},
      // A drive's directory may be anyone's; the way to it may not.
      {"another user's directory at the end, for a drive",
       [](const fs::path& b) {
         fs::create_directories(b / "share");
         ASSERT_EQ(chown((b / "share").c_str(), kOtherUser, kOtherUser), 0);
       },
       "share", true, "", posix::WayEnd::kAnyOwner},
      {"another user's directory at the end, for root's records",
       [](const fs::path& b) {
         fs::create_directories(b / "share");
         ASSERT_EQ(chown((b / "share").c_str(), kOtherUser, kOtherUser), 0);
       },
       "share", false, "/share belongs to"},
      {"another user's link at the end, for a drive",
       [](const fs::path& b) {
         fs::create_directories(b / "secret");
         fs::create_directory_symlink("secret", b / "share");
         // kAnyOwner excuses the owner of a directory, not the owner of a link that leads to one.
         ASSERT_EQ(lchown((b / "share").c_str(), kOtherUser, kOtherUser), 0);
       },
       "share", false, "/share belongs to", posix::WayEnd::kAnyOwner},
      {"a missing end, for a drive", [](const fs::path&) {}, "gone", false,
       "No such file", posix::WayEnd::kAnyOwner},
      {"a file on the way",
       [](const fs::path& b) { testing::WriteBytes(b / "file", "x"); },
       "file/in", false, "is not a directory"},
  };
  for (const WayCase& c : cases) {
    SCOPED_TRACE(c.what);
    // c refers into cases, so the subtraction gives its index: the third case is laid in base_/2.
    // Separate bases keep names that several cases use, such as share and secret, from colliding.
    const fs::path case_base = base_ / std::to_string(&c - cases);
    fs::create_directory(case_base);
    c.lay(case_base);
    std::string why;
    const int fd =
        posix::OpenTrustedDirectory((case_base / c.path).string(), c.end, why);
    // An EXPECT, so that the branch below follows the real result and a descriptor opened against
    // expectation is still closed.
    EXPECT_EQ(fd >= 0, c.opened) << why;
    if (fd >= 0) {
      struct stat opened {};
      struct stat named {};
      ASSERT_EQ(fstat(fd, &opened), 0);
      // stat follows links, so for the link case the descriptor is compared with the directory the
      // link leads to.
      ASSERT_EQ(stat((case_base / c.path).c_str(), &named), 0);
      EXPECT_EQ(opened.st_ino, named.st_ino);
      close(fd);
    } else {
      EXPECT_NE(why.find(c.why_names), std::string::npos) << why;
    }
  }
}

// The folder is made the runner's alone, and one that others may use is
// not taken.
TEST_F(RunnerFoldersTest, TheFolderIsTheRunnersAlone) {
  // Neither state nor kelvane exists yet, so the first open has to make both levels.
  const fs::path folder = base_ / "state" / "kelvane";
  posix::SetRunnerFolderForTests(posix::RunnerFolder::kJournals,
                                 folder.string());
  std::string why;
  int fd = posix::OpenRunnerFolder(posix::RunnerFolder::kJournals, why);
  ASSERT_GE(fd, 0) << why;
  close(fd);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all,
            fs::perms::owner_all);
  // The mode goes from 0700 to 0750. Group read and search, without write, is already enough for
  // the second open to refuse a folder that the first one made.
  fs::permissions(folder, fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::add);
  fd = posix::OpenRunnerFolder(posix::RunnerFolder::kJournals, why);
  EXPECT_LT(fd, 0);
  EXPECT_NE(why.find("not the runner's alone"), std::string::npos) << why;
  if (fd >= 0) close(fd);
}

}  // namespace
}  // namespace kelvane
