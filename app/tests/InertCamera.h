/*
 * Each bool method returns false without writing its out-parameters or error string, so a derived
 * camera fails every call it does not override.
 */
#pragma once

// A camera for tests in which every call fails (or does nothing): a test's own
// camera derives from it and overrides only what the test needs.

#include "app/Camera.h"

class InertCamera : public Camera {
public:
    // Both Initialize and IsInitialized report false, so code that checks for an open camera
    // treats this one as closed unless a subclass overrides them.
    bool Initialize(CString*, bool) override { return false; }
    bool IsInitialized() override { return false; }
    bool GetModelName(CString*, CString*) override { return false; }
    bool GetSerialNumber(CString*, CString*) override { return false; }
    bool GetImageSize(int*, int*, CString*) override { return false; }
    bool SetImageSize(int, int, CString*) override { return false; }
    bool StartStream(CString*) override { return false; }
    bool StopStream(CString*) override { return false; }
    bool CaptureSingleFrame(cv::Mat*, CString*) override { return false; }
    bool SetPixelDepth(int, CString*) override { return false; }
    bool GetPixelDepth(int*, CString*) override { return false; }
    bool GetGain(float*, CString*) override { return false; }
    bool SetGain(float, CString*) override { return false; }
    bool GetExposureTime(float*, CString*) override { return false; }
    bool SetExposureTime(float, CString*) override { return false; }
    bool GetDigitalOutput(int, bool*, CString*) override { return false; }
    bool SetDigitalOutput(int, bool, CString*) override { return false; }
    // The flip setters return nothing, so they cannot fail and are left empty.
    void SetFlipHorizontal(bool) override {}
    void SetFlipVertical(bool) override {}
    bool GetTemperature(double*, CString*) override { return false; }
};
