/*
 * Keeps the one active region of interest behind a mutex. AllocateActiveROI creates it once,
 * ReadActiveROI and WriteActiveROI copy it whole under the lock, and SetActiveROIByName looks a
 * region up through the frame hooks, writes it, and redraws the image views.
 */
#include "app/ActiveROI.h"

#include <mutex>

#include "app/FrameHooks.h"
#include "app/VelloraApp.h"

ROIRect* g_pActiveROI = nullptr;
ROIRect g_ActiveROI;
ROIRect g_EpiOverlayROI;
std::atomic<bool> g_HideROIOverlays{false};
std::atomic<bool> g_ShowProjectionBelow{false};
std::atomic<bool> g_ShowProjectionRightSide{false};

namespace {

std::mutex g_activeROIMutex;  // over g_pActiveROI and the region it points to

bool SameRegion(const ROIRect& a, const ROIRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

ROIRect* AllocateActiveROI() {
    std::lock_guard<std::mutex> lock(g_activeROIMutex);
    // The function-local static is set once, under the lock; a region already placed in
    // g_pActiveROI is kept rather than replaced.
    static ROIRect* const allocated = g_pActiveROI ? g_pActiveROI : (g_pActiveROI = new ROIRect);
    return allocated;
}

bool ReadActiveROI(ROIRect& region) {
    std::lock_guard<std::mutex> lock(g_activeROIMutex);
    if (!g_pActiveROI) return false;
    region = *g_pActiveROI;
    return true;
}

bool WriteActiveROI(const ROIRect& region) {
    // Called before locking: AllocateActiveROI takes the same mutex itself, so calling it under
    // the lock would deadlock.
    ROIRect* active = AllocateActiveROI();
    std::lock_guard<std::mutex> lock(g_activeROIMutex);
    if (SameRegion(*active, region)) return false;
    *active = region;
    return true;
}

bool SetActiveROIByName(const char* name) {
    const FrameHooks hooks = GetFrameHooks();
    ROIRect found;
    CString error;
    if (!hooks.selectROIByName || !hooks.selectROIByName(name ? name : "", &found, &error)) return false;

    if (WriteActiveROI(found) && hooks.showCurrentROI) hooks.showCurrentROI();
    theApp.InvalidateAllImageViews();
    return true;
}
