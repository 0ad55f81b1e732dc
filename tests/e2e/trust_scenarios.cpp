// What someone else can do to a run in a tree, or a current directory, that
// others can write to, and what a file held open by a live session must
// come through. Linux only: the users, links and processes are Linux's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/scenario_builders.h"
#include "tests/temp_drives.h"

namespace kelvane::testing {
namespace {

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<Scenario> PlantedListFiles() {
  const TreeEntry ordinary = OrdinaryLockFile();
  return {
      {
          .name = "list files planted in other cases and as hard links",
          .drives = {'K'},
          .tree = {ordinary, File("/outside/victim.db", "precious"),
                   File("/outside/other.db", "also precious"),
                   HardLink("/work/____lock.lst", "/outside/victim.db"),
                   HardLink("K:\\____temp.lst", "/outside/other.db")},
          .tail = "K",
          .lines = OrdinaryReport(),
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = {"/outside/victim.db", "/outside/other.db",
                   "/work/____Temp.lst", "/work/____TEMP.LST"},
          .attacker_script =
              R"sh(printf 'K:\\PHANTOM\\PARADOX.NET\r\n' > ____Temp.lst
printf 'K:\\GHOST\\PDOXUSRS.NET\r\n' > ____TEMP.LST
)sh",
      },
      {
          .name = "stale list file that cannot be removed",
          .drives = {'K'},
          .tree = {ordinary,
                   ReadOnly("/work/____temp.lst", "K:\\T\\PARADOX.NET\r\n")},
          .tail = "K",
          .lines = Report().CannotMakeNew("____temp.lst").Lines(),
          .kept = {"K:\\T\\PARADOX.NET", "/work/____temp.lst"},
      },
      {
          .name = "found-files list swapped by another user during the run",
          .drives = {'K'},
          .tree = {ordinary},
          .tail = "K",
          .lines = FailedSearchOf('K'),
          .kept = {"K:\\T\\PARADOX.NET"},
          .comspec_script =
              R"sh(case "$2" in *paradox.lck*)
  $AS_ATTACKER )sh" +
              InShell(
                  R"sh(mv ____temp.lst stolen.lst && printf 'K:\\PHANTOM\\PARADOX.NET\r\n' > ____temp.lst)sh") +
              R"sh(;;
esac
exec "$KELVANE_CMD" "$@"
)sh",
          .attacker_script = "true\n",
          .left_by_others = {"stolen.lst", "____temp.lst"},
      },
  };
}

// Interpreters that list more, or other, than the lock files there are.
std::vector<Scenario> InterpreterLines() {
  return {
      {
          .name = "lines that name no lock file of a searched drive",
          .drives = {'K', 'L'},
          .tree = {OrdinaryLockFile(), File("K:\\DATA\\TABLE.DB", "data"),
                   File("L:\\LIVE\\PARADOX.NET", "another drive"),
                   File("/work/PARADOX.NET", "relative"),
                   File("/outside/PARADOX.NET", "host path")},
          .tail = "K",
          .lines = OrdinaryReport(),
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = {"K:\\DATA\\TABLE.DB", "L:\\LIVE\\PARADOX.NET",
                   "/work/PARADOX.NET", "/outside/PARADOX.NET"},
          // An interpreter that, like the system's, lists what lies inside a
          // directory of a lock file's name, and worse.
          .comspec_script = AfterSearch(
              "*paradox.net*",
              R"sh(  printf '%s\r\n' 'K:\DATA\PARADOX.NET\TABLE.DB' )sh"
              R"sh('K:\DATA\TABLE.DB' 'PARADOX.NET' 'L:\LIVE\PARADOX.NET' )sh"
              R"sh("$ROOT/outside/PARADOX.NET" 'K:\T\..\DATA\PARADOX.NET' )sh"
              R"sh(>> ____temp.lst)sh"),
      },
      {
          // On Windows the '?' would stand for a character the
          // interpreter's code page lacks; on Linux it is a character a
          // name may hold, and no file of that name is there.
          .name = "a question mark in a listed name",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .tail = "K",
          .lines = Report()
                       .Searching('K')
                       .Attempting(2)
                       .Summary(1, 2)
                       .Deleted("K:\\T\\PARADOX.NET")
                       .Failed("K:\\CAF?\\PARADOX.NET")
                       .Lines(),
          .gone = {"K:\\T\\PARADOX.NET"},
          // An interpreter whose code page lacks a character writes '?'.
          .comspec_script = AfterSearch(
              "*paradox.net*",
              R"sh(  printf 'K:\\CAF?\\PARADOX.NET\r\n' >> ____temp.lst)sh"),
      },
      {
          // As the system's dir does with a directory of a lock file's
          // name at the drive's root: the PARADOX.NET search lists what is
          // inside it, lock files that their own searches list too. A line
          // counts only for the search whose name it ends with.
          .name = "a search's lines that end in another search's name",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(),
                   File("K:\\PARADOX.NET\\PARADOX.LCK", "stale"),
                   File("K:\\PARADOX.NET\\PDOXUSRS.NET", "stale")},
          .tail = "K",
          .lines = Report()
                       .Searching('K')
                       .Attempting(4)
                       .Summary(3, 4)
                       .Deleted("K:\\PARADOX.NET\\PARADOX.LCK")
                       .Deleted("K:\\T\\PARADOX.NET")
                       .Deleted("K:\\PARADOX.NET\\PDOXUSRS.NET")
                       .Failed("K:\\PARADOX.NET")
                       .Lines(),
          .gone = {"K:\\T\\PARADOX.NET", "K:\\PARADOX.NET\\PARADOX.LCK",
                   "K:\\PARADOX.NET\\PDOXUSRS.NET"},
          .comspec_script = AfterSearch(
              "*paradox.net*",
              R"sh(  printf '%s\r\n' 'K:\PARADOX.NET\PARADOX.LCK' )sh"
              R"sh('K:\PARADOX.NET\PDOXUSRS.NET' >> ____temp.lst)sh"),
      },
  };
}

