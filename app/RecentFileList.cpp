/*
 * Keeps the recent-file list in one process-wide State, and every public function holds g_mutex
 * for its whole body. Changes edit the vector, and then Save rewrites the whole store from it;
 * UseRecentFileStore goes the other way, reloading the vector from the store's File1 to File4
 * keys.
 */
#include "app/RecentFileList.h"

#include <algorithm>
#include <mutex>

#include "platform/Files.h"
#include "support/AppLogs.h"
#include "support/Profile.h"

namespace {

constexpr const char* kSection = "Recent File List";

std::mutex g_mutex;

struct State {
    std::vector<std::string> files;
    std::string store;
};

State& Shared() {
    // Made on first use and never deleted here, so callers during static destruction still find
    // the state.
    static State* state = new State;
    return *state;
}

std::string Key(size_t index) { return "File" + std::to_string(index + 1); }

// A path that would break its line of the store is kept in memory only.
bool Storable(const std::string& path) { return path.find_first_of("\r\n") == std::string::npos; }

// Under g_mutex. Rewritten whole, so an interrupted write leaves the old list.
void Save(const State& state) {
    if (state.store.empty()) return;
    std::string text = std::string("[") + kSection + "]\r\n";
    // Keys count only the paths that are stored, so a skipped path leaves no gap: entries A, a
    // path with a line break, and C are written as File1=A and File2=C.
    size_t stored = 0;
    for (const std::string& path : state.files) {
        if (Storable(path)) text += Key(stored++) + "=" + path + "\r\n";
    }
    if (!platform::WriteFileAtomically(platform::NativePath(state.store), text.data(), text.size())) {
        LogErrAndInfo(__FILE__, __LINE__,
                      ("AddToRecentFileList() - unable to write the recent file list: " + state.store).c_str());
    }
}

}  // namespace

void AddToRecentFileList(const char* path) {
    if (path == nullptr || *path == '\0') return;
    std::lock_guard<std::mutex> lock(g_mutex);
    State& state = Shared();
    std::vector<std::string>& files = state.files;
    // Dropping any equal entry first keeps each path once: adding B to [A, B, C] gives [B, A, C].
    files.erase(std::remove(files.begin(), files.end(), std::string(path)), files.end());
    files.insert(files.begin(), path);
    // Adding E to [A, B, C, D] gives [E, A, B, C].
    if (files.size() > kRecentFileCount) files.resize(kRecentFileCount);
    Save(state);
}

void RemoveFromRecentFileList(const char* path) {
    if (path == nullptr) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    State& state = Shared();
    const auto end = std::remove(state.files.begin(), state.files.end(), std::string(path));
    if (end == state.files.end()) return;
    state.files.erase(end, state.files.end());
    Save(state);
}

std::vector<std::string> RecentFileList() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return Shared().files;
}

void UseRecentFileStore(const std::string& file) {
    std::lock_guard<std::mutex> lock(g_mutex);
    State& state = Shared();
    state.store = file;
    // An empty name only stops saving; the list in memory stays as it is.
    if (file.empty()) return;
    state.files.clear();
    for (size_t index = 0; index < kRecentFileCount; ++index) {
        char value[4096] = {};
        Tovanix::E_GetPrivateProfileString(kSection, Key(index).c_str(), "", value, sizeof value, file.c_str());
        const std::string path = value;
        // Missing keys and repeats are skipped, so File1=A, File2=A, File4=B loads [A, B].
        if (!path.empty() && std::find(state.files.begin(), state.files.end(), path) == state.files.end()) {
            state.files.push_back(path);
        }
    }
}

std::string RecentFileStore() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return Shared().store;
}
