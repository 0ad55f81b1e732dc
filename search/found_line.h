#pragma once

#include "state/run_state.h"

namespace kelvane {

// What a line of the found-files list is to this run.
enum class FoundKind {
  // "D:\DIR\...\NAME": D the drive its search searched, every component a
  // name this host's files can have, NAME the name that search looked for
  // (any of the five for a search of all), case aside. The only lines acted
  // on: spared, or deleted.
  kLockFile,
  // Such a line but for the '?' that the interpreter wrote for each
  // character its code page lacks: a lock file is there, but no file of
  // that name can be found. Reported as not deleted.
  kUnwritten,
  // Such a line but for a component this host's files cannot have (on
  // Windows, one with a character Windows forbids): a lock file the
  // program cannot reach, so that drive's search is incomplete.
  kUnreachable,
  // Anything else (a relative name, another drive, a file inside a
  // directory that carries a lock file's name, another search's name):
  // neither spared, deleted nor counted.
  kOther,
};

FoundKind ClassifyFoundLine(const FoundLine& line, const DriveList& drives);

}  // namespace kelvane
