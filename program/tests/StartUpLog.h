#pragma once

// For tests that start the real program: its start-up is done once the day's
// run log (<date>-<time>.log in LOG) holds its column line.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace programtest {

inline bool StartUpDone(const std::filesystem::path& dataRoot) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dataRoot / "LOG", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] < '0' || name[0] > '9') continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("ImageFile\tDate\tTime") != std::string::npos) return true;
    }
    return false;
}

}  // namespace programtest
