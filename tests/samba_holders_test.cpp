/*
 * Checks DescribeSambaClient, which takes smbstatus JSON, a process id and a path, and answers who
 * holds that path open through that process, or an empty string when the text doesn't tell. One
 * test feeds it well-formed documents, some written out and some put together by Session, Open and
 * Status, and compares the exact sentence. The other damages the captured document in one place
 * per row and expects the empty answer. Both tests start from the captured text, so editing it can
 * upset either.
 */
#include "platform/posix/samba_holders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane {
namespace {

// ---- What smbstatus says ----------------------------------------------------

// Samba 4.17's `smbstatus --json` while alice, from 127.0.0.1, held
// PARADOX.NET open, trimmed of the tree connections and most flags, with
// the share's temporary directory named /srv/share.
constexpr const char* kCaptured =
    R"({"timestamp": "2026-12-24T07:24:45.882021+0000", "version": "4.17.12-Debian", "smb_conf": "/etc/samba/smb.conf", "sessions": {"1362627210": {"session_id": "1362627210", "server_id": {"pid": "2598", "task_id": "0", "vnn": "4294967295", "unique_id": "4713233677272510918"}, "uid": 4321, "gid": 4321, "username": "alice", "groupname": "alice", "remote_machine": "127.0.0.1", "hostname": "ipv4:127.0.0.1:51144", "session_dialect": "SMB3_11", "signing": {"cipher": "AES-128-GMAC", "degree": "partial"}}}, "open_files": {"/srv/share/PARADOX.NET": {"service_path": "/srv/share", "filename": "PARADOX.NET", "fileid": {"devid": 65024, "inode": 10952994, "extid": 0}, "num_pending_deletes": 0, "opens": {"2598/5": {"server_id": {"pid": "2598", "task_id": "0", "vnn": "4294967295", "unique_id": "4713233677272510918"}, "uid": 4321, "share_file_id": "5", "sharemode": {"hex": "0x00000003", "READ": true, "WRITE": true, "DELETE": false, "text": "RW"}, "oplock": {}, "lease": {}, "opened_at": "2026-12-24T07:24:42.960053+00:00"}}}}}
)";
// Equals the key under "open_files" in the captured text, not the bare "filename" beside it. The
// rows with another file name or other letter case expect nothing, so the match is on the exact
// text of this key.
constexpr const char* kCapturedPath = "/srv/share/PARADOX.NET";
constexpr int kCapturedPid = 2598;

// One session of an smbd process, in smbstatus's own shape.
std::string Session(const std::string& pid, int uid, const std::string& user,
                    const std::string& machine, const std::string& hostname) {
  // The key joins pid and uid, as in "s8121001", so two users sharing process 812 get separate
  // entries. Pid is written as a quoted string and uid as a bare number, as in the capture. The
  // arguments go in unescaped: a caller that wants a quote or backslash in a name must pass it
  // already escaped for JSON.
  return R"("s)" + pid + std::to_string(uid) + R"(": {"server_id": {"pid": ")" +
         pid + R"(", "vnn": "4294967295"}, "uid": )" + std::to_string(uid) +
         R"(, "username": ")" + user + R"(", "remote_machine": ")" + machine +
         R"(", "hostname": ")" + hostname + R"("})";
}

// One open of a file by an smbd process.
std::string Open(const std::string& pid, int uid) {
  // The key is pid/uid, such as "812/1001", where the capture has the share_file_id after the
  // slash. Two opens by the same pid and uid therefore repeat a key within one object, and the row
  // for a file opened twice expects the user to be named once all the same.
  return R"(")" + pid + "/" + std::to_string(uid) +
         R"(": {"server_id": {"pid": ")" + pid + R"("}, "uid": )" +
         std::to_string(uid) + "}";
}

// Puts all the opens under a single path. An empty list gives an empty object, and path must
// already be escaped for JSON.
std::string Status(const std::vector<std::string>& sessions,
                   const std::string& path,
                   const std::vector<std::string>& opens) {
  auto join = [](const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
      // The separator is added only once there is text before it, so no leading or trailing comma
      // appears; the reader is expected to refuse a document with a stray one.
      text += (text.empty() ? "" : ", ") + part;
    }
    return text;
  };
  // The four closing braces end, in order, the opens, the file's entry, "open_files" and the
  // document.
  return R"({"sessions": {)" + join(sessions) + R"(}, "open_files": {")" +
         path + R"(": {"opens": {)" + join(opens) + "}}}}";
}

const std::string kAlice =
    Session("812", 1001, "alice", "192.168.1.17", "ipv4:192.168.1.17:50522");
