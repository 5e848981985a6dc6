#include "app/CameraHolder.h"

#include <utility>

#include "app/Camera.h"

std::shared_ptr<Camera> CameraHolder::Get() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_camera;
}

void CameraHolder::Reset(Camera* camera) {
    std::shared_ptr<Camera> replaced(camera);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::swap(m_camera, replaced);
    }
    // The old object goes here, outside the lock, unless a user still holds
    // it; then it goes when that user lets go.
}