std::vector<Scenario> SearchesThatMislead() {
  return {
      {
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
              R"sh(  mv "$ROOT/drive_k/AWAY" "$ROOT/drive_k/AWAY.moved")sh"),
      },
      {
          .name = "an interpreter that fails is no empty drive",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .tail = "K",
          .lines = FailedSearchOf('K'),
          .kept = {"K:\\T\\PARADOX.NET"},
          .comspec_script = "exit 3\n",
      },
  };
}

std::vector<Scenario> HugeFilesAndShortReaders() {
  return {
      {
          .name = "a sparse directory lock of 15 TiB",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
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
          .attacker_script = R"sh(f="$ROOT/drive_k/S/PDOXUSRS.LCK"
mkdir "$ROOT/drive_k/S"
printf '\043\000\000\002' > "$f"
head -c 264 /dev/zero >> "$f"
printf '\001\000' >> "$f"
truncate -s 15T "$f"
)sh",
      },
      {
          .name = "output closed after the first line",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .tail = "K",
          .gone = {"K:\\T\\PARADOX.NET"},
          .check_lines =
              [](const std::vector<std::string>& lines) {
                EXPECT_EQ(lines, std::vector<std::string>{""});
              },
          .close_output_early = true,
      },
  };
}

std::vector<Scenario> NamesThatAreNotWhatTheySeem() {
  const std::string csi =
      "K:\\\x9b"
      "2J\\PARADOX.NET";
  const std::string reversed = "K:\\\xe2\x80\xaeTEN\\PARADOX.NET";
  return {
      {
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
                       .Ignored("K:\\s\\PDOXUSRS.LCK")
                       .Ignored("K:\\s\\PARADOX.LCK")
                       .Lines(),
          .gone = {"K:\\S\\PARADOX.LCK", "K:\\S\\PDOXUSRS.NET"},
          .kept = {"K:\\P\\PARADOX.NET", "K:\\s\\PDOXUSRS.LCK",
                   "K:\\s\\PARADOX.LCK"},
      },
      {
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
                  EXPECT_TRUE(HasLine(lines, shown)) << shown;
                }
              },
          .on_terminal = true,
      },
  };
}

// Live sessions hold their lock files open; a crashed one left its own.
std::vector<Scenario> LiveSessions() {
  return {
      {
          .name = "lock files held open by running sessions",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), File("K:\\R\\PDOXUSRS.NET", "read"),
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
          .sessions_script =
              HoldScript() + R"sh(hold read "$ROOT/drive_k/R/PDOXUSRS.NET"
hold write "$ROOT/drive_k/W/PARADOX.NET"
hold flock "$ROOT/drive_k/F/PARADOX.LCK"
held 3
)sh",
      },
      {
          .name = "lock file opened between search and removal",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(),
                   File("K:\\LATE\\$PALMEM$", "opened late")},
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
              HoldScript() +
              AfterSearch("*palmem*",
                          R"sh(  hold read "$ROOT/drive_k/LATE/\$PALMEM\$"
  held 1)sh"),
      },
  };
}

