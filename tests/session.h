#pragma once

#include <sys/types.h>

#include <filesystem>

// Another process, standing for a database session, that holds a file in
// one of the ways a session does until the object goes. In the child, the
// hold function opens the file as it will and returns whether it holds it;
// the child then says so and waits to be ended.
namespace kelvane::testing {

class Session {
 public:
  using Hold = bool (*)(const char* file);
  Session(const std::filesystem::path& file, Hold hold);
  // Ends the child: a session that crashed holds nothing.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool holding() const { return holding_; }
  pid_t pid() const { return pid_; }

  // In the child: tells the parent whether the file is held.
  static void SayHolding(bool holding);
  // In the child: waits to be ended, for a hold that hands the file to
  // another thread and never returns.
  [[noreturn]] static void WaitForRelease();

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

// The ways of holding that several tests use.
bool HoldForReading(const char* file);
bool HoldMappedOnly(const char* file);  // mapped, its descriptor closed
// Under a write lease, as Samba's kernel oplocks hold a file. The lease
// breaks at another's open, and its signal, set back to its default (the
// tests' process ignores it, as the program does), ends the session.
bool HoldUnderLease(const char* file);

}  // namespace kelvane::testing
