/*
 * Writes each built-in file in kCustomerScreenFiles to disk when no file of that name exists yet.
 * The logo goes to the program folder and every other file goes to the customer folder.
 */
#include "operator/CustomerScreenFiles.h"

#include <filesystem>
#include <system_error>

#include "platform/Files.h"

namespace {

// Writes the bytes beside the target first, so that an interrupted write
// never leaves a broken file under the real name.
bool WriteWhole(const std::string& path, const SuppliedFile& file) {
    std::error_code ec;
    // A failure to create the folders is ignored here and shows up as a failed write instead.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return platform::WriteFileAtomically(path, file.data, file.size);
}

}  // namespace

bool InstallCustomerScreenFiles(const std::string& programFolder, const std::string& customerFolder,
                                   std::string* error) {
    bool ok = true;
    for (size_t i = 0; i < kCustomerScreenFilesCount; ++i) {
        const SuppliedFile& file = kCustomerScreenFiles[i];
        if (!file.path) continue;
        const std::string name = file.path;
        // Only the entry whose path is exactly LogoDarkBackground_sm.png goes to programFolder;
        // every other path, subfolders included, is joined under customerFolder.
        const std::string& folder = name == "LogoDarkBackground_sm.png" ? programFolder : customerFolder;
        const std::string path = platform::JoinPath(folder, name);
        // An existing file found with any letter case is kept untouched, so user edits survive a
        // restart.
        if (!platform::FindFileIgnoringCase(path).empty()) continue;
        if (!WriteWhole(path, file)) {
            ok = false;
            if (error) *error += "Unable to write " + path + "\n";
        }
    }
    return ok;
}
