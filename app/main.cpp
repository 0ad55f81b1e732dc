#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "platform/host_start.h"

int main(int argc, char** argv) {
  kelvane::StartHost();
  return kelvane::RunProgram(std::vector<std::string>(argv + 1, argv + argc));
}
