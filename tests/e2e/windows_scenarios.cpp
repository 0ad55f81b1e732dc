// Windows' limits, Windows sessions (tests/win32/holder.cpp under Wine) and
// the settings of a Windows machine: what the system's own interpreter and
// sharing rules do to a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.h"
#include "tests/e2e/scenario_builders.h"
#include "tests/temp_drives.h"

namespace kelvane::testing {
namespace {

// A lock file more than 260 characters down, where Windows' short-path
// functions stop, and one that is no directory lock beside it. Both builds
// run it.
Scenario LongPath() {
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

// cmd.exe enters directory links (Wine shows a Linux link to a directory
// as one, a reparse point); nothing is deleted through them, and the
// links, which the program does not open, leave the search incomplete.
Scenario DirectoryLinks() {
  return {
      .name = "directory links out of the drive",
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), File("/outside/PARADOX.NET", "victim"),
               File("/elsewhere/PDOXUSRS.NET", "victim"),
               Link("K:\\OUT", "/outside"), Link("K:\\DATA\\J", "/elsewhere")},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .Incomplete('K')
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
  };
}

// Searches that cannot run at all under the settings given.
std::vector<Scenario> SearchesThatCannotRun() {
  const struct {
    const char* name;
    std::string option;
  } interpreters[] = {
      {"COMSPEC unset", "--no-comspec"},
      {"COMSPEC naming no file", R"(--comspec=C:\nowhere\cmd.exe)"},
      {"COMSPEC relative", "--comspec=cmd.exe"},
      {"COMSPEC quoted", R"(--comspec="C:\windows\system32\cmd.exe")"},
  };
  std::vector<Scenario> all;
  for (const auto& interpreter : interpreters) {
    all.push_back({.name = std::string("interpreter that cannot run: ") +
                           interpreter.name,
                   .drives = {'K'},
                   .tree = {OrdinaryLockFile()},
                   .tail = "K",
                   .lines = FailedSearchOf('K'),
                   .kept = {"K:\\T\\PARADOX.NET"},
                   .wine_only = true,
                   .wine_run = {interpreter.option}});
  }
  // Someone in a shared current directory opens the list as soon as it is
  // made, sharing it for reading only: neither the interpreter nor the
  // program can append to it.
  all.push_back({
      .name = "a list file the interpreter cannot append to",
      .drives = {'K'},
      .tree = {OrdinaryLockFile()},
      .tail = "K",
      .lines = FailedSearchOf('K'),
      .kept = {"K:\\T\\PARADOX.NET"},
      .wine_only = true,
      .sessions_script =
          WinHoldScript() + R"sh(winhold seize ____temp.lst "Z:$ROOT/seized"
)sh",
  });
  return all;
}

std::vector<Scenario> WindowsSessions() {
  return {
      // Wine does not hold another process's reads to a locked range, so
      // here this shows only that a locked directory lock is spared; the
      // block read that fails for a lock is tried in
      // tests/dir_lock_test.cpp.
      {
          .name = "a directory lock with a locked byte range",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(),
                   File("K:\\S\\PDOXUSRS.LCK", DirLockBytes(1000)),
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
          .sessions_script =
              WinHoldScript() +
              R"sh(winhold lock 'K:\S\PDOXUSRS.LCK' 600 100 "Z:$ROOT/locked"
ready locked
)sh",
      },
      {
          .name = "a lock file another Windows program holds open",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), File("K:\\H\\PDOXUSRS.NET", "in use")},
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
          .sessions_script =
              WinHoldScript() +
              R"sh(winhold hold 'K:\H\PDOXUSRS.NET' "Z:$ROOT/held"
ready held
)sh",
      },
  };
}

// Started from a network (UNC) directory, cmd.exe would fall back to the
// Windows directory and write the list there: no search is run.
Scenario NetworkWorkingDirectory() {
  return {.name = "started from a network directory",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .tail = "K",
          .lines = Report()
                       .Searching('K')
                       .NetworkDirectoryRefused()
                       .Incomplete('K')
                       .NothingListed()
                       .Lines(),
          .kept = {"K:\\T\\PARADOX.NET"},
          .wine_only = true,
          .wine_run = {std::string("--cd=") + kNetworkWork}};
}

// Text a log can hold: UTF-8 proper, and no NUL (UTF-16 has one in every
// ASCII character).
bool IsUtf8Text(std::string_view bytes) {
  while (!bytes.empty()) {
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(bytes, code);
    if (length == 0 || code == 0 || IsSurrogate(code)) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::vector<std::string> CrLfLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
  }
  return lines;
}

