#pragma once

namespace kelvane {

// Sounds a tone of the frequency for the duration and returns when it has
// ended. Where the host has no speaker it signals as it can (the terminal
// bell) and still takes the whole duration.
void PlayTone(unsigned hertz, unsigned milliseconds);

}  // namespace kelvane
