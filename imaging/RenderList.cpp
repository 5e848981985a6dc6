/*
 * Runs the render list, a fixed array of request slots guarded by _render_list_semaphore, and the
 * thread that drains it. AddToRenderList stores a request in the first empty slot, or in place of
 * a pending one for the same image path, and sets g_RenderEvent. The render loop wakes, takes the
 * head with TakeRenderListHead, and ServeRenderRequest draws it through the installed render
 * function and presents it to a target found in a handle registry. The render function, tool-line
 * sources and registry each have their own mutex.
 */
#include "imaging/RenderList.h"

#include <map>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>

#include "app/VelloraApp.h"
#include "imaging/ImageView.h"
#include "imaging/RenderOverlays.h"
#include "support/AppLogs.h"

namespace {

// The log lines of the render list and the render thread name the view's source.
constexpr const char* kLogSource = "ImageView.cpp";
// Logged as the error code when the list lock does not exist yet.
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr uint32_t kIdleRequestWaitMs = 1000;

std::mutex g_targetsMutex;
std::map<HWND, RenderTarget*> g_targets;
// Handles start at 1 and only count up, so 0 is never registered and a closed window's handle is
// never given out again.
HWND g_nextTarget = 1;

std::mutex g_toolLinesMutex;
ToolLinesSources g_toolLinesSources;

std::mutex g_renderFunctionMutex;
RenderImageFunction g_renderFunction;

bool DrawRequest(RenderRequest* request, cv::Mat& picture) {
    RenderImageFunction function;
    {
        std::lock_guard<std::mutex> lock(g_renderFunctionMutex);
        // Called outside the lock so a long drawing does not hold it; with no function installed
        // the request counts as not drawn.
        function = g_renderFunction;
    }
    return function && function(request, picture);
}

// Asks the idle handler to close the document of the path.
void QueueDocumentClose(const CString& path) {
    // Waits at most one second for the idle-request lock; on time-out, or when the lock does not
    // exist, the path is dropped.
    if (!g_IdleRequestSemaphore || !g_IdleRequestSemaphore->Wait(kIdleRequestWaitMs)) {
        return;  // the document stays open
    }
    g_CloseDocumentRequests.emplace_back(path.GetString());
    g_IdleRequestSemaphore->Release();
}

}  // namespace

int32_t g_SavedChannelMagnetLines[4] = {-1, -1, -1, -1};
bool g_ToolLinesActive = false;

void SetToolLinesSources(ToolLinesSources sources) {
    std::lock_guard<std::mutex> lock(g_toolLinesMutex);
    g_toolLinesSources = std::move(sources);
}

ToolLinesSources GetToolLinesSources() {
    std::lock_guard<std::mutex> lock(g_toolLinesMutex);
    return g_toolLinesSources;
}

void ApplyToolChannelMagnetLines() {
    const ToolLinesSources sources = GetToolLinesSources();
    int32_t toolRows[4] = {};
    // The fractionation tool is asked only when the projection tool answers false.
    const bool fromTool = (sources.projectionTool && sources.projectionTool(toolRows)) ||
                          (sources.fractionationTool && sources.fractionationTool(toolRows));
    if (fromTool) {
        // The view's rows are saved only on the switch to a tool, so repeated calls never
        // overwrite them with a tool's rows; e.g. view 10,20,30,40 and tool 5,6,7,8: drawn as
        // 5..8, then 10..40 come back once no tool answers.
        if (!g_ToolLinesActive) {
            for (int i = 0; i < 4; ++i) g_SavedChannelMagnetLines[i] = g_ChannelMagnetLines[i];
        }
        for (int i = 0; i < 4; ++i) g_ChannelMagnetLines[i] = toolRows[i];
        g_ToolLinesActive = true;
    } else if (g_ToolLinesActive) {
        for (int i = 0; i < 4; ++i) g_ChannelMagnetLines[i] = g_SavedChannelMagnetLines[i];
        g_ToolLinesActive = false;
    }
}

HWND RegisterRenderTarget(RenderTarget* target) {
    std::lock_guard<std::mutex> lock(g_targetsMutex);
    const HWND window = g_nextTarget++;
    g_targets[window] = target;
    return window;
}

