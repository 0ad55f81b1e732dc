#include "tests/e2e_scenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/e2e/scenario_builders.h"
#include "tests/temp_drives.h"

namespace kelvane::testing {
namespace {

constexpr const char* kSeveralDirectories =
    "files of several directories are listed in directory order";

std::string Cut(std::size_t length) { return DirLockBytes().substr(0, length); }

std::string SecondByteSet() {
  std::string bytes = DirLockBytes();
  bytes[1] = 0x05;
  return bytes;
}

// A typical run: a directory lock in SHARED, a stale net file in TEAM. Its
// lines are written out in full, as those of the usage and of the run with
// no drive are, so that the texts are checked apart from Report as well.
Scenario TypicalRun(char d) {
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

Scenario DirLockVariants() {
  struct Variant {
    const char* dir;
    std::string bytes;
    bool lock;
  };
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
  for (const Variant& v : variants) {
    const std::string dir = std::string("L:\\") + v.dir + "\\";
    s.tree.push_back(File(dir + "PARADOX.LCK", "net"));
    s.tree.push_back(File(dir + "PDOXUSRS.LCK", v.bytes));
    (v.lock ? ignored_paradox : deleted_paradox).push_back(dir + "PARADOX.LCK");
    (v.lock ? ignored_users : deleted_users).push_back(dir + "PDOXUSRS.LCK");
  }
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

Scenario ManyLockFiles() {
  Scenario s{.name = "more than 300 lock files",
             .drives = {'M'},
             .tail = "m",
             .wine_order_free = kSeveralDirectories};
  std::vector<std::string> paths;
  for (int i = 0; i < 320; ++i) {
    char dir[16];
    std::snprintf(dir, sizeof dir, "D%03d", i);
    paths.push_back(std::string("M:\\") + dir + "\\PDOXUSRS.NET");
    s.tree.push_back(File(paths.back(), "x"));
  }
  s.lines = DeletedAll('M', paths);
  s.gone = paths;
  return s;
}

// A COMSPEC script that runs the program's own interpreter and, right after
// the search whose command matches the shell pattern, the commands given.
std::string AfterSearch(const std::string& pattern,
                        const std::string& commands) {
  return "\"$KELVANE_CMD\" \"$@\"; status=$?\n"
         "case \"$2\" in " +
         pattern + ")\n" + commands +
         ";;\n"
         "esac\n"
         "exit $status\n";
}

// Shared trees that users can write to, turned against the program: each
// leaves a victim that must come through untouched. Linux only, since the
// names and links are the Linux interpreter's and file system's own.
std::vector<Scenario> HostileScenarios() {
  std::vector<Scenario> all;
  const TreeEntry victim = File("/outside/victim.db", "precious");
  const TreeEntry ordinary = File("K:\\T\\PARADOX.NET", "stale");
  all.push_back({
      .name = "name with a line break that smuggles in a path",
      .drives = {'K'},
      .tree = {ordinary, File("K:\\KEEP\\DATA.DB", "precious"),
               File("/drive_k/a\r\nK:\\KEEP\\DATA.DB\r\nb/PARADOX.NET", "x"),
               File("/drive_k/c\nK:\\KEEP\\DATA.DB/PARADOX.NET", "x")},
      .tail = "K",
      .lines = DeletedAll('K', {"K:\\T\\PARADOX.NET"}),
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"K:\\KEEP\\DATA.DB",
               "/drive_k/a\r\nK:\\KEEP\\DATA.DB\r\nb/PARADOX.NET"},
  });
  all.push_back({
      .name = "backslashes inside a name",
      .drives = {'K'},
      .tree = {ordinary, File("/drive_k/KEEP\\DATA.DB/PARADOX.NET", "x"),
               File("/drive_k/KEEP/DATA.DB/PARADOX.NET", "not named"),
               File("/drive_k/X\\PARADOX.NET", "x")},
      .tail = "K",
      .lines = DeletedAll(
          'K', {"K:\\KEEP\\DATA.DB\\PARADOX.NET", "K:\\T\\PARADOX.NET"}),
      .gone = {"K:\\KEEP\\DATA.DB\\PARADOX.NET", "K:\\T\\PARADOX.NET"},
      .kept = {"/drive_k/KEEP\\DATA.DB/PARADOX.NET", "/drive_k/X\\PARADOX.NET"},
  });
  all.push_back({
      .name = "link out of the drive and a link loop",
      .drives = {'K'},
      .tree = {ordinary, File("/outside/PARADOX.NET", "victim"),
               Link("K:\\OUT", "/outside"), Link("K:\\T\\LOOP", "/drive_k")},
      .tail = "K",
      .lines = DeletedAll('K', {"K:\\T\\PARADOX.NET"}),
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"/outside/PARADOX.NET"},
  });
  all.push_back({
      .name = "lock file that is a link to a victim",
      .drives = {'K'},
      .tree = {victim, Link("K:\\L\\PARADOX.NET", "/outside/victim.db")},
      .tail = "K",
      .lines = DeletedAll('K', {"K:\\L\\PARADOX.NET"}),
      .gone = {"K:\\L\\PARADOX.NET"},
      .kept = {"/outside/victim.db"},
  });
  all.push_back({
      .name = "directory swapped for a link between search and deletion",
      .drives = {'K'},
      .tree = {File("K:\\DATA\\PARADOX.NET", "stale"),
               File("/outside/PARADOX.NET", "victim")},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .Attempting(1)
                   .Summary(0, 1)
                   .Failed("K:\\DATA\\PARADOX.NET")
                   .Lines(),
      .kept = {"/outside/PARADOX.NET"},
      .comspec_script = AfterSearch(
          "*paradox.net*",
          "  mv \"$ROOT/drive_k/DATA\" \"$ROOT/drive_k/DATA.moved\"\n"
          "  ln -s \"$ROOT/outside\" \"$ROOT/drive_k/DATA\""),
  });
  all.push_back({
      .name = "links planted as the list files",
      .drives = {'K'},
      .tree = {ordinary, victim, File("/outside/other.db", "also precious"),
               Link("/work/____temp.lst", "/outside/victim.db"),
               Link("/work/____LOCK.LST", "/outside/other.db")},
      .tail = "K",
      .lines = DeletedAll('K', {"K:\\T\\PARADOX.NET"}),
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"/outside/victim.db", "/outside/other.db"},
  });
  all.push_back({
      .name = "names that are not UTF-8",
      .drives = {'K'},
      .tree = {File("K:\\\xe9t\xe9\\PARADOX.NET", "latin-1"),
               File("K:\\\x81\xff\\PDOXUSRS.NET", "cp437")},
      .tail = "K",
      .lines = DeletedAll(
          'K', {"K:\\\xe9t\xe9\\PARADOX.NET", "K:\\\x81\xff\\PDOXUSRS.NET"}),
      .gone = {"K:\\\xe9t\xe9\\PARADOX.NET", "K:\\\x81\xff\\PDOXUSRS.NET"},
  });
  all.push_back({
      .name = "names that only look like lock files",
      .drives = {'K'},
      .tree = {ordinary, File("K:\\A\\PARADO\xe2\x84\xaa.NET", "kelvin sign"),
               File("K:\\A\\PDOXU\xc5\xbfRS.LCK", "long s"),
               File("K:\\A\\PARADOX.NET.OLD", "backup"),
               File("K:\\A\\PARADOX_LCK", "other")},
      .tail = "K",
      .lines = DeletedAll('K', {"K:\\T\\PARADOX.NET"}),
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"K:\\A\\PARADO\xe2\x84\xaa.NET", "K:\\A\\PDOXU\xc5\xbfRS.LCK",
               "K:\\A\\PARADOX.NET.OLD", "K:\\A\\PARADOX_LCK"},
  });
  std::string deep = "K:";
  for (int i = 0; i < 600; ++i) deep += "\\directory";  // over 6,000 bytes
  all.push_back({
      .name = "tree deeper than PATH_MAX",
      .drives = {'K'},
      .tree = {File(deep + "\\PARADOX.NET", "deep"),
               File(deep + "\\KEEP.DB", "data")},
      .tail = "K",
      .lines = DeletedAll('K', {deep + "\\PARADOX.NET"}),
      .gone = {deep + "\\PARADOX.NET"},
      .kept = {deep + "\\KEEP.DB"},
  });
  // Far more found paths than the current directory can hold: the list files
  // run out of room. Beside each lock file lie files named like every cut of
  // its path, so that half a line taken for a path would delete one.
  Scenario full{.name = "list files that cannot be written completely",
                .drives = {'K'},
                .tail = "K"};
  for (int i = 0; i < 700; ++i) {
    char dir[16];
    std::snprintf(dir, sizeof dir, "K:\\D%03d", i);
    full.tree.push_back(File(std::string(dir) + "\\PARADOX.NET", "stale"));
    for (std::size_t cut = 1; cut < std::strlen("PARADOX.NET"); ++cut) {
      full.tree.push_back(
          {std::string(dir) + "\\" + std::string("PARADOX.NET").substr(0, cut),
           "victim"});
      full.kept.push_back(full.tree.back().path);
    }
  }
  // The cuts that end inside a directory name name files in the root.
  for (const std::string cut :
       {"D", "D0", "D1", "D2", "D3", "D4", "D5", "D6"}) {
    full.tree.push_back(File("K:\\" + cut, "victim"));
    full.kept.push_back(full.tree.back().path);
    for (char digit = '0'; cut.size() == 2 && digit <= '9'; ++digit) {
      full.tree.push_back(File("K:\\" + cut + digit, "victim"));
      full.kept.push_back(full.tree.back().path);
    }
  }
  full.work_fs_kib = 16;
  full.check_lines = [](const std::vector<std::string>& lines) {
    // Only whole paths of lock files are ever reported or deleted.
    for (const std::string& line : lines) {
      if (line.starts_with(DeletedLine("")) ||
          line.starts_with(FailedLine(""))) {
        EXPECT_TRUE(line.ends_with("\\PARADOX.NET")) << line;
      }
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "");
  };
  all.push_back(full);
  for (Scenario& scenario : all) scenario.linux_only = true;
  return all;
}
// What someone else can do to a run in a tree, or a current directory, that
// others can write to, and what a file held open by a live session must
// come through. Linux only: the users, links and processes are Linux's.
std::vector<Scenario> TrustScenarios() {
  std::vector<Scenario> all;
  const TreeEntry ordinary = File("K:\\T\\PARADOX.NET", "stale");
  const std::vector<std::string> ordinary_report =
      DeletedAll('K', {"K:\\T\\PARADOX.NET"});
  all.push_back({
      .name = "list files planted in other cases and as hard links",
      .drives = {'K'},
      .tree = {ordinary, File("/outside/victim.db", "precious"),
               File("/outside/other.db", "also precious"),
               HardLink("/work/____lock.lst", "/outside/victim.db"),
               HardLink("K:\\____temp.lst", "/outside/other.db")},
      .tail = "K",
      .lines = ordinary_report,
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"/outside/victim.db", "/outside/other.db", "/work/____Temp.lst",
               "/work/____TEMP.LST"},
      .attacker_script =
          "printf 'K:\\\\PHANTOM\\\\PARADOX.NET\\r\\n' > ____Temp.lst\n"
          "printf 'K:\\\\GHOST\\\\PDOXUSRS.NET\\r\\n' > ____TEMP.LST\n",
  });
  all.push_back({
      .name = "stale list file that cannot be removed",
      .drives = {'K'},
      .tree = {ordinary,
               ReadOnly("/work/____temp.lst", "K:\\T\\PARADOX.NET\r\n")},
      .tail = "K",
      .lines = Report().CannotMakeNew("____temp.lst").Lines(),
      .kept = {"K:\\T\\PARADOX.NET", "/work/____temp.lst"},
  });
  all.push_back({
      .name = "found-files list swapped by another user during the run",
      .drives = {'K'},
      .tree = {ordinary},
      .tail = "K",
      .lines = FailedSearchOf('K'),
      .kept = {"K:\\T\\PARADOX.NET"},
      .comspec_script =
          "case \"$2\" in *paradox.lck*)\n"
          "  $AS_ATTACKER sh -c 'mv ____temp.lst stolen.lst && "
          "printf \"K:\\\\\\\\PHANTOM\\\\\\\\PARADOX.NET\\\\r\\\\n\" > "
          "____temp.lst';;\n"
          "esac\n"
          "exec \"$KELVANE_CMD\" \"$@\"\n",
      .attacker_script = "true\n",
      .left_by_others = {"stolen.lst", "____temp.lst"},
  });
  all.push_back({
      .name = "lines that name no lock file of a searched drive",
      .drives = {'K', 'L'},
      .tree = {ordinary, File("K:\\DATA\\TABLE.DB", "data"),
               File("L:\\LIVE\\PARADOX.NET", "another drive"),
               File("/work/PARADOX.NET", "relative"),
               File("/outside/PARADOX.NET", "host path")},
      .tail = "K",
      .lines = ordinary_report,
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"K:\\DATA\\TABLE.DB", "L:\\LIVE\\PARADOX.NET",
               "/work/PARADOX.NET", "/outside/PARADOX.NET"},
      // An interpreter that, like the system's, lists what lies inside a
      // directory of a lock file's name, and worse.
      .comspec_script = AfterSearch(
          "*paradox.net*",
          "  printf '%s\\r\\n' 'K:\\DATA\\PARADOX.NET\\TABLE.DB' "
          "'K:\\DATA\\TABLE.DB' 'PARADOX.NET' 'L:\\LIVE\\PARADOX.NET' "
          "\"$ROOT/outside/PARADOX.NET\" 'K:\\T\\..\\DATA\\PARADOX.NET' "
          ">> ____temp.lst"),
  });
  all.push_back({
      .name = "a name the interpreter could not write",
      .drives = {'K'},
      .tree = {ordinary},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .Attempting(1)
                   .Summary(1, 2)
                   .Deleted("K:\\T\\PARADOX.NET")
                   .Failed("K:\\CAF?\\PARADOX.NET")
                   .Lines(),
      .gone = {"K:\\T\\PARADOX.NET"},
      // An interpreter whose code page lacks a character writes '?'.
      .comspec_script = AfterSearch(
          "*paradox.net*",
          "  printf 'K:\\\\CAF?\\\\PARADOX.NET\\r\\n' >> ____temp.lst"),
  });
  all.push_back({
      .name = "files still there are never reported deleted",
      .drives = {'K'},
      .tree = {File("K:\\CASE\\PARADOX.LCK", "goes"),
               ReadOnly("K:\\CASE\\paradox.lck", "read-only"),
               File("K:\\AWAY\\PARADOX.NET", "moved with its directory")},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .Attempting(3)
                   .Summary(1, 3)
                   .Deleted("K:\\CASE\\PARADOX.LCK")
                   .Failed("K:\\CASE\\paradox.lck")
                   .Failed("K:\\AWAY\\PARADOX.NET")
                   .Lines(),
      .gone = {"K:\\CASE\\PARADOX.LCK"},
      .kept = {"K:\\CASE\\paradox.lck"},
      .comspec_script = AfterSearch(
          "*palmem*",
          "  mv \"$ROOT/drive_k/AWAY\" \"$ROOT/drive_k/AWAY.moved\""),
  });
  all.push_back({
      .name = "an interpreter that fails is no empty drive",
      .drives = {'K'},
      .tree = {ordinary},
      .tail = "K",
      .lines = FailedSearchOf('K'),
      .kept = {"K:\\T\\PARADOX.NET"},
      .comspec_script = "exit 3\n",
  });
  all.push_back({
      .name = "a sparse directory lock of 15 TiB",
      .drives = {'K'},
      .tree = {ordinary},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .DirLocks(1)
                   .Attempting(1)
                   .Summary(1, 2)
                   .Deleted("K:\\T\\PARADOX.NET")
                   .Ignored("K:\\S\\PDOXUSRS.LCK")
                   .Lines(),
      .gone = {"K:\\T\\PARADOX.NET"},
      .attacker_script = "f=\"$ROOT/drive_k/S/PDOXUSRS.LCK\"\n"
                         "mkdir \"$ROOT/drive_k/S\"\n"
                         "printf '\\043\\000\\000\\002' > \"$f\"\n"
                         "head -c 264 /dev/zero >> \"$f\"\n"
                         "printf '\\001\\000' >> \"$f\"\n"
                         "truncate -s 15T \"$f\"\n",
  });
  all.push_back({
      .name = "output closed after the first line",
      .drives = {'K'},
      .tree = {ordinary},
      .tail = "K",
      .gone = {"K:\\T\\PARADOX.NET"},
      .check_lines =
          [](const std::vector<std::string>& lines) {
            EXPECT_EQ(lines, std::vector<std::string>{""});
          },
      .close_output_early = true,
  });
  all.push_back({
      .name = "pipes and case twins named like lock files",
      .drives = {'K'},
      .tree = {Fifo("K:\\P\\PARADOX.NET"),
               File("K:\\s\\PDOXUSRS.LCK", DirLockBytes()),
               File("K:\\s\\PARADOX.LCK", "spared"),
               File("K:\\S\\PARADOX.LCK", "stale"),
               File("K:\\S\\PDOXUSRS.NET", "stale")},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .DirLocks(2)
                   .Attempting(3)
                   .Summary(2, 5)
                   .Deleted("K:\\S\\PARADOX.LCK")
                   .Deleted("K:\\S\\PDOXUSRS.NET")
                   .Failed("K:\\P\\PARADOX.NET")
                   .Ignored("K:\\S\\PDOXUSRS.LCK")
                   .Ignored("K:\\s\\PARADOX.LCK")
                   .Lines(),
      .gone = {"K:\\S\\PARADOX.LCK", "K:\\S\\PDOXUSRS.NET"},
      .kept = {"K:\\P\\PARADOX.NET", "K:\\s\\PDOXUSRS.LCK",
               "K:\\s\\PARADOX.LCK"},
  });
  const std::string csi =
      "K:\\\x9b"
      "2J\\PARADOX.NET";
  const std::string reversed = "K:\\\xe2\x80\xaeTEN\\PARADOX.NET";
  all.push_back({
      .name = "names that would steer a terminal",
      .drives = {'K'},
      .tree = {File(csi, "x"), File(reversed, "x")},
      .tail = "K",
      .gone = {csi, reversed},
      .check_lines =
          [](const std::vector<std::string>& lines) {
            for (const std::string& shown :
                 {DeletedLine("K:\\<9B>2J\\PARADOX.NET"),
                  DeletedLine("K:\\<U+202E>TEN\\PARADOX.NET")}) {
              EXPECT_NE(std::find(lines.begin(), lines.end(), shown),
                        lines.end())
                  << shown;
            }
          },
      .on_terminal = true,
  });
  // Live sessions hold their lock files open; a crashed one left its own.
  // hold MODE FILE: a process that keeps FILE open (read, write, or read
  // with a shared lock) until the run is over.
  const std::string hold =
      "hold() {\n"
      "  setsid sh -c '\n"
      "    case \"$1\" in\n"
      "      read) exec 3<\"$2\";;\n"
      "      write) exec 3>>\"$2\";;\n"
      "      flock) exec 3<\"$2\"; flock -s 3;;\n"
      "    esac\n"
      "    echo $$ >> \"$3\"; exec sleep 60' sh \"$1\" \"$2\" "
      "\"$ROOT/holders.pids\" </dev/null >/dev/null 2>&1 &\n"
      "}\n"
      "held() {\n"
      "  while [ \"$(cat \"$ROOT/holders.pids\" 2>/dev/null | wc -l)\" != "
      "\"$1\" ]; do sleep 0.01; done\n"
      "}\n";
  all.push_back({
      .name = "lock files held open by running sessions",
      .drives = {'K'},
      .tree = {ordinary, File("K:\\R\\PDOXUSRS.NET", "read"),
               File("K:\\W\\PARADOX.NET", "written"),
               File("K:\\F\\PARADOX.LCK", "locked")},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .Attempting(4)
                   .Summary(1, 4)
                   .Deleted("K:\\T\\PARADOX.NET")
                   .Failed("K:\\F\\PARADOX.LCK")
                   .Failed("K:\\W\\PARADOX.NET")
                   .Failed("K:\\R\\PDOXUSRS.NET")
                   .Lines(),
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"K:\\R\\PDOXUSRS.NET", "K:\\W\\PARADOX.NET",
               "K:\\F\\PARADOX.LCK"},
      .sessions_script = hold + "hold read \"$ROOT/drive_k/R/PDOXUSRS.NET\"\n"
                                "hold write \"$ROOT/drive_k/W/PARADOX.NET\"\n"
                                "hold flock \"$ROOT/drive_k/F/PARADOX.LCK\"\n"
                                "held 3\n",
  });
  all.push_back({
      .name = "lock file opened between search and removal",
      .drives = {'K'},
      .tree = {ordinary, File("K:\\LATE\\$PALMEM$", "opened late")},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .Attempting(2)
                   .Summary(1, 2)
                   .Deleted("K:\\T\\PARADOX.NET")
                   .Failed("K:\\LATE\\$PALMEM$")
                   .Lines(),
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"K:\\LATE\\$PALMEM$"},
      .comspec_script =
          hold + AfterSearch("*palmem*",
                             "  hold read \"$ROOT/drive_k/LATE/\\$PALMEM\\$\"\n"
                             "  held 1"),
  });
  // Starts the attacker waiting until the run has sorted its lock files (it
  // makes ____lock.lst right after), then doing what is given; ended with
  // the run at the latest.
  const auto after_sort = [](const std::string& commands) {
    return "$AS_ATTACKER sh -c 'until [ -e \"$ROOT/work/____lock.lst\" ]; "
           "do :; done; " +
           commands +
           "' </dev/null >/dev/null 2>&1 &\n"
           "echo $! >> \"$ROOT/holders.pids\"\n";
  };
  const auto has_line = [](const std::vector<std::string>& lines,
                           const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // Attack: the attacker's own directory, sorted as holding no directory
  // lock, is swapped by rename for another user's directory that holds one.
  all.push_back({
      .name =
          "a directory with a directory lock renamed into a sorted one's place",
      .drives = {'K'},
      .tree = {File("K:\\DATA\\PDOXUSRS.LCK", DirLockBytes()),
               File("K:\\DATA\\PARADOX.LCK", "in use")},
      .tail = "K",
      .kept = {"K:\\MINE\\PARADOX.LCK"},
      .check_lines =
          [has_line](const std::vector<std::string>& lines) {
            EXPECT_FALSE(has_line(lines, DeletedLine("K:\\MINE\\PARADOX.LCK")));
            const std::string root = std::getenv("ROOT");
            EXPECT_TRUE(EntryExists(root + "/drive_k/MINE/PDOXUSRS.LCK"));
          },
      .attacker_script =
          "mkdir \"$ROOT/drive_k/MINE\"\n"
          "printf 'in use' > \"$ROOT/drive_k/MINE/PARADOX.LCK\"\n",
      // The directory lock's directory is its owner's alone.
      .sessions_script =
          "chmod 755 \"$ROOT/drive_k/DATA\"\n" +
          after_sort(
              "cd \"$ROOT/drive_k\" && mv MINE MINE.old && mv DATA MINE"),
  });
  // Attack: in a shared directory where nobody may remove another's files,
  // the attacker removes its own case twin of a directory lock once sorted;
  // the twin's line then must not lead to the directory lock.
  all.push_back({
      .name = "a case twin of a directory lock removed after the sort",
      .drives = {'K'},
      .tree = {File("K:\\D\\PDOXUSRS.LCK", DirLockBytes()),
               File("K:\\D\\PARADOX.LCK", "in use")},
      .tail = "K",
      .kept = {"K:\\D\\PDOXUSRS.LCK", "K:\\D\\PARADOX.LCK"},
      .check_lines =
          [has_line](const std::vector<std::string>& lines) {
            EXPECT_TRUE(has_line(lines, IgnoredLine("K:\\D\\PDOXUSRS.LCK")));
          },
      .attacker_script = "printf 'mine' > \"$ROOT/drive_k/D/pdoxusrs.lck\"\n",
      .sessions_script = "chmod 1777 \"$ROOT/drive_k/D\"\n" +
                         after_sort("rm \"$ROOT/drive_k/D/pdoxusrs.lck\""),
  });
  // Attack: the attacker's directory, a case twin of another user's, is
  // moved away once sorted; its lines then must not lead into the other.
  all.push_back({
      .name = "a case twin of a directory moved away after the sort",
      .drives = {'K'},
      .tree = {File("K:\\D\\PDOXUSRS.LCK", DirLockBytes()),
               File("K:\\D\\PARADOX.LCK", "in use")},
      .tail = "K",
      .kept = {"K:\\D\\PDOXUSRS.LCK", "K:\\D\\PARADOX.LCK"},
      .check_lines =
          [has_line](const std::vector<std::string>& lines) {
            EXPECT_TRUE(has_line(lines, IgnoredLine("K:\\D\\PDOXUSRS.LCK")));
          },
      .attacker_script = "mkdir \"$ROOT/drive_k/d\"\n"
                         "printf 'mine' > \"$ROOT/drive_k/d/PARADOX.LCK\"\n"
                         "printf 'mine' > \"$ROOT/drive_k/d/PDOXUSRS.LCK\"\n",
      .sessions_script =
          "chmod 1777 \"$ROOT/drive_k\"\n"
          "chmod 755 \"$ROOT/drive_k/D\"\n" +
          after_sort("mv \"$ROOT/drive_k/d\" \"$ROOT/drive_k/d.away\""),
  });
  // Attack: in a current directory others can write to, the list file the
  // run made is replaced by another while the searches write to it by name.
  all.push_back({
      .name = "the found list replaced during the search",
      .drives = {'K'},
      .tree = {File("K:\\T\\$PALMEM$", "stale")},
      .tail = "K",
      .comspec_script =
          "case \"$2\" in *paradox.lck*)\n"
          "  $AS_ATTACKER sh -c 'cd \"$ROOT/work\" && rm ____temp.lst && "
          ": > ____temp.lst';;\n"
          "esac\n"
          "\"$KELVANE_CMD\" \"$@\"; status=$?\n"
          "case \"$2\" in *palmem*)\n"
          "  $AS_ATTACKER rm -f \"$ROOT/work/____temp.lst\";;\n"
          "esac\n"
          "exit $status\n",
      .check_lines =
          [has_line](const std::vector<std::string>& lines) {
            EXPECT_FALSE(has_line(lines, NothingFoundLine()));
          },
      .attacker_script = ":\n",
  });
  // Someone else rewrites the found list by name during the search, leaving
  // out a directory lock: the run reads only the file it made.
  all.push_back({
      .name = "the found list rewritten by someone else during the search",
      .drives = {'K'},
      .tree = {File("/work/____temp.lst", "planted"),
               File("/forged.lst", "K:\\DATA\\PARADOX.LCK\r\n"),
               File("K:\\DATA\\PDOXUSRS.LCK", DirLockBytes()),
               File("K:\\DATA\\PARADOX.LCK", "in use")},
      .tail = "K",
      .kept = {"K:\\DATA\\PDOXUSRS.LCK", "K:\\DATA\\PARADOX.LCK"},
      .comspec_script =
          "\"$KELVANE_CMD\" \"$@\"; status=$?\n"
          "case \"$2\" in *palmem*)\n"
          "  $AS_ATTACKER sh -c 'cd \"$ROOT/work\" && rm ____temp.lst && "
          "cat \"$ROOT/forged.lst\" > ____temp.lst';;\n"
          "esac\n"
          "exit $status\n",
      .check_lines =
          [has_line](const std::vector<std::string>& lines) {
            EXPECT_TRUE(has_line(lines, IgnoredLine("K:\\DATA\\PARADOX.LCK")));
          },
      .attacker_script = ":\n",
  });
  for (Scenario& scenario : all) scenario.linux_only = true;
  return all;
}

