// What the program writes where nobody watches it being written: the
// report in a pipe under cron, the log. Another user names the directories
// and the processes that end up in it, and must not steer the terminal
// that later shows them, nor the columns of the log. Linux only: the
// users, names and processes are Linux's.
#include <gtest/gtest.h>
#include <pwd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/scenario_builders.h"
#include "tests/temp_drives.h"

namespace kelvane::testing {
namespace {

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A directory name that steers a terminal, as the attacker makes it with
// printf, and as the program must show it.
struct SteeringName {
  const char* printf_form;  // for the shell's printf, octal escapes
  const char* shown;
};

constexpr SteeringName kSteeringNames[] = {
    // OSC 52 sets the clipboard of the terminal that shows the mail.
    {"osc\\033]52;c;ZWNobyBoaQ==\\007", "osc<1B>]52;c;ZWNobyBoaQ==<07>"},
    {"clear\\033[2J\\033[H", "clear<1B>[2J<1B>[H"},
    {"csi\\302\\2332J", "csi<U+009B>2J"},  // C1 CSI as UTF-8
    {"raw\\2332J", "raw<9B>2J"},           // C1 CSI as a byte alone
    {"del\\177x", "del<7F>x"},
    // Right-to-left override, an isolate, a mark and the Arabic mark.
    {"rlo\\342\\200\\256txt.exe", "rlo<U+202E>txt.exe"},
    {"iso\\342\\201\\246x\\342\\201\\251\\342\\200\\217\\330\\234",
     "iso<U+2066>x<U+2069><U+200F><U+061C>"},
};

// The holder's name, set with prctl(PR_SET_NAME) (perl's $0 does so): a
// window title, a bell and a screen clear, 14 bytes of the 15 a name has.
constexpr const char* kHolderName = R"(\e]0;owned\a\e[2J)";
constexpr const char* kHolderShown = "<1B>]0;owned<07><1B>[2J";

// Every byte printable ASCII: the names above are ASCII but for what
// steers, so anything else is a control that came through raw.
void ExpectNoRawControls(const std::vector<std::string>& lines,
                         const char* stream) {
  for (const std::string& line : lines) {
    const bool plain = std::all_of(line.begin(), line.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte >= 0x20 && byte < 0x7f;
    });
    EXPECT_TRUE(plain) << stream << " carries a raw control: " << line;
  }
}

std::string SteeringDirectories() {
  std::string script = "cd \"$ROOT/drive_k\" || exit 1\n";
  for (const SteeringName& name : kSteeringNames) {
    script += std::string("d=$(printf '") + name.printf_form + "')\n" +
              R"sh(mkdir "$d" && printf stays > "$d/PARADOX.NET" &&
  chmod 444 "$d/PARADOX.NET" || exit 1
)sh";
  }
  return script + "mkdir H && printf held > H/PDOXUSRS.NET\n";
}

// Under cron: -q -v, standard output a pipe. Every line that needs
// attention names a directory of the attacker's or the attacker's holder.
Scenario SteeringNamesInAPipe() {
  return {
      .name = "names and a holder that would steer a terminal, in a pipe",
      .drives = {'K'},
      .args = {"-q", "-v", "k"},
      .linux_only = true,
      .check_lines =
          [](const std::vector<std::string>& lines) {
            ExpectNoRawControls(lines, "standard output");
            for (const SteeringName& name : kSteeringNames) {
              const std::string path =
                  std::string("K:\\") + name.shown + "\\PARADOX.NET";
              EXPECT_TRUE(HasLine(lines, FailedLine(path))) << path;
            }
            std::ifstream pids(std::string(std::getenv("ROOT")) +
                               "/holders.pids");
            std::string pid;
            pids >> pid;
            const std::string reason = std::string(18, ' ') + "in use by PID " +
                                       pid + " (" + kHolderShown + ", user ";
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&](const std::string& line) {
                                      return line.starts_with(reason);
                                    }))
                << reason;
          },
      .check_errors =
          [](const std::vector<std::string>& errors) {
            ExpectNoRawControls(errors, "standard error");
          },
      .attacker_script = SteeringDirectories(),
      .sessions_script =
          std::string(
              R"sh($AS_ATTACKER perl -e 'open(my $f, "<", $ARGV[0]) or die "$!";
  $0 = ")sh") +
          kHolderName + R"sh("; sleep 60' "$ROOT/drive_k/H/PDOXUSRS.NET" \
  </dev/null >/dev/null 2>&1 &
