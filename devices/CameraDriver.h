#pragma once

// What the drivers of the real camera makes share under the Camera
// interface: whether the camera was initialised (an operation on a camera
// that was not initialises it first), and the two flips, which the driver
// applies to every frame it grabs. A driver holds a camera handle of its
// library, so it cannot be copied.

#include "app/Camera.h"

class CameraDriver : public Camera {
public:
    CameraDriver() = default;
    CameraDriver(const CameraDriver&) = delete;
    CameraDriver& operator=(const CameraDriver&) = delete;

    bool IsInitialized() override { return initialised; }
    void SetFlipHorizontal(bool on) override { flipHorizontal = on; }
    void SetFlipVertical(bool on) override { flipVertical = on; }

protected:
    // Lazy start: initialises when needed; false (with the error) when that
    // fails.
    bool EnsureInitialized(CString* error) { return initialised || Initialize(error, false); }

    bool initialised = false;
    bool flipVertical = false;
    bool flipHorizontal = false;
};
