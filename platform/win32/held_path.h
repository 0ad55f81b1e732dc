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

// True when the program runs under Wine (its ntdll tells its version).
bool UnderWine();

// A file's identity on the machine: its volume's serial number and its
// index there (under Wine the device and the inode).
struct FileId {
  DWORD volume = 0;
  ULONGLONG index = 0;
  bool operator==(const FileId&) const = default;
};
bool Identity(HANDLE handle, FileId& id);

// The system's status codes that the program tells apart.
inline constexpr LONG kStatusSuccess = 0;
inline constexpr LONG kStatusNameNotFound = static_cast<LONG>(0xC0000034);
inline constexpr LONG kStatusSharingViolation = static_cast<LONG>(0xC0000043);
inline constexpr LONG kStatusDeletePending = static_cast<LONG>(0xC0000056);
inline constexpr LONG kStatusNoSuchFile = static_cast<LONG>(0xC000000F);
inline constexpr LONG kStatusNoMoreFiles = static_cast<LONG>(0x80000006);

// Opens the entry name of the open directory dir, relative to the
// directory's handle (as openat does): on Windows what a rename above the
// directory does meanwhile changes nothing. Wine looks the name up again
// by the directory's path, so there what is opened is checked against the
// directory's listing (DirectoryHolds). Never through a reparse point; a
// directory too. The system's status; opened is set on kStatusSuccess.
LONG OpenIn(HANDLE dir, const std::wstring& name, ACCESS_MASK access,
            ULONG share, HANDLE& opened);

// Every sharing: an open that must stop nobody else.
inline constexpr ULONG kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The system name of an entry of a held directory, as OpenIn takes it;
// false when the name cannot name one file there.
bool EntryName(std::string_view name, std::wstring& entry);

// OpenIn, with a pending deletion (another thread's removal of the same
// file under another name, between its deletion and its close) waited
// out, a little: the name is then free, or the file is there again.
LONG OpenEntry(HANDLE dir, const std::wstring& entry, ACCESS_MASK access,
               ULONG share, HANDLE& opened);

// The status as one of the system's error numbers.
DWORD ErrorOfStatus(LONG status);

// True when the open directory dir, listed through its handle (under Wine
// through the descriptor its server holds, never by its path), has an entry
// of that name (case aside) that is the file of identity id: the file is
// in that very directory. Sets attributes to the entry's, as listed. On
// Windows, where the listing tells no file index, true when it has the
// entry at all: what was opened through the handle is in it.
bool DirectoryHolds(HANDLE dir, const std::wstring& name, const FileId& id,
                    DWORD& attributes);
// The same listing: the identity and attributes of the entry of that name;
// kStatusNoSuchFile when there is none.
LONG ListedEntry(HANDLE dir, const std::wstring& name, FileId& id,
                 DWORD& attributes);

// The directories on the way from a drive's root to a path's last
// component, the root too, each held open, without delete sharing below
// the root, from the root down:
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
  // The last directory of the way (the drive's root when the path is
  // there): open for listing and for opening entries relative to it.
  HANDLE innermost() const {
    return held_.empty() ? INVALID_HANDLE_VALUE : held_.back();
  }

 private:
  std::vector<HANDLE> held_;
  Way way_ = Way::kPlain;
};

}  // namespace kelvane::win32
