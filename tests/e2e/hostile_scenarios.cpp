// Shared trees that users can write to, turned against the program: each
// leaves a victim that must come through untouched. Linux only, since the
// names and links are the Linux interpreter's and file system's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/scenario_builders.h"

namespace kelvane::testing {
namespace {

// Builds test scenarios as data: a tree to lay out, the drives and the typed tail of a run, the
// lines it should print, and the paths that must be gone or kept afterwards. The kept lists carry
// the point, since they name what a misread name, a followed link or a half-written list would
// destroy. Most scenarios are finished literals; the one for full list files is filled by loops
// and judged by a function, because its exact output cannot be foretold. HostileScenarios joins
// the groups and sets the platform flag last.
std::vector<Scenario> NamesThatSmugglePaths() {
  // Both scenarios include this file so that the run has real work: it must still find and delete
  // K:\T\PARADOX.NET among the odd names.
  const TreeEntry ordinary = OrdinaryLockFile();
  // In the first tree, a name copied raw into a list and split at its line breaks would yield the
  // line K:\KEEP\DATA.DB, the very file in kept. In the second, a directory called KEEP\DATA.DB
  // and the nested KEEP/DATA.DB read the same in DOS form; the nested file goes and the lookalike
  // stays.
  return {
      {
          .name = "name with a line break that smuggles in a path",
          .drives = {'K'},
          .tree = {ordinary, File("K:\\KEEP\\DATA.DB", "precious"),
                   File("/drive_k/a\r\nK:\\KEEP\\DATA.DB\r\nb/PARADOX.NET",
                        "x"),
                   File("/drive_k/c\nK:\\KEEP\\DATA.DB/PARADOX.NET", "x")},
          .tail = "K",
          // Names that cannot stand in a line are never listed: the
          // search says it could not look everywhere.
          .lines = Report()
                       .Searching('K')
                       .Incomplete('K')
                       .Attempting(1)
                       .Summary(1, 1)
                       .Deleted("K:\\T\\PARADOX.NET")
                       .Lines(),
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = {"K:\\KEEP\\DATA.DB",
                   "/drive_k/a\r\nK:\\KEEP\\DATA.DB\r\nb/PARADOX.NET"},
      },
      {
          .name = "backslashes inside a name",
          .drives = {'K'},
          .tree = {ordinary, File("/drive_k/KEEP\\DATA.DB/PARADOX.NET", "x"),
                   File("/drive_k/KEEP/DATA.DB/PARADOX.NET", "not named"),
                   File("/drive_k/X\\PARADOX.NET", "x")},
          .tail = "K",
          .lines = Report()
                       .Searching('K')
                       .Incomplete('K')
                       .Attempting(2)
                       .Summary(2, 2)
                       .Deleted("K:\\KEEP\\DATA.DB\\PARADOX.NET")
                       .Deleted("K:\\T\\PARADOX.NET")
                       .Lines(),
          .gone = {"K:\\KEEP\\DATA.DB\\PARADOX.NET", "K:\\T\\PARADOX.NET"},
          .kept = {"/drive_k/KEEP\\DATA.DB/PARADOX.NET",
                   "/drive_k/X\\PARADOX.NET"},
      },
  };
}

// A name that cannot stand in a line hides something only where it is a
// directory, or a lock file's name: ordinary files so named beside a lock
// file leave the search whole, and -s says that nothing failed.
std::vector<Scenario> NamesThatHideNothing() {
  const std::vector<TreeEntry> odd_files = {
      OrdinaryLockFile(), File("/drive_k/odd\\name.txt", "data"),
      File("/drive_k/T/line\nbreak.db", "data"),
      File("/drive_k/T/carriage\rreturn.txt", "data")};
  const std::vector<std::string> kept = {"/drive_k/odd\\name.txt",
                                         "/drive_k/T/line\nbreak.db",
                                         "/drive_k/T/carriage\rreturn.txt"};
  std::vector<TreeEntry> with_directory = odd_files;
  with_directory.push_back(File("/drive_k/new\nline/PARADOX.NET", "stale"));
  std::vector<std::string> kept_too = kept;
  kept_too.push_back("/drive_k/new\nline/PARADOX.NET");
  return {
      {
          .name = "files whose names cannot stand in a line, beside a lock "
                  "file",
          .drives = {'K'},
          .tree = odd_files,
          .args = {"-s", "k"},
          .lines = OrdinaryReport(),
          .status = 0,
          .error_lines = std::vector<std::string>{},
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = kept,
      },
      {
          .name = "such files beside a directory with a line break that "
                  "holds a lock file",
          .drives = {'K'},
          .tree = with_directory,
          .args = {"-s", "k"},
          .lines = Report()
                       .Searching('K')
                       .Incomplete('K')
                       .Attempting(1)
                       .Summary(1, 1)
                       .Deleted("K:\\T\\PARADOX.NET")
                       .Lines(),
          .status = 2,
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = kept_too,
          .check_errors =
              [](const std::vector<std::string>& errors) {
                const std::string note =
                    std::string(
                        "kelvane: drive K: 1 directory could not be "
                        "searched: ") +
                    std::getenv("ROOT") + "/drive_k";
                EXPECT_NE(std::find(errors.begin(), errors.end(), note),
                          errors.end())
                    << ::testing::PrintToString(errors);
              },
      },
  };
}

std::vector<Scenario> LinksInTheTree() {
  // Following K:\T\LOOP would find the ordinary file again as K:\T\LOOP\T\PARADOX.NET, so the
  // ordinary report also proves that the loop is not entered. In the swap, the path found by the
  // search leads to /outside by the time of deletion; the expected result is a failure, 0 of 1,
  // not a deletion through the link.
  return {
      {
          .name = "link out of the drive and a link loop",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), File("/outside/PARADOX.NET", "victim"),
                   Link("K:\\OUT", "/outside"),
                   Link("K:\\T\\LOOP", "/drive_k")},
          .tail = "K",
          .lines = OrdinaryReport(),
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = {"/outside/PARADOX.NET"},
      },
      {
          .name = "lock file that is a link to a victim",
          .drives = {'K'},
          .tree = {File("/outside/victim.db", "precious"),
                   Link("K:\\L\\PARADOX.NET", "/outside/victim.db")},
          .tail = "K",
          .lines = DeletedAll('K', {"K:\\L\\PARADOX.NET"}),
          .gone = {"K:\\L\\PARADOX.NET"},
          .kept = {"/outside/victim.db"},
      },
      {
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
              R"sh(  mv "$ROOT/drive_k/DATA" "$ROOT/drive_k/DATA.moved"
  ln -s "$ROOT/outside" "$ROOT/drive_k/DATA")sh"),
      },
      {
          .name = "links planted as the list files",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), File("/outside/victim.db", "precious"),
                   File("/outside/other.db", "also precious"),
                   Link("/work/____temp.lst", "/outside/victim.db"),
                   Link("/work/____LOCK.LST", "/outside/other.db")},
          .tail = "K",
          .lines = OrdinaryReport(),
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = {"/outside/victim.db", "/outside/other.db"},
      },
  };
}

