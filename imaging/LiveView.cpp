/*
 * Runs the camera's live preview on its own thread and hands each captured frame to the registered
 * preview document. StartLiveViewThread starts RunLiveViewLoop, which sleeps on g_LiveViewEvent
 * and, once woken with a preview registered, runs RunImageCaptureLiveView_low_level until the
 * preview closes, a stop is asked or a capture fails. Each run grabs frames of the type the
 * image-type box names, rotates and shifts them by the shared live rotation, waits the per-type
 * interval between frames and logs the pacing to a tab-separated file. The preview document and
 * its serial, the interval map, the rotation and the channel handler are shared between threads,
 * each under its own mutex.
 */
#include "imaging/LiveView.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/ImageTypes.h"
#include "app/VelloraApp.h"
#include "imaging/ImageDoc.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Time.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"

// Interval in milliseconds per image-type text; once it holds any entry, a type missing from it
// waits 0 ms.
std::map<std::string, int> g_LiveIntervalByImageType;
// Consumed by WaitForNextLiveImage to end the current wait early.
bool g_LiveIntervalChanged = false;
std::mutex g_LiveIntervalLock;

// Guards the four values below, which are read together as one LiveRotation; the angle is in
// radians.
std::mutex g_LiveRotationLock;
double g_LiveRotationAngle = 0.0;
int g_LiveRotationOffset = 0;
int g_LiveRotationCenterX = 0;
int g_LiveRotationCenterY = 0;

CString g_LiveImageCaptureLogPath;
uint64_t g_LiveLogStartMs = 0;

namespace {

constexpr uint32_t kRetryDelayMs = 1000;
// How often a wait looks at the image-type box, the interval flag and the stop flag.
constexpr int kPollMs = 10;
// An unchanged pacing is logged this many times in a row, then no more.
constexpr int kRepeatedLines = 10;

// The preview document and a serial number that changes with every
// registration, so a run can tell its own document from one opened after it.
std::mutex g_previewMutex;
CImageDoc* g_previewDocument = nullptr;
// Grows with every SetPreviewDocument, even for null; PreviewSerial reads 0 while none is
// registered, so a serial of 0 never matches an open preview.
uint64_t g_previewSerial = 0;

std::mutex g_channelHandlerMutex;
std::function<void(int)> g_channelHandler;

// Set while the thread is asked to end; runs and waits end at the next look.
std::atomic<bool> g_liveViewStopping{false};

// The map's interval for the type when the map holds any entry; a type
// without an entry is entered with 0. Under g_LiveIntervalLock.
int MapIntervalOr(int interval, const CString& type) {
    std::lock_guard<std::mutex> lock(g_LiveIntervalLock);
    // operator[] enters a missing type with 0: with a map holding only type A, type B gives 0 and
    // the next frame is grabbed without waiting.
    if (!g_LiveIntervalByImageType.empty()) {
        interval = g_LiveIntervalByImageType[type.str()];
    }
    return interval;
}

bool TakeIntervalChange() {
    // Reading and clearing under one lock makes each change end exactly one wait.
    std::lock_guard<std::mutex> lock(g_LiveIntervalLock);
    if (!g_LiveIntervalChanged) return false;
    g_LiveIntervalChanged = false;
    return true;
}

CString ShownImageType() { return CString(ImageTypeBox::Text().c_str()); }

uint64_t PreviewSerial() {
    std::lock_guard<std::mutex> lock(g_previewMutex);
    return g_previewDocument ? g_previewSerial : 0;
}

// Whether the run's own preview document is still open.
bool PreviewStillOpen(uint64_t serial) { return serial != 0 && PreviewSerial() == serial; }

// SetMat on the preview document of the given serial (0: whichever is
// registered). A document whose views are gone is closing and counts as none.
bool HandFrameTo(uint64_t serial, cv::Mat*& frame, bool& noDocument, uint64_t* handedTo, CString& error) {
    // A preview replaced since the run began (other serial) or with all views closed counts as
    // none; holding the lock keeps the registration from changing during SetMat.
    std::lock_guard<std::mutex> lock(g_previewMutex);
    noDocument = !g_previewDocument || (serial != 0 && serial != g_previewSerial) ||
                 g_previewDocument->GetViewCount() == 0;
    if (noDocument) return false;
    if (handedTo) *handedTo = g_previewSerial;
    return g_previewDocument->SetMat(frame, error);
}

void ReportChannelChange(int typeIndex) {
    std::function<void(int)> handler;
    {
        std::lock_guard<std::mutex> lock(g_channelHandlerMutex);
        // Copied under the lock and called outside it, so the handler may itself call
        // SetLiveChannelChangeHandler without deadlocking.
        handler = g_channelHandler;
    }
    if (handler) handler(typeIndex);
}

// One frame of the type the image-type box names.
bool GrabLiveFrame(cv::Mat*& frame, int& typeIndex, int& exposure, CString& typeName, CString& error) {
    // A new matrix per frame; on failure it is freed and nulled, so callers delete only frames
    // from a successful grab.
    frame = new cv::Mat;
    typeIndex = -1;
    if (!theApp.capture_single_active_image(*frame, typeIndex, exposure, typeName, error)) {
        delete frame;
        frame = nullptr;
        return false;
    }
    return true;
}

}  // namespace

