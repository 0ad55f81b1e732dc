// Reading a list file: every byte comes back in exactly one line, no line
// holds a line feed, and the file's line ends are all that is taken away.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/drive_files.h"
#include "tests/fuzz/fuzz_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  kelvane::fuzz::DriveC();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream("____temp.lst", std::ios::binary | std::ios::trunc) << bytes;
  kelvane::DriveFile file;
  if (!kelvane::OpenFileForReading("____temp.lst", file)) __builtin_trap();
  std::vector<std::string> lines;
  std::string line;
  while (kelvane::ReadLine(file, line) == kelvane::ReadLineResult::kLine) {
    if (line.find('\n') != std::string::npos) __builtin_trap();
    lines.push_back(line);
  }
  kelvane::CloseFile(file);
  if (lines != kelvane::fuzz::ListLines(bytes)) __builtin_trap();
  return 0;
}
