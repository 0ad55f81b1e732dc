#include "tests/session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvane::testing {
namespace {

int ready_fd_in_child = -1;

}  // namespace

Session::Session(const std::filesystem::path& file, Hold hold) {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    ready_fd_in_child = ready[1];
    SayHolding(hold(file.c_str()));
    WaitForRelease();
  }
  // With this end left open, read would block forever if the child died before reporting.
  close(ready[1]);
  char c = 'n';
  holding_ = read(ready[0], &c, 1) == 1 && c == 'y';
  close(ready[0]);
}

Session::~Session() {
  // After a failed pipe or fork pid_ is -1, which kill would take as every process it may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

void Session::SayHolding(bool holding) {
  const char c = holding ? 'y' : 'n';
  [[maybe_unused]] const ssize_t n = write(ready_fd_in_child, &c, 1);
}

void Session::WaitForRelease() {
  for (;;) pause();
}

bool HoldForReading(const char* file) { return open(file, O_RDONLY) >= 0; }

bool HoldMappedOnly(const char* file) {
  const int fd = open(file, O_RDONLY);
  return fd >= 0 &&
         mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) != MAP_FAILED &&
         close(fd) == 0;
}

bool HoldUnderLease(const char* file) {
  signal(SIGIO, SIG_DFL);
  const int fd = open(file, O_RDWR);
  return fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
}

}  // namespace kelvane::testing