// Names in several scripts, as a Windows machine holds them, beside a
// look-alike: "caf\xe2\x80\x9a" is what "caf\xc3\xa9" becomes when the
// console's code page 437 is read as code page 1252. On a terminal the
// system's interpreter writes in the console's code page; through a pipe
// in the ANSI one.
std::vector<Scenario> ScriptScenarios() {
  const std::vector<std::string> paths = {
      "K:\\caf\xc3\xa9\\PARADOX.NET", "K:\\caf\xe2\x80\x9a\\PARADOX.NET",
      "K:\\\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\\PDOXUSRS.NET",
      "K:\\\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\\$PALMEM$"};
  std::vector<Scenario> all;
  for (const bool terminal : {false, true}) {
    Scenario s{
        .name = std::string("names in several scripts") +
                (terminal ? " on a console" : " through a pipe"),
        .drives = {'K'},
        .tail = "K",
        .lines = DeletedAll('K', paths),
        .gone = paths,
        .kept = {"K:\\caf\xc3\xa9\\TABLE.DB", "K:\\caf\xe2\x80\x9a\\TABLE.DB"},
        .wine_order_free = kSeveralDirectories,
        .on_terminal = terminal};
    for (const std::string& p : paths) s.tree.push_back(File(p, "stale"));
    for (const std::string& k : s.kept) s.tree.push_back(File(k, "data"));
    if (terminal) {
      // A console moves its cursor about; each report line must be there.
      s.check_lines = [paths](const std::vector<std::string>& lines) {
        for (const std::string& p : paths) {
          const std::string shown = DeletedLine(p);
          EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                  [&](const std::string& line) {
                                    return line.find(shown) !=
                                           std::string::npos;
                                  }))
              << shown;
        }
      };
    }
    all.push_back(s);
  }
  return all;
}

