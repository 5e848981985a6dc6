/*
 * Maps paths written in Windows notation onto native ones, finds files ignoring letter case, and
 * writes files through a temporary file beside the target that a rename or hard link then puts in
 * place. CreateTempBeside names each temporary file "<target>.tmp<pid>-<counter>" from one counter
 * shared by all threads; TemporaryFileWriter parses that same form back so
 * RemoveStaleTemporaryFiles can tell which process left it. Reads and stream opens go through
 * OpenRegularFile, which refuses anything but a regular file without waiting on it. A
 * CrlfTextWriter must be given its writes and then Commit; without Commit its destructor discards
 * the temporary file. AppendWhole is serialized by one process-wide mutex.
 */
#include "platform/Files.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/Folders.h"

namespace platform {

namespace {

// A lone "/" is kept so a root stays a root: "/data//" gives "/data", "/" stays "/".
std::string WithoutTrailingSeparator(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// When `rest` starts with the Windows folder `prefix` (ignoring case, whole
// components only), replaces that part with `folder`.
bool MapFolder(const std::string& rest, const char* prefix, const std::string& folder, std::string* mapped) {
    // The comparison covers only the prefix's length, so the next check makes sure it ended on a
    // whole component. Example: rest "/programdata/x.cfg" with folder "/srv/pd/" gives
    // "/srv/pd/x.cfg", while "/ProgramDataX" is refused.
    const size_t length = std::char_traits<char>::length(prefix);
    if (rest.size() < length || strncasecmp(rest.c_str(), prefix, length) != 0) return false;
    if (rest.size() > length && rest[length] != '/') return false;
    *mapped = WithoutTrailingSeparator(folder) + rest.substr(length);
    return true;
}

// An empty path gives the bare name, so a relative walk adds no leading separator, and a root "/"
// gets no second one.
std::string AppendComponent(const std::string& path, const std::string& name) {
    if (path.empty()) return name;
    return path.back() == '/' ? path + name : path + "/" + name;
}

bool PathExists(const std::string& path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0;
}

// Creates a new, empty temporary file beside `path` for a write that is
// renamed over `path` at the end. The file gets the target's permissions when
// the target exists (the umask's otherwise). Returns the descriptor or -1.
int CreateTempBeside(const std::string& path, std::string* tempPath) {
    // Atomic so that two threads never build the same name; the process id in the name keeps names
    // of different processes apart.
    static std::atomic<unsigned> counter{0};
    struct stat target{};
    const bool targetExists = stat(path.c_str(), &target) == 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *tempPath = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        // O_EXCL refuses a name that already exists; on EEXIST the next counter value is tried, up
        // to 100 times, and any other error stops at once.
        int fd = open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // The mask keeps the permission, setuid, setgid and sticky bits and drops the
            // file-type bits; a failing fchmod leaves the umask's mode.
            if (targetExists) fchmod(fd, target.st_mode & 07777);
            return fd;
        }
        if (errno != EEXIST) break;
    }
    tempPath->clear();
    return -1;
}

bool WriteAll(int fd, const char* data, size_t size) {
    // Loops over short writes and retries on EINTR; a size of 0 returns true without calling
    // write.
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Renames the finished temporary file over the target, or removes it. A
// failure to sync the folder afterwards does not undo the rename.
bool Replace(const std::string& tempPath, const std::string& path, bool ok, bool syncFolder = true) {
    // rename replaces the target in one step; when an earlier step failed or the rename fails, the
    // temporary file is removed, so none stays.
    if (ok && rename(tempPath.c_str(), path.c_str()) == 0) {
        if (syncFolder) SyncFolderOf(path);
        return true;
    }
    unlink(tempPath.c_str());
    return false;
}

}  // namespace

bool SyncFolderOf(const std::string& path) {
    // A bare file name has an empty parent, so the current folder "." is synced.
    std::string folder = std::filesystem::path(path).parent_path().string();
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

std::string NativePath(const std::string& path) {
    std::string native = path;
    for (char& ch : native) {
        if (ch == '\\') ch = '/';
    }
    // Anything without a drive letter comes back with only its separators swapped. Example:
    // "D:\runs\a.txt" gives "/runs/a.txt"; only drive C maps onto the machine folders.
    if (native.size() < 2 || native[1] != ':' || !std::isalpha(static_cast<unsigned char>(native[0]))) {
        return native;
    }
    std::string rest = native.substr(2);
    std::string mapped;
    if (std::toupper(static_cast<unsigned char>(native[0])) == 'C' &&
        (MapFolder(rest, "/Users/Public/Documents", PublicDocumentsFolder(), &mapped) ||
         MapFolder(rest, "/ProgramData", ProgramDataFolder(), &mapped))) {
        return mapped;
    }
    return rest;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    // Trailing separators of the folder are dropped but a lone root is kept (end stops at 1), and
    // leading ones of the name are dropped so it cannot restart at a root. Example: "/data/" and
    // "\runs" give "/data/runs"; an empty folder gives the name, an empty name the folder.
    size_t end = directory.size();
    while (end > 1 && IsPathSeparator(directory[end - 1])) --end;
    size_t start = 0;
    while (start < name.size() && IsPathSeparator(name[start])) ++start;
    if (end == 0) return name.substr(start);
    std::string joined = directory.substr(0, end);
    if (start == name.size()) return joined;
    if (!IsPathSeparator(joined.back())) joined += '/';
    return joined + name.substr(start);
}

std::string JoinTypedFolder(const std::string& folder, const std::string& name) {
    const std::string line = folder.substr(0, folder.find_first_of("\r\n"));
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return name;
    std::string trimmed = line.substr(first, line.find_last_not_of(" \t") - first + 1);
    // trimmed is never empty here, since a non-blank character was found.
    if (IsPathSeparator(trimmed.back())) trimmed.pop_back();
    return JoinPath(trimmed, name);
}

std::string JoinPathInside(const std::string& folder, const std::string& name) {
    // A colon anywhere is refused, since it could name a drive. depth counts the components below
    // the folder; "." and empty parts (doubled separators) do not count. Example: "a/./b/.." ends
    // at depth 1 and is joined; "a/../../b" drops to -1 and gives the empty text.
    if (name.empty() || IsPathSeparator(name.front()) || name.find(':') != std::string::npos) return std::string();
    int depth = 0;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsPathSeparator(name[end])) ++end;
        const std::string part = name.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return std::string();
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    // The name holds no colon, so NativePath only swaps its separators here.
    return JoinPath(folder, NativePath(name));
}

std::string FindFileIgnoringCase(const std::string& path) {
    // An exact match is tried first; otherwise the walk rebuilds the path one component at a time,
    // starting from "/" for an absolute path and from nothing for a relative one.
    const std::string native = NativePath(path);
    if (native.empty()) return {};
    if (PathExists(native)) return native;

    std::string found = native[0] == '/' ? "/" : "";
    size_t pos = 0;
    while (pos < native.size()) {
        size_t next = native.find('/', pos);
        if (next == std::string::npos) next = native.size();
        const std::string component = native.substr(pos, next - pos);
        pos = next + 1;
        if (component.empty()) continue;

        const std::string exact = AppendComponent(found, component);
        if (component == "." || component == ".." || PathExists(exact)) {
            found = exact;
            continue;
        }
        // Of several names that differ only in case, take the first in byte
        // order, so the answer does not depend on the directory's order.
        std::string match;
        std::error_code error;
        // A folder that cannot be listed yields no entries, so match stays empty and the search
        // gives the empty text.
        for (const auto& entry : std::filesystem::directory_iterator(found.empty() ? "." : found, error)) {
            std::string name = entry.path().filename().string();
            if (strcasecmp(name.c_str(), component.c_str()) == 0 && (match.empty() || name < match)) match = name;
        }
        if (match.empty()) return {};
        found = AppendComponent(found, match);
    }
    return found;
}

bool FileExists(const std::string& path) { return !path.empty() && PathExists(path); }

bool DirectoryExists(const std::string& path) {
    struct stat info{};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool GetDiskFreeSpace(const std::string& path, uint64_t* freeBytes, uint64_t* totalBytes) {
    struct statvfs info{};
    if (path.empty() || statvfs(path.c_str(), &info) != 0) return false;
    // Block counts are in units of f_frsize; f_bavail leaves out blocks reserved for the
    // superuser. Example: 1000 blocks of 4096 bytes give 4096000.
    if (freeBytes) *freeBytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    if (totalBytes) *totalBytes = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    return true;
}

CrlfTextWriter::CrlfTextWriter(const std::string& path) : m_path(path) {
    int fd = CreateTempBeside(path, &m_tempPath);
    // On any failure m_file stays null, so IsOpen is false and every Write fails. When fdopen
    // fails the temporary file is removed here, because the destructor removes it only while
    // m_file is set.
    if (fd < 0) return;
    m_file = fdopen(fd, "wb");
    if (!m_file) {
        close(fd);
        unlink(m_tempPath.c_str());
    }
}

CrlfTextWriter::~CrlfTextWriter() {
    // After Commit m_file is null, so the committed file is left alone.
    if (m_file) {
        std::fclose(static_cast<FILE*>(m_file));
        unlink(m_tempPath.c_str());
    }
}

bool CrlfTextWriter::IsOpen() const { return m_file != nullptr; }

bool CrlfTextWriter::Write(const std::string& text) {
    if (!m_file) {
        m_failed = true;
        return false;
    }
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (char ch : text) {
        // m_lastWasCr carries over between calls, so Write("a\r") then Write("\nb") adds no second
        // '\r'; a lone '\r' is written as it is.
        if (ch == '\n' && !m_lastWasCr) out += '\r';
        out += ch;
        m_lastWasCr = ch == '\r';
    }
    if (std::fwrite(out.data(), 1, out.size(), static_cast<FILE*>(m_file)) != out.size()) {
        m_failed = true;
        return false;
    }
    return true;
}

bool CrlfTextWriter::WriteLine(const std::string& line) { return Write(line + "\n"); }

bool CrlfTextWriter::Commit() {
    if (!m_file) return false;
    FILE* file = static_cast<FILE*>(m_file);
    // Cleared first so the destructor does not close the stream again, and a second Commit returns
    // false.
    m_file = nullptr;
    bool ok = !m_failed && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    // fclose runs even when an earlier step failed, and its result counts too.
    ok = std::fclose(file) == 0 && ok;
    return Replace(m_tempPath, m_path, ok);
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, bool syncFolder) {
    // A null pointer with size 0 is accepted and writes an empty file.
    if (!data && size > 0) return false;
    std::string tempPath;
    int fd = CreateTempBeside(path, &tempPath);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, static_cast<const char*>(data), size) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    return Replace(tempPath, path, ok, syncFolder);
}

bool WriteNewFileAtomically(const std::string& path, const void* data, size_t size) {
    if (!data && size > 0) return false;
    std::string tempPath;
    int fd = CreateTempBeside(path, &tempPath);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, static_cast<const char*>(data), size) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // A hard link, unlike a plain rename, refuses to replace an existing
    // target; where the file system has no hard links, a rename that refuses
    // to replace does the same.
    if (ok && link(tempPath.c_str(), path.c_str()) != 0) {
        ok = errno != EEXIST && renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    }
    unlink(tempPath.c_str());
    if (ok) SyncFolderOf(path);
    return ok;
}