echo $! >> "$ROOT/holders.pids"
until grep -q owned "/proc/$!/comm" 2>/dev/null; do sleep 0.01; done
)sh",
  };
}

// The fields of each line of the log at $ROOT/name.
std::vector<std::vector<std::string>> LogFields(const std::string& name) {
  std::ifstream log(std::string(std::getenv("ROOT")) + "/" + name);
  std::vector<std::vector<std::string>> lines;
  for (std::string text; std::getline(log, text);) {
    std::vector<std::string> fields;
    std::istringstream split(text);
    for (std::string field; std::getline(split, field, '\t');) {
      fields.push_back(field);
    }
    lines.push_back(fields);
  }
  return lines;
}

// The log of ColumnsOfTheLog: a line for each file that stays, each with
// its five fields, between the start line and the end line.
void ExpectColumnsOfTheLog() {
  const auto lines = LogFields("kelvane.log");
  // The start line, every steering directory, the held one and
  // the tab one, and the end line.
  ASSERT_EQ(lines.size(), std::size(kSteeringNames) + 4);
  EXPECT_EQ(lines.front().size(), 5u);
  EXPECT_EQ(lines.back().size(), 4u);
  std::vector<std::string> paths;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const auto& fields = lines[i];
    std::string line;
    for (const std::string& field : fields) line += field + "|";
    // Time, word, DOS path, host path and reason.
    EXPECT_EQ(fields.size(), 5u) << line;
    ExpectNoRawControls({line}, "the log");
    if (fields.size() > 2) {
      EXPECT_EQ(fields[1], "failed") << line;
      paths.push_back(fields[2]);
    }
  }
  std::vector<std::string> expected = {"K:\\evil<09>spared<09>K:\\PARADOX.NET",
                                       "K:\\H\\PDOXUSRS.NET"};
  for (const SteeringName& name : kSteeringNames) {
    expected.push_back(std::string("K:\\") + name.shown + "\\PARADOX.NET");
  }
  std::sort(paths.begin(), paths.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
}

// A directory whose name makes columns of its own: without escapes the log
// would show a file spared that never was. The steering names go there too.
Scenario ColumnsOfTheLog() {
  return {
      .name = "names with tabs and escape sequences in the log",
      .drives = {'K'},
      .args = {"-q", "--log", "../kelvane.log", "k"},
      .linux_only = true,
      .check_lines =
          [](const std::vector<std::string>& lines) {
            ExpectNoRawControls(lines, "standard output");
          },
      .check_errors =
          [](const std::vector<std::string>&) { ExpectColumnsOfTheLog(); },
      .attacker_script = SteeringDirectories() +
                         R"sh(d=$(printf 'evil\tspared\tK:')
mkdir "$d" && printf stays > "$d/PARADOX.NET" && chmod 444 "$d/PARADOX.NET"
chmod 444 H/PDOXUSRS.NET
)sh",
  };
}

// A line of a night's log: its start line, a line for each file that
// stays, or its end line.
void ExpectNightLine(const std::vector<std::string>& fields,
                     const std::string& line) {
  ASSERT_GE(fields.size(), 2u) << line;
  EXPECT_TRUE(MatchesForm(fields[0], "9999-99-99T99:99:99Z")) << line;
  if (fields[1] == "start") {
    EXPECT_EQ(fields.size(), 5u) << line;
  } else if (fields[1] == "end") {
    EXPECT_EQ(fields.size(), 4u) << line;
  } else {
    EXPECT_TRUE(fields.size() == 5 && fields[1] == "failed" &&
                fields[2].starts_with("K:\\D") && fields[4] == "read-only")
        << line;
  }
}

