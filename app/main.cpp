#include <string>

#include "app/run_sequence.h"

int main(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return kelvane::RunSequence(tail);
}
