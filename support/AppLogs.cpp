#include "support/AppLogs.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "support/CachedLog.h"

namespace {

AppLogSources g_sources;

const char* SourceText(const CString* text) { return text ? text->GetString() : ""; }

CString DatedPath(const char* pattern) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char relative[256];
    std::snprintf(relative, sizeof relative, pattern, now.wYear, now.wMonth, now.wDay);
    return DataRootPath(relative);
}

std::string ComputerNameLine() { return "# ComputerName=" + platform::GetComputerName() + "\r\n"; }

// Appends a line to a cached log whose record is new (or was dropped after
// being idle): its column line goes first.
void AddCachedRow(const CString& path, const char* columnLine, const CString& row) {
    Tovanix::String ignored;
    AddALineOfParts(path, columnLine, {row.GetString()}, &ignored);
}

// What the script log's rows of one second share: the row's leading
// "version\tHH:MM:SS\t" and the day's file. A script logs a row for every
// call it makes, so these are made once a second (per thread) rather than
// for every row; a changed version or data root makes them again.
struct ScriptLogSecond {
    int64_t second = INT64_MIN;
    std::string version;
    std::string dataRoot;
    std::string leading;
    CString path;
};

const ScriptLogSecond& CurrentScriptLogSecond() {
    thread_local ScriptLogSecond current;
    const auto moment = platform::GetClock().WallNow();
    const int64_t second = std::chrono::floor<std::chrono::seconds>(moment.time_since_epoch()).count();
    const char* version = SourceText(g_sources.fileVersion);
    const char* dataRoot = SourceText(g_sources.dataRoot);
    if (second == current.second && current.version == version && current.dataRoot == dataRoot) {
        return current;
    }
    SYSTEMTIME now;
    platform::LocalTimeAt(moment, &now);
    current.second = second;
    current.version = version;
    current.dataRoot = dataRoot;
    current.leading = CString::Formatted("%s\t%02u:%02u:%02u\t", version, now.wHour, now.wMinute, now.wSecond).str();
    char relative[64];
    std::snprintf(relative, sizeof relative, "LOG\\Script_%04u_%02u_%02u.log", now.wYear, now.wMonth, now.wDay);
    current.path = DataRootPath(relative);
    return current;
}

}  // namespace

void SetAppLogSources(const AppLogSources& sources) { g_sources = sources; }
const AppLogSources& GetAppLogSources() { return g_sources; }

CString DataRootPath(const char* relative) {
    CString root = SourceText(g_sources.dataRoot);
    root.Trim();
    if (root.IsEmpty()) {
        return CString(platform::NativePath(relative).c_str());
    }
    return CString(platform::JoinPath(platform::NativePath(root.str()), platform::NativePath(relative)).c_str());
}

void LogErrAndInfo(const char* sourceFile, int sourceLine, const char* message, FILE* file) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char relative[64];
    std::snprintf(relative, sizeof relative, "LOG\\Err_And_Info_%04u_%02u_%02u.log", now.wYear, now.wMonth, now.wDay);
    const CString path = DataRootPath(relative);

    std::string row = CString::Formatted("%s\t%02u:%02u:%02u\t%s\t%ld\t%s\r\n", SourceText(g_sources.fileVersion), now.wHour,
                                 now.wMinute, now.wSecond, sourceFile ? sourceFile : "",
                                 static_cast<long>(sourceLine), message ? message : "")
                          .str();
    const std::string leading = ComputerNameLine() + "version\ttime\tfile\tline\tmessage\r\n";

    if (file) {
        if (!platform::FileExists(path.str())) {
            row = leading + row;
        }
        std::fwrite(row.data(), 1, row.size(), file);
        return;
    }
    // The null device in the log's place takes the row and discards it.
    if (platform::IsNullDevice(path.str())) {
        return;
    }
    // Whoever creates the day's file writes its leading lines, in the same
    // single write as its row, so concurrent first rows cannot interleave them.
    // A symbolic link in the log's place is not followed (O_EXCL refuses it
    // when creating, O_NOFOLLOW when appending): the row would land in
    // whatever file the link names. Nor is anything but a regular file
    // appended to, or waited on: a named pipe would hold the logging thread
    // until something read it.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    const bool created = fd >= 0;
    if (created) {
        row = leading + row;
    } else if (errno == EEXIST) {
        fd = platform::OpenRegularFile(path.str(), O_WRONLY | O_APPEND | O_NOFOLLOW);
    }
    // The row goes in whole or not at all. The log cannot report its own
    // failure, so the row and the reason go to standard error instead of
    // being lost without a word.
    bool written = fd >= 0 && platform::AppendWhole(fd, row.data(), row.size());
    int reason = errno;
    if (fd >= 0 && close(fd) != 0 && written) {
        written = false;
        reason = errno;
    }
    if (!written) {
        // A day's file made here but left empty would lose its leading lines.
        struct stat left {};
        if (created && stat(path, &left) == 0 && left.st_size == 0) unlink(path);
        std::fprintf(stderr, "Vellora: unable to write to the error-and-info log %s (%s): %s", path.GetString(),
                     std::strerror(reason), row.c_str());
    }
}

