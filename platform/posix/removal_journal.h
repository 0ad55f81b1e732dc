#pragma once

#include <string>
#include <vector>

// The journal of a run's private folders: which folders it made in users'
// directories, and which file it moved into which folder from where. Kept
// in the runner's own folder for journals (runner_folders.h), one file per
// run, locked while the run lives. A run that is killed, crashes or loses
// power leaves its journal unlocked, and the next run puts back what it
// finds still in those folders.
namespace kelvane::posix {

// Records that a private folder is about to be made as name in the
// directory host, and has the line on disk before it returns, so that no
// folder exists that no journal names. False when no journal can be kept:
// then the folder must not be made.
bool RecordFolder(int host, const std::string& name);

// Records that the entry stored in the directory dir is about to be moved
// to moved in the private folder named folder (one that RecordFolder
// recorded), or, with an empty folder, to moved beside it in dir itself.
// Written to the system before it returns (a kill cannot lose it), not
// waited for on disk. False when it cannot be recorded: then the entry must
// not be moved.
bool RecordMove(const std::string& folder, const std::string& moved, int dir,
                const std::string& stored);

// Says that a private folder stays, with a file in it that could go back
// nowhere: the journal is kept for the next run.
void KeepJournal();

// Ends this run's journal: removed unless KeepJournal was called, else
// kept, unlocked, for the next run to deal with.
void EndJournal();

// Puts back what runs that are gone (their journals are no longer locked)
// left in their private folders, removes those folders, and removes their
// journals. The journals of runs still under way are not touched. Returns
// what it did, a line per file put back or left elsewhere and a summary,
// for standard error; nothing when no run left anything. With look_only,
// nothing is touched: one line says how many runs that are gone left
// folders, for a run that changes nothing.
std::vector<std::string> RestoreFromJournals(bool look_only = false);

}  // namespace kelvane::posix