// The log's lines as they are in the file at path, which must end with a
// line end; each line's fields.
std::vector<std::vector<std::string>> WholeLogLines(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  EXPECT_TRUE(text.empty() || text.ends_with("\n"))
      << path << " ends with half a line";
  std::vector<std::vector<std::string>> lines;
  std::istringstream split_lines(text);
  for (std::string line; std::getline(split_lines, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) {
      fields.push_back(field);
    }
    ExpectNightLine(fields, line);
    if (fields.size() >= 4) lines.push_back(fields);
  }
  return lines;
}

constexpr int kNightFiles = 100;

// The two nights of LogOnAFullDisk: the first night's log ends with whole
// lines and says how many it lost; the second's follow them.
void ExpectTwoNights() {
  const std::string root = std::getenv("ROOT");
  std::ifstream status_file(root + "/night1.status");
  int status = -1;
  status_file >> status;
  EXPECT_EQ(status, 2) << "the first night's status";
  std::ifstream errors(root + "/night1.err");
  std::string note;
  std::getline(errors, note);
  const std::string told =
      "kelvane: the log ../logs/kelvane.log is incomplete: ";
  EXPECT_TRUE(note.starts_with(told)) << note;
  const auto first = WholeLogLines(root + "/night1.log");
  EXPECT_GT(first.size(), 0u);
  EXPECT_LT(first.size(), static_cast<std::size_t>(kNightFiles));
  // A night's lines: its start, one per file, its end.
  const std::size_t night = kNightFiles + 2;
  EXPECT_EQ(note, told + std::to_string(night - first.size()) + " of " +
                      std::to_string(night) +
                      " lines could not be written to it");
  const auto both = WholeLogLines(root + "/night2.log");
  ASSERT_EQ(both.size(), first.size() + night);
  EXPECT_EQ(both[first.size()][1], "start");
  EXPECT_EQ(both.back()[1], "end");
  EXPECT_EQ(both.back()[3], "1");
  EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin()));
}

// A log on a file system with room for a third of a night's lines: the
// first night's run says that the log is incomplete (status 2 with -s) and
// leaves only whole lines; once room is made, the next night's lines
// follow them, none glued to half a line.
Scenario LogOnAFullDisk() {
  std::vector<TreeEntry> tree;
  for (int i = 0; i < kNightFiles; ++i) {
    const std::string number = std::to_string(100 + i).substr(1);
    tree.push_back(ReadOnly("K:\\D" + number + "\\PARADOX.NET", "stays"));
  }
  return {
      .name = "log on a full disk over two nights",
      .drives = {'K'},
      .tree = tree,
      .args = {"-q", "-s", "--log", "../logs/kelvane.log", "k"},
      .status = 1,  // the second night's: the lock files stay, all logged
      .error_lines = std::vector<std::string>{},
      .linux_only = true,
      .check_lines =
          [](const std::vector<std::string>& lines) {
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& line) {
                                      return line.starts_with(FailedLine(""));
                                    }),
                      kNightFiles);
          },
      .check_errors =
          [](const std::vector<std::string>&) { ExpectTwoNights(); },
      // A page for the log, the other taken; then the administrator makes
      // room, and the next night runs.
      .namespace_script = R"sh(logs="$ROOT/logs"
mkdir "$logs" && mount -t tmpfs -o size=8k,mode=755 tmpfs "$logs" &&
  head -c 4096 /dev/zero > "$logs/filler" || exit 125
"$@" > "$ROOT/night1.out" 2> "$ROOT/night1.err"
echo $? > "$ROOT/night1.status"
cp "$logs/kelvane.log" "$ROOT/night1.log" &&
  mount -o remount,size=64k "$logs" || exit 125