// Starts the attacker waiting until the run has sorted its lock files (it
// makes ____lock.lst right after), then doing what is given; ended with
// the run at the latest.
std::string AfterSort(const std::string& commands) {
  return Apart("$AS_ATTACKER " + InShell(OnceSorted(commands)));
}

// Attack: the attacker's own directory, sorted as holding no directory
// lock, is swapped by rename for another user's directory that holds one.
Scenario DirectoryRenamedAfterTheSort() {
  return {
      .name =
          "a directory with a directory lock renamed into a sorted one's place",
      .drives = {'K'},
      .tree = {File("K:\\DATA\\PDOXUSRS.LCK", DirLockBytes()),
               File("K:\\DATA\\PARADOX.LCK", "in use")},
      .tail = "K",
      .kept = {"K:\\MINE\\PARADOX.LCK"},
      .check_lines =
          [](const std::vector<std::string>& lines) {
            EXPECT_FALSE(HasLine(lines, DeletedLine("K:\\MINE\\PARADOX.LCK")));
            const std::string root = std::getenv("ROOT");
            EXPECT_TRUE(EntryExists(root + "/drive_k/MINE/PDOXUSRS.LCK"));
          },
      .attacker_script = R"sh(mkdir "$ROOT/drive_k/MINE"
printf 'in use' > "$ROOT/drive_k/MINE/PARADOX.LCK"
)sh",
      // The directory lock's directory is its owner's alone.
      .sessions_script =
          R"sh(chmod 755 "$ROOT/drive_k/DATA"
)sh" + AfterSort(
              R"sh(cd "$ROOT/drive_k" && mv MINE MINE.old && mv DATA MINE)sh"),
  };
}

// A directory lock in D, and the attacker's case twin of one of its names
// that goes once the run has sorted; the twin's lines then must not lead
// to what the other user holds.
Scenario CaseTwinGoneAfterTheSort(std::string name, std::string attacker,
                                  std::string sessions) {
  return {
      .name = std::move(name),
      .drives = {'K'},
      .tree = {File("K:\\D\\PDOXUSRS.LCK", DirLockBytes()),
               File("K:\\D\\PARADOX.LCK", "in use")},
      .tail = "K",
      .kept = {"K:\\D\\PDOXUSRS.LCK", "K:\\D\\PARADOX.LCK"},
      .check_lines =
          [](const std::vector<std::string>& lines) {
            EXPECT_TRUE(HasLine(lines, IgnoredLine("K:\\D\\PDOXUSRS.LCK")));
          },
      .attacker_script = std::move(attacker),
      .sessions_script = std::move(sessions),
  };
}

std::vector<Scenario> CaseTwinsGoneAfterTheSort() {
  return {
      // Attack: in a shared directory where nobody may remove another's
      // files, the attacker removes its own case twin of a directory lock.
      CaseTwinGoneAfterTheSort(
          "a case twin of a directory lock removed after the sort",
          R"sh(printf 'mine' > "$ROOT/drive_k/D/pdoxusrs.lck"
)sh",
          R"sh(chmod 1777 "$ROOT/drive_k/D"
)sh" + AfterSort(R"sh(rm "$ROOT/drive_k/D/pdoxusrs.lck")sh")),
      // Attack: the attacker's directory, a case twin of another user's, is
      // moved away.
      CaseTwinGoneAfterTheSort(
          "a case twin of a directory moved away after the sort",
          R"sh(mkdir "$ROOT/drive_k/d"
printf 'mine' > "$ROOT/drive_k/d/PARADOX.LCK"
printf 'mine' > "$ROOT/drive_k/d/PDOXUSRS.LCK"
)sh",
          R"sh(chmod 1777 "$ROOT/drive_k"
chmod 755 "$ROOT/drive_k/D"
)sh" + AfterSort(R"sh(mv "$ROOT/drive_k/d" "$ROOT/drive_k/d.away")sh")),
      // Attack: once the run has sorted, the attacker puts a new, large case
      // twin in place (so that it is judged again at removal, which takes a
      // while) and removes it as soon as the removal has opened it. The
      // removal must take nothing but the twin it judged: not the
      // directory lock that answers to the same name.
      CaseTwinGoneAfterTheSort(
          "a case twin removed while the removal judges it",
          R"sh(printf 'mine' > "$ROOT/drive_k/D/pdoxusrs.lck"
)sh",
          R"sh(chmod 1777 "$ROOT/drive_k/D"
)sh" + AfterSort(
              R"sh(cd "$ROOT/drive_k/D" && { head -c 270 PDOXUSRS.LCK; head -c 134217728 /dev/zero; printf x; } > twin && mv -f twin pdoxusrs.lck && inotifywait -qq -e open pdoxusrs.lck && rm pdoxusrs.lck)sh")),
  };
}

