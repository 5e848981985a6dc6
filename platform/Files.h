#pragma once

// Paths, files and folders.
//
// Paths are native ('/') on Linux, but every function that splits or joins a
// path accepts both '\' and '/', so paths written on the instrument's Windows
// computer still resolve. A drive prefix such as "C:" is a root that
// NativePath maps onto the machine folders.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// True for '\' and '/'.
inline bool IsPathSeparator(char ch) { return ch == '\\' || ch == '/'; }

// Turns a path in either notation into a native one: separators become '/',
// and the Windows machine folders (C:\Users\Public\Documents,
// C:\ProgramData, case-insensitively) map onto PublicDocumentsFolder() and
// ProgramDataFolder(). Other drive prefixes are dropped.
std::string NativePath(const std::string& path);

// Joins two path parts with one native separator.
std::string JoinPath(const std::string& directory, const std::string& name);

// Joins a name to a folder as a user typed it or a settings field holds it:
// the folder is cut at its first line break, blanks and tabs around it are
// ignored, and an empty folder gives the name alone.
std::string JoinTypedFolder(const std::string& folder, const std::string& name);

// Joins a name that a script or a user gave to the folder it must stay in:
// the joined path when the name (in either notation) leads to the folder or
// below it, the empty text when it would lead out of it (".." past the
// folder, a root or a drive of its own).
std::string JoinPathInside(const std::string& folder, const std::string& name);

// Finds an existing file or folder whose path equals `path` ignoring letter
// case in every component. Returns the path as it exists on disk, or the
// empty text when there is none. An exact match is preferred.
std::string FindFileIgnoringCase(const std::string& path);

bool FileExists(const std::string& path);       // file or folder
bool DirectoryExists(const std::string& path);

// Free bytes available to the caller on the disk holding `path`; false when
// the path cannot be examined.
bool GetDiskFreeSpace(const std::string& path, uint64_t* freeBytes, uint64_t* totalBytes = nullptr);

// Writes text with "\r\n" line ends, as the program's text files have them.
// Writes go to a temporary file beside the target that Commit() renames over
// the target, so an interrupted write never leaves a torn file.
class CrlfTextWriter {
public:
    explicit CrlfTextWriter(const std::string& path);
    ~CrlfTextWriter();  // discards an uncommitted temporary file
    bool IsOpen() const;
    // Writes the text; each '\n' (and "\r\n") becomes "\r\n".
    bool Write(const std::string& text);
    bool WriteLine(const std::string& line);  // line + "\r\n"
    // Flushes, syncs and renames over the target. False when any write failed.
    bool Commit();
    CrlfTextWriter(const CrlfTextWriter&) = delete;
    CrlfTextWriter& operator=(const CrlfTextWriter&) = delete;

private:
    std::string m_path;
    std::string m_tempPath;
    void* m_file = nullptr;  // FILE*
    bool m_failed = false;
    bool m_lastWasCr = false;  // a "\r\n" may be split across two writes
};

// Replaces a file's whole content atomically: temporary file beside it,
// flush, fsync, rename. False (old file untouched) on any failure. With
// `syncFolder` the folder is synced after the rename as well, so that the
// new content, not only a whole file, is what a power loss right after the
// call leaves; that sync costs as much as the file's own.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, bool syncFolder = true);

// Creates a file that does not exist yet, atomically, as WriteFileAtomically
// does. False when the file exists (it is left as it is) or on any failure.
bool WriteNewFileAtomically(const std::string& path, const void* data, size_t size);

// Removes the temporary files that writes like the two above left in a
// folder when their process was killed mid-way ("<target>.tmp<pid>-<n>" of a
// process that no longer runs); a write in progress keeps its file. Returns
// the paths removed.
std::vector<std::string> RemoveStaleTemporaryFiles(const std::string& folder);

// Copies a file's bytes to `target` through a temporary file. With
// replaceExisting false an existing target is refused and left untouched.
bool CopyFileAtomically(const std::string& source, const std::string& target, bool replaceExisting);

// Appends bytes to an open file (opened for appending), whole or not at
// all: a write that fails part-way, as on a full disk, is cut back to where
// the file ended, so no torn line stays behind. With `durable` the bytes are
// synced to the disk. False on failure, with errno telling why.
bool AppendWhole(int fd, const void* data, size_t size, bool durable = false);

// Syncs the folder that holds `path`, so that a file created or renamed
// there is still there after a power loss. False when it could not be synced.
bool SyncFolderOf(const std::string& path);

// Opens `path` as open(2) does with `flags` (O_CLOEXEC added), but never
// waits on what stands in its place and opens nothing but a regular file: a
// named pipe (whose open would wait for its other end), a device or a folder
// is refused with -1 (errno EISDIR for a folder, ENXIO for the others). The
// descriptor returned blocks as usual.
int OpenRegularFile(const std::string& path, int flags, unsigned mode = 0);

// Opens `path` as std::fopen does with `mode` ("r", "w", "a", each with an
// optional "+" and "b"), but as OpenRegularFile opens it: anything but a
// regular file in its place (a named pipe, a device, a folder) is refused
// with nullptr and errno set, never waited on. The one exception is the
// null device itself (not a link to it) opened only for writing ("w", "a"):
// what goes there is discarded, as a user who names it asks. A file that
// "w" or "a" creates gets the permissions fopen gives it.
std::FILE* OpenRegularFileStream(const std::string& path, const char* mode);

// True when `path` itself (not a link to it) is the null device, under its
// own name or mounted in a file's place: a log sent there is discarded.
bool IsNullDevice(const std::string& path);

// Reads a whole regular file; false when it cannot be read, or when anything
// else (a named pipe, a device) stands in its place.
bool ReadWholeFile(const std::string& path, std::string* content);

// What stands at `path` (a link is followed) when it is no regular file, for
// a message: "a folder", "a named pipe", "a device" or "not a regular file";
// empty for a regular file and where nothing is.
std::string NonRegularFileKind(const std::string& path);

// For a message about a file that could not be opened: " : it is a named
// pipe" (or a folder, a device, ...) when something other than a regular file
// stands at `path`, else empty.
std::string NonRegularFileNote(const std::string& path);

}  // namespace platform
