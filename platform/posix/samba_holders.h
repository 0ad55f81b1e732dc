#pragma once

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
  // first call runs smbstatus once; every later call reuses its answer.
  std::string DescribeClient(int pid, std::string_view host_path);

  // The same in parts, of the first open that smbstatus shows; nullopt
  // when it shows none.
  std::optional<SambaClient> FirstClient(int pid, std::string_view host_path);

 private:
  const SambaTable& Table();           // asks smbstatus the first time
  std::unique_ptr<SambaTable> table_;  // null until asked, empty if unknown
};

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
