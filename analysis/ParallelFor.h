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

// While one lives, the loops started on its thread run on that thread alone,
// as they do when the library has one thread. For workers that already keep
// every core busy: the library takes one loop at a time (a loop started
// while another runs is done by its caller alone), so handing loops to it
// only crowds the cores. A loop's result does not depend on how its range
// is shared out.
class SerialLoopsOnThisThread {
public:
    SerialLoopsOnThisThread() : m_previous(Active()) { Active() = true; }
    ~SerialLoopsOnThisThread() { Active() = m_previous; }
    SerialLoopsOnThisThread(const SerialLoopsOnThisThread&) = delete;
    SerialLoopsOnThisThread& operator=(const SerialLoopsOnThisThread&) = delete;

    static bool& Active() {
        thread_local bool active = false;
        return active;
    }

private:
    bool m_previous;
};

inline void ParallelFor(const cv::Range& range, const std::function<void(const cv::Range&)>& body,
                        double stripes = -1.0) {
    if (SerialLoopsOnThisThread::Active()) {
        if (!range.empty())
            body(range);
        return;
    }
#if defined(__SANITIZE_THREAD__)
    parallel_for_detail::AnnouncedBody announced(body);
    announced.HandOver();
    cv::parallel_for_(range, announced, stripes);
    announced.TakeBack();
#else
    cv::parallel_for_(range, body, stripes);
#endif
}
