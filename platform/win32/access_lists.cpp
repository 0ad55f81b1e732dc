#include "platform/win32/access_lists.h"

// After windows.h, whose types they use.
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace kelvane::win32 {
namespace {

// The runner's SID, read once: the user whose token the process runs
// with.
const std::wstring& RunnerSid() {
  static const std::wstring sid = [] {
    std::wstring text;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return text;
    }
    std::vector<unsigned char> buffer(256);
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &size) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(size);
      if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        buffer.clear();
      }
    }
    wchar_t* string = nullptr;
    if (!buffer.empty() &&
        ConvertSidToStringSidW(
            reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &string)) {
      text = string;
      LocalFree(string);
    }
    CloseHandle(token);
    return text;
  }();
  return sid;
}

// True when the SID is one that may change a directory of the runner's
// without being someone else: the runner, the system, the
// administrators, and the creator-owner stand-in (which applies to what
// is made inside only).
bool IsRunnerOrSystem(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return false;
  const std::wstring name = text;
  LocalFree(text);
  return name == RunnerSid() || name == L"S-1-5-18" ||
         name == L"S-1-5-32-544" || name == L"S-1-3-0" || name == L"S-1-3-4";
}

}  // namespace

RunnerOnly::RunnerOnly() {
  if (RunnerSid().empty()) return;
  const std::wstring sddl = L"D:P(A;;FA;;;" + RunnerSid() + L")(A;;FA;;;SY)";
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
    attributes_.lpSecurityDescriptor = descriptor_;
  }
}

RunnerOnly::~RunnerOnly() {
  if (descriptor_ != nullptr) LocalFree(descriptor_);
}

bool OthersMayChange(const wchar_t* directory) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(directory, SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  constexpr ACCESS_MASK kChanges = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                   FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                   WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  bool shared = dacl == nullptr;
  for (DWORD i = 0; !shared && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    shared = (allowed->Mask & kChanges) != 0 &&
             !IsRunnerOrSystem(static_cast<PSID>(&allowed->SidStart));
  }
  LocalFree(descriptor);
  return shared;
}

}  // namespace kelvane::win32
