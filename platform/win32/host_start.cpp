#include "platform/host_start.h"

#include <windows.h>

namespace kelvane {

void StartHost() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace kelvane