void SetPreviewDocument(CImageDoc* document) {
    std::lock_guard<std::mutex> lock(g_previewMutex);
    g_previewDocument = document;
    // Registering the same document again still changes the serial, which ends any run tied to the
    // earlier registration.
    ++g_previewSerial;
}

void ForgetPreviewDocument(const CImageDoc* document) {
    std::lock_guard<std::mutex> lock(g_previewMutex);
    // Only the registered document is cleared, so a late call for an older document leaves a newer
    // one alone.
    if (document && g_previewDocument == document) {
        g_previewDocument = nullptr;
    }
}

bool PreviewDocumentExists() { return PreviewSerial() != 0; }

bool GetPreviewImageSize(int& width, int& height, bool& noDocument) {
    std::lock_guard<std::mutex> lock(g_previewMutex);
    // Separates a missing preview from one without an image yet; both return false.
    noDocument = !g_previewDocument;
    if (noDocument || !g_previewDocument->m_pImage) return false;
    width = g_previewDocument->m_pImage->cols;
    height = g_previewDocument->m_pImage->rows;
    return true;
}

bool HandFrameToPreviewDocument(cv::Mat*& frame, bool& noDocument, CString& error) {
    return HandFrameTo(0, frame, noDocument, nullptr, error);
}

CImageDoc* CVelloraApp::GetPreviewDoc() {
    std::lock_guard<std::mutex> lock(g_previewMutex);
    return g_previewDocument;
}

// An empty function removes the handler, since ReportChannelChange skips an empty one.
void SetLiveChannelChangeHandler(std::function<void(int typeIndex)> handler) {
    std::lock_guard<std::mutex> lock(g_channelHandlerMutex);
    g_channelHandler = std::move(handler);
}

bool LiveChannelChangeHandlerInstalled() {
    std::lock_guard<std::mutex> lock(g_channelHandlerMutex);
    return static_cast<bool>(g_channelHandler);
}

void SetLiveRotation(const LiveRotation& rotation) {
    std::lock_guard<std::mutex> lock(g_LiveRotationLock);
    g_LiveRotationAngle = rotation.angle;
    g_LiveRotationOffset = rotation.offset;
    g_LiveRotationCenterX = rotation.centerX;
    g_LiveRotationCenterY = rotation.centerY;
}

LiveRotation GetLiveRotation() {
    std::lock_guard<std::mutex> lock(g_LiveRotationLock);
    return LiveRotation{g_LiveRotationAngle, g_LiveRotationOffset, g_LiveRotationCenterX, g_LiveRotationCenterY};
}

