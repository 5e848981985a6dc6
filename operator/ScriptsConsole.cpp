/*
 * Maps the scripts console's file work onto the file system. The list, prepare, rename, delete and
 * duplicate operations each have one overload that fills in the data root's Scripts folder and one
 * that takes a folder and does the work, so the customer script chooser can reuse the same code
 * with its own folder. Names travel as bare file names and are joined to the folder with
 * JoinFolder just before each file call. Failures come back as false plus a message written
 * through the error pointer, which is dereferenced unchecked and so must not be null.
 * CurrentLineFeed is a separate mutex-guarded slot shared by the script thread and the console
 * window.
 */
#include "operator/ScriptsConsole.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <system_error>

#include "app/VelloraApp.h"
#include "platform/Files.h"

namespace ScriptsConsole {

namespace {

// The name must be longer than four characters, so a file called just ".scr" is never listed. For
// example, "a.SCR" (5 characters) matches, while ".scr" (4) does not.
bool HasScriptExtension(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".scr") == 0;
}

// rename() that refuses to replace an existing target, as the instrument's
// own file system call always did.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    // With RENAME_NOREPLACE the existence check and the rename are one kernel call, so an existing
    // target is never overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL or ENOSYS means the flag or the call is not available here, and only then is the
    // fallback tried. Any other errno, such as EEXIST for an existing target, is reported as a
    // refusal.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: check first, then rename.
    if (platform::FileExists(to)) return false;
    // std::rename returns 0 on success; its errno is not kept, and the caller only sees false.
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::string JoinFolder(const std::string& folder, const std::string& name) {
    return platform::JoinTypedFolder(folder, name);
}

// theApp.m_strDataRoot is read on every call, so a changed data root applies from the next
// operation on.
std::string ScriptsFolder() { return JoinFolder(theApp.m_strDataRoot.str(), "Scripts"); }

std::string ScriptPath(const std::string& fileName) { return JoinFolder(ScriptsFolder(), fileName); }

std::string CustomerScriptsFolder() { return JoinFolder(theApp.m_strCustomerUIDir.c_str(), "Scripts"); }

std::vector<std::string> ListScripts() { return ListScripts(ScriptsFolder()); }

std::vector<std::string> ListScripts(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing. The loop stops
    // at the first error and returns whatever names were gathered by then, possibly none.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The extension is tested before is_regular_file, so a folder named "x.scr" is skipped. An
        // error from is_regular_file also ends the loop through the condition above.
        if (HasScriptExtension(name) && it->is_regular_file(ec)) names.push_back(name);
    }
    // Case-insensitive order puts "alpha.scr" before "Beta.scr", where a plain byte comparison
    // would put "Beta.scr" first.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    return names;
}

bool PrepareScriptForEdit(const std::string& selectedName, std::string* path, std::string* error) {
    return PrepareScriptForEdit(ScriptsFolder(), selectedName, path, error);
}

bool PrepareScriptForEdit(const std::string& folder, const std::string& selectedName, std::string* path,
                          std::string* error) {
    // mkdir creates only the last level of the path, so a missing parent makes the call fail with
    // this message.
    if (!platform::DirectoryExists(folder) && ::mkdir(folder.c_str(), 0777) != 0) {
        *error = "Unable to create directory: " + folder;
        return false;
    }
    // A selected name is joined and returned without checking that the file exists.
    if (!selectedName.empty()) {
        *path = JoinFolder(folder, selectedName);
        return true;
    }
    *path = JoinFolder(folder, kNewScriptName);
    // An existing "New.scr" may hold work: it is opened, not replaced.
    if (platform::FileExists(*path)) return true;
    // The length comes from strlen, so the template is written without its terminating NUL.
    if (!platform::WriteNewFileAtomically(*path, kNewScriptText, std::strlen(kNewScriptText))) {
        *error = "Unable to create file: " + *path;
        return false;
    }
    return true;
}