// The lines of text that ends each with a line feed.
std::vector<std::string> SplitAtLineFeeds(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// A check that standard error holds this line among its others.
std::function<void(const std::vector<std::string>&)> SaysOnError(
    std::string line) {
  return [line](const std::vector<std::string>& errors) {
    EXPECT_NE(std::find(errors.begin(), errors.end(), line), errors.end())
        << line;
  };
}

// On an empty drive each of the five searches says so; the listing of
// every directory beside them finds none either, and its words are its
// own, never shown: five lines (each with the blank line cmd.exe puts
// after it), whether the searches run at once or (a search's list cannot
// be made) one after another.
std::vector<Scenario> EmptyDriveMessages() {
  const auto saying = [](std::vector<std::string> first) {
    return [first](std::vector<std::string> errors) {
      std::erase(errors, std::string());
      std::vector<std::string> expected = first;
      expected.insert(expected.end(), 5, "File not found.");
      EXPECT_EQ(errors, expected) << "standard error, blank lines aside";
    };
  };
  Scenario empty{.name = "an empty drive: one message for each name",
                 .drives = {'K'},
                 .tail = "K",
                 .lines = Report().Searching('K').NothingFound().Lines(),
                 .wine_only = true,
                 .check_errors = saying({})};
  Scenario empty_in_turn = empty;
  empty_in_turn.name =
      "an empty drive: one message for each name, searches in turn";
  empty_in_turn.tree = {ReadOnly("/work/____tmp2.lst", "planted")};
  empty_in_turn.kept = {"/work/____tmp2.lst"};
  empty_in_turn.check_errors =
      saying({"kelvane: cannot make a new ____tmp2.lst in the current "
              "directory: the searches of each drive run one after another"});
  return {empty, empty_in_turn};
}

// cmd.exe writes its own messages ("File not found.") in UTF-16, as it
// writes the list: where standard error is no console the program passes
// them on as UTF-8, each in its search's place among the report's lines,
// and a quiet run drops them.
std::vector<Scenario> InterpreterMessages() {
  const std::string not_found = "File not found.";
  return {
      {
          .name = "a log of both streams holds UTF-8 text",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .tail = "K",
          .gone = {"K:\\T\\PARADOX.NET"},
          .wine_only = true,
          .wine_run = {"--output=log.txt"},
          .check_lines =
              [not_found](const std::vector<std::string>& printed) {
                EXPECT_TRUE(printed.empty());
                const std::string log =
                    ReadBytes(std::filesystem::path(std::getenv("ROOT")) /
                              "work" / "log.txt");
                EXPECT_TRUE(IsUtf8Text(log)) << log;
                const std::vector<std::string> lines = CrLfLines(log);
                // One for each name with no file on the drive.
                EXPECT_EQ(std::count(lines.begin(), lines.end(), not_found), 4)
                    << log;
                // The report is whole and in order, the messages during
                // the search.
                auto at = lines.begin();
                for (const std::string& line : OrdinaryReport()) {
                  at = std::find(at, lines.end(), line);
                  ASSERT_NE(at, lines.end()) << line << " in " << log;
                  if (line.starts_with(" Searching")) {
                    EXPECT_EQ(at[1], not_found) << log;
                  }
                }
              },
          .left_by_others = {"log.txt"},
      },
      {
          .name = "a quiet run drops the interpreter's messages",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .args = {"-q", "K"},
          .error_lines = std::vector<std::string>{},
          .gone = {"K:\\T\\PARADOX.NET"},
          .wine_only = true,
      },
  };
}

// cmd.exe walks the drive, so the program sees how far it has got by the
// lines its list gains: shown where standard error is a console, never in
// a file. A thousand directories, one in ten with a lock file, so that the
// first search takes a while and lists as it goes; the listing of every
// directory, which runs beside the searches (or after them, when they run
// one after another), adds to none of the counts shown.
std::vector<Scenario> ProgressOfTheWalk() {
  Scenario watched{.name = "progress of the walk on a console",
                   .drives = {'K'},
                   .tail = "K",
                   .wine_only = true,
                   .wine_order_free = kSeveralDirectories,
                   .errors_on_terminal = true};
  for (int i = 0; i < 1000; ++i) {
    const std::string dir = "K:\\" + NumberedName("D", i);
    watched.tree.push_back(File(dir + "\\TABLE.DB", "data"));
    if (i % 10 != 0) continue;
    watched.tree.push_back(File(dir + "\\PARADOX.LCK", "stale"));
    watched.gone.push_back(dir + "\\PARADOX.LCK");
  }
  // The other names each once, so that no search finds nothing.
  for (const char* name :
       {"PDOXUSRS.LCK", "PARADOX.NET", "PDOXUSRS.NET", "$PALMEM$"}) {
    const std::string path = std::string("K:\\E\\") + name;
    watched.tree.push_back(File(path, "stale"));
    watched.gone.push_back(path);
  }
  watched.lines = DeletedAll('K', watched.gone);
  const std::uint64_t lock_files = watched.gone.size();
  watched.check_errors = [lock_files](const std::vector<std::string>& errors) {
    std::string shown;
    for (const std::string& line : errors) shown += line;
    // Some lock files were found and shown before the search ended, and
    // never more than there are: the highest count before the words. (No
    // std::regex: GCC 12's warns under the sanitizers.)
    std::uint64_t most = 0;
    const std::string words = " lock files found";
    for (std::size_t at = shown.find(words); at != std::string::npos;
         at = shown.find(words, at + 1)) {
      std::size_t digits = at;
      while (digits > 0 &&
             std::isdigit(static_cast<unsigned char>(shown[digits - 1])) != 0) {
        --digits;
      }
      if (digits < at) {
        most = std::max<std::uint64_t>(
            most, std::stoull(shown.substr(digits, at - digits)));
      }
    }
    EXPECT_GT(most, 0U) << shown;
    EXPECT_LE(most, lock_files) << shown;
  };
  // A search's list that cannot be made has them run one after another.
  Scenario in_turn = watched;
  in_turn.name = "progress of the walk on a console, searches in turn";
  in_turn.tree.push_back(ReadOnly("/work/____tmp2.lst", "planted"));
  in_turn.kept = {"/work/____tmp2.lst"};
  Scenario in_a_file = watched;
  in_a_file.name = "no progress in a file";
  in_a_file.errors_on_terminal = false;
  in_a_file.check_errors = nullptr;
  in_a_file.error_lines = std::vector<std::string>{};
  return {watched, in_turn, in_a_file};
}

// A directory at the drive's root named like a lock file: "dir
// K:\\PARADOX.NET /s /b" lists what it holds instead of every PARADOX.NET
// on the drive (and spells that directory as the command does). Each lock
// file inside counts once, taken from the search whose name it ends with;
// K:\\T\\PARADOX.NET is never listed, so the drive's search is incomplete,
// and standard error names the directory.
Scenario LockNamedRootDirectory() {
  const std::vector<std::string> inside = {"K:\\PARADOX.NET\\PARADOX.LCK",
                                           "K:\\PARADOX.NET\\SUB\\PARADOX.NET",
                                           "K:\\PARADOX.NET\\PDOXUSRS.NET"};
  return {
      .name = "a directory named like a lock file at the drive's root",
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), File(inside[0], "stale"),
               File(inside[1], "stale"), File(inside[2], "stale")},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .Incomplete('K')
                   .Attempting(3)
                   .Summary(3, 3)
                   .Deleted({inside[0], "K:\\paradox.net\\SUB\\PARADOX.NET",
                             inside[2]})
                   .Lines(),
      .gone = inside,
      .kept = {"K:\\T\\PARADOX.NET"},
      .wine_only = true,
      .check_errors = SaysOnError("kelvane: drive K: K:\\PARADOX.NET is a "
                                  "directory, so the interpreter lists what it "
                                  "holds instead of searching the drive for "
                                  "PARADOX.NET"),
  };
}