const std::string kBob =
    Session("900", 1002, "bob", "192.168.1.20", "ipv4:192.168.1.20:50100");
constexpr const char* kLock = "/srv/data/TEAM/PARADOX.NET";

// One question and its exact answer; an empty expected means that nothing may be told.
struct DescribeCase {
  const char* name;
  std::string json;
  int pid;
  const char* path;
  const char* expected;
};

// The rows fix how an answer is found. Path and pid choose the opens, then each open's uid chooses
// among the sessions of that pid. If the uid fits none, as with uid 2000 against alice's 1001, the
// desk is still told but alice is not named. The address comes from hostname without its prefix
// and port, so "ipv6:fe80::1:50522" must lose only what follows the last colon. A differing
// remote_machine follows in brackets.
TEST(DescribeSambaClientTest, NamesTheUserAndDeskOfTheOpen) {
  const DescribeCase cases[] = {
      {"captured", kCaptured, kCapturedPid, kCapturedPath,
       "user alice, from 127.0.0.1"},
      {"other pid", kCaptured, kCapturedPid + 1, kCapturedPath, ""},
      {"other path", kCaptured, kCapturedPid, "/srv/share/PARADOX.LCK", ""},
      {"path differs in case", kCaptured, kCapturedPid,
       "/srv/share/paradox.net", ""},
      {"pid without an open",
       Status({kAlice, kBob}, kLock, {Open("900", 1002)}), 812, kLock, ""},
      {"two processes, the first",
       Status({kAlice, kBob}, kLock, {Open("812", 1001), Open("900", 1002)}),
       812, kLock, "user alice, from 192.168.1.17"},
      {"two processes, the second",
       Status({kAlice, kBob}, kLock, {Open("812", 1001), Open("900", 1002)}),
       900, kLock, "user bob, from 192.168.1.20"},
      {"one process opened it twice",
       Status({kAlice}, kLock, {Open("812", 1001), Open("812", 1001)}), 812,
       kLock, "user alice, from 192.168.1.17"},
      {"the open's uid picks the session",
       Status({Session("812", 1001, "alice", "192.168.1.17",
                       "ipv4:192.168.1.17:50522"),
               Session("812", 1003, "carol", "192.168.1.17",
                       "ipv4:192.168.1.17:50522")},
              kLock, {Open("812", 1003)}),
       812, kLock, "user carol, from 192.168.1.17"},
      {"two users of one process",
       Status({Session("812", 1001, "alice", "192.168.1.17",
                       "ipv4:192.168.1.17:50522"),
               Session("812", 1003, "carol", "192.168.1.17",
                       "ipv4:192.168.1.17:50522")},
              kLock, {Open("812", 1001), Open("812", 1003)}),
       812, kLock,
       "user alice, from 192.168.1.17; user carol, from 192.168.1.17"},
      {"session of another uid still tells the desk",
       Status({kAlice}, kLock, {Open("812", 2000)}), 812, kLock,
       "from 192.168.1.17"},
      {"no session", Status({kBob}, kLock, {Open("812", 1001)}), 812, kLock,
       ""},
      {"user named in the open",
       R"({"open_files": {"/srv/data/TEAM/PARADOX.NET": {"opens": {"812/1": {"server_id": {"pid": 812}, "username": "dave"}}}}})",
       812, kLock, "user dave"},
      {"machine named apart from the address",
       Status(
           {Session("812", 1001, "alice", "DESK17", "ipv4:192.168.1.17:50522")},
           kLock, {Open("812", 1001)}),
       812, kLock, "user alice, from 192.168.1.17 (DESK17)"},
      {"machine name without an address",
       Status({Session("812", 1001, "alice", "DESK17", "")}, kLock,
              {Open("812", 1001)}),
       812, kLock, "user alice, from DESK17"},
      {"IPv6 client",
       Status({Session("812", 1001, "alice", "fe80::1", "ipv6:fe80::1:50522")},
              kLock, {Open("812", 1001)}),
       812, kLock, "user alice, from fe80::1"},
      {"pid written as a number",
       R"({"sessions": {"1": {"server_id": {"pid": 812}, "uid": 1001, "username": "alice", "hostname": "ipv4:10.0.0.5:4000"}}, "open_files": {"/srv/data/TEAM/PARADOX.NET": {"opens": {"812/1": {"server_id": {"pid": 812}, "uid": 1001}}}}})",
       812, kLock, "user alice, from 10.0.0.5"},
      {"escapes in names",
       Status({Session("812", 1001, R"(J\u00fcrgen \ud83d\ude00 \"B\" \\ \/)",
                       "192.168.1.17", "ipv4:192.168.1.17:50522")},
              R"(\/srv\/d\u00E9p\/PARADOX.NET)", {Open("812", 1001)}),
       812, "/srv/d\xC3\xA9p/PARADOX.NET",
       "user J\xC3\xBCrgen \xF0\x9F\x98\x80 \"B\" \\ /, from 192.168.1.17"},
      {"only the open files (-L)",
       R"({"open_files": {"/srv/data/TEAM/PARADOX.NET": {"opens": {"812/1": {"server_id": {"pid": "812"}, "uid": 1001}}}}})",
       812, kLock, ""},
      {"nothing open", R"({"sessions": {}, "tcons": {}})", 812, kLock, ""},
  };
  for (const DescribeCase& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
    // which row failed.
    EXPECT_EQ(DescribeSambaClient(c.json, c.pid, c.path), c.expected) << c.name;
  }
}

