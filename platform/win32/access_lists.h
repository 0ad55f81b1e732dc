#pragma once

#include <windows.h>

// Who may use a file, as the system's access lists say: the runner's own
// files, and directories that others may change.
namespace kelvane::win32 {

// The security of a file this program makes: the runner alone and the
// system may use it, whatever the directory would pass on to it (the
// access list is protected from what is inherited). attributes() is null,
// for the system's default, when the runner cannot be told.
class RunnerOnly {
 public:
  RunnerOnly();
  ~RunnerOnly();
  RunnerOnly(const RunnerOnly&) = delete;
  RunnerOnly& operator=(const RunnerOnly&) = delete;
  SECURITY_ATTRIBUTES* attributes() {
    return descriptor_ != nullptr ? &attributes_ : nullptr;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{sizeof attributes_, nullptr, FALSE};
};

// True when anyone but the runner, the system and the administrators may
// add or remove files in the directory, or change who may (a missing list
// lets everyone). False where its access list cannot be read.
bool OthersMayChange(const wchar_t* directory);

}  // namespace kelvane::win32