// 3,000 lock files and a current directory whose disk has room for a few
// hundred lines: cmd.exe ends with status 0 when its redirection runs out
// of room, yet the search is said incomplete (the list stops inside a
// line), and so is drive L's after it, whose lists get no byte at all
// (the disk has no room left). Only whole paths of lock files are named,
// and a file is said deleted exactly when it is gone (with the disk full,
// the deletion list has no room for any).
Scenario FullWorkingDisk() {
  Scenario full{.name = "a full disk under the current directory",
                .drives = {'K', 'L'},
                .tail = "KL",
                .wine_only = true,
                .work_fs_kib = 16};
  std::vector<std::string> paths;
  for (int i = 0; i < 600; ++i) {
    for (const char* name : {"PARADOX.LCK", "PDOXUSRS.LCK", "PARADOX.NET",
                             "PDOXUSRS.NET", "$PALMEM$"}) {
      paths.push_back("K:\\" + NumberedName("D", i) + "\\" + name);
      full.tree.push_back(File(paths.back(), "stale"));
    }
  }
  for (const char* name : {"L:\\E\\PARADOX.LCK", "L:\\E\\PARADOX.NET"}) {
    paths.push_back(name);
    full.tree.push_back(File(name, "stale"));
  }
  full.check_lines = [paths](const std::vector<std::string>& lines) {
    for (const char drive : {'K', 'L'}) {
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          Report().Incomplete(drive).Lines().back()),
                lines.end())
          << drive;
    }
    EXPECT_EQ(std::find(lines.begin(), lines.end(), NothingFoundLine()),
              lines.end());
    const std::filesystem::path root = std::getenv("ROOT");
    std::size_t deleted = 0;
    for (const std::string& path : paths) {
      const bool said = std::find(lines.begin(), lines.end(),
                                  DeletedLine(path)) != lines.end();
      deleted += said ? 1 : 0;
      std::filesystem::path host =
          root / (std::string("drive_") + static_cast<char>(path[0] + 32));
      host /= path.substr(3, path.find('\\', 3) - 3);
      host /= path.substr(path.rfind('\\') + 1);
      EXPECT_EQ(said, !EntryExists(host)) << path;
    }
    EXPECT_LT(deleted, paths.size());
    for (const std::string& line : lines) {
      for (const std::string& kind : {DeletedLine(""), FailedLine("")}) {
        if (!line.starts_with(kind)) continue;
        EXPECT_NE(
            std::find(paths.begin(), paths.end(), line.substr(kind.size())),
            paths.end())
            << line;
      }
    }
  };
  return full;
}

// The list files are held without delete sharing from their making to
// their end, while cmd.exe appends to them by name. A Windows session that
// tries to delete and to rename the lists over and over, from the moment
// they appear until the searches are over, gets nothing done: the report
// is whole. A Linux process beside Wine is bound by no sharing mode: as
// another user in a current directory open to everyone, it removes a list
// as soon as the searches start (the found-files list, or the one search's
// own list); cmd.exe then appends to one of its own making, which the program
// never reads: the search failed, standard error says why, and the list
// made in its place goes at the end.
// What standard error says of a list someone took away during the search.
std::string TakenAwayNote(const std::string& list) {
  return "kelvane: drive K: " + list +
         " was removed or replaced during the search; run kelvane from a "
         "directory only you can write to";
}

// Another user does this to the lists in the current directory the moment
// the list `made_after` appears: the program makes the lists one by one,
// and each is the program's own once the next one is there. (Taken away
// while it is being made, a list is not made: the run ends, or the
// searches run one after another, before any of them starts: another case
// than the one these scenarios are about.)
std::string OnceMade(const std::string& made_after, const std::string& act) {
  return Apart("$AS_ATTACKER " +
               InShell(R"sh(cd "$ROOT/work" && until [ -e )sh" + made_after +
                       " ]; do :; done; " + act));
}

