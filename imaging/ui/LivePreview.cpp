#include "imaging/ui/LivePreview.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <string>

#include "app/FrameCommands.h"
#include "app/FrameHooks.h"
#include "app/VelloraApp.h"
#include "app/Camera.h"
#include "devices/CameraFactory.h"
#include "devices/DigitalIO.h"
#include "imaging/ImageDoc.h"
#include "imaging/LiveView.h"
#include "imaging/ui/DocTemplate.h"
#include "platform/Clock.h"
#include "support/AppLogs.h"
#include "support/Profile.h"

uint32_t g_LastPreviewCloseTick = 0;

namespace {

// The two commands the image-type box posts to restart the live view arrive
// within a few milliseconds; nobody closes and reopens it by hand that fast.
constexpr uint32_t kRestartWindowMs = 100;

LiveImageQuestion g_askFirst;

bool CustomerScreenShown() {
    const FrameHooks hooks = GetFrameHooks();
    return hooks.customerUiVisible && hooks.customerUiVisible();
}

// The four LED lines; errors are not reported (the capture reports its own).
void SwitchLedsOff() {
    for (int line = 3; line <= 6; ++line) {
        CString ignored;
        ClearDIOLine(line, &ignored);
    }
}

// The camera named by [ExperimentSettings] CameraType, opened, when there is
// none yet.
void OpenCameraIfNone() {
    if (theApp.m_pCamera) return;
    char type[256] = {};
    Tovanix::E_GetPrivateProfileString("ExperimentSettings", "CameraType", "", type, sizeof type, g_IniPath);
    theApp.m_pCamera.Reset(CreateCameraForType(type));
    const std::shared_ptr<Camera> camera = theApp.m_pCamera.Get();
    CString error;
    if (camera && !camera->Initialize(&error, false) && !error.IsEmpty()) {
        LogErrAndInfo(__FILE__, __LINE__, error);
    }
    LoadMinTimeBetweenImageCaptureEvents();
}

void LoadDigitalIOMapping() {
    CString error;
    if (!Initialize_DIO(&error, false) || !LoadDIOMapping(&error)) {
        LogErrAndInfo(__FILE__, __LINE__, error);
    }
}

}  // namespace

bool CloseLivePreview() {
    CMultiDocTemplate* documents = theApp.m_pImageDocTemplate;
    CImageDoc* preview = theApp.GetPreviewDoc();
    if (!documents || !preview || !preview->GetFirstView()) return false;
    // The window goes at the next turn of the event loop; the live view stops
    // handing frames to it now, and a new preview may open meanwhile.
    ForgetPreviewDocument(preview);
    documents->CloseDocument(preview);
    return true;
}

void CVelloraApp::OnLiveImage() {
    if (CloseLivePreview()) {
        m_strLiveImageType.Empty();
        g_LastPreviewCloseTick = platform::GetTickCount();
        return;
    }
    CMultiDocTemplate* documents = m_pImageDocTemplate;
    if (!documents) return;
    const bool restart = platform::GetTickCount() - g_LastPreviewCloseTick <= kRestartWindowMs;
    if (!CustomerScreenShown() && !restart && g_askFirst && !g_askFirst()) return;
    SwitchLedsOff();
    CImageDoc* document = documents->OpenNewDocument();
    if (document) {
        document->m_bPreview = true;
        SetPreviewDocument(document);
        if (g_LiveViewEvent) g_LiveViewEvent->Set();
    }
    SwitchLedsOff();
}

ScopedLiveView::ScopedLiveView(CommandRouter& commands, LiveImageQuestion askFirst) : m_commands(commands) {
    g_askFirst = std::move(askFirst);
    OpenCameraIfNone();
    LoadDigitalIOMapping();
    StartLiveViewThread();
    m_commands.SetHandler(cmd::LiveImage, [] { theApp.OnLiveImage(); });
    FrameHooks hooks = GetFrameHooks();
    hooks.livePreviewOpen = [] { return PreviewDocumentExists(); };
    hooks.closeLivePreview = [] { return CloseLivePreview(); };
    SetFrameHooks(hooks);
}

ScopedLiveView::~ScopedLiveView() {
    FrameHooks hooks = GetFrameHooks();
    hooks.livePreviewOpen = nullptr;
    hooks.closeLivePreview = nullptr;
    SetFrameHooks(hooks);
    m_commands.SetHandler(cmd::LiveImage, [] {});
    g_askFirst = nullptr;
    // The thread may be waiting for a call it queued onto this thread.
    StopLiveViewThread([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
}
