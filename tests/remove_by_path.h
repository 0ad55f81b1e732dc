#pragma once

#include <string_view>

#include "platform/drive_files.h"

namespace kelvane {

// Deletes the lock file a found-files line names, as a pass of removals
// does for one file: its directory held, the entry found once, judged and
// removed, and the pass ended.
RemoveOutcome RemoveLockFile(std::string_view path);

// The same, with everything RemoveLockFile tells of the outcome.
Removal RemoveLockFileFully(std::string_view path,
                            RemoveMode mode = RemoveMode::kRemove);

}  // namespace kelvane