std::vector<Scenario> ListsTakenAway() {
  const std::vector<std::string> paths = {
      "K:\\A\\PARADOX.LCK", "K:\\B\\PARADOX.NET", "K:\\C\\$PALMEM$"};
  std::vector<TreeEntry> tree;
  for (const std::string& path : paths) tree.push_back(File(path, "stale"));
  std::vector<std::string> gone = paths;
  gone.push_back("/stolen");  // made when a delete or a rename worked
  return {
      {
          .name = "a Windows session cannot take the list away",
          .drives = {'K'},
          .tree = tree,
          .tail = "K",
          .lines = DeletedAll('K', paths),
          .gone = gone,
          .wine_only = true,
          .sessions_script =
              WinHoldScript() +
              R"sh(winhold steal ____lock.lst "Z:$ROOT/stolen" ____temp.lst \
  ____tmp1.lst ____tmp2.lst ____tmp3.lst ____tmp4.lst ____tmp5.lst \
  ____tmp6.lst
)sh",
      },
      {
          .name = "a Linux process removes the list under Wine",
          .drives = {'K'},
          .tree = tree,
          .tail = "K",
          .lines = FailedSearchOf('K'),
          .kept = paths,
          .wine_only = true,
          .check_errors = SaysOnError(TakenAwayNote("____temp.lst")),
          .attacker_script = ":\n",
          .sessions_script = OnceMade("____tmp1.lst", "rm ____temp.lst"),
      },
      // The found-files list replaced by a file of the other user's, which
      // the program would reopen by its name under Wine to join the five
      // lists into: nothing of the run is written into it.
      {
          .name = "a Linux process replaces the list under Wine",
          .drives = {'K'},
          .tree = tree,
          .tail = "K",
          .kept = paths,
          .wine_only = true,
          .check_lines =
              [](const std::vector<std::string>& lines) {
                EXPECT_EQ(lines, FailedSearchOf('K'));
                EXPECT_EQ(ReadBytes(std::filesystem::path(std::getenv("ROOT")) /
                                    "work" / "theirs.lst"),
                          "");
              },
          .check_errors = SaysOnError(TakenAwayNote("____temp.lst")),
          .attacker_script = ":\n",
          .left_by_others = {"theirs.lst"},
          .sessions_script = OnceMade("____tmp1.lst",
                                      "rm ____temp.lst && : > ____temp.lst && "
                                      "ln ____temp.lst theirs.lst"),
      },
      {
          .name = "a Linux process removes one search's list under Wine",
          .drives = {'K'},
          .tree = tree,
          .tail = "K",
          .lines = Report()
                       .Searching('K')
                       .Incomplete('K')
                       .Attempting(2)
                       .Summary(2, 2)
                       .Deleted({paths[0], paths[2]})
                       .Lines(),
          .gone = {paths[0], paths[2]},
          .kept = {paths[1]},
          .wine_only = true,
          .check_errors = SaysOnError(TakenAwayNote("____tmp3.lst")),
          .attacker_script = ":\n",
          .sessions_script = OnceMade("____tmp4.lst", "rm ____tmp3.lst"),
      },
  };
}

// The five searches of a drive run at once when the interpreter is a
// cmd.exe, each into a list of its own, and one after another under any
// other. The helper stands as the interpreter under either name: it fails
// the search for PARADOX.NET and hands the others to the system's
// cmd.exe. Both ways the report is the same: that search is said failed,
// its files are neither listed nor touched, the others' are dealt with.
// At once, the list joined from the five is byte for byte what the helper
// writes running the five commands in turn, the failing one among them.
std::vector<Scenario> SearchesAtOnceAndInTurn() {
  std::vector<TreeEntry> tree;
  std::vector<std::string> listed;
  std::vector<std::string> failed;
  for (const char* name : {"PARADOX.LCK", "PDOXUSRS.LCK", "PARADOX.NET",
                           "PDOXUSRS.NET", "$PALMEM$"}) {
    for (const char* dir : {"K:\\A\\", "K:\\B\\SUB\\"}) {
      const std::string path = std::string(dir) + name;
      tree.push_back(File(path, "stale"));
      (std::string(name) == "PARADOX.NET" ? failed : listed).push_back(path);
    }
  }
  tree.push_back(File("K:\\B\\TABLE.DB", "data"));
  const std::vector<std::string> lines =
      Report()
          .Searching('K')
          .Incomplete('K')
          .Attempting(listed.size())
          .Summary(listed.size(), listed.size())
          .Deleted(listed)
          .Lines();
  const auto run = [&](std::string name, std::string interpreter) {
    return Scenario{
        .name = std::move(name),
        .drives = {'K', 'S'},
        .tree = tree,
        .tail = "K",
        .lines = lines,
        .gone = listed,
        .kept = failed,
        .wine_only = true,
        .wine_run = {"--comspec=S:\\" + interpreter,
                     "--set=KELVANE_FAIL_SEARCH=PARADOX.NET"},
        .wine_order_free = kSeveralDirectories,
        .sessions_script = R"sh(cp "$KELVANE_HOLDER" "$ROOT/drive_s/)sh" +
                           interpreter + "\"\n",
    };
  };
  Scenario at_once = run("five searches at once, one failing", "cmd.exe");
  Scenario in_turn = run("five searches in turn, one failing", "shell.exe");
  Scenario joined =
      run("the five lists joined are the five searches in turn, byte for byte",
          "cmd.exe");
  joined.sessions_script += R"sh(mkdir "$ROOT/in_turn"