cv::Mat* ApplyLiveImageRotation(cv::Mat* frame) {
    const LiveRotation rotation = GetLiveRotation();
    // Null or empty frames, and zero angle with zero offset, pass through untouched; otherwise the
    // frame is changed in place and the same pointer returned.
    if (!frame || frame->empty() || (rotation.angle == 0.0 && rotation.offset == 0)) {
        return frame;
    }
    // The offset moves the frame vertically (a positive offset moves it up),
    // so it goes into the y translation of the rotation.
    const cv::Point2f centre(static_cast<float>(rotation.centerX), static_cast<float>(rotation.centerY));
    // getRotationMatrix2D takes degrees, positive counterclockwise, here with scale 1.
    cv::Mat matrix = cv::getRotationMatrix2D(centre, rotation.angle * 180.0 / CV_PI, 1.0);
    // Example: offset 5 subtracts 5 from the y translation, so every source row lands 5 rows
    // higher.
    matrix.at<double>(1, 2) -= rotation.offset;
    // The size is kept; areas uncovered by the rotation or shift repeat the edge pixels.
    cv::warpAffine(*frame, *frame, matrix, frame->size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return frame;
}

void AppendLiveImageCaptureLog(int channel, int interval, int exposureUs, int lineNumber) {
    SYSTEMTIME local;
    GetLocalTime(&local);
    // 100-nanosecond units divided by 10000 give milliseconds.
    const uint64_t now = platform::SystemTimeToFileTime100ns(local) / 10000;
    if (lineNumber == 0) {
        char name[64];
        std::snprintf(name, sizeof name, "%04u%02u%02u_%02u%02u%02u_LiveImageCapture.LOG", local.wYear, local.wMonth,
                      local.wDay, local.wHour, local.wMinute, local.wSecond);
        CString root = theApp.m_strDataRoot;
        root.Trim();
        // Without a data root the LOG folder is relative to the working directory.
        const std::string folder = root.IsEmpty() ? std::string("LOG") : platform::JoinPath(root.str(), "LOG");
        g_LiveImageCaptureLogPath = platform::JoinPath(platform::NativePath(folder), name).c_str();
        g_LiveLogStartMs = now;
    }
    // Only a regular file takes the lines: a named pipe in the log's place
    // would hold the live view until something read it.
    const int fd = platform::OpenRegularFile(g_LiveImageCaptureLogPath.GetString(),
                                             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
    FILE* file = fd >= 0 ? fdopen(fd, "ab") : nullptr;
    if (!file) {
        if (fd >= 0) close(fd);
        return;
    }
    if (lineNumber == 0) {
        std::fputs("Elapsed Time(ms)\tChannel\tInterval(ms)\tExposure(us)\r\n", file);
    }
    std::fprintf(file, "%ld\t%ld\t%ld\t%ld\r\n", static_cast<long>(static_cast<int32_t>(now - g_LiveLogStartMs)),
                 static_cast<long>(channel), static_cast<long>(interval), static_cast<long>(exposureUs));
    std::fclose(file);
}

// Returns the interval it used, which the caller logs; shownType carries the last seen image type
// between calls.
int WaitForNextLiveImage(int interval, CString& shownType) {
    platform::Clock& clock = platform::GetClock();
    const auto start = clock.Now();
    CString text = ShownImageType();
    // A type changed since the last call ends the wait at once with 0, so the first frame of a new
    // type comes without delay.
    if (text != shownType) {
        shownType = text;
        return 0;
    }
    interval = MapIntervalOr(interval, shownType);
    for (;;) {
        if (clock.Now() - start >= std::chrono::milliseconds(interval)) {
            return interval;
        }
        text = ShownImageType();
        // A change during the wait returns the new type's interval unwaited; the next call sees no
        // change and waits in full.
        if (text != shownType) {
            shownType = text;
            return MapIntervalOr(interval, shownType);
        }
        // A changed interval or a stop request ends the wait early, returning the interval in
        // force.
        if (TakeIntervalChange() || g_liveViewStopping) {
            return interval;
        }
        clock.SleepFor(std::chrono::milliseconds(kPollMs));
    }
}

bool RunImageCaptureLiveView_low_level(CString& error) {
    // Clears any pending wake-up so a Set made before this point does not start a second run after
    // this one.
    if (g_LiveViewEvent) g_LiveViewEvent->Reset();

    cv::Mat* frame = nullptr;
    int typeIndex = -1;
    int exposure = -1;
    CString typeName;
    if (!GrabLiveFrame(frame, typeIndex, exposure, typeName, error)) {
        return false;
    }
    int lastChannel = typeIndex;
    // The view titles the preview with it on the user-interface thread.
    platform::RunOnUiThread([&typeName]() { theApp.m_strLiveImageType = typeName; });

    bool noDocument = false;
    uint64_t serial = 0;
    ApplyLiveImageRotation(frame);
    // The first frame goes to whichever preview is registered; the serial recorded here binds the
    // rest of the run to that document.
    if (!HandFrameTo(0, frame, noDocument, &serial, error)) {
        delete frame;
        if (noDocument) {
            error = "RunImageCaptureLiveView_low_level() - theApp.GetPreviewDoc() returns 0";
        }
        return false;
    }

    // The camera's period is the default wait; 0 means it could not be read, and an empty error
    // gets a fixed message.
    const int interval = GetCameraRefreshPeriodMs(error);
    if (interval == 0) {
        if (error.IsEmpty()) {
            error.Format("%s() at line %ld: Error #1 ", "RunImageCaptureLiveView_low_level", 1284L);
        }
        return false;
    }

    CString shownType = ShownImageType();
    int loggedInterval = 0;
    int loggedChannel = -1;
    int loggedExposure = -1;
    int lineNumber = 0;
    int repeats = 0;
    for (;;) {
        const int used = WaitForNextLiveImage(interval, shownType);
        // A stop ends the wait within one 10 ms poll; a closed or replaced preview is seen here
        // after the wait. Both end the run with success.
        if (!PreviewStillOpen(serial) || g_liveViewStopping) {
            return true;
        }
        if (!GrabLiveFrame(frame, typeIndex, exposure, typeName, error)) {
            return false;
        }
        // Handler and title are told only when the captured type differs from the last one
        // reported.
        if (typeIndex != lastChannel) {
            ReportChannelChange(typeIndex);
            lastChannel = typeIndex;
            // The preview's title names the type it shows.
            platform::RunOnUiThread([&typeName]() { theApp.m_strLiveImageType = typeName; });
        }
        const bool changed = used != loggedInterval || typeIndex != loggedChannel || exposure != loggedExposure;
        // Trace: a change logs and sets repeats to 0; unchanged frames log while repeats is 0..8,
        // giving 10 identical lines before logging pauses until something changes.
        if (changed || repeats < kRepeatedLines - 1) {
            // The run's first logged frame has lineNumber 0 and opens a new file, so each run
            // writes its own log; the frame handed over before the loop is never logged.
            AppendLiveImageCaptureLog(typeIndex, used, exposure, lineNumber);
            ++lineNumber;
            repeats = changed ? 0 : repeats + 1;
            loggedInterval = used;
            loggedChannel = typeIndex;
            loggedExposure = exposure;
        }
        ApplyLiveImageRotation(frame);
        // Later frames go only to the run's own document; if it has gone the run ends with
        // success.
        if (!HandFrameTo(serial, frame, noDocument, nullptr, error)) {
            delete frame;
            if (noDocument) return true;
            return false;
        }
    }
}

void RunLiveViewLoop(const std::atomic<bool>& stop) {
    while (!stop) {
        g_LiveViewEvent->Wait(platform::kInfinite);
        // Stopping sets the event to wake the wait, so the flag is checked again here.
        if (stop) break;
        // Without a preview there is nothing to show: a wake-up left over
        // from a closed preview must not start the camera.
        g_LiveViewEvent->Reset();
        if (!PreviewDocumentExists()) continue;

        CString error;
        if (!RunImageCaptureLiveView_low_level(error)) {
            LogErrAndInfo(__FILE__, __LINE__, error);
            // Failures are retried at most once a second, and only while a preview is registered.
            platform::GetClock().SleepFor(std::chrono::milliseconds(kRetryDelayMs));
            // Start again by itself while the preview is open.
            if (PreviewDocumentExists()) g_LiveViewEvent->Set();
        }
        // Reset after every run, successful or not, so the next run starts unrotated.
        SetLiveRotation(LiveRotation{});
    }
}

void ImageCaptureLiveViewThreadProc() {
    if (!g_LiveViewEvent) return;
    // The flag is never set, so the loop never returns; without an event this returns at once.
    static const std::atomic<bool> never{false};
    RunLiveViewLoop(never);
}

namespace {
std::mutex g_threadMutex;
std::thread g_liveViewThread;
std::atomic<bool> g_liveViewThreadEnded{false};
}  // namespace

void StartLiveViewThread() {
    std::lock_guard<std::mutex> lock(g_threadMutex);
    // A running thread makes this a no-op; otherwise the semaphore and event are created on first
    // use and both flags cleared before the thread starts.
    if (g_liveViewThread.joinable()) return;
    if (!g_CaptureSemaphore) g_CaptureSemaphore = std::make_unique<platform::Semaphore>(1, 1);
    if (!g_LiveViewEvent) g_LiveViewEvent = std::make_unique<platform::Event>(true, false);
    g_liveViewStopping = false;
    g_liveViewThreadEnded = false;
    g_liveViewThread = std::thread([] {
        RunLiveViewLoop(g_liveViewStopping);
        g_liveViewThreadEnded = true;
    });
}

void StopLiveViewThread(const std::function<void()>& whileWaiting) {
    std::lock_guard<std::mutex> lock(g_threadMutex);
    if (!g_liveViewThread.joinable()) return;
    g_liveViewStopping = true;
    // Waking the event lets a loop asleep in Wait see the stop flag.
    g_LiveViewEvent->Set();
    // Polls every 2 ms, calling whileWaiting between polls, so the caller keeps working instead of
    // blocking in join; join then only reaps an ended thread.
    while (!g_liveViewThreadEnded) {
        if (whileWaiting) whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    g_liveViewThread.join();
    g_liveViewStopping = false;
}
