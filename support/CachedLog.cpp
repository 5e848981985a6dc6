#include "support/CachedLog.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Time.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"

// Never destroyed: the writer thread may still walk it while the process ends.
std::vector<CachedLog>& g_CachedLogs = *new std::vector<CachedLog>;
int32_t g_LastCachedLogIndex = -1;
int32_t g_DefaultCachedLogSaveInterval = 30;
platform::Semaphore* _CachedLog_semaphore = nullptr;

namespace {

bool TakeSemaphore() { return _CachedLog_semaphore && _CachedLog_semaphore->Wait(kCachedLogWaitMs); }
void ReleaseSemaphore() { _CachedLog_semaphore->Release(); }

int64_t WallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(platform::GetClock().WallNow().time_since_epoch())
        .count();
}

int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(platform::GetClock().Now().time_since_epoch())
        .count();
}

void SetError(Tovanix::String* error, const std::string& text) {
    if (error) {
        *error = text.c_str();
    }
}

// False with the system's reason when the file's folder is not there and
// cannot be made.
bool MakeDirectoryOf(const std::string& nativeFile, std::string* reason) {
    std::filesystem::path directory = std::filesystem::path(nativeFile).parent_path();
    if (directory.empty()) {
        return true;
    }
    std::error_code made;
    std::filesystem::create_directories(directory, made);
    std::error_code ec;
    if (std::filesystem::is_directory(directory, ec)) return true;
    *reason = made ? made.message() : std::strerror(ENOTDIR);
    return false;
}

// The reason a log is not opened when something other than a regular file
// stands in its place (a symbolic link, a named pipe, a folder, a device);
// empty otherwise.
std::string PlaceRefusal(const std::string& nativeFile) {
    struct stat info {};
    if (lstat(nativeFile.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
        return std::string();
    }
    if (S_ISLNK(info.st_mode)) {
        return " : it is a symbolic link, and a log is never written through one";
    }
    const char* kind = S_ISFIFO(info.st_mode)                               ? "a named pipe"
                       : S_ISDIR(info.st_mode)                              ? "a folder"
                       : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)     ? "a device"
                                                                            : "not a regular file";
    return std::string(" : it is ") + kind + ", and a log is only ever written to a regular file";
}

// Why a file was not opened or written: what stands in its place when that
// is no regular file, else the system's reason (`error`, an errno value).
std::string Reason(const std::string& nativeFile, int error) {
    const std::string refusal = PlaceRefusal(nativeFile);
    return refusal.empty() ? std::string(" : ") + std::strerror(error) : refusal;
}

std::string DirectoryPart(const std::string& path) {
    size_t last = path.find_last_of("\\/");
    return last == std::string::npos ? std::string() : path.substr(0, last);
}

// Saves due records. A failed save ends nothing: the walk goes on with the
// next record, and the failure is added to `newFailures` unless it was
// already reported for that log since its last save. Caller holds the
// semaphore.
void SaveDueLogs(std::vector<std::string>* newFailures) {
    const int64_t cycleStartMs = MonotonicMs();
    for (size_t i = 0; i < g_CachedLogs.size();) {
        CachedLog& log = g_CachedLogs[i];
        const int64_t sinceSave = WallSeconds() - log.lastSaveTime;
        if (log.HasPendingLines()) {
            // A negative interval never saves.
            if (log.saveIntervalSec >= 0 && sinceSave > log.saveIntervalSec) {
                Tovanix::String error;
                if (!log.Save(&error)) {
                    if (log.reportedFailures.insert(error.c_str()).second) newFailures->emplace_back(error.c_str());
                } else if (MonotonicMs() - cycleStartMs > 500) {
                    // Leave the rest for the next cycle rather than keep the
                    // semaphore from the logging threads for long.
                    return;
                }
            }
            ++i;
        } else if (sinceSave > 3 * static_cast<int64_t>(log.saveIntervalSec)) {
            g_CachedLogs.erase(g_CachedLogs.begin() + static_cast<std::ptrdiff_t>(i));
            g_LastCachedLogIndex = -1;
        } else {
            ++i;
        }
    }
}

