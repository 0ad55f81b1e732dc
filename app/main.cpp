#include <string>

#include "app/run_sequence.h"
#include "platform/host_start.h"

int main(int argc, char** argv) {
  kelvane::StartHost();
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return kelvane::RunSequence(tail);
}
