#pragma once

// A few frame-sized buffers that a capture loop grabs into again and again,
// so that a workflow step takes no fresh memory for every frame (the first
// touch of a fresh page costs more than the grab's copy into it).
//
// Take hands out a matrix whose memory nothing else refers to any more, or
// an empty one when there is none; the camera fills it (see
// PrepareFrameBuffer). Give puts a matrix back once the caller is done with
// it, even while copies of it are still at work elsewhere (a filing, a
// document, a render request): a buffer is handed out again only when the
// pool holds its last reference, so nothing still in use is overwritten.
// Safe from any thread.

#include <cstddef>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

class FrameBufferPool {
public:
    explicit FrameBufferPool(size_t capacity) : m_capacity(capacity) {}

    cv::Mat Take();
    void Give(cv::Mat frame);

private:
    std::mutex m_mutex;
    size_t m_capacity;
    std::vector<cv::Mat> m_frames;
};