// Set once the exit has begun: the writer thread leaves off at its next
// cycle and reports nothing more.
std::atomic<bool> g_writerEnding{false};
// Held by the writer while it reports, so that the exit knows when the
// writer has stopped reporting. Never held with the semaphore.
std::mutex g_writerReporting;

// Logs each of the writer's failures and shows them in one box that the
// writer does not wait on: every other log is saved at its interval while
// the box is open.
void ReportWriterFailures(const std::vector<std::string>& failures) {
    std::lock_guard<std::mutex> reporting(g_writerReporting);
    if (g_writerEnding) return;
    std::string shown;
    for (const std::string& failure : failures) {
        LogErrAndInfo(__FILE__, __LINE__, failure.c_str());
        shown += shown.empty() ? "" : "\n";
        shown += failure;
    }
    platform::PostMessageBox(shown, "Vellora", platform::MB_OK | platform::MB_ICONERROR);
}

void ReportWriterTimeout() {
    ReportWriterFailures({"WORKER_THREAD_SaveLogs () - timeout waiting for _CachedLog_semaphore."});
}

}  // namespace

void CachedLog::AppendLine(const char* line) { lines.emplace_back(line ? line : ""); }

bool CachedLog::Save(Tovanix::String* error, bool durable) {
    if (!HasPendingLines()) {
        return !durable || SyncEarlierSaves(error);
    }
    std::string target = platform::NativePath(fileName);
    if (discardsOnNullDevice && platform::IsNullDevice(target)) {
        lastWrittenIndex = static_cast<int32_t>(lines.size()) - 1;
        headerLines.clear();
        reportedFailures.clear();
        lastSaveTime = WallSeconds();
        return true;
    }
    std::string folderReason;
    if (!MakeDirectoryOf(target, &folderReason)) {
        // A log folder on a drive that is not there falls back to drive C.
        bool otherDrive = fileName.size() > 1 && fileName[1] == ':' && std::isalpha(static_cast<unsigned char>(fileName[0])) &&
                          fileName[0] != 'C' && fileName[0] != 'c';
        std::string onDriveC = otherDrive ? "C" + fileName.substr(1) : std::string();
        if (!otherDrive || !MakeDirectoryOf(platform::NativePath(onDriveC), &folderReason)) {
            SetError(error, "Can't create directory: " + DirectoryPart(fileName) + " : " + folderReason);
            return false;
        }
        target = platform::NativePath(onDriveC);
    }

    const int32_t lastIndex = static_cast<int32_t>(lines.size()) - 1;
    if (lastWrittenIndex < lastIndex) {
        std::string block;
        for (int32_t i = lastWrittenIndex + 1; i <= lastIndex; ++i) {
            block += lines[static_cast<size_t>(i)];
            block += "\r\n";
        }
        // Opened without O_CREAT first, to learn whether this save makes the
        // file. A symbolic link in the log's place is not followed, dangling
        // or not: the lines would land in whatever file the link names. Nor
        // is anything but a regular file opened, or waited on: a named pipe
        // would hold the save, and every logger behind the semaphore, until
        // something read it.
        bool created = false;
        int fd = platform::OpenRegularFile(target, O_WRONLY | O_APPEND | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT) {
            fd = platform::OpenRegularFile(target, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
            created = fd >= 0;
        }
        if (fd < 0) {
            SetError(error, "Can't open file for appending: " + fileName + Reason(target, errno));
            return false;
        }
        // A failed append leaves nothing behind, so the next save neither
        // repeats nor tears a line.
        bool written = platform::AppendWhole(fd, block.data(), block.size(), durable);
        int reason = errno;
        if (close(fd) != 0 && written) {
            written = false;
            reason = errno;
        }
        if (!written) {
            SetError(error, "Problem writing to file: " + fileName + " : " + std::strerror(reason));
            return false;
        }
        // The lines are on disk: a header insertion or sync that fails below
        // must not make the next save append them a second time.
        lastWrittenIndex = lastIndex;
        savedFile = target;
        unsyncedLines = !durable;  // a synced append syncs the file's earlier lines too
        unsyncedEntry = unsyncedEntry || created;
    }

    // The header lines go into the file the lines went to, drive C included.
    if (!headerLines.empty() && !SaveHeaderLines(target, error)) {
        return false;
    }
    if (durable && !SyncEarlierSaves(error)) {
        return false;
    }
    reportedFailures.clear();
    lastSaveTime = WallSeconds();
    return true;
}

bool CachedLog::SyncEarlierSaves(Tovanix::String* error) {
    if (savedFile.empty() || (!unsyncedLines && !unsyncedEntry)) {
        return true;
    }
    bool synced = true;
    if (unsyncedLines) {
        // The file as the save left it: whatever took its place since is not
        // opened, nor waited on.
        const int fd = platform::OpenRegularFile(savedFile, O_RDONLY | O_NOFOLLOW);
        synced = fd >= 0 && fdatasync(fd) == 0;
        const int reason = errno;
        if (fd >= 0) close(fd);
        errno = reason;
    }
    // Synced lines of a file that its folder does not list for sure yet
    // would be lost with the file after a power cut.
    synced = synced && (!unsyncedEntry || platform::SyncFolderOf(savedFile));
    if (!synced) {
        SetError(error, "Problem writing to file: " + fileName + Reason(savedFile, errno));
        return false;
    }
    unsyncedLines = false;
    unsyncedEntry = false;
    return true;
}

bool CachedLog::SaveHeaderLines(const std::string& path, Tovanix::String* error) {
    if (headerInsertPos < 0) {
        return true;
    }
    std::string block;
    for (const std::string& line : headerLines) {
        block += line;
        block += "\r\n";
    }
    // Not through a symbolic link either: the rewrite below would put the
    // linked file's content into the log. Nor from a named pipe, whose open
    // would wait for a writer.
    const int fd = platform::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
    FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        const int reason = errno;
        if (fd >= 0) close(fd);
        SetError(error, "Can't open file for reading: " + fileName + Reason(path, reason));
        return false;
    }
    std::string content;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        content.append(chunk, got);
    }
    bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    if (readFailed) {
        SetError(error, "Problem reading file: " + fileName);
        return false;
    }

    size_t position = 0;
    for (int32_t pairs = 0; pairs < headerInsertPos; ++pairs) {
        size_t found = content.find("\r\n", position);
        if (found == std::string::npos) {
            SetError(error, "CachedLog::SaveHeaderLines() Did not find the insert line position.");
            return false;
        }
        position = found + 2;
    }
    content.insert(position, block);
    // Rewritten through a temporary file, so a failure keeps the old log whole.
    if (!platform::WriteFileAtomically(path, content.data(), content.size())) {
        SetError(error, "Can't open file for writing: " + fileName);
        return false;
    }
    headerInsertPos += static_cast<int32_t>(headerLines.size());
    headerLines.clear();
    return true;
}

