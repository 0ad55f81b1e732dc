#include "console/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/fake/fake_host.h"

namespace kelvane {
namespace {

TEST(FormatCountTest, SignCharacterThenDigits) {
  const struct {
    Count n;
    const char* text;
  } cases[] = {
      {0, " 0"},
      {7, " 7"},
      {12, " 12"},
      {-1, "-1"},
      {32767, " 32767"},
      {32768, " 32768"},  // no 16-bit wrap
      {-32768, "-32768"},
      {std::numeric_limits<Count>::max(), " 9223372036854775807"},
      {std::numeric_limits<Count>::min(), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatCount(c.n), c.text) << c.n;
}

class ConsoleTest : public ::testing::Test {
 protected:
};

// The wait ends once the counter has moved on by that many ticks from where
// it stood; every tick that passed while asleep counts. The fake clock
// moves only while the program sleeps.
TEST_F(ConsoleTest, WaitTicksWaitsForThatManyTicksOfTheCounter) {
  const struct {
    int wait;
    std::uint64_t start;
    std::uint64_t ticks_per_sleep;
    std::uint64_t end;
  } cases[] = {
      {0, 0, 1, 0},         // no wait: never asleep
      {0, 500, 4, 500},     // wherever the counter stands
      {-3, 500, 1, 500},    // nor for less than none
      {1, 0, 1, 1},         // the next tick
      {30, 1000, 1, 1030},  // the starting point is no tick
      {30, 0, 4, 32},       // 8 wake-ups of 4 ticks
      {30, 7, 31, 38},      // one late wake-up
  };
  for (const auto& c : cases) {
    fake::ResetHost();
    fake::Host().ticks = c.start;
    fake::Host().ticks_per_sleep = c.ticks_per_sleep;
    WaitTicks(c.wait);
    EXPECT_EQ(fake::Host().ticks, c.end)
        << c.wait << " ticks from " << c.start << ", " << c.ticks_per_sleep
        << " a sleep";
  }
}

TEST_F(ConsoleTest, TwoToneBeepIsTwoTicksOf1000HzThenOneOf1500Hz) {
  TwoToneBeep();
  const std::vector<fake::ConsoleEvent> expected = {fake::Tone(1000, 109),
                                                    fake::Tone(1500, 54)};
  EXPECT_EQ(fake::Host().events, expected);
}

TEST(TicksTest, TicksAreEighteenPointTwoASecond) {
  EXPECT_EQ(TicksToMilliseconds(1), 54u);
  EXPECT_EQ(TicksToMilliseconds(2), 109u);
  EXPECT_EQ(TicksToMilliseconds(30), 1648u);
  EXPECT_EQ(TicksToMilliseconds(182), 10000u);
}

// A name cannot steer the screen, nor reorder what a person reads.
TEST(EscapeForTerminalTest, ControlsAreShownOtherBytesStand) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"C:\\PLAIN\\PARADOX.NET", "C:\\PLAIN\\PARADOX.NET"},
      {"a\x1b[2Jb", "a<1B>[2Jb"},
      {"a\rb\tc\x7f", "a<0D>b<09>c<7F>"},
      {"\x9b"
       "31m",
       "<9B>31m"},  // a raw C1 byte
      {"\xc2\x9b"
       "31m",
       "<U+009B>31m"},  // C1 in UTF-8
      {"ab\xe2\x80\xae"
       "cod.exe",
       "ab<U+202E>cod.exe"},  // right-to-left override
      {"\xe2\x81\xa6x\xe2\x81\xa9", "<U+2066>x<U+2069>"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 text
      {"\xe9t\xe9", "\xe9t\xe9"},      // a Latin-1 name
      {"\xe2\x80", "\xe2<80>"},        // a cut sequence, C1 byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeForTerminal(c.text), c.shown) << c.text;
  }
}

// A pipe or a file ends up on a terminal too: a cron mail, a journal.
TEST_F(ConsoleTest, LinesAreEscapedOnEveryStream) {
  for (const bool terminal : {false, true}) {
    fake::ResetHost();
    fake::Host().terminal = terminal;
    PrintLine("x\x1b]52;c;aGk=\x07");
    PrintAttention(
        "y\xc2\x9b"
        "2J");
    PrintNote("z\xe2\x80\xae");
    EXPECT_EQ(fake::PrintedLines(),
              (std::vector<std::string>{"x<1B>]52;c;aGk=<07>", "y<U+009B>2J"}))
        << "terminal: " << terminal;
    EXPECT_EQ(fake::Host().errors,
              std::vector<std::string>{"kelvane: z<U+202E>"})
        << "terminal: " << terminal;
  }
}

// Quiet, only the lines that need attention are written: no clear, no
// colours, no tones and no other line.
TEST_F(ConsoleTest, QuietWritesOnlyTheLinesThatNeedAttention) {
  for (const bool quiet : {false, true}) {
    fake::ResetHost();
    SetQuiet(quiet);
    ClearScreen();
    PrintLine(" a report line");
    PrintAttention(" Failed to delete C:\\X");
    TwoToneBeep();
    ResetColours();
    SetQuiet(false);
    const std::vector<fake::ConsoleEvent> loud = {
        fake::Clear(),         " a report line",     " Failed to delete C:\\X",
        fake::Tone(1000, 109), fake::Tone(1500, 54), fake::Colours()};
    const std::vector<fake::ConsoleEvent> attention = {
        " Failed to delete C:\\X"};
    EXPECT_EQ(fake::Host().events, quiet ? attention : loud) << quiet;
  }
}

}  // namespace
}  // namespace kelvane
