// What a user sees on drives that are shared but not attacked: the
// typical run, the usage, the choice of drives, the directory locks and
// the files that stay.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/scenario_builders.h"
#include "tests/temp_drives.h"

namespace kelvane::testing {
namespace {

// A length beyond the end gives the whole pattern, since substr clamps it; the cut variants
// therefore depend on the pattern being longer than the length they pass.
std::string Cut(std::size_t length) { return DirLockBytes().substr(0, length); }

// Only the second byte differs, so the length and the first byte still match those of a real
// directory lock.
std::string SecondByteSet() {
  std::string bytes = DirLockBytes();
  bytes[1] = 0x05;
  return bytes;
}

// A typical run: a directory lock in SHARED, a stale net file in TEAM. Its
// lines are written out in full, as those of the usage and of the run with
// no drive are, so that the texts are checked apart from Report as well.
Scenario TypicalRun(char d) {
  // The argument must be an upper-case letter: the tail is made from it by offset, so 'K' - 'A' +
  // 'a' gives 'k'. The run is thus started with a lower-case letter and expected to report it in
  // upper case. Of the three lock files, the two in SHARED are skipped and the one in TEAM is
  // deleted, hence "1 of  3". PARADOX.LCK is spared for the directory lock beside it, not for its
  // own content.
  const std::string x(1, d);
  return {
      .name = "typical run on " + x,
      .drives = {d},
      .tree = {File(x + ":\\SHARED\\PARADOX.LCK", "net lock"),
               File(x + ":\\SHARED\\PDOXUSRS.LCK", DirLockBytes()),
               File(x + ":\\TEAM\\PARADOX.NET", "net file")},
      .tail = std::string(1, static_cast<char>(d - 'A' + 'a')),
      .lines = {"", " Searching for lock files on drive " + x + "..", "",
                " 2 DirLock(s) detected..Kelvane will skip these files..", "",
                " Attempting to delete  1 Lock files...please wait ", "",
                " 1 of  3 lock files deleted", "",
                "     Deleted file " + x + ":\\TEAM\\PARADOX.NET",
                " Ignored DIRLOCK  " + x + ":\\SHARED\\PDOXUSRS.LCK",
                " Ignored DIRLOCK  " + x + ":\\SHARED\\PARADOX.LCK", ""},
      .gone = {x + ":\\TEAM\\PARADOX.NET"},
      .kept = {x + ":\\SHARED\\PARADOX.LCK", x + ":\\SHARED\\PDOXUSRS.LCK"},
  };
}

std::vector<Scenario> TypicalRuns() {
  Scenario on_c = TypicalRun('C');
  on_c.linux_only = true;  // a Wine prefix's own drive C is never searched
  return {TypicalRun('K'), on_c};
}

// Written out in full, as the typical run is.
std::vector<Scenario> Usage() {
  // Shared by both scenarios below, so an argument of nothing but blanks must give exactly the
  // same text as no argument. The first also has a lock file on an existing drive, to show that
  // the usage run deletes nothing.
  const std::vector<std::string> usage = {
      " Kelvane.exe - by Yarbeth",
      " Must specify drive letter(s): KELVANE [drive letter(s)]", ""};
  return {
      {
          .name = "usage",
          .drives = {'K'},
          .tree = {File("K:\\PARADOX.LCK", "x")},
          .tail = "   ",
          .lines = usage,
          .kept = {"K:\\PARADOX.LCK"},
      },
      {.name = "usage without any argument", .lines = usage},
  };
}

// The interpreter's own output reaches the console as it is, so a COMSPEC
// that shows its command shows when each search ran.
Scenario SearchOrder() {
  // The calls add to this one object in order, and the chain in the return statement continues it.
  // The expected text is therefore K's announcement, its five searches, L's announcement, its five
  // searches, and then the deletion.
  Report report;
  for (const char drive : {'K', 'L'}) {
    report.Searching(drive);
    // The order of these names matters, because each expected line stands where its search should
    // run. The text must match the interpreter's second argument exactly, including the lower-case
    // names and the redirection, as the script below prints that argument before it hands over to
    // the real interpreter.
    for (const char* name : {"\\paradox.lck", "\\pdoxusrs.lck", "\\paradox.net",
                             "\\pdoxusrs.net", "\\$palmem$"}) {
      report.Shown(std::string(" ran: dir ") + drive + ":" + name +
                   " /s /b >> ____temp.lst");
    }
  }
  return {
      .name = "each drive announced before its own five searches",
      .drives = {'K', 'L'},
      .tree = {File("L:\\X\\PARADOX.NET", "x")},
      .tail = "KL",
      .lines = report.Attempting(1)
                   .Summary(1, 1)
                   .Deleted("L:\\X\\PARADOX.NET")
                   .Lines(),
      .gone = {"L:\\X\\PARADOX.NET"},
      .linux_only = true,
      .comspec_script = R"sh(printf ' ran: %s\n' "$2"
exec "$KELVANE_CMD" "$@" 2>/dev/null
)sh",
  };
}

// In the first scenario, the slash and question mark after the letter are expected to bring no
// drive failure of their own and no usage text. In the second, "qk" without a blank means two
// drives, and the failure of Q must not stop the search of K.
std::vector<Scenario> MissingDrives() {
  return {
      // Written out in full, as the typical run is.
      {
          .name = "no drive accessible",
          .tail = "q /?",
          .lines = {"", " Failure reading drive: Q", "",
                    " Kelvane could not access the indicated drives ", ""},
      },
      {
          .name = "missing drive reported, nothing found on the other",
          .drives = {'K'},
          .tree = {File("K:\\DATA\\TABLE.DB", "data")},
          .tail = "qk",
          .lines = Report()
                       .FailureReading('Q')
                       .Searching('K')
                       .NothingFound()
                       .Lines(),
          .kept = {"K:\\DATA\\TABLE.DB"},
      },
  };
}

Scenario DirLockVariants() {
  // One directory's PDOXUSRS.LCK content, and whether it must be taken for a directory lock.
  struct Variant {
    const char* dir;
    std::string bytes;
    bool lock;
  };
  // An empty file, a single 0x23 byte and the full pattern count as locks, whereas a pattern cut
  // to 3 or 268 bytes does not. A short file is thus not accepted merely because it begins
  // correctly. The last variant has the right length but a wrong second byte.
  const Variant variants[] = {
      {"A_EMPTY", "", true},
      {"B_ONE", "\x23", true},
      {"C_PATTERN", DirLockBytes(), true},
      {"D_ZEROS", DirLockBytes(4096), true},
      {"E_CUT268", Cut(268), false},
      {"F_CUT3", Cut(3), false},
      {"G_SECOND", SecondByteSet(), false},
  };
  Scenario s{.name = "directory-lock variants",
             .drives = {'L'},
             .tail = "L",
             .wine_order_free = kSeveralDirectories};
  std::vector<std::string> deleted_paradox, deleted_users, ignored_users,
      ignored_paradox;
  // Each directory also gets a PARADOX.LCK with the same plain content, and its expected fate
  // follows the PDOXUSRS.LCK beside it. The four lists keep the order of the variants, which the
  // report below depends on.
  for (const Variant& v : variants) {
    const std::string dir = std::string("L:\\") + v.dir + "\\";
    s.tree.push_back(File(dir + "PARADOX.LCK", "net"));
    s.tree.push_back(File(dir + "PDOXUSRS.LCK", v.bytes));
    (v.lock ? ignored_paradox : deleted_paradox).push_back(dir + "PARADOX.LCK");
    (v.lock ? ignored_users : deleted_users).push_back(dir + "PDOXUSRS.LCK");
  }
  // Four of the seven directories hold a lock, with two files each, which gives 8 ignored; the
  // other three give 6 to delete, 14 in all. These numbers are written by hand and must change
  // along with the variants. Deleted files appear with PARADOX.LCK first, ignored ones with
  // PDOXUSRS.LCK first.
  s.lines = Report()
                .Searching('L')
                .DirLocks(8)
                .Attempting(6)
                .Summary(6, 14)
                .Deleted(deleted_paradox)
                .Deleted(deleted_users)
                .Ignored(ignored_users)
                .Ignored(ignored_paradox)
                .Lines();
  s.gone = deleted_paradox;
  s.gone.insert(s.gone.end(), deleted_users.begin(), deleted_users.end());
  s.kept = ignored_paradox;
  s.kept.insert(s.kept.end(), ignored_users.begin(), ignored_users.end());
  return s;
}

// In the first scenario, deletions are expected by drive and then by search name, not by
// directory: both PARADOX.LCK files on K come before PdoxUsrs.Lck, although two of the three share
// a directory. That last file has content which is no directory lock, so it goes too. In the
// second, naming K twice searches it twice and doubles every entry: 2 attempts plus 2 ignored make
// 4. The second attempt meets a file that is already gone, and still has to be reported as
// deleted.
std::vector<Scenario> NamesAndDrives() {
  return {
      {
          .name = "every name, mixed case, several depths, two drives",
          .drives = {'K', 'L'},
          .tree = {File("K:\\paradox.lck", ""),
                   File("K:\\a\\B\\Paradox.Lck", "1"),
                   File("K:\\a\\PdoxUsrs.Lck", "user"),
                   File("K:\\z\\PARADOX.NET", "1"),
                   File("K:\\a\\pdoxusrs.net", "1"), File("K:\\$PALMEM$", "1"),
                   File("L:\\deep\\er\\than\\that\\$palmem$", "1"),
                   File("K:\\a\\TABLE.DB", "data"),
                   File("K:\\a\\PARADOX.LCK.BAK", "backup")},
          .tail = "K L",
          .lines = Report()
                       .Searching('K')
                       .Searching('L')
                       .Attempting(7)
                       .Summary(7, 7)
                       .Deleted("K:\\paradox.lck")
                       .Deleted("K:\\a\\B\\Paradox.Lck")
                       .Deleted("K:\\a\\PdoxUsrs.Lck")
                       .Deleted("K:\\z\\PARADOX.NET")
                       .Deleted("K:\\a\\pdoxusrs.net")
                       .Deleted("K:\\$PALMEM$")
                       .Deleted("L:\\deep\\er\\than\\that\\$palmem$")
                       .Lines(),
          .gone = {"K:\\paradox.lck", "K:\\a\\B\\Paradox.Lck",
                   "K:\\z\\PARADOX.NET", "L:\\deep\\er\\than\\that\\$palmem$"},
          .kept = {"K:\\a\\TABLE.DB", "K:\\a\\PARADOX.LCK.BAK"},
          .wine_order_free = kSeveralDirectories,
      },
      {
          .name = "drive named twice",
          .drives = {'K'},
          .tree = {File("K:\\T\\PARADOX.NET", "x"),
                   File("K:\\S\\PDOXUSRS.LCK", "")},
          .tail = "k k",
          .lines = Report()
                       .Searching('K')
                       .Searching('K')
                       .DirLocks(2)
                       .Attempting(2)
                       .Summary(2, 4)
                       .Deleted("K:\\T\\PARADOX.NET")
                       .Deleted("K:\\T\\PARADOX.NET")
                       .Ignored("K:\\S\\PDOXUSRS.LCK")
                       .Ignored("K:\\S\\PDOXUSRS.LCK")
                       .Lines(),
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = {"K:\\S\\PDOXUSRS.LCK"},
      },
  };
}

// Being empty does not make a read-only file deletable: both read-only files fail and only the
// writable one counts, giving 1 of 3. The failures are listed after the deletion, although their
// directory sorts first.
Scenario ReadOnlyLockFiles() {
  return {
      .name = "read-only lock files, with content and empty",
      .drives = {'K'},
      .tree = {ReadOnly("K:\\RO\\PARADOX.NET", "in use"),
               ReadOnly("K:\\RO\\PDOXUSRS.NET", ""),
               File("K:\\RW\\PDOXUSRS.NET", "")},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .Attempting(3)
                   .Summary(1, 3)
                   .Deleted("K:\\RW\\PDOXUSRS.NET")
                   .Failed("K:\\RO\\PARADOX.NET")
                   .Failed("K:\\RO\\PDOXUSRS.NET")
                   .Lines(),
      .gone = {"K:\\RW\\PDOXUSRS.NET"},
      .kept = {"K:\\RO\\PARADOX.NET", "K:\\RO\\PDOXUSRS.NET"},
  };
}

Scenario ManyLockFiles() {
  Scenario s{.name = "more than 300 lock files",
             .drives = {'M'},
             .tail = "m",
             .wine_order_free = kSeveralDirectories};
  std::vector<std::string> paths;
  for (int i = 0; i < 320; ++i) {
    // The names run from D000 to D319, four characters and the terminator, so the buffer has room
    // to spare. The zero padding makes the order of names equal the order of creation, which the
    // expected report follows.
    char dir[16];
    std::snprintf(dir, sizeof dir, "D%03d", i);
    paths.push_back(std::string("M:\\") + dir + "\\PDOXUSRS.NET");
    s.tree.push_back(File(paths.back(), "x"));
  }
  // The expected report is built from the same list that made the tree, so changing the loop's
  // limit changes both together.
  s.lines = DeletedAll('M', paths);
  s.gone = paths;
  return s;
}

// Two ways to end with a count of zero. A directory named PARADOX.NET is found by the search and
// attempted, but it fails and its content stays, giving 0 of 1. Where every file found is spared,
// no attempt is announced at all, yet the summary still counts them as 0 of 2.
std::vector<Scenario> NothingDeleted() {
  return {
      {
          .name = "a directory that carries a lock file's name",
          .drives = {'K'},
          .tree = {Directory("K:\\DATA\\PARADOX.NET"),
                   File("K:\\DATA\\PARADOX.NET\\TABLE.DB", "data")},
          .tail = "K",
          .lines = Report()
                       .Searching('K')
                       .Attempting(1)
                       .Summary(0, 1)
                       .Failed("K:\\DATA\\PARADOX.NET")
                       .Lines(),
          .kept = {"K:\\DATA\\PARADOX.NET\\TABLE.DB"},
      },
      {
          .name = "everything spared",
          .drives = {'K'},
          .tree = {File("K:\\S\\PARADOX.LCK", "x"),
                   File("K:\\S\\PDOXUSRS.LCK", "\x23")},
          .tail = "K",
          .lines = Report()
                       .Searching('K')
                       .DirLocks(2)
                       .Summary(0, 2)
                       .Ignored("K:\\S\\PDOXUSRS.LCK")
                       .Ignored("K:\\S\\PARADOX.LCK")
                       .Lines(),
          .kept = {"K:\\S\\PARADOX.LCK", "K:\\S\\PDOXUSRS.LCK"},
      },
  };
}

}  // namespace

// The builders above are local to this file, so a new one takes effect only once it is added here.
// Those that return a single scenario are pushed, those that return several are appended, and the
// result keeps this order.
std::vector<Scenario> BasicScenarios() {
  std::vector<Scenario> all = TypicalRuns();
  Append(all, Usage());
  all.push_back(SearchOrder());
  Append(all, MissingDrives());
  all.push_back(DirLockVariants());
  Append(all, NamesAndDrives());
  all.push_back(ReadOnlyLockFiles());
  all.push_back(ManyLockFiles());
  Append(all, NothingDeleted());
  return all;
}

}  // namespace kelvane::testing