// A lock file more than 260 characters down, where Windows' short-path
// functions stop, and one that is no directory lock beside it.
Scenario LongPathScenario() {
  std::string dir = "K:";
  for (int i = 0; i < 28; ++i) dir += "\\directory" + std::to_string(i % 10);
  const std::vector<std::string> paths = {dir + "\\PDOXUSRS.LCK",
                                          dir + "\\PARADOX.NET"};
  return {.name = "lock files in a path of over 300 characters",
          .drives = {'K'},
          .tree = {File(paths[0], "not a directory lock"),
                   File(paths[1], "stale"), File(dir + "\\TABLE.DB", "data")},
          .tail = "K",
          .lines = DeletedAll('K', paths),
          .gone = paths,
          .kept = {dir + "\\TABLE.DB"}};
}

// Windows sessions (tests/win32/holder.cpp under Wine) and the settings of
// a Windows machine: what the system's own interpreter and sharing rules
// do to a run.
std::vector<Scenario> WindowsScenarios() {
  std::vector<Scenario> all;
  const TreeEntry ordinary = File("K:\\T\\PARADOX.NET", "stale");
  const std::vector<std::string> ordinary_report =
      DeletedAll('K', {"K:\\T\\PARADOX.NET"});
  // winhold MODE ARGS...: a Windows session that holds a file until the run
  // is over; ready NAME: waits until the session made $ROOT/NAME.
  const std::string hold =
      "winhold() {\n"
      "  setsid wine \"$KELVANE_HOLDER\" \"$@\" </dev/null >/dev/null 2>&1 &\n"
      "  echo $! >> \"$ROOT/holders.pids\"\n"
      "}\n"
      "ready() {\n"
      "  while [ ! -e \"$ROOT/$1\" ]; do sleep 0.02; done\n"
      "}\n";
  // cmd.exe enters directory links (Wine shows a Linux link to a directory
  // as one, a reparse point); nothing is deleted through them.
  all.push_back({
      .name = "directory links out of the drive",
      .drives = {'K'},
      .tree = {ordinary, File("/outside/PARADOX.NET", "victim"),
               File("/elsewhere/PDOXUSRS.NET", "victim"),
               Link("K:\\OUT", "/outside"), Link("K:\\DATA\\J", "/elsewhere")},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .Attempting(3)
                   .Summary(1, 3)
                   .Deleted("K:\\T\\PARADOX.NET")
                   .Failed("K:\\OUT\\PARADOX.NET")
                   .Failed("K:\\DATA\\J\\PDOXUSRS.NET")
                   .Lines(),
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"/outside/PARADOX.NET", "/elsewhere/PDOXUSRS.NET"},
      .wine_only = true,
      .wine_order_free = kSeveralDirectories,
  });
  const std::vector<std::string> failed = FailedSearchOf('K');
  const struct {
    const char* name;
    std::string option;
  } interpreters[] = {
      {"COMSPEC unset", "--no-comspec"},
      {"COMSPEC naming no file", "--comspec=C:\\nowhere\\cmd.exe"},
      {"COMSPEC relative", "--comspec=cmd.exe"},
      {"COMSPEC quoted", "--comspec=\"C:\\windows\\system32\\cmd.exe\""},
  };
  for (const auto& interpreter : interpreters) {
    all.push_back({.name = std::string("interpreter that cannot run: ") +
                           interpreter.name,
                   .drives = {'K'},
                   .tree = {ordinary},
                   .tail = "K",
                   .lines = failed,
                   .kept = {"K:\\T\\PARADOX.NET"},
                   .wine_only = true,
                   .wine_run = {interpreter.option}});
  }
  // Someone in a shared current directory opens the list as soon as it is
  // made, sharing it for reading only: the interpreter cannot append.
  all.push_back({
      .name = "a list file the interpreter cannot append to",
      .drives = {'K'},
      .tree = {ordinary},
      .tail = "K",
      .lines = failed,
      .kept = {"K:\\T\\PARADOX.NET"},
      .wine_only = true,
      .sessions_script =
          hold + "winhold seize ____temp.lst \"Z:$ROOT/seized\"\n",
  });
  // Wine does not hold another process's reads to a locked range, so here
  // this shows only that a locked directory lock is spared; the block read
  // that fails for a lock is tried in tests/dir_lock_test.cpp.
  all.push_back({
      .name = "a directory lock with a locked byte range",
      .drives = {'K'},
      .tree = {ordinary, File("K:\\S\\PDOXUSRS.LCK", DirLockBytes(1000)),
               File("K:\\S\\PARADOX.LCK", "spared")},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .DirLocks(2)
                   .Attempting(1)
                   .Summary(1, 3)
                   .Deleted("K:\\T\\PARADOX.NET")
                   .Ignored("K:\\S\\PDOXUSRS.LCK")
                   .Ignored("K:\\S\\PARADOX.LCK")
                   .Lines(),
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"K:\\S\\PDOXUSRS.LCK", "K:\\S\\PARADOX.LCK"},
      .wine_only = true,
      .sessions_script = hold + "winhold lock 'K:\\S\\PDOXUSRS.LCK' 600 100 "
                                "\"Z:$ROOT/locked\"\n"
                                "ready locked\n",
  });
  all.push_back({
      .name = "a lock file another Windows program holds open",
      .drives = {'K'},
      .tree = {ordinary, File("K:\\H\\PDOXUSRS.NET", "in use")},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .Attempting(2)
                   .Summary(1, 2)
                   .Deleted("K:\\T\\PARADOX.NET")
                   .Failed("K:\\H\\PDOXUSRS.NET")
                   .Lines(),
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"K:\\H\\PDOXUSRS.NET"},
      .wine_only = true,
      .sessions_script = hold +
                         "winhold hold 'K:\\H\\PDOXUSRS.NET' \"Z:$ROOT/held\"\n"
                         "ready held\n",
  });
  return all;
}

}  // namespace