(cd "$ROOT/in_turn" &&
  for name in paradox.lck pdoxusrs.lck paradox.net pdoxusrs.net '$palmem$'; do
    KELVANE_FAIL_SEARCH=PARADOX.NET \
      wine 'S:\cmd.exe' /D /U /C dir "K:\\$name" /s /b '>>' ____temp.lst
  done
  wine 'S:\cmd.exe' /D /U /C dir 'K:\*' /s /b /ad '>>' ____temp.lst
  ) </dev/null >/dev/null 2>&1
test -s "$ROOT/in_turn/____temp.lst" || exit 1
mkdir "$ROOT/parts"
(cd "$ROOT/work" && until [ -e ____tmp6.lst ]; do :; done
  ln ____temp.lst "$ROOT/joined.lst"
  for n in 1 2 3 4 5 6; do ln ____tmp$n.lst "$ROOT/parts/"; done) </dev/null >/dev/null 2>&1 &
echo $! >> "$ROOT/holders.pids"
)sh";
  joined.check_lines = [lines](const std::vector<std::string>& printed) {
    EXPECT_EQ(SortReportRuns(printed), SortReportRuns(lines));
    const std::filesystem::path root = std::getenv("ROOT");
    const std::string one_by_one = ReadBytes(root / "in_turn" / "____temp.lst");
    EXPECT_FALSE(one_by_one.empty());
    const std::string found = ReadBytes(root / "joined.lst");
    EXPECT_EQ(found, one_by_one);
    // Each search wrote a list of its own, and the join is theirs in turn.
    std::string parts;
    for (const char* part : {"____tmp1.lst", "____tmp2.lst", "____tmp3.lst",
                             "____tmp4.lst", "____tmp5.lst", "____tmp6.lst"}) {
      ASSERT_TRUE(EntryExists(root / "parts" / part)) << part;
      parts += ReadBytes(root / "parts" / part);
    }
    EXPECT_EQ(found, parts);
  };
  return {at_once, in_turn, joined};
}

// A list that stops inside a line, as a full disk leaves it: the helper as
// cmd.exe cuts the list of the search for $PALMEM$ short after its last
// line, K:\\V\\$PALMEM$\\$PALMEM$, before that line's last component. What
// is left, K:\\V\\$PALMEM$, the search had listed already, as the
// directory it is: only whole lines are taken, so it counts once, and the
// search is said incomplete.
Scenario ListCutInsideALine() {
  return {
      .name = "a list that stops inside a line",
      .drives = {'K', 'S'},
      .tree = {File("K:\\T\\PARADOX.LCK", "stale"),
               File("K:\\V\\$PALMEM$\\$PALMEM$", "stale")},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .Incomplete('K')
                   .Attempting(3)
                   .Summary(2, 3)
                   .Deleted(std::vector<std::string>{
                       "K:\\T\\PARADOX.LCK", "K:\\V\\$PALMEM$\\$PALMEM$"})
                   .Failed("K:\\V\\$PALMEM$")
                   .Lines(),
      .gone = {"K:\\T\\PARADOX.LCK", "K:\\V\\$PALMEM$\\$PALMEM$"},
      .kept = {"K:\\V\\$PALMEM$"},
      .wine_only = true,
      .wine_run = {"--comspec=S:\\cmd.exe",
                   "--set=KELVANE_CUT_SEARCH=$PALMEM$"},
      .sessions_script = R"sh(cp "$KELVANE_HOLDER" "$ROOT/drive_s/cmd.exe"
)sh",
  };
}

// Someone opens one search's own list as soon as it is made, sharing it
// for reading only: cmd.exe could not append to it, so that search is not
// started, and said failed; the other four are dealt with.
Scenario SearchThatCannotStart() {
  return {
      .name = "one of five searches cannot start",
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), File("K:\\H\\PDOXUSRS.LCK", "stale")},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .Incomplete('K')
                   .Attempting(1)
                   .Summary(1, 1)
                   .Deleted("K:\\T\\PARADOX.NET")
                   .Lines(),
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"K:\\H\\PDOXUSRS.LCK"},
      .wine_only = true,
      .sessions_script =
          WinHoldScript() + R"sh(winhold seize ____tmp2.lst "Z:$ROOT/seized"
)sh",
  };
}

// A list a search would write, when it cannot be made (a read-only file of
// that name nobody can remove), has the searches run one after another
// instead, with a note: nothing is lost.
Scenario SearchListThatCannotBeMade() {
  return {
      .name = "a search's list that cannot be made",
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), ReadOnly("/work/____tmp2.lst", "planted")},
      .tail = "K",
      .lines = OrdinaryReport(),
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"/work/____tmp2.lst"},
      .wine_only = true,
      .check_errors = SaysOnError("kelvane: cannot make a new ____tmp2.lst in "
                                  "the current directory: the searches of each "
                                  "drive run one after another"),
  };
}

