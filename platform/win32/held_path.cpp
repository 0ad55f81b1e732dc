#include "platform/win32/held_path.h"

#include <winternl.h>

#include <vector>

#include "platform/drive_files.h"
#include "platform/win32/wide_text.h"

extern "C" NTSTATUS NTAPI
NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc, PVOID apc_context,
                     PIO_STATUS_BLOCK io, PVOID information, ULONG length,
                     FILE_INFORMATION_CLASS kind, BOOLEAN single,
                     PUNICODE_STRING mask, BOOLEAN restart);

namespace kelvane::win32 {

bool IsDrivePath(std::string_view path) {
  return path.size() >= 3 && path[1] == ':' && path[2] == '\\';
}

bool SystemName(std::string_view path, std::wstring& name) {
  std::wstring wide;
  if (!ToWide(path, wide)) return false;
  // Any other path, such as a bare name, stays relative to the current directory.
  name = IsDrivePath(path) ? L"\\\\?\\" + wide : wide;
  return true;
}

bool NamesMissingDrive(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return false;
  const wchar_t root[] = {static_cast<wchar_t>(path[0]), L':', L'\\', L'\0'};
  return GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR;
}

bool IsMissingPath(DWORD error) {
  return error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_DRIVE ||
         error == ERROR_NOT_READY || error == ERROR_BAD_NETPATH;
}

bool Attributes(HANDLE handle, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  attributes = info.dwFileAttributes;
  return true;
}

bool UnderWine() {
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr &&
           GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

bool Identity(HANDLE handle, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  id.volume = info.dwVolumeSerialNumber;
  id.index =
      (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

namespace {

UNICODE_STRING Counted(const std::wstring& text) {
  UNICODE_STRING counted{};
  counted.Buffer = const_cast<wchar_t*>(text.c_str());
  counted.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  counted.MaximumLength = counted.Length;
  return counted;
}

// Directories are held for listing and for opening what they hold.
constexpr ACCESS_MASK kDirectoryAccess =
    FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE;

}  // namespace

LONG OpenIn(HANDLE dir, const std::wstring& name, ACCESS_MASK access,
            ULONG share, HANDLE& opened) {
  // A name the counted string cannot hold, or one that would walk out of
  // the directory, is no entry of it.
  if (name.empty() || name.size() > 32767 ||
      name.find(L'\\') != std::wstring::npos) {
    return kStatusNameNotFound;
  }
  UNICODE_STRING counted = Counted(name);
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, dir,
                             nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                   share, FILE_OPEN,
                   FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
                       FILE_SYNCHRONOUS_IO_NONALERT,
                   nullptr, 0);
  if (status == kStatusSuccess) opened = handle;
  return status;
}

bool EntryName(std::string_view name, std::wstring& entry) {
  return HostCanName(name) && ToWide(name, entry);
}

LONG OpenEntry(HANDLE dir, const std::wstring& entry, ACCESS_MASK access,
               ULONG share, HANDLE& opened) {
  LONG status = OpenIn(dir, entry, access, share, opened);
  for (int tries = 0; status == kStatusDeletePending && tries < 200; ++tries) {
    Sleep(5);
    status = OpenIn(dir, entry, access, share, opened);
  }
  return status;
}

DWORD ErrorOfStatus(LONG status) { return RtlNtStatusToDosError(status); }

LONG ListedEntry(HANDLE dir, const std::wstring& name, FileId& id,
                 DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(dir, &info)) {
    return static_cast<LONG>(0xC0000001);  // STATUS_UNSUCCESSFUL
  }
  // A listing takes its name only on the first one of its open directory,
  // so each is made through a directory opened anew through the held one:
  // an empty name there is the directory itself, found through its handle
  // (under Wine too, through the descriptor its server holds).
  HANDLE listing = INVALID_HANDLE_VALUE;
  IO_STATUS_BLOCK io{};
  UNICODE_STRING none{};
  OBJECT_ATTRIBUTES itself{};
  InitializeObjectAttributes(&itself, &none, 0, dir, nullptr);
  const NTSTATUS opened = NtCreateFile(
      &listing, FILE_LIST_DIRECTORY | SYNCHRONIZE, &itself, &io, nullptr, 0,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
      FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT |
          FILE_SYNCHRONOUS_IO_NONALERT,
      nullptr, 0);
  if (opened != kStatusSuccess) return opened;
  std::vector<unsigned char> buffer(sizeof(FILE_ID_BOTH_DIR_INFORMATION) +
                                    (name.size() + 260) * sizeof(wchar_t));
  UNICODE_STRING mask = Counted(name);
  const NTSTATUS status = NtQueryDirectoryFile(
      listing, nullptr, nullptr, nullptr, &io, buffer.data(),
      static_cast<ULONG>(buffer.size()),
      static_cast<FILE_INFORMATION_CLASS>(FileIdBothDirectoryInformation), TRUE,
      &mask, TRUE);
  CloseHandle(listing);
  // No entry of the name: Wine may say so as for an open.
  if (status == kStatusNameNotFound) return kStatusNoSuchFile;
  if (status != kStatusSuccess) return status;
  const auto* entry =
      reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(buffer.data());
  attributes = entry->FileAttributes;
  id.volume = info.dwVolumeSerialNumber;
  id.index = static_cast<ULONGLONG>(entry->FileId.QuadPart);
  return kStatusSuccess;
}

bool DirectoryHolds(HANDLE dir, const std::wstring& name, const FileId& id,
                    DWORD& attributes) {
  FileId listed;
  if (ListedEntry(dir, name, listed, attributes) != kStatusSuccess) {
    return false;
  }
  // A file system whose listing tells no file index (0): on Windows the
  // entry was opened through the directory's handle, and is in it.
  return listed == id || (listed.index == 0 && !UnderWine());
}

HeldDirectories::HeldDirectories(const std::wstring& name) {
  if (name.size() < 7) return;
  // The root first, then the components after "\\?\X:\" below it.
  const HANDLE root =
      CreateFileW(name.substr(0, 7).c_str(), kDirectoryAccess,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (root == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    way_ = IsMissingPath(error) ? Way::kMissing : Way::kRefused;
    return;
  }
  held_.push_back(root);
  // Each directory is opened through the one above it, never by its path,
  // and must be that one's entry of its name as listed through its handle.
  std::size_t start = 7;
  for (std::size_t end = name.find(L'\\', start); end != std::wstring::npos;
       start = end + 1, end = name.find(L'\\', start)) {
    const std::wstring component = name.substr(start, end - start);
    HANDLE handle = INVALID_HANDLE_VALUE;
    const LONG status = OpenIn(held_.back(), component, kDirectoryAccess,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, handle);
    if (status != kStatusSuccess) {
      const DWORD error = ErrorOfStatus(status);
      way_ = (error == ERROR_FILE_NOT_FOUND || IsMissingPath(error))
                 ? Way::kMissing
                 : Way::kRefused;
      SetLastError(error);
      return;
    }
    held_.push_back(handle);
    // Wine tells a link only by name, never through the handle; asked
    // while the handle holds the directory, the name means that one.
    const std::wstring dir = name.substr(0, end);
    FileId id;
    DWORD attributes = 0;
    DWORD listed = 0;
    const DWORD by_name = GetFileAttributesW(dir.c_str());
    if (!Attributes(handle, attributes) || by_name == INVALID_FILE_ATTRIBUTES ||
        !Identity(handle, id) ||
        !DirectoryHolds(held_[held_.size() - 2], component, id, listed) ||
        ((attributes | by_name | listed) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      way_ = Way::kRefused;
      return;
    }
  }
}

HeldDirectories::~HeldDirectories() {
  for (const HANDLE handle : held_) CloseHandle(handle);
}

}  // namespace kelvane::win32