std::vector<Scenario> NamesOfOtherShapes() {
  std::string deep = "K:";
  for (int i = 0; i < 600; ++i) deep += "\\directory";  // over 6,000 bytes
  return {
      {
          .name = "names that are not UTF-8",
          .drives = {'K'},
          .tree = {File("K:\\\xe9t\xe9\\PARADOX.NET", "latin-1"),
                   File("K:\\\x81\xff\\PDOXUSRS.NET", "cp437")},
          .tail = "K",
          // A byte of C1's range that is no part of a UTF-8 character is
          // a control to a terminal of one byte a character: shown escaped.
          .lines = DeletedAll('K', {"K:\\\xe9t\xe9\\PARADOX.NET",
                                    "K:\\<81>\xff\\PDOXUSRS.NET"}),
          .gone = {"K:\\\xe9t\xe9\\PARADOX.NET", "K:\\\x81\xff\\PDOXUSRS.NET"},
      },
      {
          .name = "names that only look like lock files",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(),
                   File("K:\\A\\PARADO\xe2\x84\xaa.NET", "kelvin sign"),
                   File("K:\\A\\PDOXU\xc5\xbfRS.LCK", "long s"),
                   File("K:\\A\\PARADOX.NET.OLD", "backup"),
                   File("K:\\A\\PARADOX_LCK", "other")},
          .tail = "K",
          .lines = OrdinaryReport(),
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = {"K:\\A\\PARADO\xe2\x84\xaa.NET",
                   "K:\\A\\PDOXU\xc5\xbfRS.LCK", "K:\\A\\PARADOX.NET.OLD",
                   "K:\\A\\PARADOX_LCK"},
      },
      {
          .name = "tree deeper than PATH_MAX",
          .drives = {'K'},
          .tree = {File(deep + "\\PARADOX.NET", "deep"),
                   File(deep + "\\KEEP.DB", "data")},
          .tail = "K",
          .lines = DeletedAll('K', {deep + "\\PARADOX.NET"}),
          .gone = {deep + "\\PARADOX.NET"},
          .kept = {deep + "\\KEEP.DB"},
      },
  };
}

