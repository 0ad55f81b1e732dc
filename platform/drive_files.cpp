/*
 * Puts one layer of shared rules over the host's file calls: a handle that is not open is refused,
 * chosen operations can be made to fail through InjectFault before the host is asked, and the rest
 * is passed on. Buffering, line splitting and 16-bit reads are done here on top of
 * host::ReadBlockAt. A DriveFile carries the state between calls: the host handle, one buffer that
 * ReadLine and ReadWordAt share, and the offset of the next line. Opening or creating resets that
 * state first, and closing resets it again.
 */
#include "platform/drive_files.h"

#include <algorithm>

#include "platform/faults.h"
#include "platform/host_files.h"
#include "platform/host_names.h"

namespace kelvane {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Replacing the whole record keeps the buffer, line position, error and identity of an earlier
// file from being taken for those of the next one.
void Reset(DriveFile& file) { file = DriveFile{}; }

// The first test must come first: it keeps the unsigned subtraction from wrapping. With
// buffer_start 65536 and 100 bytes held, offsets 65536 to 65635 are inside; an empty buffer holds
// no offset.
bool Buffered(const DriveFile& file, std::uint64_t offset) {
  return offset >= file.buffer_start &&
         offset - file.buffer_start < file.buffer.size();
}

// Refills the buffer with the bytes from offset on; an empty buffer then
// means the file ends before offset.
bool FillFrom(DriveFile& file, std::uint64_t offset) {
  file.buffer.resize(kChunk);
  const std::int64_t count =
      host::ReadBlockAt(*file.host, offset, file.buffer.data(), kChunk);
  if (count < 0) {
    // The resize above filled the buffer with bytes that were never read; emptied, it matches no
    // offset, so the next access reads again.
    file.buffer.clear();
    return false;
  }
  file.buffer.resize(static_cast<std::size_t>(count));
  file.buffer_start = offset;
  return true;
}

// A byte past the end is 0 and counts as success; false means a failed refill. After a refill that
// brought bytes, offset is the buffer's first byte, so the index below is in range.
bool ByteAt(DriveFile& file, std::uint64_t offset, unsigned& byte) {
  if (!Buffered(file, offset)) {
    if (InjectFault(FaultPoint::kReadBlock) || !FillFrom(file, offset)) {
      return false;
    }
    if (file.buffer.empty()) {
      byte = 0;
      return true;
    }
  }
  byte = file.buffer[static_cast<std::size_t>(offset - file.buffer_start)];
  return true;
}

// The two bytes of one position read on their own: a block read can fail
// for a range locked anywhere in it, while this position is readable.
bool WordAlone(DriveFile& file, std::uint64_t offset, std::uint16_t& value) {
  // Zeros beforehand make a byte past the end read as zero when fewer than two arrive. Bytes 34 12
  // (hex) give 0x1234.
  unsigned char bytes[2] = {0, 0};
  const std::int64_t count = host::ReadBlockAt(*file.host, offset, bytes, 2);
  if (count < 0) return false;
  value = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

}  // namespace

DriveHold HoldDrive(char letter, std::string& hint) {
  hint.clear();
  return host::HoldDrive(letter, hint);
}

bool HostDefinesDrives() { return host::HostDefinesDrives(); }

void DefineDrive(char letter, std::string_view directory) {
  host::DefineDrive(letter, directory);
}

void EndRun() { host::EndRun(); }

void StartRemovals() { host::StartRemovals(); }

void EndRemovals() { host::EndRemovals(); }

std::vector<std::string> RestoreUnfinishedRuns(bool look_only) {
  return host::RestoreUnfinishedRuns(look_only);
}

CreateResult CreateFileForWriting(std::string_view path, DriveFile& file) {
  Reset(file);
  // The injected failure is kFailed, not kPathNotFound, so ProbeDrive still accepts the drive, as
  // it does one that cannot be written.
  if (InjectFault(FaultPoint::kCreate)) return CreateResult::kFailed;
  return host::CreateFileForWriting(path, file.host);
}

bool OpenFileForReading(std::string_view path, DriveFile& file) {
  Reset(file);
  if (InjectFault(FaultPoint::kOpen)) return false;
  return host::OpenFileForReading(path, file.host, file.error);
}

bool FileLength(DriveFile& file, std::uint64_t& length) {
  return file.host && host::FileLength(*file.host, length);
}

// Gathers a line across as many refills as it needs. For "ab", CR, LF, "cd" the calls give "ab"
// (next_line 4), "cd" (next_line 6), then kEnd. The text in line counts only with kLine: after a
// failure it may hold the first part of a line.
ReadLineResult ReadLine(DriveFile& file, std::string& line) {
  line.clear();
  if (!file.host) return ReadLineResult::kFailed;
  if (InjectFault(FaultPoint::kReadLine)) return ReadLineResult::kFailed;
  // The scan moves this copy; next_line changes only once a line is complete, so a call after a
  // failed read starts at the same line again.
  std::uint64_t offset = file.next_line;
  for (;;) {
    if (!Buffered(file, offset)) {
      if (file.whole) {  // nothing past the buffer
        // Nothing was gathered since the line's start, so this is the end and not an unended last
        // line.
        if (offset == file.next_line) return ReadLineResult::kEnd;
        break;
      }
      if (!FillFrom(file, offset)) return ReadLineResult::kFailed;
      if (file.buffer.empty()) {
        if (offset == file.next_line) return ReadLineResult::kEnd;
        break;  // a last line without a line end
      }
    }
    const auto begin = file.buffer.begin() +
                       static_cast<std::ptrdiff_t>(offset - file.buffer_start);
    const auto newline = std::find(begin, file.buffer.end(), '\n');
    line.append(begin, newline);
    offset += static_cast<std::uint64_t>(newline - begin);
    if (newline != file.buffer.end()) {
      ++offset;
      break;
    }
  }
  file.next_line = offset;
  // Done on the finished line, because the CR and its LF may lie in different refills.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return ReadLineResult::kLine;
}

bool ReadListPart(DriveFile& file, std::uint64_t begin, std::uint64_t end,
                  std::vector<std::string>& lines) {
  lines.clear();
  std::string text;
  if (!file.host || end < begin ||
      !host::ReadListPart(*file.host, begin, end, text)) {
    return false;
  }
  lines = TextLines(text);
  return true;
}

std::vector<std::string> TextLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    // Without a line feed newline is npos, and substr takes all that is left. "a", LF, LF, "b"
    // gives "a", "" and "b"; a line feed at the very end adds no empty line.
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size()
                                                         : newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

// Only the position moves; the buffer stays, and ReadLine refills it if it does not cover offset
// 0.
void RestartLines(DriveFile& file) { file.next_line = 0; }

bool WriteLine(DriveFile& file, std::string_view text) {
  if (!file.host) return false;
  // Text and line end go to the host as one record, so a failure cannot part them.
  std::string record(text);
  record += "\r\n";
  return host::WriteLine(*file.host, record, file.written);
}

bool AppendFilePart(DriveFile& to, DriveFile& from, std::uint64_t begin,
                    std::uint64_t end) {
  std::uint64_t length = 0;
  // The order test precedes the subtraction, which would wrap otherwise. The cap bounds what is
  // held in memory, since the whole range is read before anything is written; a failed read thus
  // leaves to untouched.
  if (!to.host || !from.host || end < begin || end - begin > 0x7fffffff ||
      !host::FileLength(*to.host, length)) {
    return false;
  }
  std::string bytes;
  if ((end > begin && InjectFault(FaultPoint::kReadBlock)) ||
      !host::ReadBytes(*from.host, begin, end, bytes)) {
    return false;
  }
  // One write: what fails is cut back whole, never left as half a line.
  if (!host::WriteLine(*to.host, bytes, length)) return false;
  to.written = length;
  return true;
}

bool ReadWordAt(DriveFile& file, std::uint64_t position, std::uint16_t& value) {
  // Position 0 would wrap to a huge offset below; position 1 names bytes 0 and 1.
  if (!file.host || position == 0) return false;
  if (InjectFault(FaultPoint::kReadWord)) return false;
  unsigned low = 0;
  unsigned high = 0;
  // Each byte is fetched separately because the two may straddle the buffer's end: with bytes 0 to
  // 65535 held, position 65536 takes its low byte from the buffer and refills for the high one.
  if (!ByteAt(file, position - 1, low) || !ByteAt(file, position, high)) {
    return WordAlone(file, position - 1, value);
  }
  value = static_cast<std::uint16_t>(low | (high << 8));
  return true;
}

std::int64_t ReadBlockAt(DriveFile& file, std::uint64_t offset, void* data,
                         std::size_t size) {
  if (!file.host || InjectFault(FaultPoint::kReadBlock)) return -1;
  return host::ReadBlockAt(*file.host, offset, data, size);
}

std::uint64_t NextStoredByte(DriveFile& file, std::uint64_t offset) {
  if (!file.host) return offset;
  return host::NextStoredByte(*file.host, offset);
}

void CloseFile(DriveFile& file) { Reset(file); }

bool RemoveFile(std::string_view path) {
  if (InjectFault(FaultPoint::kRemove)) return false;
  return host::RemoveFile(path);
}

bool RemoveMadeFile(std::string_view path, DriveFile& file) {
  if (!file.host) return false;
  // Taken out before the reset, which would otherwise release the handle that tells the host which
  // file was made.
  HostFileHandle made = std::move(file.host);
  Reset(file);
  if (InjectFault(FaultPoint::kRemove)) return false;
  return host::RemoveMadeFile(path, std::move(made));
}

bool IsStillNamed(std::string_view path, const DriveFile& file) {
  return file.host && host::IsStillNamed(path, *file.host);
}

bool OthersMayWriteWorkingDirectory() {
  return host::OthersMayWriteWorkingDirectory();
}

bool OpenParentDirectory(std::string_view path, DriveDirectory& dir) {
  CloseDirectory(dir);
  if (!host::OpenParentDirectory(path, dir.host, dir.name, dir.error)) {
    return false;
  }
  if (!host::DirectoryIdentity(*dir.host, dir.device, dir.file)) {
    // An unknown identity does not fail the open; both numbers are zeroed so that no half-set pair
    // remains.
    dir.device = dir.file = 0;
  }
  return true;
}

std::string TakeMountNote(const DriveDirectory& dir) {
  return dir.host ? host::TakeMountNote(*dir.host) : std::string();
}

OpenResult OpenFileIn(const DriveDirectory& dir, std::string_view name,
                      DriveFile& file) {
  Reset(file);
  if (!dir.host || InjectFault(FaultPoint::kOpen)) return OpenResult::kFailed;
  return host::OpenFileIn(*dir.host, name, file.host, file.error);
}

bool CaseVariantsIn(const DriveDirectory& dir, std::string_view name,
                    std::vector<std::string>& names, int& error) {
  names.clear();
  error = 0;
  return dir.host && host::CaseVariantsIn(*dir.host, name, names, error);
}

OpenResult OpenLockFile(const DriveDirectory& dir, std::string_view name,
                        DriveFile& file) {
  Reset(file);
  if (!dir.host || InjectFault(FaultPoint::kOpen)) return OpenResult::kFailed;
  return host::OpenLockFile(*dir.host, name, file);
}

bool FileIdentity(DriveFile& file, std::uint64_t& device,
                  std::uint64_t& inode) {
  // Both numbers zero means not known yet, and the host is asked instead.
  if (file.device != 0 || file.inode != 0) {  // told when it was found
    device = file.device;
    inode = file.inode;
    return true;
  }
  return file.host && host::FileIdentity(*file.host, device, inode);
}

bool FileChangedAt(DriveFile& file, std::int64_t& unix_seconds) {
  return file.host && host::FileChangedAt(*file.host, unix_seconds);
}

Removal RemoveLockFile(const DriveDirectory& dir, DriveFile& file,
                       RemoveMode mode) {
  Removal removal;
  if (!dir.host || !file.host) {
    removal.reason = KeptReason::kUnreachable;
  } else if (InjectFault(FaultPoint::kRemove)) {
    removal.reason = KeptReason::kFailed;
  } else {
    removal = host::RemoveLockFile(*dir.host, file, mode);
  }
  // Closed whatever the outcome, kept files included, so a caller must open the file again to try
  // once more.
  CloseFile(file);
  return removal;
}

void CloseDirectory(DriveDirectory& dir) { dir = DriveDirectory{}; }

namespace host {

// Reads the exact range or fails. A short read is continued: 6 of 10 bytes leave 4 to fetch from
// begin + 6. A count of 0 means the file ends inside the range, which is a failure too, and would
// loop for ever if accepted. After false, bytes may be partly filled.
bool ReadBytes(HostFile& file, std::uint64_t begin, std::uint64_t end,
               std::string& bytes) {
  bytes.clear();
  if (end < begin) return false;
  bytes.resize(static_cast<std::size_t>(end - begin));
  for (std::size_t got = 0; got < bytes.size();) {
    const std::int64_t count =
        ReadBlockAt(file, begin + got, bytes.data() + got, bytes.size() - got);
    if (count <= 0) return false;
    got += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace host
}  // namespace kelvane
