#include "app/ImageCaptureLogHeader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <strings.h>

#include "platform/Files.h"
#include "platform/Time.h"

std::vector<Tovanix::String> g_ImageCaptureLogHeaderLines;
std::atomic<platform::Semaphore*> g_ImageCaptureLogHeaderSemaphore{nullptr};

namespace {

constexpr uint32_t kQueueWaitMs = 1000;

}  // namespace

void CreateImageCaptureLogHeaderSemaphore()
{
    static std::once_flag created;
    // Never freed: capture and script threads may use it until the process ends.
    std::call_once(created, [] { g_ImageCaptureLogHeaderSemaphore.store(new platform::Semaphore(1, 1)); });
}

void QueueImageCaptureLogHeaderLine(const char* text)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u.%03u\t", static_cast<unsigned>(now.wHour),
                  static_cast<unsigned>(now.wMinute), static_cast<unsigned>(now.wSecond),
                  static_cast<unsigned>(now.wMilliseconds));
    Tovanix::String line(stamp);
    line.Append(text ? text : "");

    platform::Semaphore* semaphore = g_ImageCaptureLogHeaderSemaphore.load();
    if (!semaphore || !semaphore->Wait(kQueueWaitMs))
        return;
    g_ImageCaptureLogHeaderLines.push_back(line);
    semaphore->Release();
}

int TakeImageCaptureLogHeaderLines(std::vector<Tovanix::String>& lines)
{
    platform::Semaphore* semaphore = g_ImageCaptureLogHeaderSemaphore.load();
    if (!semaphore || !semaphore->Wait(kQueueWaitMs))
        return 0;
    if (!g_ImageCaptureLogHeaderLines.empty()) {
        lines = std::move(g_ImageCaptureLogHeaderLines);
        g_ImageCaptureLogHeaderLines.clear();
    }
    const int count = static_cast<int>(lines.size());
    semaphore->Release();
    return count;
}

bool MarkHeaderPositionFromDisk(CachedLog& log)
{
    if (!log.lines.empty())
        return false;
    // Only a regular file is read: a named pipe in the log's place is not
    // waited on (the save that follows refuses it and says why).
    const int fd = platform::OpenRegularFile(platform::NativePath(log.fileName), O_RDONLY);
    FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    // The last column line is the one this process's block wrote: an earlier
    // run's blocks lie above it.
    int32_t lines = 0;
    int32_t lastColumnLine = -1;
    std::string line;
    for (int c = std::fgetc(file);; c = std::fgetc(file)) {
        if (c != EOF && c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (c == EOF && line.empty())
            break;
        if (line.rfind("ImageFile\tDate\t", 0) == 0)
            lastColumnLine = lines;
        ++lines;
        line.clear();
        if (c == EOF)
            break;
    }
    std::fclose(file);
    if (lines == 0)
        return false;
    if (log.headerInsertPos < 0)
        log.headerInsertPos = lastColumnLine >= 0 ? lastColumnLine : lines;
    return true;
}

namespace {

struct HeadedLog {
    std::string path;
    bool hasBlock = false;  // this process wrote a block into it
    uint32_t owner = 0;     // the series that wrote the block
    bool ended = false;     // a series filing under the block has ended since
    uint32_t lastEnded = 0; // the newest series ended for this log
};

std::mutex g_headedMutex;
std::vector<HeadedLog> g_headedLogs;

// Caller holds g_headedMutex.
HeadedLog* FindHeaded(const std::string& logPath)
{
    for (HeadedLog& headed : g_headedLogs) {
        if (strcasecmp(headed.path.c_str(), logPath.c_str()) == 0)
            return &headed;
    }
    return nullptr;
}

HeadedLog& FindOrAddHeaded(const std::string& logPath)
{
    if (HeadedLog* headed = FindHeaded(logPath))
        return *headed;
    HeadedLog& added = g_headedLogs.emplace_back();
    added.path = logPath;
    return added;
}

}  // namespace

bool CaptureLogNeedsHeaderBlock(const std::string& logPath, uint32_t series)
{
    std::lock_guard<std::mutex> lock(g_headedMutex);
    const HeadedLog* headed = FindHeaded(logPath);
    if (!headed || !headed->hasBlock)
        return true;
    // A step of the ended series that was still being filed stays under
    // its own block.
    return headed->ended && (series == 0 || series != headed->owner);
}

void NoteCaptureLogHeaderBlock(const std::string& logPath, uint32_t series)
{
    std::lock_guard<std::mutex> lock(g_headedMutex);
    HeadedLog& headed = FindOrAddHeaded(logPath);
    headed.hasBlock = true;
    headed.owner = series;
    // The block of a step whose series was stopped before it was filed is
    // finished as it is written.
    headed.ended = series != 0 && series <= headed.lastEnded;
}

void EndCaptureLogSeries(const std::string& logPath, uint32_t series)
{
    std::lock_guard<std::mutex> lock(g_headedMutex);
    HeadedLog& headed = FindOrAddHeaded(logPath);
    headed.ended = true;
    headed.lastEnded = std::max(headed.lastEnded, series);
}

int32_t ReadyCaptureLogForHeaderBlock(CachedLog& log, Tovanix::String* error)
{
    if (log.HasPendingLines() && !log.Save(error))
        return -1;
    // Counted as the header-line insertion counts them: CR LF pairs.
    int32_t lines = 0;
    std::string content;
    if (platform::ReadWholeFile(platform::NativePath(log.fileName), &content)) {
        for (size_t at = content.find("\r\n"); at != std::string::npos; at = content.find("\r\n", at + 2))
            ++lines;
    }
    log.lines.clear();
    log.lastWrittenIndex = -1;
    // A file whose last row was cut short (a full disk, a copy broken off)
    // ends that row first, so the block starts on a line of its own.
    if (!content.empty() && content.back() != '\n')
        log.AppendLine("");
    return lines;
}