bool AddPumpLogLine(const char* timingLine) {
    // The file is fixed by the first pump command of the process, so a run
    // past midnight stays in one pump log.
    static std::once_flag first;
    static CString path;
    std::call_once(first, [] {
        path = DatedPath("LOG\\PumpLog_%04u_%02u_%02u.log");
        if (_CachedLog_semaphore && _CachedLog_semaphore->Wait(kCachedLogWaitMs)) {
            CachedLog* log = GetCachedLogObj(path);
            log->headerInsertPos = static_cast<int32_t>(log->lines.size());
            log->AppendLine(
                "timestamp\ttotal_time_ms\tt_waiting_for_semaphore_ms\timposed_sleep_time_ms\t"
                "time_to_send_commands_ms\tnattempts_to_send_command\tnattempts_to_reset_port\traw_command\t"
                "com_port\tipump\tresponse\terr_msg");
            _CachedLog_semaphore->Release();
        }
    });
    Tovanix::String ignored;
    return AddALine(path, timingLine, &ignored, false, true);
}

void LogScriptLine(const char* scriptName, const char* lineText) {
    const ScriptLogSecond& second = CurrentScriptLogSecond();
    Tovanix::String ignored;
    AddALineOfParts(second.path, "version\ttime\tScript\tline",
                    {second.leading, scriptName ? scriptName : "", "\t", lineText ? lineText : ""}, &ignored);
}

void LogCustomerUIAction(const char* action, const char* stateName, const char* info) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    CString row = CString::Formatted("%s\t%02u:%02u:%02u\t%s\t%s\t%s", SourceText(g_sources.fileVersion), now.wHour,
                             now.wMinute, now.wSecond, action ? action : "", stateName ? stateName : "",
                             info ? info : "");
    AddCachedRow(DatedPath("LOG\\CustomerUI_%04u_%02u_%02u.log"), "version\ttime\tAction\tStateName\tInfo", row);
}

namespace {

// LOG\Script_YYYY_MM_DD_HH_MM_SS of the data root, created now; empty when it
// cannot be created or exists already (two runs in one second: that run's
// copy is there).
std::string CreateRunArchiveFolder() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char relative[96];
    std::snprintf(relative, sizeof relative, "LOG\\Script_%04u_%02u_%02u_%02u_%02u_%02u", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    const CString folder = DataRootPath(relative);
    std::error_code ec;
    if (!std::filesystem::create_directory(folder.str(), ec)) {
        return std::string();
    }
    return folder.str();
}

void CopyIntoFolder(const std::string& source, const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path name = std::filesystem::path(source).filename();
    std::filesystem::copy_file(source, std::filesystem::path(folder) / name,
                               std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace

void ArchiveScriptToLog(const char* scriptName) {
    const std::string folder = CreateRunArchiveFolder();
    if (folder.empty()) {
        return;
    }
    const std::string scripts = DataRootPath("Scripts").str();
    std::string source = platform::FindFileIgnoringCase(platform::JoinPath(scripts, platform::NativePath(scriptName ? scriptName : "")));
    if (source.empty()) {
        return;
    }
    CopyIntoFolder(source, folder);
}

void ArchiveScriptFileToLog(const char* scriptPath) {
    const std::string source = platform::NativePath(scriptPath ? scriptPath : "");
    std::error_code ec;
    if (source.empty() || !std::filesystem::is_regular_file(source, ec)) {
        return;
    }
    const std::string folder = CreateRunArchiveFolder();
    if (!folder.empty()) {
        CopyIntoFolder(source, folder);
    }
}

void WriteComputerNameLine(FILE* file) {
    if (!file) {
        return;
    }
    const std::string line = ComputerNameLine();
    std::fwrite(line.data(), 1, line.size(), file);
}
