#include "platform/interpreter.h"

#include <windows.h>

#include <cstdlib>

// The system command interpreter named by COMSPEC (\COMMAND.COM when it is
// not set), started with "/C " and the command on its command line.
namespace kelvane {

// What a system interpreter's dir does with several names is not known for
// every one: the program sends one name per command.
bool InterpreterTakesSeveralNames() { return false; }

bool RunCommandInterpreter(const std::string& command) {
  const char* comspec = std::getenv("COMSPEC");
  const std::string program =
      (comspec != nullptr && *comspec != '\0') ? comspec : "\\COMMAND.COM";
  std::string line = "\"" + program + "\" /C " + command;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No handle of ours is passed on.
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 2;  // a failure, unless the exit code can be read
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status <= 1;  // 1: the listing found nothing
}

}  // namespace kelvane