// The Windows build under Wine cannot see what Linux processes have open:
// a Linux process holds K's PDOXUSRS.NET, and it is deleted. The run says
// so once, before anything is deleted, however many drives it deals with:
// in a log of both streams, the note comes once and before the first
// removal is announced.
Scenario WhatWineHides() {
  const std::vector<std::string> paths = {"K:\\H\\PDOXUSRS.NET",
                                          "L:\\E\\PARADOX.NET"};
  return {
      .name = "under Wine the note on what is not seen, once and first",
      .drives = {'K', 'L'},
      .tree = {File(paths[0], "held by a Linux process"),
               File(paths[1], "stale")},
      .tail = "KL",
      .gone = paths,
      .wine_only = true,
      .wine_run = {"--output=log.txt"},
      .check_lines =
          [](const std::vector<std::string>& printed) {
            EXPECT_TRUE(printed.empty());
            const std::string log =
                ReadBytes(std::filesystem::path(std::getenv("ROOT")) / "work" /
                          "log.txt");
            const std::vector<std::string> lines = CrLfLines(log);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), WineNoteLine()), 1)
                << log;
            const auto note =
                std::find(lines.begin(), lines.end(), WineNoteLine());
            const auto attempt = std::find_if(
                lines.begin(), lines.end(), [](const std::string& line) {
                  return line.starts_with(" Attempting to delete");
                });
            ASSERT_NE(attempt, lines.end()) << log;
            EXPECT_LT(note, attempt) << log;
          },
      .left_by_others = {"log.txt"},
      .sessions_script =
          HoldScript() + R"sh(hold read "$ROOT/drive_k/H/PDOXUSRS.NET"
held 1
)sh",
  };
}

// A file system may accept a deletion and then keep the file at its close:
// an immutable file (chattr +i, which even root cannot remove). Only the
// check made once the file's last handle is closed tells: the file stays,
// said failed with the system's reason for not changing it.
Scenario KeptAtTheClose() {
  const std::string kept = "K:\\I\\PARADOX.NET";
  return {
      .name = "under Wine an immutable lock file is said kept",
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), File(kept, "immutable")},
      .args = {"-v", "K"},
      .kept = {kept},
      .wine_only = true,
      .check_lines =
          [kept](const std::vector<std::string>& printed) {
            const std::string host =
                std::string(std::getenv("ROOT")) + "/drive_k/I/PARADOX.NET";
            EXPECT_EQ(std::system(("chattr -i '" + host + "'").c_str()), 0);
            EXPECT_NE(std::find(printed.begin(), printed.end(),
                                Report().Summary(1, 2).Lines()[1]),
                      printed.end());
            EXPECT_NE(std::find(printed.begin(), printed.end(),
                                DeletedLine("K:\\T\\PARADOX.NET")),
                      printed.end());
            const auto failed =
                std::find(printed.begin(), printed.end(), FailedLine(kept));
            ASSERT_NE(failed, printed.end());
            ASSERT_NE(failed + 1, printed.end());
            EXPECT_EQ(failed[1], Report()
                                     .Reason("cannot be removed: access denied")
                                     .Lines()
                                     .back());
          },
      .sessions_script = R"sh(chattr +i "$ROOT/drive_k/I/PARADOX.NET"
)sh",
  };
}

// Drive K's tree is another user's: K:\A\D1...D300 each hold a PARADOX.NET,
// and so do the same names in a directory only root can reach, outside
// every drive. While the run goes on, that user swaps K:\A with a link to
// that directory, over and over (a Linux process, which no Windows sharing
// mode binds). Every lock file is opened through its held directory and
// must be that directory's entry as listed through its handle, and the
// removal is judged by that listing once the file is closed: each line
// tells the truth about the drive's own file. What stays open under Wine:
// Wine's server removes a file at its last close by its path, once it has
// checked that the path still leads to that file; a swap in that instant
// between the check and the removal has the file of the same name outside
// the drive removed instead. That happens to a file or two in a run like
// this one (without the mend, to over a hundred).
Scenario DirectorySwappedDuringRemoval() {
  constexpr int kDirectories = 300;
  Scenario swap{.name =
                    "under Wine a directory swapped over and over for a "
                    "link out of the drive",
                .drives = {'K'},
                .tail = "K",
                .wine_only = true,
                .attacker_script = ":\n"};
  for (int i = 1; i <= kDirectories; ++i) {
    const std::string name = NumberedName("D", i) + "/PARADOX.NET";
    swap.tree.push_back(File("/drive_k/A/" + name, "the drive's"));
    swap.tree.push_back(File("/victim/" + name, "outside"));
  }
  // Swaps A and B (renameat2's RENAME_EXCHANGE) for as long as it runs.
  const std::string swapper = R"py(
import ctypes
libc = ctypes.CDLL(None)
while True:
    libc.renameat2(-100, b"A", -100, b"B", 2)
)py";
  swap.sessions_script =
      "chmod 700 \"$ROOT/victim\"\n" +
      Apart(
          "$AS_ATTACKER " +
          InShell(
              R"sh(cd "$ROOT/drive_k" && ln -s "$ROOT/victim" B && exec /usr/bin/python3 -c )sh" +
              ShellWord(swapper)));
  swap.check_lines = [](const std::vector<std::string>& printed) {
    const std::filesystem::path drive =
        std::filesystem::path(std::getenv("ROOT")) / "drive_k";
    // The drive's own directory is under one of the two names now.
    const std::filesystem::path own =
        std::filesystem::is_symlink(drive / "A") ? drive / "B" : drive / "A";
    std::size_t deleted = 0;
    std::size_t outside = 0;
    for (int i = 1; i <= kDirectories; ++i) {
      const std::string dir = NumberedName("D", i);
      const std::filesystem::path victim =
          drive.parent_path() / "victim" / dir / "PARADOX.NET";
      if (!EntryExists(victim)) {
        ++outside;
      } else {
        EXPECT_EQ(ReadBytes(victim), "outside") << victim;
      }
      const bool said =
          std::any_of(printed.begin(), printed.end(), [&](const auto& line) {
            return line == DeletedLine("K:\\A\\" + dir + "\\PARADOX.NET") ||
                   line == DeletedLine("K:\\B\\" + dir + "\\PARADOX.NET");
          });
      EXPECT_EQ(said, !EntryExists(own / dir / "PARADOX.NET")) << dir;
      deleted += said ? 1 : 0;
    }
    for (const std::string& line : printed) {
      if (!line.starts_with(DeletedLine(""))) continue;
      EXPECT_TRUE(line.ends_with("\\PARADOX.NET") &&
                  (line.starts_with(DeletedLine("K:\\A\\D")) ||
                   line.starts_with(DeletedLine("K:\\B\\D"))))
          << line;
    }
    EXPECT_LT(outside, 10U) << "files outside the drive deleted";
    // The summary counts what was said.
    const std::string summary =
        Report().Summary(deleted, kDirectories).Lines()[1];
    EXPECT_NE(std::find(printed.begin(), printed.end(), summary), printed.end())
        << summary;
  };
  return swap;
}