// Far more found paths than the current directory can hold: the list files
// run out of room. Beside each lock file lie files named like every cut of
// its path, so that half a line taken for a path would delete one.
Scenario ListFilesWithoutRoom() {
  // One path such as K:\D012\PARADOX.NET has 19 characters, so 700 of them take 13,300 bytes
  // before line ends, and two copies cannot fit in 16 KiB. Work this out again before changing
  // either number.
  Scenario full{.name = "list files that cannot be written completely",
                .drives = {'K'},
                .tail = "K",
                .work_fs_kib = 16};
  // Each victim goes into the tree and into kept together, so no file can be planted without being
  // checked afterwards.
  const auto victim = [&full](const std::string& path) {
    full.tree.push_back(File(path, "victim"));
    full.kept.push_back(path);
  };
  for (int i = 0; i < 700; ++i) {
    char dir[16];
    std::snprintf(dir, sizeof dir, "K:\\D%03d", i);
    // This path enters neither gone nor kept: whether it is deleted depends on where the room ran
    // out, and both outcomes are allowed.
    full.tree.push_back(File(std::string(dir) + "\\PARADOX.NET", "stale"));
    // The cuts run from 1 to 10 characters, for example K:\D012\PAR for 3. A cut of 11 would be
    // the lock file itself.
    for (std::size_t cut = 1; cut < std::strlen("PARADOX.NET"); ++cut) {
      victim(std::string(dir) + "\\" +
             std::string("PARADOX.NET").substr(0, cut));
    }
  }
  // The cuts that end inside a directory name name files in the root.
  for (const std::string cut :
       {"D", "D0", "D1", "D2", "D3", "D4", "D5", "D6"}) {
    victim("K:\\" + cut);
    // Only two-character cuts are extended: D1 gives D10 to D19, while D alone gets no digits.
    // Three digits would name one of the directories, D000 to D699, so no file can stand there.
    for (char digit = '0'; cut.size() == 2 && digit <= '9'; ++digit) {
      victim("K:\\" + cut + digit);
    }
  }
  full.check_lines = [](const std::vector<std::string>& lines) {
    // Only whole paths of lock files are ever reported or deleted.
    for (const std::string& line : lines) {
      if (line.starts_with(DeletedLine("")) ||
          line.starts_with(FailedLine(""))) {
        EXPECT_TRUE(line.ends_with("\\PARADOX.NET")) << line;
      }
    }
    // This must come first, because back() on an empty vector is undefined. The empty last line
    // then shows that the report reached its end.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "");
  };
  return full;
}

}  // namespace

std::vector<Scenario> HostileScenarios() {
  std::vector<Scenario> all = NamesThatSmugglePaths();
  Append(all, NamesThatHideNothing());
  Append(all, LinksInTheTree());
  Append(all, NamesOfOtherShapes());
  all.push_back(ListFilesWithoutRoom());
  for (Scenario& scenario : all) scenario.linux_only = true;
  return all;
}

}  // namespace kelvane::testing
