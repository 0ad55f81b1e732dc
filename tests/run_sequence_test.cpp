#include "app/run_sequence.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_host.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {

TEST(PrepareTailTest, DropsLeadingBlanksEndsAtCarriageReturnUpperCases) {
  const struct {
    const char* raw;
    const char* prepared;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  c d", "C D"},
      {"c: d:", "C: D:"},
      {"cd\rxyz", "CD"},
      {"\r c", ""},
      {"c ", "C "},                // trailing blanks stay
      {"\tc", "\tC"},              // only blanks are dropped
      {"\xe4\xe9z", "\xe4\xe9Z"},  // nothing beyond a to z is folded
      {"a/?", "A/?"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PrepareTail(c.raw), c.prepared) << c.raw;
}

class RunSequenceTest : public ::testing::Test {
 protected:
  testing::TempDrives drives_;
};

TEST_F(RunSequenceTest, EmptyTailClearsBeepsAndShowsUsageOnly) {
  drives_.AddDrive('C');
  for (const char* raw : {"", "    "}) {
    fake::ResetHost();
    EXPECT_EQ(RunSequence(raw), 0);
    const std::vector<fake::ConsoleEvent> expected = {
        fake::Clear(),
        fake::Tone(1000, 109),
        fake::Tone(1500, 54),
        " Kelvane.exe - by Yarbeth",
        " Must specify drive letter(s): KELVANE [drive letter(s)]",
        ""};
    EXPECT_EQ(fake::Host().events, expected);
  }
  EXPECT_TRUE(testing::TreeListing(drives_.root() / "drive_c").empty());
  EXPECT_TRUE(testing::TreeListing(drives_.work()).empty());
}

TEST_F(RunSequenceTest, NoQualifyingLetterEndsAfterDriveSelection) {
  drives_.AddDrive('C');
  EXPECT_EQ(RunSequence("/?"), 0);
  const std::vector<fake::ConsoleEvent> expected = {
      fake::Clear(), "", " Kelvane could not access the indicated drives ", ""};
  EXPECT_EQ(fake::Host().events, expected);
}

}  // namespace
}  // namespace kelvane
