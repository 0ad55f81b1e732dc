// Every test starts from a clean fake host record, with no drive held from
// an earlier test: no test can forget it. The process is set up as each
// main sets it up. The journals of private folders that runs keep go to a
// folder of the tests' own, so that no test reads or leaves one where the
// machine's own runs keep theirs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/drive_files.h"
#include "platform/fake/fake_host.h"
#include "platform/host_start.h"
#include "platform/posix/runner_folders.h"

namespace kelvane {
namespace {

const std::string& TestJournals() {
  static const std::string folder = [] {
    char made[] = "/tmp/kelvane-journals-XXXXXX";
    const char* path = mkdtemp(made);
    return std::string(path == nullptr ? "" : path) + "/kelvane";
  }();
  return folder;
}

class ResetFakeHost : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    fake::ResetHost();
    EndRun();
    posix::SetRunnerFolderForTests(posix::RunnerFolder::kJournals,
                                   TestJournals());
  }
  // What the last test's runs left ends; the journals that tests kept on
  // purpose go with their folder, unless a test failed.
  void OnTestProgramEnd(const ::testing::UnitTest& tests) override {
    EndRun();
    const std::string& folder = TestJournals();
    if (tests.Passed()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder.substr(0, folder.rfind('/')), ignored);
    }
  }
};

const bool kRegistered = [] {
  StartHost();
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetFakeHost);
  return true;
}();

}  // namespace
}  // namespace kelvane
