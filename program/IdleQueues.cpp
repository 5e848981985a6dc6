/*
 * Serves CVelloraApp::OnIdle from three sources that other threads fill: the reference-image and
 * close-document request lists, each popped from its back under g_IdleRequestSemaphore, and the
 * video-window flag, read and cleared in one atomic step. The installed IdleWindows are copied
 * under their own mutex at the start of each call, so a SetIdleWindows made meanwhile applies from
 * the next call. A reference image with no handler falls back to SaveReferenceImage.
 */
#include "program/IdleQueues.h"

#include <mutex>
#include <string>

#include "app/VelloraApp.h"
#include "imaging/ReferenceImage.h"
#include "platform/Sync.h"
#include "support/AppLogs.h"

namespace {

// Longest wait for the request semaphore; on a timeout nothing is popped, so the request stays for
// a later idle call.
constexpr uint32_t kIdleRequestWaitMs = 1000;

std::mutex g_windowsMutex;
IdleWindows g_windows;

IdleWindows Windows() {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    return g_windows;
}

// Takes the newest request of the list; false when the list is empty or its
// lock did not come in time.
bool TakeNewest(std::vector<Tovanix::String>& requests, std::string& path) {
    // Before the semaphore is created nothing is served, even if a list holds requests.
    if (!g_IdleRequestSemaphore) return false;
    platform::SemaphoreLock lock(*g_IdleRequestSemaphore, kIdleRequestWaitMs);
    if (!lock.Held() || requests.empty()) return false;
    path = requests.back().c_str();
    requests.pop_back();
    return true;
}

// A request whose window the program did not install is reported, never
// dropped without a word.
void MissingWindow(const char* what) {
    LogErrAndInfo(__FILE__, __LINE__,
                  CString::Formatted("CVelloraApp::OnIdle() - no window is installed for %s; request dropped.", what));
}

}  // namespace

void SetIdleWindows(IdleWindows windows) {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    g_windows = std::move(windows);
}

IdleWindows GetIdleWindows() { return Windows(); }

bool CVelloraApp::OnIdle(long /*count*/) {
    // A copy, so no handler runs while g_windowsMutex is held.
    const IdleWindows windows = Windows();
    std::string path;
    if (TakeNewest(g_ReferenceImageRequests, path)) {
        // The error text is discarded, and the path is already popped, so a failed save is not
        // tried again.
        CString ignored;
        if (windows.saveReferenceImage) {
            windows.saveReferenceImage(path.c_str(), ignored);
        } else {
            SaveReferenceImage(path.c_str(), ignored, true);
        }
        return true;
    }
    if (TakeNewest(g_CloseDocumentRequests, path)) {
        if (windows.closeDocument) {
            windows.closeDocument(path);
        } else {
            MissingWindow("closing an image document");
        }
        return true;
    }
    // Exchange clears the flag as it reads it, so a request set between a read and a clear is not
    // lost; several requests before one idle call show the window once.
    if (g_ShowVideoDialogRequested.exchange(false)) {
        if (windows.showVideoWindow) {
            windows.showVideoWindow();
        } else {
            MissingWindow("the video window");
        }
        return true;
    }
    return false;
}
