#include "app/RecentFileList.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_mutex;

std::vector<std::string>& Files() {
    static std::vector<std::string>* files = new std::vector<std::string>;
    return *files;
}

}  // namespace

void AddToRecentFileList(const char* path) {
    if (path == nullptr || *path == '\0') return;
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string>& files = Files();
    files.erase(std::remove(files.begin(), files.end(), std::string(path)), files.end());
    files.insert(files.begin(), path);
    if (files.size() > kRecentFileCount) files.resize(kRecentFileCount);
}

std::vector<std::string> RecentFileList() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return Files();
}
