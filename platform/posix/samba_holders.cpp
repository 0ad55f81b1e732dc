#include "platform/posix/samba_holders.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <utility>

#include "platform/posix/spawn.h"
#include "platform/utf8.h"

// Sections, top to bottom:
//   1. A strict JSON reader, enough for what smbstatus prints.
//   2. The table of opens and sessions taken from that JSON.
//   3. Describing the client behind one open.
//   4. Running a system program with bounds, and the SambaStatus object.
namespace kelvane {
namespace {

// ---- 1. JSON --------------------------------------------------------------

struct JsonValue {
  enum class Kind { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  std::string text;               // a string's characters, a number as written
  std::vector<std::string> keys;  // an object's names, in order
  std::vector<JsonValue> values;  // an array's items, an object's values
};

// smbstatus nests five levels deep; the bound keeps hostile or broken text
// from exhausting the stack.
constexpr int kMaxJsonDepth = 32;

// RFC 8259 without extensions: no comments, no trailing commas, no leading
// zeros, no raw control characters in strings, surrogates only in pairs.
// Bytes above ASCII are taken as they stand: names are bytes to this
// program, and smbstatus's JSON writer only emits UTF-8.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  bool ReadDocument(JsonValue& value) {
    SkipSpace();
    if (!ReadValue(value, 0)) return false;
    SkipSpace();
    return pos_ == text_.size();
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  bool Take(char c) {
    if (AtEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void SkipSpace() {
    while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                        text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool TakeWord(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool ReadValue(JsonValue& value, int depth) {
    if (depth > kMaxJsonDepth) return false;
    switch (Peek()) {
      case '{':
        value.kind = JsonValue::Kind::kObject;
        return ReadObject(value, depth);
      case '[':
        value.kind = JsonValue::Kind::kArray;
        return ReadArray(value, depth);
      case '"':
        value.kind = JsonValue::Kind::kString;
        return ReadString(value.text);
      case 't':
        value.kind = JsonValue::Kind::kTrue;
        return TakeWord("true");
      case 'f':
        value.kind = JsonValue::Kind::kFalse;
        return TakeWord("false");
      case 'n':
        value.kind = JsonValue::Kind::kNull;
        return TakeWord("null");
      default:
        value.kind = JsonValue::Kind::kNumber;
        return ReadNumber(value.text);
    }
  }

  bool ReadObject(JsonValue& object, int depth) {
    ++pos_;
    SkipSpace();
    if (Take('}')) return true;
    for (;;) {
      SkipSpace();
      std::string key;
      if (Peek() != '"' || !ReadString(key)) return false;
      SkipSpace();
      if (!Take(':')) return false;
      SkipSpace();
      object.keys.push_back(std::move(key));
      if (!ReadValue(object.values.emplace_back(), depth + 1)) return false;
      SkipSpace();
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }

  bool ReadArray(JsonValue& array, int depth) {
    ++pos_;
    SkipSpace();
    if (Take(']')) return true;
    for (;;) {
      SkipSpace();
      if (!ReadValue(array.values.emplace_back(), depth + 1)) return false;
      SkipSpace();
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }

  bool ReadHex4(char32_t& unit) {
    if (text_.size() - pos_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // After the backslash and 'u': one character, two escapes for a
  // character beyond the first plane.
  bool ReadUnicodeEscape(std::string& out) {
    char32_t code = 0;
    if (!ReadHex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      char32_t low = 0;
      if (!TakeWord("\\u") || !ReadHex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(code, out);
    return true;
  }

  bool ReadString(std::string& out) {
    ++pos_;
    for (;;) {
      if (AtEnd()) return false;
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (AtEnd()) return false;
      switch (text_[pos_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          if (!ReadUnicodeEscape(out)) return false;
          break;
        default:
          return false;
      }
    }
  }

  bool TakeDigits() {
    const std::size_t start = pos_;
    while (Peek() >= '0' && Peek() <= '9') ++pos_;
    return pos_ > start;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, kept as written.
  bool ReadNumber(std::string& out) {
    const std::size_t start = pos_;
    Take('-');
    // A digit after a leading zero ends the number, and the reader above
    // then finds no comma or bracket where it wants one.
    if (!Take('0') && !TakeDigits()) return false;
    if (Take('.') && !TakeDigits()) return false;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!TakeDigits()) return false;
    }
    out.assign(text_.substr(start, pos_ - start));
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The member of that name; null when the value is no object or lacks it.
const JsonValue* Member(const JsonValue& object, std::string_view key) {
  if (object.kind != JsonValue::Kind::kObject) return nullptr;
  for (std::size_t i = 0; i < object.keys.size(); ++i) {
    if (object.keys[i] == key) return &object.values[i];
  }
  return nullptr;
}

// The text of a string member; empty when absent or not a string.
std::string StringMember(const JsonValue& object, std::string_view key) {
  const JsonValue* member = Member(object, key);
  if (member == nullptr || member->kind != JsonValue::Kind::kString) return {};
  return member->text;
}

// A whole number, written as a number or, as smbstatus writes pids, as a
// string of digits; nullopt for anything else.
std::optional<std::int64_t> WholeNumber(const JsonValue* value) {
  if (value == nullptr || (value->kind != JsonValue::Kind::kNumber &&
                           value->kind != JsonValue::Kind::kString)) {
    return std::nullopt;
  }
  const std::string& text = value->text;
  std::int64_t number = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() ||
      text.empty()) {
    return std::nullopt;
  }
  return number;
}

// ---- 2. The table ---------------------------------------------------------

// The pid in a "server_id" member; nullopt when there is none.
std::optional<std::int64_t> ServerPid(const JsonValue& entry) {
  const JsonValue* server = Member(entry, "server_id");
  return server == nullptr ? std::nullopt : WholeNumber(Member(*server, "pid"));
}

// "ipv4:192.168.1.17:51144" or "ipv6:fe80::1:51144" gives the address
// alone; text without such a prefix is taken as an address already.
std::string ClientAddress(std::string hostname) {
  for (std::string_view prefix : {"ipv4:", "ipv6:"}) {
    if (std::string_view(hostname).substr(0, prefix.size()) != prefix) {
      continue;
    }
    hostname.erase(0, prefix.size());
    const std::size_t colon = hostname.rfind(':');
    if (colon != std::string::npos && colon + 1 < hostname.size() &&
        hostname.find_first_not_of("0123456789", colon + 1) ==
            std::string::npos) {
      hostname.erase(colon);
    }
    break;
  }
  return hostname;
}

}  // namespace

// What one smbstatus run showed.
struct SambaTable {
  struct Open {
    std::string path;
    std::int64_t pid = 0;
    std::optional<std::int64_t> uid;
    std::string username;  // newer servers name the user in the open too
  };
  struct Session {
    std::int64_t pid = 0;
    std::optional<std::int64_t> uid;
    std::string username;
    std::string address;  // the client's IP address, without the port
    std::string machine;  // the client's NetBIOS name, or its address again
  };
  std::vector<Open> opens;
  std::vector<Session> sessions;
};

namespace {

// Opens are "open_files" keyed by the file's full path, each with "opens"
// keyed by an id and holding "server_id" and "uid"; sessions are
// "sessions" keyed by an id, with "server_id", "uid", "username",
// "remote_machine" and "hostname". Either part may be missing (smbstatus
// -L or -p). Nullopt when the text is no JSON object.
std::optional<SambaTable> ReadStatusTable(std::string_view json) {
  JsonValue document;
  if (!JsonReader(json).ReadDocument(document) ||
      document.kind != JsonValue::Kind::kObject) {
    return std::nullopt;
  }
  SambaTable table;
  if (const JsonValue* files = Member(document, "open_files")) {
    for (std::size_t f = 0; f < files->keys.size(); ++f) {
      const JsonValue& file = files->values[f];
      const JsonValue* opens = Member(file, "opens");
      if (opens == nullptr) continue;
      for (const JsonValue& open : opens->values) {
        const std::optional<std::int64_t> pid = ServerPid(open);
        if (!pid) continue;
        table.opens.push_back({files->keys[f], *pid,
                               WholeNumber(Member(open, "uid")),
                               StringMember(open, "username")});
      }
    }
  }
  if (const JsonValue* sessions = Member(document, "sessions")) {
    for (const JsonValue& session : sessions->values) {
      const std::optional<std::int64_t> pid = ServerPid(session);
      if (!pid) continue;
      table.sessions.push_back(
          {*pid, WholeNumber(Member(session, "uid")),
           StringMember(session, "username"),
           ClientAddress(StringMember(session, "hostname")),
           StringMember(session, "remote_machine")});
    }
  }
  return table;
}

// ---- 3. Describing --------------------------------------------------------

// "user alice, from 192.168.1.17", with the machine's name after the
// address when the client gave one; only the parts that are known.
std::string DescribeOne(const std::string& username,
                        const SambaTable::Session* session) {
  std::string text;
  if (!username.empty()) text = "user " + username;
  if (session == nullptr) return text;
  std::string from;
  if (!session->address.empty()) {
    from = session->address;
    if (!session->machine.empty() && session->machine != session->address) {
      from += " (" + session->machine + ")";
    }
  } else {
    from = session->machine;
  }
  if (from.empty()) return text;
  return text.empty() ? "from " + from : text + ", from " + from;
}

// One smbd process serves one client, but its connection may carry the
// sessions of several users: the open's uid picks the session, and any
// session of the process still tells where the client is.
std::string DescribeFromTable(const SambaTable& table, int pid,
                              std::string_view host_path) {
  std::vector<std::string> descriptions;
  for (const SambaTable::Open& open : table.opens) {
    if (open.pid != pid || open.path != host_path) continue;
    const SambaTable::Session* same_user = nullptr;
    const SambaTable::Session* any = nullptr;
    for (const SambaTable::Session& session : table.sessions) {
      if (session.pid != pid) continue;
      if (any == nullptr) any = &session;
      if (same_user == nullptr && open.uid && session.uid == open.uid) {
        same_user = &session;
      }
    }
    const std::string username =
        same_user != nullptr ? same_user->username : open.username;
    std::string text = DescribeOne(username, same_user ? same_user : any);
    if (text.empty()) continue;
    bool seen = false;
    for (const std::string& earlier : descriptions) seen |= earlier == text;
    if (!seen) descriptions.push_back(std::move(text));
  }
  std::string joined;
  for (const std::string& text : descriptions) {
    if (!joined.empty()) joined += "; ";
    joined += text;
  }
  return joined;
}

// ---- 4. Running smbstatus -------------------------------------------------

// smbstatus answers in well under a second; one stuck on a locked database
// must not hold up the run. Its JSON takes about 1.5 KB per open file, so
// the bound leaves room for some ten thousand.
constexpr std::chrono::seconds kStatusTimeLimit{5};
constexpr std::size_t kStatusSizeLimit = 16 * 1024 * 1024;

constexpr const char* kSystemDirectories[] = {
    "/usr/bin", "/usr/sbin",      "/bin",
    "/sbin",    "/usr/local/bin", "/usr/local/sbin"};

std::chrono::steady_clock::time_point Now() {
  return std::chrono::steady_clock::now();
}

// A descriptor above standard error, so that the child's own 0 to 2 can be
// set up without overwriting it; -1 on failure (fd is closed then).
int MoveAboveStandard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

// The child leads its own process group: whatever it started ends with it.
void KillAndReap(pid_t child) {
  kill(-child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Reads the pipe to its end within the deadline and the size bound; false
// when either was passed or reading failed.
bool ReadAll(int fd, std::chrono::steady_clock::time_point deadline,
             std::size_t size_limit, std::string& out) {
  char buffer[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Now());
    if (left.count() <= 0) return false;
    pollfd watch{fd, POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (out.size() + static_cast<std::size_t>(got) > size_limit) return false;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// How the wait for a child whose output has ended came out: it ended
// (status set), it was still running at the deadline, or it cannot be
// waited for (it is no child of this process any more).
enum class Reaped { kEnded, kRunning, kLost };

Reaped ReapBy(pid_t child, std::chrono::steady_clock::time_point deadline,
              int& status) {
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return Reaped::kEnded;
    if (done < 0 && errno != EINTR) return Reaped::kLost;
    if (Now() >= deadline) return Reaped::kRunning;
    const timespec pause{0, 2'000'000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

std::string FindSystemProgram(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  for (const char* directory : kSystemDirectories) {
    std::string path = std::string(directory) + "/" + std::string(name);
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return {};
}

bool RunsSystemSmbd(int pid) {
  const std::string installed = FindSystemProgram("smbd");
  struct stat system_smbd {};
  struct stat running {};
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  return !installed.empty() && stat(installed.c_str(), &system_smbd) == 0 &&
         system_smbd.st_uid == 0 &&
         (system_smbd.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
         stat(exe.c_str(), &running) == 0 &&
         running.st_dev == system_smbd.st_dev &&
         running.st_ino == system_smbd.st_ino;
}

std::optional<std::string> ReadProgramOutput(
    const std::string& program, const std::vector<std::string>& arguments,
    std::chrono::milliseconds time_limit, std::size_t size_limit) {
  const auto deadline = Now() + time_limit;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  const int read_end = MoveAboveStandard(ends[0]);
  const int write_end = MoveAboveStandard(ends[1]);
  if (read_end < 0 || write_end < 0) {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
    return std::nullopt;
  }

  // Often run as root by a user whose environment, descriptors and terminal
  // the program must not hand on: the child sees /dev/null, the pipe and
  // a fixed environment only.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // Its own process group, so that a timeout ends whatever it started; the
  // signals this program ignores or blocks are the child's as usual.
  posix_spawnattr_t attributes;
  posix::InitChildAttributes(attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string path_variable = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  std::string locale_variable = "LC_ALL=C";
  char* envp[] = {path_variable.data(), locale_variable.data(), nullptr};
  pid_t child = 0;
  const int started = posix_spawn(&child, program.c_str(), &actions,
                                  &attributes, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(write_end);
  if (started != 0) {
    close(read_end);
    return std::nullopt;
  }

  std::string output;
  const bool read_whole = ReadAll(read_end, deadline, size_limit, output);
  close(read_end);
  int status = 0;
  const Reaped reaped =
      read_whole ? ReapBy(child, deadline, status) : Reaped::kRunning;
  if (reaped == Reaped::kRunning) KillAndReap(child);
  if (reaped != Reaped::kEnded) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

std::string DescribeSambaClient(std::string_view status_json, int pid,
                                std::string_view host_path) {
  const std::optional<SambaTable> table = ReadStatusTable(status_json);
  return table ? DescribeFromTable(*table, pid, host_path) : std::string();
}

SambaStatus::SambaStatus() = default;
SambaStatus::~SambaStatus() = default;

std::string SambaStatus::DescribeClient(int pid, std::string_view host_path) {
  if (!table_) {
    table_ = std::make_unique<SambaTable>();
    const std::string program = FindSystemProgram("smbstatus");
    std::optional<std::string> json;
    if (!program.empty()) {
      json = ReadProgramOutput(program, {"--json"}, kStatusTimeLimit,
                               kStatusSizeLimit);
    }
    if (json) {
      if (std::optional<SambaTable> table = ReadStatusTable(*json)) {
        *table_ = std::move(*table);
      }
    }
  }
  return DescribeFromTable(*table_, pid, host_path);
}

}  // namespace kelvane
