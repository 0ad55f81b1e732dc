#pragma once

// The process as the program and its interpreter need it, set up in one
// place before anything else runs: called first in each main.
namespace kelvane {

// On Linux: a reader that went away (kelvane k | head -1) makes writes fail
// instead of ending the run (SIGPIPE ignored); a lease broken by another
// process's open is no reason to end either (SIGIO ignored); every
// directory being read holds a descriptor, so the descriptor limit is
// raised as far as the system allows. On Windows: no system error box ever
// waits for a person, so an empty removable drive fails like a missing one.
void StartHost();

}  // namespace kelvane