bool InitializeCachedLogging(int saveIntervalSec, Tovanix::String* error) {
    if (_CachedLog_semaphore) {
        SetError(error, "InitializeCachedLogging () - has already been called.");
        return false;
    }
    _CachedLog_semaphore = new platform::Semaphore(1, 1);
    g_DefaultCachedLogSaveInterval = saveIntervalSec;
    try {
        std::thread(WORKER_THREAD_SaveLogs).detach();
    } catch (const std::system_error&) {
        SetError(error, "InitializeCachedLogging () - unable to create worker thread.");
        return false;
    }
    return true;
}

CachedLog* GetCachedLogObj(const char* fileName, bool* created) {
    const char* name = fileName ? fileName : "";
    if (created) {
        *created = false;
    }
    const int32_t size = static_cast<int32_t>(g_CachedLogs.size());
    if (g_LastCachedLogIndex >= 0 && g_LastCachedLogIndex < size &&
        strcasecmp(g_CachedLogs[static_cast<size_t>(g_LastCachedLogIndex)].fileName.c_str(), name) == 0) {
        return &g_CachedLogs[static_cast<size_t>(g_LastCachedLogIndex)];
    }
    for (int32_t i = 0; i < size; ++i) {
        if (strcasecmp(g_CachedLogs[static_cast<size_t>(i)].fileName.c_str(), name) == 0) {
            g_LastCachedLogIndex = i;
            return &g_CachedLogs[static_cast<size_t>(i)];
        }
    }
    CachedLog& log = g_CachedLogs.emplace_back();
    log.fileName = name;
    log.saveIntervalSec = g_DefaultCachedLogSaveInterval;
    g_LastCachedLogIndex = size;
    if (created) {
        *created = true;
    }
    return &log;
}