void UnregisterRenderTarget(HWND window) {
    std::lock_guard<std::mutex> lock(g_targetsMutex);
    g_targets.erase(window);
}

bool IsWindow(HWND window) {
    std::lock_guard<std::mutex> lock(g_targetsMutex);
    return g_targets.count(window) != 0;
}

bool PresentRenderedPicture(HWND window, const cv::Mat& picture) {
    std::lock_guard<std::mutex> lock(g_targetsMutex);
    const auto found = g_targets.find(window);
    if (found == g_targets.end()) {
        return false;
    }
    found->second->PresentPicture(picture);
    return true;
}

void SetRenderImageFunction(RenderImageFunction function) {
    std::lock_guard<std::mutex> lock(g_renderFunctionMutex);
    g_renderFunction = std::move(function);
}

bool RenderImageFunctionInstalled() {
    std::lock_guard<std::mutex> lock(g_renderFunctionMutex);
    return static_cast<bool>(g_renderFunction);
}

bool AddToRenderList(RenderRequest* request) {
    // A target with a non-zero left waits up to 10 s for the list lock; one at left 0 waits up to
    // 1 s.
    const uint32_t waitMs = request->m_rcTarget.left != 0 ? 10000 : 1000;
    if (!_render_list_semaphore) {
        LogErrAndInfo(kLogSource, __LINE__,
                      CString::Formatted("%s() error %08X waiting for _render_list_semaphore.", "AddToRenderList",
                                         kWaitFailed));
        return false;
    }
    if (!_render_list_semaphore->Wait(waitMs)) {
        LogErrAndInfo(kLogSource, __LINE__,
                      CString::Formatted("%s() Timeout after waiting %ums for _render_list_semaphore.",
                                         "AddToRenderList", waitMs));
        return false;
    }
    bool stored = false;
    // This file only adds at the first empty slot or in place, and takes from the head moving the
    // rest up, so no request for the same path lies past the first empty slot.
    for (RenderRequest*& slot : g_RenderList) {
        if (!slot) {
            slot = request;
            stored = true;
            break;
        }
        if (slot->m_strImagePath.Compare(request->m_strImagePath) == 0) {
            // A repaint must not cancel a pending reference image or
            // document close: the newer request takes them over.
            request->m_bSaveReference = request->m_bSaveReference || slot->m_bSaveReference;
            request->m_bCloseDocument = request->m_bCloseDocument || slot->m_bCloseDocument;
            // The newer request takes the old one's slot, so the image keeps its place in the
            // queue.
            delete slot;
            slot = request;
            stored = true;
            break;
        }
    }
    _render_list_semaphore->Release();
    if (!stored) {
        LogErrAndInfo(kLogSource, __LINE__, "Render List Overflow.");
        return false;
    }
    // Set only for a stored request, after the lock is released.
    g_RenderEvent->Set();
    return true;
}

RenderRequest* TakeRenderListHead() {
    _render_list_semaphore->Wait(platform::kInfinite);
    RenderRequest* head = g_RenderList[0];
    if (!head) {
        // Reset while holding the lock: a request queued after this sets
        // the event again, so none is missed.
        g_RenderEvent->Reset();
    } else {
        // Example: A,B,C,empty becomes B,C,empty,empty, keeping the oldest request in slot 0.
        for (int i = 0; i + 1 < kRenderListSize; ++i) {
            g_RenderList[i] = g_RenderList[i + 1];
        }
        g_RenderList[kRenderListSize - 1] = nullptr;
    }
    _render_list_semaphore->Release();
    return head;
}

