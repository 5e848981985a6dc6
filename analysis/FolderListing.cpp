/*
 * Lists a folder's entries filtered by a case-insensitive suffix or a wildcard pattern, sorted by
 * name without regard to case. It also finds the folder that holds an experiment's capture log.
 * The wildcard listing builds on the suffix listing with an empty suffix, which keeps every entry.
 */
#include "analysis/FolderListing.h"

#include "platform/Files.h"
#include "support/String.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

bool EndsWithIgnoringCase(const std::string& name, const std::string& suffix)
{
    return name.size() >= suffix.size() &&
           Tovanix::String::CompareNoCase(name.c_str() + (name.size() - suffix.size()), suffix.c_str()) == 0;
}

}  // namespace

bool MatchesWildcard(const std::string& name, const std::string& pattern)
{
    auto same = [](char a, char b) {
        // Only ASCII letters are folded; any other byte must match exactly.
        return a == b || (a >= 'a' && a <= 'z' && a - 'a' + 'A' == b) || (b >= 'a' && b <= 'z' && b - 'a' + 'A' == a);
    };
    // Greedy match that backtracks only to the last '*': linear in practice,
    // never exponential.
    size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        // '?' takes any one character. For example, "a*c" against "ABC": 'a' matches, '*' records
        // p 1 and n 1, and 'c' fails on 'B', so n moves to 2 and p returns to 2, where 'c' then
        // matches.
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so an empty pattern matches only an empty name.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool ListFolderEntriesMatching(const std::string& folder, const std::string& pattern,
                               std::vector<FolderEntry>& entries)
{
    std::vector<FolderEntry> all;
    if (!ListFolderEntriesEndingWith(folder, "", all))
        return false;
    // Cleared only after the listing succeeds, so an unreadable folder leaves the caller's vector
    // as it was. The result is also false when nothing matches.
    entries.clear();
    for (FolderEntry& entry : all)
        if (MatchesWildcard(entry.name, pattern))
            entries.push_back(std::move(entry));
    return !entries.empty();
}

bool ListFolderEntriesEndingWith(const std::string& folder, const std::string& suffix,
                                 std::vector<FolderEntry>& entries)
{
    entries.clear();
    // An empty folder means the current directory. A path not found as given is retried through a
    // case-insensitive lookup.
    std::string path = folder.empty() ? std::string(".") : platform::NativePath(folder);
    if (!platform::DirectoryExists(path)) {
        path = platform::FindFileIgnoringCase(path);
        if (path.empty() || !platform::DirectoryExists(path))
            return false;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(path, ec);
    if (ec)
        return false;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!EndsWithIgnoringCase(name, suffix))
            continue;
        std::error_code typeError;
        entries.push_back({name, entry.is_directory(typeError)});
    }
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        const int byCase = Tovanix::String::CompareNoCase(a.name.c_str(), b.name.c_str());
        // Names equal apart from case fall back to byte order, so "Data" sorts before "data".
        return byCase != 0 ? byCase < 0 : a.name < b.name;
    });
    return true;
}

std::string CaptureLogFolder(const std::string& imageFolder)
{
    std::string native = platform::NativePath(imageFolder);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    const std::filesystem::path folder = std::filesystem::path(native).lexically_normal();
    if (Tovanix::String::CompareNoCase(folder.filename().string().c_str(), "Images") != 0)
        return imageFolder;
    // An "Images" folder that itself holds a non-directory .log entry is its own log folder.
    // Otherwise the parent is returned, so "/exp/run1/Images/" gives "/exp/run1".
    std::vector<FolderEntry> logs;
    if (ListFolderEntriesEndingWith(imageFolder, ".log", logs) &&
        std::any_of(logs.begin(), logs.end(), [](const FolderEntry& entry) { return !entry.isDirectory; }))
        return imageFolder;
    return folder.parent_path().string();
}
