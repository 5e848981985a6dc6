#pragma once

// A runtime folder for the benchmarks that start Qt. Without
// XDG_RUNTIME_DIR, Qt makes "runtime-<user>" in the temporary folder and
// leaves it there; this sets one of the process's own instead and removes
// it at the end. A runtime folder already set is left alone.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

class OwnRuntimeFolder {
public:
    OwnRuntimeFolder()
    {
        const char* set = std::getenv("XDG_RUNTIME_DIR");
        if (set && *set)
            return;
        std::string pattern = (std::filesystem::temp_directory_path() / "vellora-bench-runtime-XXXXXX").string();
        if (!mkdtemp(pattern.data()))  // owner-only, as the runtime folder must be
            return;
        m_folder = pattern;
        setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
    }
    ~OwnRuntimeFolder()
    {
        if (m_folder.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    OwnRuntimeFolder(const OwnRuntimeFolder&) = delete;
    OwnRuntimeFolder& operator=(const OwnRuntimeFolder&) = delete;

private:
    std::filesystem::path m_folder;
};

}  // namespace bench
