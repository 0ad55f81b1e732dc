/*
 * Runs listing output into a write that fails partway, then stores lines under three names and
 * replays them. The first test checks the bytes left on disk. The second keeps its own copy of
 * what it sent and compares it name by name.
 */
#include "cmd/list_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_host.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
using testing::ReadBytes;
using testing::WriteBytes;

TEST(ListOutputTest, FailedWriteLeavesOnlyWholeLines) {
  testing::TempDrives drives;
  fake::ResetHost();
  WriteBytes(drives.work() / "out.lst", "earlier\r\n");
  cmd::DirCommand command;
  command.output = "out.lst";
  command.append = true;
  cmd::ListOutput output;
  ASSERT_TRUE(output.Open(command));
  fake::Fault(FaultPoint::kWrite) = {.pass = 1,
                                     .fail = -1};  // the second flush fails
  const std::string line(1000, 'x');
  bool ok = true;
  // The cap ends the loop even if no write fails; ok then stays true and the next check reports
  // it.
  int added = 0;
  while (ok && added < 1000) ok = output.Add(line), ++added;
  EXPECT_FALSE(ok);
  EXPECT_FALSE(output.Finish());
  const std::string written = ReadBytes(drives.work() / "out.lst");
  EXPECT_TRUE(written.starts_with("earlier\r\n"));
  EXPECT_TRUE(written.ends_with("\r\n"));
  // The earlier text is 9 bytes and each line adds CR LF: three whole lines make 9 + 3 * 1002 =
  // 3015.
  EXPECT_EQ((written.size() - 9) % (line.size() + 2), 0u);
  EXPECT_GT(written.size(), 9u);  // the first flush stands
}

// Lines held for the names after the first come back as they went in,
// from memory or, past the memory bound, from the temporary file.
TEST(HeldLinesTest, LinesComeBackInOrderFromMemoryAndFromTheSpill) {
  const struct {
    std::size_t lines;
    bool spills;
  } cases[] = {{0, false}, {3, false}, {60000, true}};
  for (const auto& c : cases) {
    cmd::HeldLines held(3);
    std::vector<std::string> sent[3];
    for (std::size_t i = 0; i < c.lines; ++i) {
      const std::size_t name = i % 3;
      sent[name].push_back("C:\\DIRECTORY\\" + std::to_string(i) +
                           std::string(i % 17, 'x') + "\\PARADOX.LCK");
      ASSERT_TRUE(held.Add(name, sent[name].back()));
    }
    EXPECT_EQ(held.spilled() > 0, c.spills) << c.lines;
    // Names are replayed out of order, and one without lines must still succeed.
    for (std::size_t name : {2u, 0u, 1u}) {
      std::vector<std::string> back;
      ASSERT_TRUE(held.Replay(name, [&back](std::string_view line) {
        back.emplace_back(line);
        return true;
      }));
      EXPECT_EQ(back, sent[name]) << c.lines << " lines, name " << name;
    }
  }
}

}  // namespace
}  // namespace kelvane
