#include "app/run_sequence.h"
#include "platform/console_host.h"
#include "platform/host_start.h"

int main(int argc, char** argv) {
  kelvane::StartHost();
  const int status = kelvane::RunProgram(kelvane::ProgramArguments(argc, argv));
  // Every way out of a run, a stop by a signal included, comes back here.
  kelvane::RestoreTerminal();
  return status;
}