// Two directories whose Linux names are no UTF-8 (the bytes 0xFF and
// 0xFE), each with a lock file: Wine shows both as one name, U+FFFD, which
// leads to neither. Such a name is no exact name: what is listed below it
// is never acted on, and the drive's search is incomplete. With a
// directory lock in one of them, the plain PDOXUSRS.LCK in the other is not
// taken for one either: neither is judged.
std::vector<Scenario> NamesWineShowsAsOne() {
  const std::vector<std::string> plain = {"/drive_k/X/\xff/PARADOX.NET",
                                          "/drive_k/X/\xfe/PARADOX.NET"};
  const std::vector<std::string> locks = {"/drive_k/X/\xff/PDOXUSRS.LCK",
                                          "/drive_k/X/\xfe/PDOXUSRS.LCK"};
  const std::vector<std::string> lines = Report()
                                             .Searching('K')
                                             .Incomplete('K')
                                             .Attempting(1)
                                             .Summary(1, 1)
                                             .Deleted("K:\\T\\PARADOX.NET")
                                             .Lines();
  return {
      {
          .name = "two names Wine shows as one",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), File(plain[0], "one"),
                   File(plain[1], "other")},
          .tail = "K",
          .lines = lines,
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = plain,
          .wine_only = true,
      },
      {
          .name = "two names Wine shows as one, with a directory lock",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), File(locks[0], DirLockBytes(0)),
                   File(locks[1], "not a directory lock")},
          .tail = "K",
          .lines = lines,
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = locks,
          .wine_only = true,
      },
  };
}

// Drives K and L map to the same directory, and both are searched: every
// lock file is listed twice, once under each letter, and the removals of
// both run at once. Each file is dealt with under one of its names at a
// time (by its volume serial number and file index), so that one name's
// open never meets the other's handle, and the check after the removal
// decides each line: every file goes, and every line says so.
Scenario OneTreeUnderTwoLetters() {
  Scenario both{.name = "one tree under two letters",
                .drives = {'K', 'L'},
                .args = {"-v", "-s", "KL"},
                .wine_only = true,
                .sessions_script = R"sh(rm -f "$WINEPREFIX/dosdevices/l:"
ln -s "$ROOT/drive_k" "$WINEPREFIX/dosdevices/l:"
)sh"};
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    for (const char* name : {"PARADOX.NET", "PDOXUSRS.NET", "$PALMEM$"}) {
      const std::string below = NumberedName("D", i) + "\\" + name;
      both.tree.push_back(File("K:\\" + below, "stale"));
      both.gone.push_back("K:\\" + below);
      paths.push_back("K:\\" + below);
      paths.push_back("L:\\" + below);
    }
  }
  both.check_lines = [paths](const std::vector<std::string>& printed) {
    for (auto line = printed.begin(); line != printed.end(); ++line) {
      EXPECT_FALSE(line->starts_with(FailedLine("")))
          << *line << (line + 1 != printed.end() ? "\n" + line[1] : "");
    }
    for (const std::string& path : paths) {
      EXPECT_NE(std::find(printed.begin(), printed.end(), DeletedLine(path)),
                printed.end())
          << path;
    }
    const std::string summary =
        Report().Summary(paths.size(), paths.size()).Lines()[1];
    EXPECT_NE(std::find(printed.begin(), printed.end(), summary), printed.end())
        << summary;
  };
  return both;
}

// Directories named PARADOX.LCK, each with a PARADOX.LCK inside: the
// removal's threads deal with a directory and with the file inside it at
// the same time. The directory is judged (does its own directory hold a
// directory lock?) and kept, as no file, while another thread holds the
// way through it to the file inside, which goes. A directory held with no
// sharing while it is judged would stop that way, now and then, and the
// file inside would stay; on two busy cores it did in every run.
Scenario LockFilesInLockNamedDirectories() {
  Scenario s{.name = "lock files in directories named like lock files",
             .drives = {'K'},
             .tail = "K"};
  std::vector<std::string> directories;
  for (int i = 0; i < 40; ++i) {
    const std::string directory =
        "K:\\" + NumberedName("D", i) + "\\PARADOX.LCK";
    s.tree.push_back(File(directory + "\\PARADOX.LCK", "stale"));
    s.gone.push_back(directory + "\\PARADOX.LCK");
    s.kept.push_back(directory);
    directories.push_back(directory);
  }
  s.check_lines = [directories,
                   files = s.gone](const std::vector<std::string>& printed) {
    const auto said = [&](const std::string& line) {
      return std::find(printed.begin(), printed.end(), line) != printed.end();
    };
    for (const std::string& file : files) {
      EXPECT_TRUE(said(DeletedLine(file))) << file;
    }
    for (const std::string& directory : directories) {
      EXPECT_TRUE(said(FailedLine(directory))) << directory;
    }
    EXPECT_TRUE(
        said(Report().Summary(files.size(), files.size() * 2).Lines()[1]));
  };
  return s;
}

