// Every test starts from a clean fake host record: no test can forget it.
#include <gtest/gtest.h>

#include "platform/fake/fake_host.h"

namespace kelvane {
namespace {

class ResetFakeHost : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { fake::ResetHost(); }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetFakeHost);
  return true;
}();

}  // namespace
}  // namespace kelvane
