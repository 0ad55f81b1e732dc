/*
 * Checks ParseCommandLine, which splits a command line into an action, the options, the tail and,
 * for a line it cannot accept, a message, and OptionHelpLines, the help on those options. Tables
 * pair argument lists with what must come out; With, Defining and Aged build the expected Options,
 * each starting from the defaults. The last test ties the two functions together by feeding the
 * option names found in the help back to the parser.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane {
namespace {

// The switches that the letters stand for, as the short options do, and
// the log.
Options With(std::string_view letters, std::string log = {}) {
  Options options;
  options.log_path = std::move(log);
  // A letter other than these four changes nothing, so a new switch needs its own line here before
  // a table can expect it.
  for (const char letter : letters) {
    if (letter == 'n') options.dry_run = true;
    if (letter == 'v') options.verbose = true;
    if (letter == 'q') options.quiet = true;
    if (letter == 's') options.status = true;
  }
  return options;
}

Options Defining(std::vector<std::string> definitions) {
  Options options;
  // Definitions are compared as the parser leaves them: p=/srv/data as typed is expected as
  // P=/srv/data, in the order given.
  options.drive_definitions = std::move(definitions);
  return options;
}

Options Aged(std::int64_t seconds) {
  Options options;
  options.min_age = seconds;
  return options;
}

TEST(ParseCommandLineTest, OptionsApartFromTheTail) {
  // Tail words are joined with one space, and options between them still count: k --status l gives
  // the tail "k l" with status set. An option that needs a value takes the next argument even when
  // it starts with a dash, so --log -v logs to -v and does not set verbose. A repeated --min-age
  // replaces the earlier one: 1d, 86400 seconds, then 5s leaves 5.
  const struct {
    std::vector<std::string> arguments;
    Action action;
    std::string tail;
    Options options;
  } cases[] = {
      {{}, Action::kRun, "", {}},
      {{"k"}, Action::kRun, "k", {}},
      {{"c", "p:", "/?"}, Action::kRun, "c p: /?", {}},
      {{"-s", "k"}, Action::kRun, "k", With("s")},
      {{"k", "--status", "l"}, Action::kRun, "k l", With("s")},
      {{"-ss"}, Action::kRun, "", With("s")},
      {{"-h"}, Action::kHelp, "", {}},
      {{"k", "--help"}, Action::kHelp, "k", {}},
      {{"-V"}, Action::kVersion, "", {}},
      {{"--version", "-h"}, Action::kHelp, "", {}},  // help comes first
      {{"-sh"}, Action::kHelp, "", With("s")},
      {{"--dry-run", "k"}, Action::kRun, "k", With("n")},
      {{"-n", "k"}, Action::kRun, "k", With("n")},
      {{"-ns", "k"}, Action::kRun, "k", With("ns")},
      {{"-s", "-n", "k"}, Action::kRun, "k", With("ns")},
      {{"-nv", "k"}, Action::kRun, "k", With("nv")},
      {{"--verbose", "-sn", "k"}, Action::kRun, "k", With("nsv")},
      {{"-qs", "p"}, Action::kRun, "p", With("qs")},
      {{"--quiet", "p"}, Action::kRun, "p", With("q")},
      {{"--log", "/var/log/k.log", "p"},
       Action::kRun,
       "p",
       With("", "/var/log/k.log")},
      {{"-qs", "--log=k.log", "p"}, Action::kRun, "p", With("qs", "k.log")},
      {{"--log", "-v", "p"}, Action::kRun, "p", With("", "-v")},  // its value
      {{"--log=a=b", "p"}, Action::kRun, "p", With("", "a=b")},
      {{"--drive", "p=/srv/data", "--drive=K=rel", "p"},
       Action::kRun,
       "p",
       Defining({"P=/srv/data", "K=rel"})},
      {{"--min-age", "90s", "p"}, Action::kRun, "p", Aged(90)},
      {{"--min-age=30m", "p"}, Action::kRun, "p", Aged(30 * 60)},
      {{"--min-age", "2h"}, Action::kRun, "", Aged(2 * 60 * 60)},
      {{"--min-age", "1d"}, Action::kRun, "", Aged(24 * 60 * 60)},
      {{"--min-age", "007m"}, Action::kRun, "", Aged(7 * 60)},
      {{"--min-age", "1d", "--min-age", "5s"}, Action::kRun, "", Aged(5)},
      // "--" ends the options: what follows is the tail.
      {{"--"}, Action::kRun, "", {}},
      {{"-s", "--", "-x", "k"}, Action::kRun, "-x k", With("s")},
      {{"--", "--help", "--"}, Action::kRun, "--help --", {}},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.arguments);
    const std::string shown = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(line.action, c.action) << shown;
    EXPECT_EQ(line.tail, c.tail) << shown;
    EXPECT_TRUE(line.options == c.options) << shown;
    EXPECT_EQ(line.misuse, "") << shown;
  }
}

// What the log says the run was asked: each option argument as typed, a
// value given apart with it, and neither the tail nor the "--" before it.
TEST(ParseCommandLineTest, TheOptionsAsGiven) {
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> given;
  } cases[] = {
      {{"-q", "k", "--log", "run log", "-s"}, {"-q", "--log", "run log", "-s"}},
      {{"--log=a.log", "-nv", "c", "d"}, {"--log=a.log", "-nv"}},
      {{"--", "-q", "k"}, {}},
      {{"-s", "--", "--log", "k"}, {"-s"}},
      {{"k", "/?"}, {}},
  };
  for (const auto& c : cases) {
    // A grouped -nv stays one entry, as does --log=a.log, while --log and its value given apart
    // stay two.
    EXPECT_EQ(ParseCommandLine(c.arguments).given_options, c.given)
        << ::testing::PrintToString(c.arguments);
  }
}

TEST(ParseCommandLineTest, AMisusedOptionAnywhereMisusesTheLine) {
  // Misuse outranks help: -h -y --z is a misuse although -h alone asks for help. In a group only
  // the bad letter is named, -x for -sx. For --log and --min-age an empty value after the = counts
  // as a missing one. An age is a whole number above zero with one small unit letter and nothing
  // around it; 99999999999999999999d is past what 64 bits hold and has to be refused, not wrapped
  // round.
  const struct {
    std::vector<std::string> arguments;
    std::string misuse;
  } cases[] = {
      {{"-x"}, " Unknown option: -x"},
      {{"-sx", "k"}, " Unknown option: -x"},
      {{"k", "--bogus"}, " Unknown option: --bogus"},
      {{"-"}, " Unknown option: -"},
      {{"--help=yes"}, " Unknown option: --help=yes"},
      {{"--HELP"}, " Unknown option: --HELP"},
      {{"-H"}, " Unknown option: -H"},
      {{"-N"}, " Unknown option: -N"},
      {{"--dry"}, " Unknown option: --dry"},
      {{"-h", "-y", "--z"}, " Unknown option: -y"},  // the first one is said
      {{"k", "--log"}, " Option --log needs a FILE after it"},
      {{"--log=", "k"}, " Option --log needs a FILE after it"},
      {{"--log", ""}, " Option --log needs a FILE after it"},
      {{"--drive", "/srv", "p"},
       " Option --drive needs X=DIR: a drive letter C to Z, then = and a "
       "directory, not /srv"},
      {{"--drive=A=/srv", "a"},
       " Option --drive needs X=DIR: a drive letter C to Z, then = and a "
       "directory, not A=/srv"},
      {{"--min-age"},
       " Option --min-age needs an AGE such as 90s, 30m, 2h or 1d after it"},
      {{"--min-age="},
       " Option --min-age needs an AGE such as 90s, 30m, 2h or 1d after it"},
      {{"--min-age", "30"},
       " Option --min-age needs an AGE such as 90s, 30m, 2h or 1d, not 30"},
      {{"--min-age", "0s"},
       " Option --min-age needs an AGE such as 90s, 30m, 2h or 1d, not 0s"},
      {{"--min-age", "-5m"},
       " Option --min-age needs an AGE such as 90s, 30m, 2h or 1d, not -5m"},
      {{"--min-age", "+5m"},
       " Option --min-age needs an AGE such as 90s, 30m, 2h or 1d, not +5m"},
      {{"--min-age", "1.5h"},
       " Option --min-age needs an AGE such as 90s, 30m, 2h or 1d, not 1.5h"},
      {{"--min-age", "5M"},
       " Option --min-age needs an AGE such as 90s, 30m, 2h or 1d, not 5M"},
      {{"--min-age", "1w"},
       " Option --min-age needs an AGE such as 90s, 30m, 2h or 1d, not 1w"},
      {{"--min-age", "m"},
       " Option --min-age needs an AGE such as 90s, 30m, 2h or 1d, not m"},
      {{"--min-age", "2h30m"},
       " Option --min-age needs an AGE such as 90s, 30m, 2h or 1d, not 2h30m"},
      {{"--min-age", " 5m"},
       " Option --min-age needs an AGE such as 90s, 30m, 2h or 1d, not  5m"},
      {{"--min-age", "99999999999999999999d"},
       " Option --min-age needs an AGE such as 90s, 30m, 2h or 1d, not "
       "99999999999999999999d"},
      {{"--drive", "P="},
       " Option --drive needs X=DIR: a drive letter C to "
       "Z, then = and a directory, not P="},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.arguments);
    const std::string shown = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(line.action, Action::kMisuse) << shown;
    EXPECT_EQ(line.misuse, c.misuse) << shown;
  }
}

TEST(OptionHelpLinesTest, EveryOptionOnceInOneColumn) {
  const std::vector<std::string> lines = OptionHelpLines();
  ASSERT_FALSE(lines.empty());
  const std::string& first = lines.front();
  // Starting at 4 gets past the indent, whose blanks, up to five, would otherwise match first. In
  // " -s, --status  Text" the two blanks are found at 13 and the text at 15, which is then the
  // column for all the lines.
  const std::size_t column = first.find_first_not_of(' ', first.find("  ", 4));
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with(" -") || line.starts_with("     --")) << line;
    EXPECT_LE(line.size(), 79u) << line;
    EXPECT_NE(line[column], ' ') << line;
    EXPECT_EQ(line[column - 1], ' ') << line;
  }
  // Each name the help shows is understood, with the value it shows.
  for (const std::string& line : lines) {
    // Only the part before the column is searched, so a dash or FILE in the description is not
    // taken for a name or a value.
    std::string names = line.substr(0, column);
    std::vector<std::string> arguments;
    // Later names are looked for as a blank and a dash, so the dash inside --dry-run starts none.
    // In " -n, --dry-run" the dash at 1 gives -n, cut at the comma at 3; the next match at 4 is
    // moved on to 5 and gives --dry-run.
    for (std::size_t at = names.find('-'); at != std::string::npos;
         at = names.find(" -", at + 1)) {
      if (names[at] == ' ') ++at;
      arguments = {names.substr(at, names.find_first_of(", ", at) - at)};
      if (names.find(" FILE") != std::string::npos) {
        arguments.push_back("FILE");
      }
      // The word AGE would itself be a misuse, so a valid age stands in for it; FILE can serve as
      // a file name as it is.
      if (names.find(" AGE") != std::string::npos) arguments.push_back("1h");
      if (names.find(" X=DIR") != std::string::npos) {
        arguments.push_back("K=/srv/data");
      }
      // Not compared with kRun, since the names for help and version give actions of their own.
      EXPECT_NE(ParseCommandLine(arguments).action, Action::kMisuse)
          << arguments.front();
    }
  }
}

}  // namespace
}  // namespace kelvane