bool RemoveCachedLogObj(const char* fileName) {
    g_LastCachedLogIndex = -1;
    const char* name = fileName ? fileName : "";
    for (auto it = g_CachedLogs.begin(); it != g_CachedLogs.end(); ++it) {
        if (strcasecmp(it->fileName.c_str(), name) == 0) {
            g_CachedLogs.erase(it);
            break;
        }
    }
    return true;
}

bool AddALine(const char* fileName, const char* line, Tovanix::String* error, bool markHeaderPosition,
              bool addTimeStamp) {
    std::string text;
    if (addTimeStamp) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%04u/%02u/%02u %02u:%02u:%02u.%03u\t", now.wYear, now.wMonth, now.wDay,
                      now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
        text = stamp;
    }
    text += line ? line : "";
    if (!TakeSemaphore()) {
        SetError(error, "AddALine () - timeout waiting for _CachedLog_semaphore.");
        return false;
    }
    CachedLog* log = GetCachedLogObj(fileName);
    if (markHeaderPosition) {
        log->headerInsertPos = static_cast<int32_t>(log->lines.size());
    }
    log->lines.push_back(std::move(text));
    ReleaseSemaphore();
    return true;
}

bool AddALineOfParts(const char* fileName, const char* firstLine, std::initializer_list<std::string_view> parts,
                     Tovanix::String* error) {
    // Built before the semaphore is taken, so the loggers wait for each
    // other only while the record takes the line.
    size_t length = 0;
    for (std::string_view part : parts) length += part.size();
    std::string text;
    text.reserve(length);
    for (std::string_view part : parts) text.append(part);
    if (!TakeSemaphore()) {
        SetError(error, "AddALine () - timeout waiting for _CachedLog_semaphore.");
        return false;
    }
    CachedLog* log = GetCachedLogObj(fileName);
    if (firstLine && log->lines.empty()) log->AppendLine(firstLine);
    log->lines.push_back(std::move(text));
    ReleaseSemaphore();
    return true;
}

bool AddALine_ToDefaultLog(const char* line, Tovanix::String* error, uint32_t waitMs) {
    if (!_CachedLog_semaphore || !_CachedLog_semaphore->Wait(waitMs)) {
        SetError(error, "AddALine_ToDefaultLog () - timeout waiting for _CachedLog_semaphore.");
        return false;
    }
    const bool any = !g_CachedLogs.empty();
    if (any) g_CachedLogs.front().AppendLine(line ? line : "");
    ReleaseSemaphore();
    if (!any) SetError(error, "AddALine_ToDefaultLog () - there are no active cached log objects.");
    return any;
}

bool AddAHeaderLine(const char* fileName, const char* line, Tovanix::String* error) {
    if (!TakeSemaphore()) {
        SetError(error, "AddALine () - timeout waiting for _CachedLog_semaphore.");
        return false;
    }
    GetCachedLogObj(fileName)->headerLines.emplace_back(line ? line : "");
    ReleaseSemaphore();
    return true;
}

