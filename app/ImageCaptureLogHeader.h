#pragma once

// Lines that scripts put into the header of the capture log.
//
// The script command SaveTextToImageCaptureLogHeader queues a time-stamped
// line ("hh:mm:ss.mmm", a tab, the text); the capture-log writer and the stop
// of the experiment workflow take all queued lines at once. Both interpreter
// instances share the one queue. It is shared state of the capture, the main
// window and the scripts, so it lives here, below all of them.
//
// Every user waits at most 1000 ms for the queue's semaphore, which the first
// script run creates; before it exists nothing is queued and nothing is taken.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "support/CachedLog.h"
#include "support/String.h"

// The queued lines, oldest first. Touch only while holding the semaphore.
extern std::vector<Tovanix::String> g_ImageCaptureLogHeaderLines;
// Guards the queue (binary, initially free); null until the first script run.
extern std::atomic<platform::Semaphore*> g_ImageCaptureLogHeaderSemaphore;

// Creates the semaphore when it does not exist yet; it then lasts as long as
// the program. Called by every script run before its check pass.
void CreateImageCaptureLogHeaderSemaphore();

// Queues "hh:mm:ss.mmm\t<text>" stamped with the local time. A line that
// cannot be queued within 1000 ms (or before the semaphore exists) is dropped.
void QueueImageCaptureLogHeaderLine(const char* text);

// Moves the queued lines into `lines` (replacing its contents, order kept)
// and empties the queue; with an empty queue `lines` is left as it was.
// Returns the number of entries in `lines`, or 0 (lines untouched, the queue
// kept for the next take) when the semaphore does not exist or cannot be
// taken within 1000 ms.
int TakeImageCaptureLogHeaderLines(std::vector<Tovanix::String>& lines);

// The cached log drops the record of a log left idle for a while (as between
// the steps of a slow series), and a resumed experiment starts with none. A
// new record of a capture log that this process has already headed must go
// on below the header block the file has, not write a second one into the
// middle of the log. Caller holds _CachedLog_semaphore. When `log` holds no
// lines yet and its file has lines, marks where the file's header lines go
// (before its last column line, "ImageFile\tDate\t...", or at its end when
// it has none) unless a position is marked already, and returns true;
// returns false when the file is missing or empty, so the caller writes the
// header.
bool MarkHeaderPositionFromDisk(CachedLog& log);

// Which capture logs this process has written a header block into. A log
// gets a block when this process first files into it, so one that an earlier
// run of the program wrote gets a second block below its rows, with this
// run's version, camera, computer and column line. It gets one again after
// a series that filed into it has ended (EndCaptureLogSeries: Stop, or the
// release of a finished series' log at the next Start): the next filing
// brings a new block, except a step of the series that owns the block and
// was still being filed. `series` is the workflow series a filing belongs
// to (g_WorkflowSeries as its step was handed over), 0 outside a series.
// Logs are named as the cached logs name them, without regard to letter
// case. Caller holds _CachedLog_semaphore for the first two, so that the
// test and the block's lines go together.
bool CaptureLogNeedsHeaderBlock(const std::string& logPath, uint32_t series);
void NoteCaptureLogHeaderBlock(const std::string& logPath, uint32_t series);
void EndCaptureLogSeries(const std::string& logPath, uint32_t series);

// Caller holds _CachedLog_semaphore. Readies `log` for a header block below
// everything its file holds: the record's pending lines are saved first,
// then the record starts over at the file's end. When the file's last row
// has no line end, the record starts with an empty line that ends it, so
// the block begins on a line of its own. Returns the number of lines in the
// file, from which the record's lines are counted (the block's first line
// is that number plus the record's lines), or -1 with the reason when the
// pending lines could not be saved (the record is left as it was).
int32_t ReadyCaptureLogForHeaderBlock(CachedLog& log, Tovanix::String* error);
