// Every test starts from a clean fake host record, with no drive held from
// an earlier test: no test can forget it. The process is set up as each
// main sets it up.
#include <gtest/gtest.h>

#include "platform/drive_files.h"
#include "platform/fake/fake_host.h"
#include "platform/host_start.h"

namespace kelvane {
namespace {

class ResetFakeHost : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    fake::ResetHost();
    ReleaseDrives();
  }
};

const bool kRegistered = [] {
  StartHost();
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetFakeHost);
  return true;
}();

}  // namespace
}  // namespace kelvane
