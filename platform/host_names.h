#pragma once

#include <string>
#include <string_view>

// How the host names what the program deals with, in words for the
// administrator: the directory a drive is, a lock file's own path, a
// process that holds one, an error. Nothing here decides anything.
namespace kelvane {

// The host directory behind a drive: on Linux the real path of its held
// root ("/srv/paradox"), or for a drive that is not held the entry of the
// map where it was looked for; on Windows what the letter stands for (the
// host directory under Wine, a directory for a substituted drive, a share
// for a network drive, else the volume's device). Empty when nothing is
// known.
std::string DescribeDrive(char letter);

// A lock file's path as the host names it: on Linux the real path of its
// directory, reached from the held root, and its name as stored there (as
// given once it is gone). Empty on Windows, where the DOS path is the
// host's own, and when its directory cannot be reached.
std::string HostPathOf(std::string_view dos_path);

// Who process pid is: on Linux its name and its user ("smbd, user alice");
// for a Samba server's process that holds the file at host_path, the
// share's user and the client's address from smbstatus instead ("smbd,
// user alice, from 192.168.1.17"). Only a process that runs the system's
// smbd is taken for Samba's: another that calls itself smbd is named with
// the program it runs ("smbd, not Samba's but /tmp/x/smbd, user bob"). Empty
// when the process is gone or the host tells nothing of it (Windows, where no
// opener is ever named).
std::string DescribeProcess(int pid, std::string_view host_path);

// The same in parts, for a report that machines read: the program's name,
// the user (the share's, for a Samba server's process) and where the client
// is ("192.168.1.17 (DESK)"); empty parts where they are not known, all
// empty as for DescribeProcess.
struct ProcessFacts {
  std::string program;
  std::string user;
  std::string client;
};
ProcessFacts DescribeOpener(int pid, std::string_view host_path);

// The system's words for an error number the file services gave: on Linux
// strerror's ("Permission denied"); on Windows the system's message, with
// "access denied" for ERROR_ACCESS_DENIED.
std::string DescribeError(int error);

// True when the error number says the system ran short (of descriptors or
// memory), which tells nothing of the file that was being opened or read.
bool IsShortage(int error);

// True when the error number says that another program has the file open
// and shares it too little for it to be opened at all (Windows' sharing
// rules; never on Linux).
bool IsInUse(int error);

// Lets go of what was learnt of the processes on the machine (the Samba
// server's table of opens), so that the next run asks again: part of
// host::EndRun.
void ReleaseProcesses();

}  // namespace kelvane
