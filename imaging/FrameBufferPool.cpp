#include "imaging/FrameBufferPool.h"

#include <utility>

namespace {

bool OnlyThePoolHolds(const cv::Mat& frame) { return frame.u != nullptr && frame.u->refcount == 1; }

}  // namespace

cv::Mat FrameBufferPool::Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Under the lock no one can copy a matrix the pool holds alone, so its
    // count cannot rise before it is handed out.
    for (auto it = m_frames.begin(); it != m_frames.end(); ++it) {
        if (OnlyThePoolHolds(*it)) {
            cv::Mat frame = std::move(*it);
            m_frames.erase(it);
            return frame;
        }
    }
    return cv::Mat();
}

void FrameBufferPool::Give(cv::Mat frame) {
    if (frame.empty() || frame.u == nullptr) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Buffers still in use elsewhere make room for ones that are free.
    for (auto it = m_frames.begin(); m_frames.size() >= m_capacity && it != m_frames.end();) {
        it = OnlyThePoolHolds(*it) ? std::next(it) : m_frames.erase(it);
    }
    if (m_frames.size() < m_capacity) m_frames.push_back(std::move(frame));
}
