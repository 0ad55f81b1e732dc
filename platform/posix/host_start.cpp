#include "platform/host_start.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>

namespace kelvane {
namespace {

// The signal that asked the program to stop; 0 while none did.
std::atomic<int> stop_signal{0};

void NoteStop(int signal) {
  int none = 0;
  stop_signal.compare_exchange_strong(none, signal);
}

}  // namespace

void StartHost() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGIO, SIG_IGN);
  // Asked to stop, the run stops at its next safe point. Without
  // SA_RESTART a wait for the interpreter returns to be looked at again.
  struct sigaction stop {};
  stop.sa_handler = NoteStop;
  sigemptyset(&stop.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &stop, nullptr);
  }
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 &&
      files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

bool StopRequested() { return stop_signal.load() != 0; }

int StopStatus() { return 128 + stop_signal.load(); }

}  // namespace kelvane
