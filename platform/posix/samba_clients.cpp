#include "platform/posix/samba_clients.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/posix/child_process.h"
#include "platform/posix/json.h"

// Sections, top to bottom:
//   1. The table of opens and sessions taken from smbstatus's JSON.
//   2. Describing the client behind one open.
//   3. The server's settings file, from its command line.
//   4. Running smbstatus, and the SambaStatus object.
namespace kelvane {
namespace {

using posix::FindSystemProgram;
using posix::JsonValue;
using posix::Member;
using posix::ReadJson;
using posix::ReadProgramOutput;
using posix::StringMember;
using posix::WholeNumber;

// ---- 1. The table ---------------------------------------------------------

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
  if (!ReadJson(json, document) || document.kind != JsonValue::Kind::kObject) {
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

// ---- 2. Describing --------------------------------------------------------

// "user alice, from 192.168.1.17", with the machine's name after the
// address when the client gave one; only the parts that are known.
std::string DescribeOne(const SambaClient& client) {
  std::string text;
  if (!client.user.empty()) text = "user " + client.user;
  if (client.from.empty()) return text;
  return text.empty() ? "from " + client.from : text + ", from " + client.from;
}

// Where the client is: its address, with the machine's name after it when
// the client gave one; empty when neither is known.
std::string ClientOf(const SambaTable::Session* session) {
  if (session == nullptr) return {};
  if (session->address.empty()) return session->machine;
  if (!session->machine.empty() && session->machine != session->address) {
    return session->address + " (" + session->machine + ")";
  }
  return session->address;
}

// One smbd process serves one client, but its connection may carry the
// sessions of several users: the open's uid picks the session, and any
// session of the process still tells where the client is. Each open of the
// file by the process, in the table's order.
std::vector<SambaClient> ClientsFromTable(const SambaTable& table, int pid,
                                          std::string_view host_path) {
  std::vector<SambaClient> clients;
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
    clients.push_back(
        {same_user != nullptr ? same_user->username : open.username,
         ClientOf(same_user != nullptr ? same_user : any)});
  }
  return clients;
}

std::string DescribeFromTable(const SambaTable& table, int pid,
                              std::string_view host_path) {
  std::vector<std::string> descriptions;
  for (const SambaClient& client : ClientsFromTable(table, pid, host_path)) {
    std::string text = DescribeOne(client);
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

// ---- 3. The settings file -------------------------------------------------

// The words of a command line as /proc/PID/cmdline holds them, each ended
// by a NUL (the last one's may be missing).
std::vector<std::string_view> Words(std::string_view cmdline) {
  std::vector<std::string_view> words;
  while (!cmdline.empty()) {
    const std::size_t end = cmdline.find('\0');
    words.push_back(cmdline.substr(0, end));
    if (end == std::string_view::npos) break;
    cmdline.remove_prefix(end + 1);
  }
  return words;
}

// smbd's options that take a value, which may itself begin with a dash:
// the letters, and the long names (given as --name=VALUE or --name VALUE).
constexpr std::string_view kValueLetters = "dlpPs";
constexpr std::string_view kValueNames[] = {"configfile",   "debuglevel",
                                            "log-basename", "option",
                                            "port",         "profiling-level"};

bool TakesValue(std::string_view name) {
  for (std::string_view known : kValueNames) {
    if (name == known) return true;
  }
  return false;
}

// ---- 4. Running smbstatus -------------------------------------------------

// smbstatus answers in well under a second; one stuck on a locked database
// must not hold up the run. Its JSON takes about 1.5 KB per open file, so
// the bound leaves room for some ten thousand.
constexpr std::chrono::seconds kStatusTimeLimit{5};
constexpr std::size_t kStatusSizeLimit = 16 * 1024 * 1024;

}  // namespace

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

std::string DescribeSambaClient(std::string_view status_json, int pid,
                                std::string_view host_path) {
  const std::optional<SambaTable> table = ReadStatusTable(status_json);
  return table ? DescribeFromTable(*table, pid, host_path) : std::string();
}

std::string SettingsFileInCommandLine(std::string_view cmdline) {
  const std::vector<std::string_view> words = Words(cmdline);
  std::string settings;
  // The program's name is no option.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const bool last = i + 1 == words.size();
    if (word == "--") break;
    if (word.substr(0, 2) == "--") {
      const std::string_view option = word.substr(2);
      const std::size_t equals = option.find('=');
      const std::string_view name = option.substr(0, equals);
      std::string_view value;
      if (equals != std::string_view::npos) {
        value = option.substr(equals + 1);
      } else if (TakesValue(name) && !last) {
        value = words[++i];
      }
      if (name == "configfile") settings = value;
      continue;
    }
    if (word.size() < 2 || word[0] != '-') continue;
    // Letters may come together (-Fs FILE): the first that takes a value
    // takes the rest of the word, or else the next word.
    for (std::size_t letter = 1; letter < word.size(); ++letter) {
      if (kValueLetters.find(word[letter]) == std::string_view::npos) {
        continue;
      }
      std::string_view value = word.substr(letter + 1);
      if (value.empty() && !last) value = words[++i];
      if (word[letter] == 's') settings = value;
      break;
    }
  }
  return settings;
}

std::string SettingsFileOf(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline",
                     std::ios::binary);
  const std::string cmdline{std::istreambuf_iterator<char>(file),
                            std::istreambuf_iterator<char>()};
  const std::string settings = SettingsFileInCommandLine(cmdline);
  // What smbstatus reads as root must be root's to say.
  struct stat st {};
  if (settings.empty() || settings[0] != '/' ||
      stat(settings.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return {};
  }
  return settings;
}

SambaStatus::SambaStatus() = default;
SambaStatus::~SambaStatus() = default;

const SambaTable& SambaStatus::Table(int pid) {
  auto known = settings_of_.find(pid);
  if (known == settings_of_.end()) {
    known = settings_of_.emplace(pid, SettingsFileOf(pid)).first;
  }
  const std::string& settings = known->second;
  std::unique_ptr<SambaTable>& answer = tables_[settings];
  if (!answer) {
    answer = std::make_unique<SambaTable>();
    const std::string program = FindSystemProgram("smbstatus");
    std::vector<std::string> arguments{"--json"};
    if (!settings.empty()) {
      // Its own word: the name is never read as options or by a shell.
      arguments.insert(arguments.end(), {"-s", settings});
    }
    std::optional<std::string> json;
    if (!program.empty()) {
      json = ReadProgramOutput(program, arguments, kStatusTimeLimit,
                               kStatusSizeLimit);
    }
    if (json) {
      if (std::optional<SambaTable> table = ReadStatusTable(*json)) {
        *answer = std::move(*table);
      }
    }
  }
  return *answer;
}

std::string SambaStatus::DescribeClient(int pid, std::string_view host_path) {
  return DescribeFromTable(Table(pid), pid, host_path);
}

std::optional<SambaClient> SambaStatus::FirstClient(
    int pid, std::string_view host_path) {
  const std::vector<SambaClient> clients =
      ClientsFromTable(Table(pid), pid, host_path);
  if (clients.empty()) return std::nullopt;
  return clients.front();
}

}  // namespace kelvane
