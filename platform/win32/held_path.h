#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

// Paths as the system takes them: drive paths in the "\\?\" form, so that
// no length limit applies and nothing in them is reinterpreted, and the
// directories on the way held so that none of them can be swapped.
namespace kelvane::win32 {

// "X:\..." path text.
bool IsDrivePath(std::string_view path);

// The name as the wide functions take it; false when the text cannot name
// one file.
bool SystemName(std::string_view path, std::wstring& name);

// A letter with no drive behind it. Some file systems (and Wine) answer
// "file not found" there, so the drive's root decides; the logical-drive
// mask is no help, as Wine brings it up to date only some time after a
// drive is mapped.
bool NamesMissingDrive(std::string_view path);

// ERROR_REPARSE_POINT_ENCOUNTERED, which the mingw-w64 headers lack: a
// directory link, junction or mount point is on the way, and none is
// passed through.
inline constexpr int kReparsePointOnTheWay = 4395;

// The system's errors that say the path, its drive or its server is not
// there.
bool IsMissingPath(DWORD error);

// The file's attributes through its handle; false when they cannot be had.
bool Attributes(HANDLE handle, DWORD& attributes);

// The directories on the way from a drive's root to a path's last
// component, each held open, without delete sharing, from the root down:
// while they are held none of them can be renamed or replaced, and each
// was checked to be a directory and no reparse point, so the path names
// what it named when it was checked.
class HeldDirectories {
 public:
  enum class Way { kPlain, kMissing, kRefused };

  // name: a system name in the "\\?\X:\" form.
  explicit HeldDirectories(const std::wstring& name);
  ~HeldDirectories();
  HeldDirectories(const HeldDirectories&) = delete;
  HeldDirectories& operator=(const HeldDirectories&) = delete;

  Way way() const { return way_; }

 private:
  std::vector<HANDLE> held_;
  Way way_ = Way::kPlain;
};

}  // namespace kelvane::win32
