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
#endif

inline void ParallelFor(const cv::Range& range, const std::function<void(const cv::Range&)>& body,
                        double stripes = -1.0) {
#if defined(__SANITIZE_THREAD__)
    char handOver = 0;
    char handBack = 0;
    __tsan_release(&handOver);
    cv::parallel_for_(
        range,
        [&](const cv::Range& part) {
            __tsan_acquire(&handOver);
            body(part);
            __tsan_release(&handBack);
        },
        stripes);
    __tsan_acquire(&handBack);
#else
    cv::parallel_for_(range, body, stripes);
#endif
}
