#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Who is behind an smbd process that holds a lock file open: the share's
// user and the desk the session comes from, as this machine's Samba server
// tells them through `smbstatus --json` (Samba 4.16 and later). It names
// the desk whose crashed program left the file open. Linux only.
namespace kelvane {

struct SambaTable;

// The share's user and where the client is ("192.168.1.17 (DESK)"); empty
// parts where smbstatus does not tell them.
struct SambaClient {
  std::string user;
  std::string from;
};

// A Samba server started with a settings file of its own (`smbd -s FILE`)
// keeps its opens and sessions where that file says, and only smbstatus
// given the same file finds them: smbstatus is asked with the settings file
// on the holding smbd's command line, once per settings file a run.
class SambaStatus {
 public:
  // Runs nothing: smbstatus runs on the first DescribeClient only.
  SambaStatus();
  ~SambaStatus();
  SambaStatus(const SambaStatus&) = delete;
  SambaStatus& operator=(const SambaStatus&) = delete;

  // "user alice, from 192.168.1.17" for the smbd process pid holding the
  // file at host_path (its real path, as smbd names it: no link on the way);
  // empty when smbstatus is missing, fails, or does not show that open. The
  // first call for a server's settings file runs smbstatus once; every later
  // call reuses its answer.
  std::string DescribeClient(int pid, std::string_view host_path);

  // The same in parts, of the first open that smbstatus shows; nullopt
  // when it shows none.
  std::optional<SambaClient> FirstClient(int pid, std::string_view host_path);

 private:
  // What smbstatus shows for the server that process pid belongs to.
  const SambaTable& Table(int pid);
  // Per settings file ("" for the default): asked the first time, empty
  // when unknown.
  std::map<std::string, std::unique_ptr<SambaTable>> tables_;
  // The settings file of each process asked of, as first read: a process
  // that has ended since is still found in its server's answer.
  std::map<int, std::string> settings_of_;
};

// The settings file that an smbd command line names (`-s FILE`, `-sFILE`,
// `--configfile=FILE`, `--configfile FILE`, the last one given), from its
// words as /proc/PID/cmdline holds them, each ended by a NUL; empty when
// it names none.
std::string SettingsFileInCommandLine(std::string_view cmdline);

// The settings file that process pid, the system's smbd, was started with:
// the one its command line names, when that is an absolute path to a
// regular file of root's that no one else may write; empty otherwise (the
// default then holds, as it does for smbstatus).
std::string SettingsFileOf(int pid);

// DescribeClient's answer from the text smbstatus --json printed: empty
// when the text is not well-formed JSON or does not show that open.
std::string DescribeSambaClient(std::string_view status_json, int pid,
                                std::string_view host_path);

// True when process pid runs the system's own smbd: its executable
// (/proc/PID/exe) is the very file that FindSystemProgram("smbd") finds,
// and that file is root's, with no write permission for anyone else. Any
// user may give a process the name smbd; only such a one is Samba's.
bool RunsSystemSmbd(int pid);

}  // namespace kelvane
