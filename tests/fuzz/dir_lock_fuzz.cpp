// The directory-lock test against its plain meaning: a file passes exactly
// when it is empty, or when its bytes are the start of the pattern and its
// length is neither 3 nor 268.
#include <cstddef>
#include <cstdint>
#include <string>

#include "classify/dir_lock.h"
#include "tests/fuzz/fuzz_drive.h"

namespace {

bool Expected(const std::string& bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() == 3 || bytes.size() == 268) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char want = i == 0     ? 0x23
                               : i == 3   ? 0x02
                               : i == 268 ? 0x01
                                          : 0;
    if (static_cast<unsigned char>(bytes[i]) != want) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // Short inputs stand for the start of the pattern so that the fuzzer
  // reaches the far positions: the first byte says how much of it to take.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0xff) {
    std::string pattern(400, '\0');
    pattern[0] = 0x23;
    pattern[3] = 0x02;
    pattern[268] = 0x01;
    const std::size_t take =
        size > 1 ? static_cast<unsigned char>(bytes[1]) + 200 : 0;
    bytes = pattern.substr(0, take) + bytes.substr(size > 1 ? 2 : 1);
  }
  kelvane::fuzz::WriteOnDriveC("S/PDOXUSRS.LCK", bytes);
  kelvane::DirLockVerdicts verdicts;
  if (kelvane::IsDirLock("C:\\S\\PDOXUSRS.LCK", verdicts) != Expected(bytes))
    __builtin_trap();
  return 0;
}