namespace {

// While the run screen shows live video, every request is drawn into its
// video panel instead of its own view. Returns the reason logged when the
// request's own window turns out to be gone.
const char* RedirectToRunScreen(RenderRequest& request) {
    const RunScreenRenderHooks hooks = GetRunScreenRenderHooks();
    if (!hooks.isVisible) {
        return "Image is not displayed due to invalid window handle";  // no run screen
    }
    if (!hooks.isVisible()) {
        return "Image is not displayed because Customer UI is invisble.";
    }
    uintptr_t window = 0;
    RECT panel;
    // Passed to the hook, which may replace them; they become the request's view left, right, top
    // and bottom.
    double zoom[4] = {0.0, 1.0, 0.0, 1.0};
    if (!hooks.videoTarget || !hooks.videoTarget(&window, &panel, zoom)) {
        return "Image is not displayed because Customer UI is not in video mode.";
    }
    request.m_hWnd = window;
    request.m_rcTarget = panel;
    request.m_dViewLeft = zoom[0];
    request.m_dViewRight = zoom[1];
    request.m_dViewTop = zoom[2];
    request.m_dViewBottom = zoom[3];
    request.m_bResample = true;
    // A redirected request is still checked against the registry, so an unregistered video window
    // is logged with this reason.
    return "Image is not displayed due to invalid window handle";
}

}  // namespace

void ServeRenderRequest(RenderRequest* request) {
    const char* reason = RedirectToRunScreen(*request);
    // The reason is logged only when the window is not registered; the request is then deleted
    // without drawing and without queuing its document close.
    if (!IsWindow(request->m_hWnd)) {
        LogErrAndInfo(kLogSource, __LINE__, reason);
        delete request;
        return;
    }
    const RECT& target = request->m_rcTarget;
    // Bounds are inclusive: a target of 0,0,639,479 gives a 640 x 480 picture; an empty or
    // inverted target draws nothing but still reaches the close below.
    const int width = target.right - target.left + 1;
    const int height = target.bottom - target.top + 1;
    // Done before drawing, so the picture shows a visible tool's rows or the view's restored ones.
    ApplyToolChannelMagnetLines();
    if (width > 0 && height > 0) {
        // Not cleared: the drawing covers the whole picture, and a picture
        // whose drawing failed is not shown.
        cv::Mat picture(height, width, CV_8UC4);
        if (DrawRequest(request, picture)) {
            PresentRenderedPicture(request->m_hWnd, picture);
        }
    }
    if (request->m_bCloseDocument) {
        QueueDocumentClose(request->m_strImagePath);
    }
    delete request;
}

void RunRenderLoop(const std::atomic<bool>& stop) {
    while (!stop) {
        g_RenderEvent->Wait(platform::kInfinite);
        // Checked again because StopImageRenderThread sets the event only to wake this loop.
        if (stop) {
            break;
        }
        // Null means the list was empty and the event has been reset, so the next pass waits for a
        // new request.
        if (RenderRequest* request = TakeRenderListHead()) {
            ServeRenderRequest(request);
        }
    }
}

void ImageRenderThreadProc(void* parameter) {
    (void)parameter;
    // Never set, so this loop runs for the life of the process.
    static const std::atomic<bool> never{false};
    RunRenderLoop(never);
}

namespace {
std::mutex g_renderThreadMutex;
std::thread g_renderThread;
std::atomic<bool> g_stopRenderThread{false};
}  // namespace

void StartImageRenderThread() {
    std::lock_guard<std::mutex> lock(g_renderThreadMutex);
    // A second start does nothing; after StopImageRenderThread has joined, the thread can start
    // again with the stop flag cleared.
    if (g_renderThread.joinable()) {
        return;
    }
    if (!g_MatAccessSemaphore) {
        g_MatAccessSemaphore = std::make_unique<platform::Semaphore>(1, 1);
    }
    if (!g_RenderEvent) {
        g_RenderEvent = std::make_unique<platform::Event>(true, true);
    }
    if (!_render_list_semaphore) {
        _render_list_semaphore = std::make_unique<platform::Semaphore>(1, 1);
    }
    g_stopRenderThread = false;
    g_renderThread = std::thread([] { RunRenderLoop(g_stopRenderThread); });
}

void StopImageRenderThread() {
    std::lock_guard<std::mutex> lock(g_renderThreadMutex);
    if (!g_renderThread.joinable()) {
        return;
    }
    // The flag is set before the event so the woken loop sees it; join waits for the request being
    // drawn, and pending requests stay listed.
    g_stopRenderThread = true;
    g_RenderEvent->Set();
    g_renderThread.join();
}