std::vector<Scenario> FoundListTakenOver() {
  return {
      // Attack: in a current directory others can write to and that is not
      // sticky, another user removes the list the run made before the
      // interpreter appends to it by name: the interpreter makes a new one
      // and lists the drive's lock files there. The run must not take the
      // silence of its own list for "nothing found", and leaves no list
      // behind.
      {
          .name = "the found list removed before the interpreter appends",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .tail = "K",
          .lines = FailedSearchOf('K'),
          .kept = {"K:\\T\\PARADOX.NET"},
          .comspec_script = R"sh(case "$2" in *paradox.lck*)
  $AS_ATTACKER rm ____temp.lst;;
esac
exec "$KELVANE_CMD" "$@"
)sh",
          .attacker_script = ":\n",
      },
      // Attack: in a current directory others can write to, the list file
      // the run made is replaced by another while the searches write to it
      // by name.
      {
          .name = "the found list replaced during the search",
          .drives = {'K'},
          .tree = {File("K:\\T\\$PALMEM$", "stale")},
          .tail = "K",
          .comspec_script =
              R"sh(case "$2" in *paradox.lck*)
  $AS_ATTACKER )sh" +
              InShell(
                  R"sh(cd "$ROOT/work" && rm ____temp.lst && : > ____temp.lst)sh") +
              R"sh(;;
esac
)sh" +
              AfterSearch(
                  "*palmem*",
                  R"sh(  $AS_ATTACKER rm -f "$ROOT/work/____temp.lst")sh"),
          .check_lines =
              [](const std::vector<std::string>& lines) {
                EXPECT_FALSE(HasLine(lines, NothingFoundLine()));
              },
          .attacker_script = ":\n",
      },
      // Someone else rewrites the found list by name during the search,
      // leaving out a directory lock: the run reads only the file it made.
      {
          .name = "the found list rewritten by someone else during the search",
          .drives = {'K'},
          .tree = {File("/work/____temp.lst", "planted"),
                   File("/forged.lst", "K:\\DATA\\PARADOX.LCK\r\n"),
                   File("K:\\DATA\\PDOXUSRS.LCK", DirLockBytes()),
                   File("K:\\DATA\\PARADOX.LCK", "in use")},
          .tail = "K",
          .kept = {"K:\\DATA\\PDOXUSRS.LCK", "K:\\DATA\\PARADOX.LCK"},
          .comspec_script = AfterSearch(
              "*palmem*",
              "  $AS_ATTACKER " +
                  InShell(
                      R"sh(cd "$ROOT/work" && rm ____temp.lst && cat "$ROOT/forged.lst" > ____temp.lst)sh")),
          .check_lines =
              [](const std::vector<std::string>& lines) {
                EXPECT_TRUE(
                    HasLine(lines, IgnoredLine("K:\\DATA\\PARADOX.LCK")));
              },
          .attacker_script = ":\n",
      },
  };
}

// Root runs with another user's HOME or WINEPREFIX (su without "-"), whose
// drive map points into a place only root may read.
std::vector<Scenario> MapsOfOtherUsers() {
  return {
      {
          .name = "a drive map that belongs to another user",
          .drives = {'K'},
          .tree = {File("K:\\ROOTS\\PARADOX.NET", "root's own")},
          .tail = "K",
          .lines = {"", " Failure reading drive: K", "",
                    " Kelvane could not access the indicated drives ", ""},
          .kept = {"K:\\ROOTS\\PARADOX.NET"},
          .sessions_script =
              R"sh(chown -R 65534:65534 "$WINEPREFIX"
)sh",
      },
      // The drive's link is pointed elsewhere after the probe, while an
      // interpreter that resolves drives by name lists the other tree: the
      // removals go through the root held since the probe, so the other
      // tree's files are never touched; a directory it listed that the
      // drive does not hold cannot be reached.
      {
          .name = "a drive map pointed elsewhere after the probe",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(),
                   File("/elsewhere/T/PARADOX.NET", "another tree's"),
                   File("/elsewhere/V/PDOXUSRS.NET", "another tree's")},
          .tail = "K",
          .lines = Report()
                       .Searching('K')
                       .Attempting(2)
                       .Summary(1, 2)
                       .Deleted("K:\\T\\PARADOX.NET")
                       .Failed("K:\\V\\PDOXUSRS.NET")
                       .Lines(),
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = {"/elsewhere/T/PARADOX.NET", "/elsewhere/V/PDOXUSRS.NET"},
          .linux_only = true,
          .comspec_script =
              R"sh(ln -sfn "$ROOT/elsewhere" "$WINEPREFIX/dosdevices/k:"
exec "$KELVANE_CMD" "$@"
)sh",
      },
  };
}

