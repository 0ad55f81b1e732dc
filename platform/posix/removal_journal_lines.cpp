// The journal's lines. Sections: the fields; writing a line; reading the
// lines; the paths recorded.
//
// Each line is a record, its fields separated by tabs, every byte that
// could end a field or a line written as %XX:
//   F  host-path device inode folder
//        a private folder, before it is made in the directory host-path
//        (whose device and inode these are); on disk before the folder is
//   M  folder moved dir-path device inode stored
//        a file of the directory dir-path about to be moved from its name
//        stored to moved in that folder ("." for beside it in its own
//        directory); written to the system before the move, not waited for
//        on disk: a kill cannot lose it, a power loss can.

#include "platform/posix/removal_journal_lines.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/split.h"

namespace kelvane::posix::journal {
namespace {

// --- The fields ---

std::string Escape(const std::string& field) {
  std::string out;
  for (const char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(std::string_view field, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    if (i + 2 >= field.size()) return false;
    const int high = HexDigit(field[i + 1]);
    const int low = HexDigit(field[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

bool Number(std::string_view field, unsigned long long& value) {
  if (field.empty() || field.size() > 20) return false;
  value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long long>(c - '0');
  }
  return true;
}

std::string Identity(const struct stat& st) {
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + "\t" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

bool ParseWhereabouts(std::string_view path, std::string_view device,
                      std::string_view inode, Whereabouts& where) {
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  if (!Unescape(path, where.path) || !Number(device, dev) ||
      !Number(inode, ino)) {
    return false;
  }
  where.device = static_cast<dev_t>(dev);
  where.inode = static_cast<ino_t>(ino);
  return true;
}

}  // namespace

// --- Writing a line ---

std::string FolderLine(const std::string& path, const struct stat& host,
                       const std::string& name) {
  return "F\t" + Escape(path) + "\t" + Identity(host) + "\t" + Escape(name) +
         "\n";
}

std::string MoveLine(const std::string& folder, const std::string& moved,
                     const std::string& path, const struct stat& dir,
                     const std::string& stored) {
  return "M\t" + Escape(folder.empty() ? kBeside : folder) + "\t" +
         Escape(moved) + "\t" + Escape(path) + "\t" + Identity(dir) + "\t" +
         Escape(stored) + "\n";
}

// --- Reading the lines ---

Journal ParseJournal(std::string_view text) {
  Journal journal;
  std::size_t at = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos;
       at = end + 1, end = text.find('\n', at)) {
    const std::vector<std::string_view> f =
        SplitAt(text.substr(at, end - at), '\t');
    if (f[0] == "F" && f.size() == 5) {
      FolderRecord folder;
      if (ParseWhereabouts(f[1], f[2], f[3], folder.host) &&
          Unescape(f[4], folder.name) && !folder.name.empty()) {
        journal.folders.push_back(std::move(folder));
      }
    } else if (f[0] == "M" && f.size() == 7) {
      MoveRecord move;
      if (Unescape(f[1], move.folder) && Unescape(f[2], move.moved) &&
          ParseWhereabouts(f[3], f[4], f[5], move.dir) &&
          Unescape(f[6], move.stored)) {
        journal.moves.push_back(std::move(move));
      }
    }
  }
  return journal;
}

// --- The paths recorded ---

std::string PathOf(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> target(4096);
  const ssize_t n = readlink(self.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size() ||
      target[0] != '/') {
    return {};
  }
  return std::string(target.data(), static_cast<std::size_t>(n));
}

}  // namespace kelvane::posix::journal