std::string WithoutExtension(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

bool rename_script_file(const std::string& oldName, const std::string& newName, std::string* error) {
    return rename_script_file(ScriptsFolder(), oldName, newName, error);
}

bool rename_script_file(const std::string& folder, const std::string& oldName, const std::string& newName,
                        std::string* error) {
    // The list shows ".scr" in any letter case; the file is found the same way.
    std::string oldPath = JoinFolder(folder, oldName + ".scr");
    // A non-empty result replaces the joined path with the spelling found on disk. Otherwise the
    // joined path stays, and the existence check below reports it if it is missing.
    if (const std::string existing = platform::FindFileIgnoringCase(oldPath); !existing.empty()) oldPath = existing;
    // A folder separator in the new name would move the script out of its folder.
    if (newName.find_first_of("/\\") != std::string::npos) {
        *error = "rename_script_file () : a script name may not contain a folder separator: " + newName;
        return false;
    }
    // An empty name makes ".scr", which the console does not list, so the
    // script would vanish; the extension alone makes a hidden ".scr.scr".
    if (newName.empty()) {
        *error = "rename_script_file () : a script name may not be empty";
        return false;
    }
    // The comparison ignores case, so ".SCR" is refused as well.
    if (strcasecmp(newName.c_str(), ".scr") == 0) {
        *error = "rename_script_file () : a script name needs more than the extension: " + newName;
        return false;
    }
    // The new file always gets a lower-case ".scr", whatever case the old one had.
    const std::string newPath = JoinFolder(folder, newName + ".scr");
    // The new name is validated before the old file is looked for, so a bad name is reported even
    // when the old file is missing.
    if (!platform::FileExists(oldPath)) {
        *error = "rename_script_file () : Script file does not exist: " + oldPath;
        return false;
    }
    if (!RenameNoReplace(oldPath, newPath)) {
        *error = "rename_script_file () : unable to rename " + oldPath + " -> " + newPath;
        return false;
    }
    return true;
}

bool DeleteScriptFile(const std::string& fileName, std::string* error) {
    return DeleteScriptFile(ScriptsFolder(), fileName, error);
}

bool DeleteScriptFile(const std::string& folder, const std::string& fileName, std::string* error) {
    // Here fileName carries its extension, unlike rename_script_file, which appends ".scr" itself.
    const std::string path = JoinFolder(folder, fileName);
    if (std::remove(path.c_str()) != 0) {
        *error = "Unable to delete file:\n" + path;
        return false;
    }
    return true;
}

bool DuplicateScriptFile(const std::string& fileName, std::string* copyName, std::string* error) {
    return DuplicateScriptFile(ScriptsFolder(), fileName, copyName, error);
}

bool DuplicateScriptFile(const std::string& folder, const std::string& fileName, std::string* copyName,
                         std::string* error) {
    // Only the last extension is dropped, so "Run.v2.scr" gives "Run.v2_1.scr", and duplicating
    // "Run_1.scr" gives "Run_1_1.scr".
    const std::string name = WithoutExtension(fileName);
    for (int i = 1; i <= 99; ++i) {
        const std::string candidate = name + "_" + std::to_string(i) + ".scr";
        // A taken number is skipped. When all 99 are taken, the loop ends and the error below is
        // returned.
        if (platform::FileExists(JoinFolder(folder, candidate))) continue;
        const std::string source = JoinFolder(folder, fileName);
        const std::string target = JoinFolder(folder, candidate);
        // A failed copy at the first free number ends the operation; higher numbers are not tried.
        if (!platform::CopyFileAtomically(source, target, false)) {
            *error = "Problem trying to copy file: " + source + " -> " + target;
            return false;
        }
        *copyName = candidate;
        return true;
    }
    *error = "Unable to duplicate script: " + fileName;
    return false;
}

// Only the newest line is kept, because a Set before the window's Take overwrites the previous
// line. True is returned only for the first Set after a Take, so the window is notified once per
// batch of lines rather than once per line.
bool CurrentLineFeed::Set(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_line = line;
    const bool tell = !m_pending;
    m_pending = true;
    return tell;
}

// Clearing m_pending makes the next Set return true again. The line itself is kept, so two Takes
// with no Set between them return the same line.
std::string CurrentLineFeed::Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending = false;
    return m_line;
}

}  // namespace ScriptsConsole
