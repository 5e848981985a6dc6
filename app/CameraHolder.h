#pragma once

// The program's one camera object, with a lifetime its users can hold.
//
// Start-up makes the object; after failed grabs the capture code replaces
// it with a new one, or leaves none; meanwhile other threads (the camera
// settings window, script commands, the live view's pacing) use it. A user
// takes the object with Get() and keeps what it returns for as long as it
// calls the camera; a replacement only drops the holder's own reference, so
// the old object is freed when its last user lets go, never under one.
// Long users (a window) take the object afresh for each action, so they
// always reach the current camera.
//
// Any thread may call. The camera's own calls are not serialised here: grabs
// are serialised by the capture semaphore, as before.

#include <memory>
#include <mutex>

class Camera;

class CameraHolder {
public:
    CameraHolder() = default;
    CameraHolder(const CameraHolder&) = delete;
    CameraHolder& operator=(const CameraHolder&) = delete;

    // The current camera, or null when there is none.
    std::shared_ptr<Camera> Get() const;
    // Puts `camera` (owned from now on; null for none) in place of the
    // current one.
    void Reset(Camera* camera = nullptr);
    // Whether there is a camera object.
    explicit operator bool() const { return Get() != nullptr; }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<Camera> m_camera;
};