int GetNLines(const char* fileName, Tovanix::String* error) {
    if (!TakeSemaphore()) {
        SetError(error, "GetNLines () - timeout waiting for _CachedLog_semaphore.");
        return 0;
    }
    int count = static_cast<int>(GetCachedLogObj(fileName)->lines.size());
    ReleaseSemaphore();
    return count;
}

bool CachedLogging::Release(const char* fileName, Tovanix::String* error) {
    if (!TakeSemaphore()) {
        SetError(error, "Release () - timeout waiting for _CachedLog_semaphore.");
        return false;
    }
    bool created = false;
    CachedLog* log = GetCachedLogObj(fileName, &created);
    bool saved = true;
    if (!created) {
        Tovanix::String saveError;
        saved = log->Save(&saveError);
        if (!saved) {
            char message[1024];
            std::snprintf(message, sizeof message, "%s() : %s", "CachedLogging::Release", saveError.c_str());
            LogErrAndInfo(__FILE__, __LINE__, message);
        }
    }
    // A record that could not be saved stays, so that its lines are not lost
    // with it: the writer thread tries again and reports the failure.
    if (saved) {
        RemoveCachedLogObj(fileName);
    }
    ReleaseSemaphore();
    return true;
}

bool CachedLogging::SaveNow(const char* fileName, Tovanix::String* error) {
    if (!TakeSemaphore()) {
        SetError(error, "SaveNow () - timeout waiting for _CachedLog_semaphore.");
        return false;
    }
    bool saved = true;
    const char* name = fileName ? fileName : "";
    for (CachedLog& log : g_CachedLogs) {
        if (strcasecmp(log.fileName.c_str(), name) == 0) {
            saved = log.Save(error, true);
            break;
        }
    }
    ReleaseSemaphore();
    return saved;
}

void WORKER_THREAD_SaveLogs() {
    if (!TakeSemaphore()) {
        ReportWriterTimeout();
        return;
    }
    bool held = true;
    // A semaphore that stays taken is reported once, not at every wait.
    bool timeoutReported = false;
    for (;;) {
        if (held) {
            ReleaseSemaphore();
        }
        Sleep(1000);
        held = TakeSemaphore();
        if (g_writerEnding) {
            if (held) ReleaseSemaphore();
            return;
        }
        if (!held) {
            if (!timeoutReported) ReportWriterTimeout();
            timeoutReported = true;
            continue;
        }
        timeoutReported = false;
        std::vector<std::string> failures;
        SaveDueLogs(&failures);
        if (failures.empty()) continue;
        // Reported with the semaphore free: the report writes the
        // error-and-info log, and a bridge may be slow to take a box.
        ReleaseSemaphore();
        held = false;
        ReportWriterFailures(failures);
    }
}

void CachedLogging::EndWriter() {
    g_writerEnding = true;
    // A cycle holds the semaphore while it saves; a report under way holds
    // the reporting lock. Once both are free, the writer has seen the end
    // or will at its next cycle, and reports nothing more.
    if (TakeSemaphore()) ReleaseSemaphore();
    std::lock_guard<std::mutex> reporting(g_writerReporting);
}

bool CachedLogging::SaveAll(Tovanix::String* error) {
    if (!_CachedLog_semaphore) {
        return true;
    }
    if (!TakeSemaphore()) {
        SetError(error, "SaveAll () - timeout waiting for _CachedLog_semaphore.");
        return false;
    }
    std::string failures;
    for (CachedLog& log : g_CachedLogs) {
        Tovanix::String saveError;
        if (!log.Save(&saveError)) {
            failures += failures.empty() ? "" : "\n";
            failures += saveError.c_str();
        }
    }
    ReleaseSemaphore();
    if (!failures.empty()) {
        SetError(error, failures);
        return false;
    }
    return true;
}
