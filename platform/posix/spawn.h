#pragma once

#include <signal.h>
#include <spawn.h>

// How the program starts another: its interpreter, smbstatus.
namespace kelvane::posix {

// Attributes for a child as a program expects to start: the signals this
// program ignores (SIGPIPE, SIGIO) back to their defaults, and none
// blocked, whichever thread starts it. Flags given are added.
inline void InitChildAttributes(posix_spawnattr_t& attributes,
                                short flags = 0) {
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGIO);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           static_cast<short>(POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETSIGMASK | flags));
}

}  // namespace kelvane::posix
