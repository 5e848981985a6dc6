#pragma once

// The recent-file list: the last four image files saved or opened, newest
// first, each path once. Any thread may add to it and read it.

#include <string>
#include <vector>

constexpr size_t kRecentFileCount = 4;

// Puts the path at the head of the list; a path already listed moves there,
// and the oldest drops off a full list. An empty path is not listed.
void AddToRecentFileList(const char* path);

std::vector<std::string> RecentFileList();