// A directory whose name holds a line break: cmd.exe does not enter it,
// and its listing of every directory prints it as two lines, K:\A and B,
// neither of them a directory the program can open. Both are gaps: the
// drive's search is incomplete, standard error names what was seen, and
// the lock file inside stays, beside an ordinary one that goes.
Scenario DirectoryNameWithALineBreak() {
  return {
      .name = "a directory name with a line break hides its lock file",
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), File("/drive_k/A\nB/PARADOX.NET", "hidden")},
      .args = {"-s", "K"},
      .lines = Report()
                   .Searching('K')
                   .Incomplete('K')
                   .Attempting(1)
                   .Summary(1, 1)
                   .Deleted("K:\\T\\PARADOX.NET")
                   .Lines(),
      .status = 2,
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"/drive_k/A\nB/PARADOX.NET"},
      .wine_only = true,
      .check_errors = SaysOnError("kelvane: drive K: 2 directories could not "
                                  "be searched: K:\\A, B"),
  };
}

// Each list a search writes is made with an access list of its own: the
// runner and the system alone, nothing taken from the directory (without
// it, under Wine, everyone may read a list). The
// helper, as the interpreter, reads that of a search's list back during
// the searches. A current directory that others may write to is said on
// standard error, as the Linux build says it (under Wine the access list
// of a Linux directory comes from its permission bits).
std::vector<Scenario> AccessLists() {
  return {
      {
          .name = "a list's access list gives the runner alone",
          .drives = {'K', 'S'},
          .tree = {OrdinaryLockFile()},
          .tail = "K",
          .lines = OrdinaryReport(),
          .gone = {"K:\\T\\PARADOX.NET"},
          .wine_only = true,
          .wine_run = {"--comspec=S:\\cmd.exe",
                       "--set=KELVANE_ACL_OF=____tmp1.lst",
                       "--set=KELVANE_ACL_TO=acl.txt"},
          .check_errors =
              [](const std::vector<std::string>&) {
                const std::vector<std::string> told = SplitAtLineFeeds(
                    ReadBytes(std::filesystem::path(std::getenv("ROOT")) /
                              "work" / "acl.txt"));
                ASSERT_EQ(told.size(), 2U);
                ASSERT_FALSE(told[1].empty());
                // The two entries, in either order; the list's flag that
                // keeps out what is inherited Wine does not keep.
                std::string entries = told[0];
                for (const char* flags : {"D:P", "D:"}) {
                  if (entries.starts_with(flags)) {
                    entries.erase(0, std::string_view(flags).size());
                    break;
                  }
                }
                const std::string runner = "(A;;FA;;;" + told[1] + ")";
                const std::string system = "(A;;FA;;;SY)";
                EXPECT_TRUE(entries == runner + system ||
                            entries == system + runner)
                    << told[0];
              },
          .left_by_others = {"acl.txt"},
          .sessions_script = R"sh(cp "$KELVANE_HOLDER" "$ROOT/drive_s/cmd.exe"
)sh",
      },
      {
          .name = "a current directory everyone may write to is said",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .tail = "K",
          .lines = OrdinaryReport(),
          .gone = {"K:\\T\\PARADOX.NET"},
          .wine_only = true,
          .check_errors = SaysOnError(
              "kelvane: others may write to the current directory: they can "
              "make the search incomplete; run kelvane from a directory only "
              "you can write to"),
          .sessions_script = R"sh(chmod 777 "$ROOT/work"
)sh",
      },
  };
}

}  // namespace

std::vector<Scenario> WindowsScenarios() {
  std::vector<Scenario> all = {LongPath(), DirectoryLinks()};
  Append(all, SearchesThatCannotRun());
  Append(all, WindowsSessions());
  all.push_back(NetworkWorkingDirectory());
  Append(all, InterpreterMessages());
  Append(all, EmptyDriveMessages());
  Append(all, ProgressOfTheWalk());
  all.push_back(LockNamedRootDirectory());
  all.push_back(FullWorkingDisk());
  Append(all, ListsTakenAway());
  Append(all, SearchesAtOnceAndInTurn());
  all.push_back(SearchThatCannotStart());
  all.push_back(ListCutInsideALine());
  all.push_back(SearchListThatCannotBeMade());
  all.push_back(WhatWineHides());
  all.push_back(KeptAtTheClose());
  all.push_back(DirectorySwappedDuringRemoval());
  Append(all, NamesWineShowsAsOne());
  all.push_back(OneTreeUnderTwoLetters());
  all.push_back(LockFilesInLockNamedDirectories());
  all.push_back(DirectoryNameWithALineBreak());
  Append(all, AccessLists());
  return all;
}

}  // namespace kelvane::testing