"$@"
status=$?
cp "$logs/kelvane.log" "$ROOT/night2.log" || exit 125
exit $status
)sh",
  };
}

std::string Nobody() {
  const passwd* entry = getpwuid(65534);
  return entry != nullptr ? entry->pw_name : "uid 65534";
}

// The log that root's own paths lead to, in $ROOT/run: the run's start,
// its file deleted and its end.
void ExpectLoggedInRun() {
  const auto lines = LogFields(std::string("run/kelvane.log"));
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_GE(lines[0].size(), 2u);
  ASSERT_GE(lines[1].size(), 3u);
  ASSERT_GE(lines[2].size(), 2u);
  EXPECT_EQ(lines[0][1], "start");
  EXPECT_EQ(lines[1][1], "deleted");
  EXPECT_EQ(lines[1][2], "K:\\T\\PARADOX.NET");
  EXPECT_EQ(lines[2][1], "end");
}

// A log path through the directories of another user (uid 65534): att is
// theirs, with their link logs to a directory only root may enter and a
// directory of their own, mine. Root's own paths, a link among them as
// /var/run is one, are followed.
std::vector<Scenario> LogPathsThroughOthersDirectories() {
  const std::string sessions =
      R"sh(chmod 755 "$ROOT" &&
mkdir "$ROOT/att" "$ROOT/rootonly" "$ROOT/run" "$ROOT/var" &&
chmod 700 "$ROOT/rootonly" && chown 65534:65534 "$ROOT/att" &&
ln -s ../run "$ROOT/var/run" &&
$AS_ATTACKER ln -s "$ROOT/rootonly" "$ROOT/att/logs" &&
$AS_ATTACKER mkdir "$ROOT/att/mine"
)sh";
  const struct {
    const char* what;
    const char* log;
    std::string why;  // empty where the log is made in $ROOT/run
  } cases[] = {
      {"another user's link", "../att/logs/kelvane.log",
       "../att/logs is a symbolic link of " + Nobody() + "'s"},
      {"another user's directory", "../att/mine/kelvane.log",
       "its directory ../att/mine belongs to " + Nobody()},
      {"root's link", "../var/run/kelvane.log", ""},
      {"root's directory", "../run/kelvane.log", ""},
  };
  std::vector<Scenario> all;
  for (const auto& c : cases) {
    Scenario s{
        .name = std::string("log: a path through ") + c.what,
        .drives = {'K'},
        .tree = {OrdinaryLockFile()},
        .args = {"-s", "--log", c.log, "k"},
        .lines = OrdinaryReport(),
        .error_lines = std::vector<std::string>{},
        .gone = {"K:\\T\\PARADOX.NET", "/rootonly/kelvane.log",
                 "/att/mine/kelvane.log"},
        .linux_only = true,
        .sessions_script = sessions,
    };
    if (!c.why.empty()) {
      s.lines = Report().CannotAppendLog(c.log, c.why).Lines();
      s.status = 2;
      s.error_lines = {std::string("kelvane: the log ") + c.log +
                       " is not opened: " + c.why};
      s.gone = {"/rootonly/kelvane.log", "/att/mine/kelvane.log",
                "/run/kelvane.log"};
      s.kept = {"K:\\T\\PARADOX.NET"};
      s.drives_unchanged = true;
    } else {
      s.check_errors = [](const std::vector<std::string>&) {
        ExpectLoggedInRun();
      };
    }
    all.push_back(std::move(s));
  }
  return all;
}

}  // namespace

std::vector<Scenario> OutputScenarios() {
  std::vector<Scenario> all = {SteeringNamesInAPipe(), ColumnsOfTheLog(),
                               LogOnAFullDisk()};
  Append(all, LogPathsThroughOthersDirectories());
  return all;
}

}  // namespace kelvane::testing