// Each breaks the captured text in one place; the text as captured names
// alice, so an empty answer means the reader turned the fault down.
TEST(DescribeSambaClientTest, MalformedTextTellsNothing) {
  // Without this check, a reader that answered nothing for the intact text would pass every row
  // below.
  ASSERT_NE(DescribeSambaClient(kCaptured, kCapturedPid, kCapturedPath), "");
  const std::string captured = kCaptured;
  struct Fault {
    const char* name;
    std::string from;
    std::string to;
  };
  // Many of the faults sit in values the answer doesn't use, such as devid or oplock, so the whole
  // text has to be checked and not just the parts looked up. The capture ends in a line break, so
  // white space after the document is accepted while other text is not. The last row is balanced,
  // with a million brackets each way; it must be refused for its depth, which a reader recursing
  // without a limit could not survive.
  const Fault faults[] = {
      {"cut short", captured, captured.substr(0, captured.size() / 2)},
      {"empty", captured, ""},
      {"no object", captured, "[" + captured + "]"},
      {"text after the end", captured, captured + "smbstatus: done"},
      {"two documents", captured, captured + captured},
      {"trailing comma", R"("extid": 0})", R"("extid": 0,})"},
      {"comma in an empty object", R"("oplock": {})", R"("oplock": {,})"},
      {"missing colon", R"("uid": 4321, "share)", R"("uid" 4321, "share)"},
      {"leading zero", R"("devid": 65024)", R"("devid": 065024)"},
      {"plus sign", R"("devid": 65024)", R"("devid": +65024)"},
      {"fraction without digits", R"("devid": 65024)", R"("devid": 65024.)"},
      {"exponent without digits", R"("devid": 65024)", R"("devid": 65024e)"},
      {"not a number", R"("devid": 65024)", R"("devid": NaN)"},
      {"misspelt literal", R"("READ": true)", R"("READ": tru)"},
      {"single quotes", R"("text": "RW")", R"('text': 'RW')"},
      {"comment", R"("oplock": {})", R"("oplock": {/* none */})"},
      {"unknown escape", R"("text": "RW")", R"("text": "R\W")"},
      {"short unicode escape", R"("text": "RW")", R"("text": "\u00e")"},
      {"lone high surrogate", R"("text": "RW")", R"("text": "\ud83d")"},
      {"lone low surrogate", R"("text": "RW")", R"("text": "\ude00")"},
      {"high surrogate twice", R"("text": "RW")", R"("text": "\ud83d\ud83d")"},
      {"raw tab in a string", R"("text": "RW")", "\"text\": \"R\tW\""},
      {"raw line break in a string", R"("text": "RW")", "\"text\": \"R\nW\""},
      {"unquoted name", R"("text": "RW")", R"(text: "RW")"},
      {"nested beyond reason", R"("oplock": {})",
       R"("oplock": )" + std::string(1'000'000, '[') +
           std::string(1'000'000, ']')},
  };
  for (const Fault& fault : faults) {
    // A fresh copy for each row keeps the faults from adding up.
    std::string text = captured;
    // Finds the first match only, so from must be long enough to hit the intended place: "uid":
    // 4321 also occurs in the session, and the trailing "share picks the one in the open.
    const std::size_t at = text.find(fault.from);
    // Stops a row whose from no longer occurs in the capture; replace would throw on npos.
    ASSERT_NE(at, std::string::npos) << fault.name;
    text.replace(at, fault.from.size(), fault.to);
    EXPECT_EQ(DescribeSambaClient(text, kCapturedPid, kCapturedPath), "")
        << fault.name;
  }
}

}  // namespace
}  // namespace kelvane
