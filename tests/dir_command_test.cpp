/*
 * Runs a table of command lines through ParseDirCommand and compares the returned error and the
 * parsed fields with what each row expects. Rows that parse go on to the field checks; rows that
 * fail are checked for their error alone. No directory is read, so the paths need not exist.
 */
#include "cmd/dir_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::cmd {
namespace {

TEST(ParseDirCommandTest, PathsSwitchesAndRedirection) {
  using Paths = std::vector<std::string>;
  // In rows that expect an error, the values after it only fill the columns and are never
  // compared.
  const struct {
    const char* text;
    ParseError error;
    // Quotes are gone but the blanks inside them stay, and a path given twice is expected twice.
    Paths paths;
    bool s, b;
    // Empty where the line has no redirection; ">" needs no blank before it, so "c:\x>out" gives
    // path "c:\x" and output "out".
    const char* output;
    // True for ">>"; false both for ">" and for no redirection, so it tells nothing unless output
    // is set.
    bool append;
  } cases[] = {
      {"dir C:\\paradox.lck /s /b >> ____temp.lst",
       ParseError::kNone,
       {"C:\\paradox.lck"},
       true,
       true,
       "____temp.lst",
       true},
      {"DIR /B C:\\x /S > out.lst",
       ParseError::kNone,
       {"C:\\x"},
       true,
       true,
       "out.lst",
       false},
      {"dir c:\\x /S/b>>out",
       ParseError::kNone,
       {"c:\\x"},
       true,
       true,
       "out",
       true},
      {"dir c:\\x>out",
       ParseError::kNone,
       {"c:\\x"},
       false,
       false,
       "out",
       false},
      {"dir \"C:\\two words\\x\" /s",
       ParseError::kNone,
       {"C:\\two words\\x"},
       true,
       false,
       "",
       false},
      {"dir C:\\x", ParseError::kNone, {"C:\\x"}, false, false, "", false},
      // Several paths, in the order given, switches anywhere.
      {"dir C:\\x C:\\y",
       ParseError::kNone,
       {"C:\\x", "C:\\y"},
       false,
       false,
       "",
       false},
      {"dir C:\\paradox.lck C:\\pdoxusrs.lck /s D:\\$palmem$ /b >> l.lst",
       ParseError::kNone,
       {"C:\\paradox.lck", "C:\\pdoxusrs.lck", "D:\\$palmem$"},
       true,
       true,
       "l.lst",
       true},
      {"dir C:\\x C:\\x",
       ParseError::kNone,
       {"C:\\x", "C:\\x"},
       false,
       false,
       "",
       false},
      {"del C:\\x", ParseError::kBadCommand, {}, false, false, "", false},
      {"", ParseError::kBadCommand, {}, false, false, "", false},
      {"dir C:\\x /q", ParseError::kInvalidSwitch, {}, false, false, "", false},
      {"dir /s /b", ParseError::kNoPath, {}, false, false, "", false},
      {"dir C:\\x >>", ParseError::kSyntax, {}, false, false, "", false},
      {"dir C:\\x > a > b", ParseError::kSyntax, {}, false, false, "", false},
      {"dir C:\\x \"\"", ParseError::kSyntax, {}, false, false, "", false},
      {"dir \"\"", ParseError::kSyntax, {}, false, false, "", false},
  };
  for (const auto& c : cases) {
    // A new command for each row keeps paths and switches of an earlier line out of this one.
    DirCommand command;
    // A wrong error ends the whole test here, because the fields could not be judged; the later
    // rows then do not run.
    ASSERT_EQ(ParseDirCommand(c.text, command), c.error) << c.text;
    if (c.error != ParseError::kNone) continue;
    EXPECT_EQ(command.paths, c.paths) << c.text;
    EXPECT_EQ(command.subdirectories, c.s) << c.text;
    EXPECT_EQ(command.bare, c.b) << c.text;
    EXPECT_EQ(command.output, c.output) << c.text;
    EXPECT_EQ(command.append, c.append) << c.text;
  }
}

}  // namespace
}  // namespace kelvane::cmd
