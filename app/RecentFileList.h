#pragma once

// The recent-file list: the last four image files saved or opened, newest
// first, each path once. Any thread may add to it and read it.
//
// Once a store is named (start-up names one under the data root), the list
// is read from it and written back to it whenever it changes, so it lasts
// from one start to the next. The store is a small key-value file: section
// "Recent File List", keys File1 (the newest) to File4. A failed write is
// logged; the list in memory stays as changed.

#include <string>
#include <vector>

constexpr size_t kRecentFileCount = 4;

// Puts the path at the head of the list; a path already listed moves there,
// and the oldest drops off a full list. An empty path is not listed.
void AddToRecentFileList(const char* path);

// Takes the path off the list (an entry that no longer opens).
void RemoveFromRecentFileList(const char* path);

std::vector<std::string> RecentFileList();

// Keeps the list in `file` from now on: the entries found there replace the
// list in memory (a missing file leaves an empty list). An empty name keeps
// the list in memory only.
void UseRecentFileStore(const std::string& file);
// The store named last; empty while the list is kept in memory only.
std::string RecentFileStore();