namespace {

// The writer's process id when `name` is a temporary file of CreateTempBeside
// ("<target>.tmp<pid>-<counter>"), else 0.
pid_t TemporaryFileWriter(const std::string& name) {
    // Example: "run.csv.tmp4123-7" gives 4123. A name that starts with ".tmp", ends with the dash,
    // has nothing between ".tmp" and the dash, or has anything but digits after ".tmp" apart from
    // that dash gives 0.
    const size_t dash = name.rfind('-');
    const size_t tmp = name.rfind(".tmp", dash);
    if (dash == std::string::npos || tmp == std::string::npos || tmp == 0 || dash == name.size() - 1 ||
        dash == tmp + 4) {
        return 0;
    }
    for (size_t i = tmp + 4; i < name.size(); ++i) {
        if (i != dash && !std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    }
    const long long pid = std::atoll(name.substr(tmp + 4, dash - tmp - 4).c_str());
    return pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

std::vector<std::string> RemoveStaleTemporaryFiles(const std::string& folder) {
    std::vector<std::string> removed;
    std::error_code ec;
    // increment(ec) ends the loop on a listing error instead of throwing.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const pid_t writer = TemporaryFileWriter(it->path().filename().string());
        // This process's own temporary files may belong to writes still in progress.
        if (writer == 0 || writer == getpid() || !it->is_regular_file(ec)) continue;
        // A writer that still runs may be writing it.
        if (kill(writer, 0) == 0 || errno != ESRCH) continue;
        std::error_code removeError;
        if (std::filesystem::remove(it->path(), removeError)) removed.push_back(it->path().string());
    }
    return removed;
}

bool CopyFileAtomically(const std::string& source, const std::string& target, bool replaceExisting) {
    std::string content;
    // The whole source is held in memory; a source that is not a regular file is refused by
    // ReadWholeFile.
    if (!ReadWholeFile(source, &content)) return false;
    return replaceExisting ? WriteFileAtomically(target, content.data(), content.size())
                           : WriteNewFileAtomically(target, content.data(), content.size());
}

bool AppendWhole(int fd, const void* data, size_t size, bool durable) {
    // One append at a time in this process, so a cut-back never removes
    // another thread's line.
    static std::mutex appending;
    std::lock_guard<std::mutex> lock(appending);
    struct stat before {};
    // The size is taken only for a regular file, since only that can be cut back.
    const bool sized = fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
    if (WriteAll(fd, static_cast<const char*>(data), size) && (!durable || fdatasync(fd) == 0)) return true;
    // Saved so that ftruncate cannot change the errno the caller reads.
    const int reason = errno;
    if (sized && ftruncate(fd, before.st_size) != 0) {
        // The file keeps the part that was written; the failure stands.
    }
    errno = reason;
    return false;
}

int OpenRegularFile(const std::string& path, int flags, unsigned mode) {
    // O_NONBLOCK keeps the open of a named pipe from waiting for its other end; a file that
    // O_CREAT makes here is regular.
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return -1;
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const int fileFlags = regular ? fcntl(fd, F_GETFL) : -1;
    // Clearing O_NONBLOCK makes later reads and writes block as usual. When fstat fails, info
    // stays zeroed, so errno becomes ENXIO.
    if (fileFlags < 0 || fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
        return -1;
    }
    return fd;
}

std::FILE* OpenRegularFileStream(const std::string& path, const char* mode) {
    const std::string given = mode ? mode : "";
    const bool update = given.find('+') != std::string::npos;
    int flags = 0;
    // Only the first letter and a '+' pick the flags; 'b' changes nothing on this platform, and
    // the whole mode still goes to fdopen.
    switch (given.empty() ? '\0' : given[0]) {
        case 'r':
            flags = update ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    // A report or log sent to the null device is discarded, as it was
    // before files were refused: that device never holds up a write.
    const bool discarded = (flags & O_ACCMODE) == O_WRONLY && IsNullDevice(path);
    // No O_TRUNC or O_APPEND is needed for the null device; O_NOFOLLOW matches IsNullDevice, which
    // looks at the path itself with lstat.
    const int fd = discarded ? open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                             : OpenRegularFile(path, flags, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, given.c_str());
    if (!file) {
        // Saved so that close cannot replace the errno from fdopen.
        const int reason = errno;
        close(fd);
        errno = reason;
    }
    return file;
}

bool IsNullDevice(const std::string& path) {
    struct stat at {};
    struct stat null {};
    // lstat keeps a link to the null device from counting; comparing st_rdev lets the device
    // mounted in a file's place count.
    return lstat(path.c_str(), &at) == 0 && S_ISCHR(at.st_mode) && stat("/dev/null", &null) == 0 &&
           S_ISCHR(null.st_mode) && at.st_rdev == null.st_rdev;
}

bool ReadWholeFile(const std::string& path, std::string* content) {
    if (!content) return false;
    const int fd = OpenRegularFile(path, O_RDONLY);
    // Once fdopen succeeds, fclose closes the descriptor too.
    FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        if (fd >= 0) close(fd);
        return false;
    }
    std::string text;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    // content is changed only on success; on a read error it keeps what it held.
    if (ok) content->swap(text);
    return ok;
}

std::string NonRegularFileKind(const std::string& path) {
    struct stat info {};
    // stat follows links, so a missing path or a dangling link gives the empty text, as a regular
    // file does.
    if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::string();
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (S_ISFIFO(info.st_mode)) return "a named pipe";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
    return "not a regular file";
}

std::string NonRegularFileNote(const std::string& path) {
    const std::string kind = NonRegularFileKind(path);
    return kind.empty() ? std::string() : " : it is " + kind;
}

}  // namespace platform