// A share that Windows clients reach through Samba, which shows names
// Windows forbids under other names: Paradox clients leave lock files
// there. On Linux they are found under their own names.
std::vector<Scenario> NamesWindowsForbids() {
  const std::vector<std::string> paths = {"/drive_k/Q&A: 2024/PARADOX.LCK",
                                          "/drive_k/a*b?/PDOXUSRS.NET",
                                          "/drive_k/<pipe|quote\">/$PALMEM$"};
  return {
      {
          .name = "lock files under names Windows forbids",
          .drives = {'K'},
          .tree = {File(paths[0], "stale"), File(paths[1], "stale"),
                   File(paths[2], "stale"),
                   File("/drive_k/Q&A: 2024/TABLE.DB", "data")},
          .tail = "K",
          .lines = Report()
                       .Searching('K')
                       .Attempting(3)
                       .Summary(3, 3)
                       .Deleted("K:\\Q&A: 2024\\PARADOX.LCK")
                       .Deleted("K:\\a*b?\\PDOXUSRS.NET")
                       .Deleted("K:\\<pipe|quote\">\\$PALMEM$")
                       .Lines(),
          .gone = paths,
          .kept = {"/drive_k/Q&A: 2024/TABLE.DB"},
      },
  };
}

// Run as an ordinary user, a directory of another user's that it may not
// read hides what is in it: the search says so, and where, instead of
// reporting the drive as searched.
std::vector<Scenario> DirectoriesTheRunnerMayNotRead() {
  const std::string own_the_drive =
      "chown -R 65534:65534 \"$ROOT/drive_k\" &&\n"
      "chown 0:0 \"$ROOT/drive_k/Private\" &&\n"
      "chmod 700 \"$ROOT/drive_k/Private\"\n";
  const auto says_where = [](const std::vector<std::string>& errors) {
    const std::string note = std::string("kelvane: drive K: 1 directory ") +
                             "could not be searched: " + std::getenv("ROOT") +
                             "/drive_k/Private";
    EXPECT_NE(std::find(errors.begin(), errors.end(), note), errors.end())
        << ::testing::PrintToString(errors);
  };
  return {
      {
          .name = "an unreadable directory beside a name Windows forbids",
          .drives = {'K'},
          .tree = {File("/drive_k/Q&A: 2024/PARADOX.LCK", "stale"),
                   File("K:\\Private\\PARADOX.LCK", "not seen")},
          .tail = "K",
          .lines = Report()
                       .Searching('K')
                       .Incomplete('K')
                       .Attempting(1)
                       .Summary(1, 1)
                       .Deleted("K:\\Q&A: 2024\\PARADOX.LCK")
                       .Lines(),
          .gone = {"/drive_k/Q&A: 2024/PARADOX.LCK"},
          .kept = {"K:\\Private\\PARADOX.LCK"},
          .check_errors = says_where,
          .as_ordinary_user = true,
          .sessions_script = own_the_drive,
      },
      {
          .name = "nothing found but an unreadable directory",
          .drives = {'K'},
          .tree = {File("K:\\Private\\PARADOX.LCK", "not seen"),
                   File("K:\\DATA\\TABLE.DB", "data")},
          .tail = "K",
          .lines =
              Report().Searching('K').Incomplete('K').NothingListed().Lines(),
          .kept = {"K:\\Private\\PARADOX.LCK", "K:\\DATA\\TABLE.DB"},
          .check_errors = says_where,
          .as_ordinary_user = true,
          .sessions_script = own_the_drive,
      },
  };
}

}  // namespace

std::vector<Scenario> TrustScenarios() {
  std::vector<Scenario> all = PlantedListFiles();
  Append(all, InterpreterLines());
  Append(all, SearchesThatMislead());
  Append(all, HugeFilesAndShortReaders());
  Append(all, NamesThatAreNotWhatTheySeem());
  Append(all, LiveSessions());
  all.push_back(DirectoryRenamedAfterTheSort());
  Append(all, CaseTwinsGoneAfterTheSort());
  Append(all, FoundListTakenOver());
  Append(all, MapsOfOtherUsers());
  Append(all, NamesWindowsForbids());
  Append(all, DirectoriesTheRunnerMayNotRead());
  for (Scenario& scenario : all) scenario.linux_only = true;
  return all;
}

}  // namespace kelvane::testing
