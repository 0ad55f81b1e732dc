// Reading a list file: every byte comes back in exactly one line, no line
// holds a line feed, and the file's line ends are all that is taken away.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/drive_files.h"
#include "tests/fuzz/fuzz_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvane::fuzz::DriveC();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream("____temp.lst", std::ios::binary | std::ios::trunc) << bytes;
  kelvane::DriveFile file;
  if (!kelvane::OpenFileForReading("____temp.lst", file)) __builtin_trap();
  std::string rebuilt;
  std::string line;
  while (kelvane::ReadLine(file, line) == kelvane::ReadLineResult::kLine) {
    if (line.find('\n') != std::string::npos) __builtin_trap();
    rebuilt += line;
    rebuilt += '\n';
  }
  kelvane::CloseFile(file);
  // Take the line ends away from the file the same way: LF ends a line, a CR
  // right before it belongs to the line end, and so does a CR at the very end.
  std::string expected;
  std::string current;
  for (const char c : bytes) {
    if (c == '\n') {
      if (!current.empty() && current.back() == '\r') current.pop_back();
      expected += current + '\n';
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) {
    if (current.back() == '\r') current.pop_back();
    expected += current + '\n';
  }
  if (rebuilt != expected) __builtin_trap();
  return 0;
}
