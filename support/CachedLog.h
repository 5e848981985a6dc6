#pragma once

// Cached logs: log files that are written often (script, customer screen,
// pumps, capture logs) collect their lines in memory, and one writer thread
// appends the new lines to their files every few seconds, in the order they
// were added. A cached log can also hold header lines that are inserted into
// the file later, at a line position marked earlier.
//
// One semaphore guards the table and every record; every wait on it is
// limited to 30 s. Record pointers are valid only while it is held.

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sync.h"
#include "support/String.h"

struct CachedLog {
    int64_t lastSaveTime = 0;       // seconds of the last successful save; 0 when created
    int32_t lastWrittenIndex = -1;  // index in `lines` of the last line on disk
    int32_t saveIntervalSec = 30;
    std::string fileName;           // the key of the record
    int32_t headerInsertPos = -1;   // file lines after which header lines go; -1: none marked
    std::vector<std::string> lines;        // every line added, written ones included
    std::vector<std::string> headerLines;  // header lines waiting to be inserted
    // What saves left for a durable one to sync: the file they wrote to,
    // whether lines of it are not synced, and whether its folder is not
    // synced since a save created the file.
    std::string savedFile;
    bool unsyncedLines = false;
    bool unsyncedEntry = false;
    // The failures of the writer's saves reported since the log was last
    // saved: a failure that lasts is reported once, not at every cycle.
    std::set<std::string> reportedFailures;
    // A log may be the null device, which discards its lines (a user who
    // puts it in a log's place wants none of them), unless its rows must
    // reach a file: a capture log, which the analyses read, refuses it as
    // any other device.
    bool discardsOnNullDevice = true;

    // Caller holds _CachedLog_semaphore for all of these.
    void AppendLine(const char* line);
    // Appends the pending lines, whole or not at all: a write that fails
    // part-way (a full disk) is cut back, so a later save neither repeats nor
    // tears a line. Without `durable` the lines are appended unsynced; with
    // it the file is synced to the disk, the lines of earlier saves
    // included, and so is its folder after a save created the file. Only a
    // regular file is written: a symbolic link, a named pipe or anything
    // else in the log's place is refused at once with the reason, and a
    // file that cannot be opened or written with the system's reason. The
    // null device is the one exception, for a log that discardsOnNullDevice:
    // its lines are discarded, and that counts as saved.
    bool Save(Tovanix::String* error, bool durable = false);
    // The durable part of Save for what earlier saves left unsynced.
    bool SyncEarlierSaves(Tovanix::String* error);
    // Inserts the waiting header lines into `path`, the native file that
    // Save wrote the lines to.
    bool SaveHeaderLines(const std::string& path, Tovanix::String* error);

    bool HasPendingLines() const {
        return lastWrittenIndex < static_cast<int32_t>(lines.size()) - 1 || !headerLines.empty();
    }
};

// The table of records, in creation order; one record per file name, names
// compared without regard to ASCII letter case.
extern std::vector<CachedLog>& g_CachedLogs;
extern int32_t g_LastCachedLogIndex;
extern int32_t g_DefaultCachedLogSaveInterval;
// Null until InitializeCachedLogging.
extern platform::Semaphore* _CachedLog_semaphore;

constexpr uint32_t kCachedLogWaitMs = 30000;

// Creates the semaphore and starts the writer thread.
bool InitializeCachedLogging(int saveIntervalSec, Tovanix::String* error);

// Caller holds the semaphore. Finds or creates the record of the file.
CachedLog* GetCachedLogObj(const char* fileName, bool* created = nullptr);
// Caller holds the semaphore. True whether or not a record was found.
bool RemoveCachedLogObj(const char* fileName);

bool AddALine(const char* fileName, const char* line, Tovanix::String* error, bool markHeaderPosition = false,
              bool addTimeStamp = false);
// Appends one line made of `parts` in their order. When the record holds no
// line yet, `firstLine` (a log's column line; null: none) goes first, in the
// same hold of the semaphore, so no other line comes between the two.
bool AddALineOfParts(const char* fileName, const char* firstLine, std::initializer_list<std::string_view> parts,
                     Tovanix::String* error);
// Appends the line to the first record of the table, the default log of the
// script commands. Waits at most waitMs for the semaphore; false with the
// reason when it times out or the table is empty (the line is dropped).
bool AddALine_ToDefaultLog(const char* line, Tovanix::String* error, uint32_t waitMs = 5000);
bool AddAHeaderLine(const char* fileName, const char* line, Tovanix::String* error);
int GetNLines(const char* fileName, Tovanix::String* error);

namespace CachedLogging {
// Writes the file's pending lines at once and drops its record. A record
// whose save fails is kept, so its lines are not lost: the writer thread
// tries again and reports the failure.
bool Release(const char* fileName, Tovanix::String* error);
// Writes the file's pending lines to the disk now and keeps its record (a
// log whose lines must not wait in memory, such as a capture log at the end
// of a step). True when they are on disk or nothing was pending; false with
// the reason otherwise (the lines stay pending).
bool SaveNow(const char* fileName, Tovanix::String* error);
// Writes every record's pending lines at once; called at an orderly end of the
// program, so the lines of the last save interval are not lost. False when a
// record could not be saved (the others are still saved), with one line per
// failed log in the error; true when logging never started.
bool SaveAll(Tovanix::String* error);
// Ends the writer thread's work for the exit: a cycle or a report under way
// is waited for (the writer never waits for a box's answer), and from then
// on the thread saves nothing and reports nothing, so it touches none of
// what the exit takes down (the logs' sources, the message boxes' bridge).
// The lines still pending are the exit's to save (SaveAll).
void EndWriter();
}  // namespace CachedLogging

// The writer thread: every second it saves the records whose save interval
// has passed and drops records idle for three intervals. A save that fails
// holds back no other log: the records behind it are saved in the same
// cycle. Each failure is written to the error-and-info log and shown once
// per log until that log is saved again; the failures new in a cycle share
// one message box, and so does a wait for the semaphore that times out
// until the writer gets it again. The writer never waits for a box's
// answer: the logs are saved at their intervals while a box is open.
void WORKER_THREAD_SaveLogs();
