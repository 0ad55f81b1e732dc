#include "app/run_sequence.h"
#include "platform/host_start.h"

int main(int argc, char** argv) {
  kelvane::StartHost();
  return kelvane::RunProgram(kelvane::ProgramArguments(argc, argv));
}
