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
  void SetUp() override { fake::ResetHost(); }
};

TEST_F(ConsoleTest, WaitTicksZeroNeverReadsTheCounter) {
  WaitTicks(0);
  EXPECT_EQ(fake::Host().tick_reads, 0u);
  EXPECT_EQ(fake::Host().ticks, 0u);
}

TEST_F(ConsoleTest, WaitTicksCountsChangesOfTheCounter) {
  fake::Host().ticks = 1000;
  WaitTicks(30);
  EXPECT_EQ(fake::Host().ticks, 1030u);
  // The first reading is the starting point, then one per change.
  EXPECT_EQ(fake::Host().tick_reads, 31u);
}

TEST_F(ConsoleTest, WaitTicksCountsEveryTickOfALateWakeUp) {
  fake::Host().ticks_per_sleep = 4;
  WaitTicks(30);
  EXPECT_EQ(fake::Host().ticks, 32u);  // 8 wake-ups of 4 ticks
}

TEST_F(ConsoleTest, TwoToneBeepIsTwoTicksOf1000HzThenOneOf1500Hz) {
  TwoToneBeep();
  const std::vector<std::string> expected = {"<tone 1000 109>",
                                             "<tone 1500 54>"};
  EXPECT_EQ(fake::Host().events, expected);
}

TEST(TicksTest, TicksAreEighteenPointTwoASecond) {
  EXPECT_EQ(TicksToMilliseconds(1), 54u);
  EXPECT_EQ(TicksToMilliseconds(2), 109u);
  EXPECT_EQ(TicksToMilliseconds(30), 1648u);
  EXPECT_EQ(TicksToMilliseconds(182), 10000u);
}

}  // namespace
}  // namespace kelvane
