#pragma once

// cv::parallel_for_ as the analyses use it: the body runs on OpenCV's worker
// threads for parts of the range. In a ThreadSanitizer build the hand-over
// to those threads and back is announced to the sanitizer: OpenCV's thread
// pool orders it with atomics inside its own (uninstrumented) library, which
// the sanitizer cannot see, so every body would otherwise be reported as
// racing with the caller. Races between two bodies are still reported.

#include <opencv2/core/utility.hpp>

#include <functional>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>

namespace parallel_for_detail {

// Made and announced before OpenCV sees it; a worker's first step is to
// take the announcement, before it reads anything of the body.
class AnnouncedBody : public cv::ParallelLoopBody {
public:
    explicit AnnouncedBody(const std::function<void(const cv::Range&)>& body) : m_body(body) {}
    void operator()(const cv::Range& part) const override {
        __tsan_acquire(const_cast<char*>(&m_handOver));
        m_body(part);
        __tsan_release(const_cast<char*>(&m_handBack));
    }
    void HandOver() { __tsan_release(&m_handOver); }
    void TakeBack() { __tsan_acquire(&m_handBack); }

private:
    const std::function<void(const cv::Range&)>& m_body;
    char m_handOver = 0;
    char m_handBack = 0;
};

}  // namespace parallel_for_detail
#endif

inline void ParallelFor(const cv::Range& range, const std::function<void(const cv::Range&)>& body,
                        double stripes = -1.0) {
#if defined(__SANITIZE_THREAD__)
    parallel_for_detail::AnnouncedBody announced(body);
    announced.HandOver();
    cv::parallel_for_(range, announced, stripes);
    announced.TakeBack();
#else
    cv::parallel_for_(range, body, stripes);
#endif
}