std::vector<std::string> SortReportRuns(std::vector<std::string> lines) {
  const std::string kinds[] = {DeletedLine(""), FailedLine(""),
                               IgnoredLine("")};
  // The line's kind, or 0 for a line of none of them.
  const auto kind = [&kinds](const std::string& line) {
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      if (line.starts_with(kinds[k])) return k + 1;
    }
    return std::size_t{0};
  };
  for (std::size_t i = 0; i < lines.size();) {
    std::size_t j = i + 1;
    if (kind(lines[i]) != 0) {
      while (j < lines.size() && kind(lines[j]) == kind(lines[i])) ++j;
      std::sort(lines.begin() + static_cast<std::ptrdiff_t>(i),
                lines.begin() + static_cast<std::ptrdiff_t>(j));
    }
    i = j;
  }
  return lines;
}

std::vector<Scenario> AllScenarios() {
  std::vector<Scenario> all;
  all.push_back(TypicalRun('K'));
  Scenario on_c = TypicalRun('C');
  on_c.linux_only = true;  // a Wine prefix's own drive C is never searched
  all.push_back(on_c);
  all.push_back({
      .name = "usage",
      .drives = {'K'},
      .tree = {File("K:\\PARADOX.LCK", "x")},
      .tail = "   ",
      .lines = {" Kelvane.exe - by Yarbeth",
                " Must specify drive letter(s): KELVANE [drive letter(s)]", ""},
      .kept = {"K:\\PARADOX.LCK"},
  });
  all.push_back({
      .name = "usage without any argument",
      .lines = {" Kelvane.exe - by Yarbeth",
                " Must specify drive letter(s): KELVANE [drive letter(s)]", ""},
  });
  {
    // The interpreter's own output reaches the console as it is, so a
    // COMSPEC that shows its command shows when each search ran.
    Scenario order{.name = "each drive announced before its own five searches",
                   .drives = {'K', 'L'},
                   .tree = {File("L:\\X\\PARADOX.NET", "x")},
                   .tail = "KL",
                   .gone = {"L:\\X\\PARADOX.NET"},
                   .linux_only = true,
                   .comspec_script =
                       "printf ' ran: %s\\n' \"$2\"\nexec \"$KELVANE_CMD\" "
                       "\"$@\" 2>/dev/null\n"};
    Report report;
    for (const char drive : {'K', 'L'}) {
      report.Searching(drive);
      for (const char* name :
           {"\\paradox.lck", "\\pdoxusrs.lck", "\\paradox.net",
            "\\pdoxusrs.net", "\\$palmem$"}) {
        report.Shown(std::string(" ran: dir ") + drive + ":" + name +
                     " /s /b >> ____temp.lst");
      }
    }
    order.lines = report.Attempting(1)
                      .Summary(1, 1)
                      .Deleted("L:\\X\\PARADOX.NET")
                      .Lines();
    all.push_back(order);
  }
  all.push_back({
      .name = "no drive accessible",
      .tail = "q /?",
      .lines = {"", " Failure reading drive: Q", "",
                " Kelvane could not access the indicated drives ", ""},
  });
  all.push_back({
      .name = "missing drive reported, nothing found on the other",
      .drives = {'K'},
      .tree = {File("K:\\DATA\\TABLE.DB", "data")},
      .tail = "qk",
      .lines =
          Report().FailureReading('Q').Searching('K').NothingFound().Lines(),
      .kept = {"K:\\DATA\\TABLE.DB"},
  });
  all.push_back(DirLockVariants());
  all.push_back({
      .name = "every name, mixed case, several depths, two drives",
      .drives = {'K', 'L'},
      .tree = {File("K:\\paradox.lck", ""), File("K:\\a\\B\\Paradox.Lck", "1"),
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
      .gone = {"K:\\paradox.lck", "K:\\a\\B\\Paradox.Lck", "K:\\z\\PARADOX.NET",
               "L:\\deep\\er\\than\\that\\$palmem$"},
      .kept = {"K:\\a\\TABLE.DB", "K:\\a\\PARADOX.LCK.BAK"},
      .wine_order_free = kSeveralDirectories,
  });
  all.push_back({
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
  });
  all.push_back({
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
  });
  all.push_back(ManyLockFiles());
  all.push_back({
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
  });
  all.push_back({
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
  });
  for (Scenario& hostile : HostileScenarios()) all.push_back(hostile);
  for (Scenario& trust : TrustScenarios()) all.push_back(trust);
  for (Scenario& script : ScriptScenarios()) all.push_back(script);
  all.push_back(LongPathScenario());
  for (Scenario& windows : WindowsScenarios()) all.push_back(windows);
  return all;
}

}  // namespace kelvane::testing
