/*
 * Holds the handlers of the application commands that need no window, and installs them with their
 * enable rules on a CommandRouter. The capture and reset handlers run their work through the
 * application object and report a failure in a message box. The background-image handlers share
 * one set of image slots on the application object; a null slot means that image is not loaded.
 * The rules read the workflow flag and those slots each time they are asked.
 */
#include "program/ApplicationCommands.h"

#include <opencv2/core.hpp>

#include "app/FrameCommands.h"
#include "app/VelloraApp.h"
#include "devices/DigitalIO.h"
#include "imaging/ImageCaptureWorkflow.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"

namespace {

void LogAndShowError(const CString& text) {
    // Logged with this file and line before the box is shown.
    LogErrAndInfo(__FILE__, __LINE__, text);
    platform::ShowMessageBox(text.str(), theApp.m_strDisplayName.str(), platform::MB_OK | platform::MB_ICONERROR);
}

void ShowPlain(const CString& text) {
    platform::ShowMessageBox(text.str(), theApp.m_strDisplayName.str(), platform::MB_OK);
}

bool AnyBackgroundImage() {
    // One non-null slot is enough to count as loaded.
    for (const cv::Mat* image : theApp.m_pBackgroundImages) {
        if (image) return true;
    }
    return false;
}

void FreeBackgroundImages() {
    for (cv::Mat*& image : theApp.m_pBackgroundImages) {
        delete image;
        // Nulled after each delete, so a second free is harmless and AnyBackgroundImage reports
        // none.
        image = nullptr;
    }
}

}  // namespace

void OnCaptureActiveImages() {
    CString error;
    if (!CaptureActiveImages(error, nullptr, nullptr)) LogAndShowError(error);
}

void OnDioReset() {
    CString error;
    if (!Initialize_DIO(&error, true)) {
        LogAndShowError(error);
        return;
    }
    for (int line = 3; line <= 6; ++line) {
        CString ignored;
        ClearDIOLine(line, &ignored);
    }
}

void OnCaptureBackgroundImages() {
    if (theApp.m_bWorkflowRunning) {
        ShowPlain(CString::Formatted("%s() - Can't capture background images while the image capture workflow is running.",
                                     "CMainFrame::CaptureBackgroundImages"));
        return;
    }
    // The old images are freed before the new capture fills the slots.
    FreeBackgroundImages();
    CString error;
    // The short-circuit saves to file only after the capture succeeded; either failure leaves its
    // text in error.
    if (!CaptureActiveImages(error, nullptr, theApp.m_pBackgroundImages) ||
        !theApp.SaveBackgroundImagesToFile(error)) {
        ShowPlain(error);
    }
}

void OnUnloadBackgroundImages() { FreeBackgroundImages(); }

void InstallApplicationCommands(CommandRouter& commands) {
    commands.SetHandler(cmd::SingleWorkflowCapture, OnCaptureActiveImages);
    commands.SetHandler(cmd::CaptureActiveImages, OnCaptureActiveImages);
    commands.SetHandler(cmd::DioReset, OnDioReset);
    commands.SetHandler(cmd::CaptureBackgroundImages, OnCaptureBackgroundImages);
    commands.SetHandler(cmd::UnloadBackgroundImages, OnUnloadBackgroundImages);
    commands.SetRule(cmd::CaptureBackgroundImages,
                     [] { return CommandState{!theApp.m_bWorkflowRunning, AnyBackgroundImage()}; });
    commands.SetRule(cmd::UnloadBackgroundImages,
                     [] { return CommandState{!theApp.m_bWorkflowRunning && AnyBackgroundImage(), false}; });
}
