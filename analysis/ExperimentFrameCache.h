#pragma once

// The decoded images of one run over a recorded experiment. Several steps of
// a pipeline read the same frames (the meniscus searches, the split line,
// the display levels, the strips of the montage and of the fractionation);
// a pipeline gives its data set one cache, so each file is decoded once and
// the steps share the pixels. The cache keeps images up to a byte budget;
// past it, images are decoded for each read and not kept, so a long
// recording costs time, never unbounded memory.
//
// The reads give exactly what cv::imread gives for the same file and flags.
// Safe to use from several threads at once; a read of an image that another
// thread is decoding waits for that decode instead of doing it again.

#include "analysis/ExperimentDataSet.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstddef>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class ExperimentFrameCache {
public:
    static constexpr size_t kDefaultBudgetBytes = size_t{1} << 30;  // about 100 full 16-bit frames

    explicit ExperimentFrameCache(size_t budgetBytes = kDefaultBudgetBytes);
    // Stops a prefetch still running (after the images it has begun).
    ~ExperimentFrameCache();
    ExperimentFrameCache(const ExperimentFrameCache&) = delete;
    ExperimentFrameCache& operator=(const ExperimentFrameCache&) = delete;

    // cv::imread(path, IMREAD_ANYDEPTH | IMREAD_GRAYSCALE). The pixels may be
    // shared with the cache: the caller must not write into them (a caller
    // that changes the image works on a copy). Empty when unreadable.
    cv::Mat ReadAnyDepth(const std::string& path);

    // cv::imread(path, IMREAD_GRAYSCALE).rowRange(rows), in an image of the
    // caller's own; rows outside the image raise the image library's error.
    cv::Mat Read8Bit(const std::string& path, const cv::Range& rows = cv::Range::all());

    // Decodes the images not yet kept, on one thread per core, taken
    // in the list's order (repeats skipped), as far as the budget goes
    // (judged by the first image). Unreadable files are left for the reads
    // to report.
    void Prefetch(const std::vector<std::string>& paths);

    // Prefetch on a thread of its own, so the caller's steps run meanwhile;
    // their reads take the images as they come. One at a time: a second call
    // waits for the first prefetch.
    void StartPrefetch(std::vector<std::string> paths);

    size_t KeptBytes() const;
    // Files decoded so far, kept or not, prefetches included.
    size_t Decodes() const;
    // Files decoded so far by every cache of the process: a pipeline's cache
    // lives only as long as its run, so this is how a caller tells how often
    // the run decoded its frames.
    static size_t DecodesInProcess();

private:
    // How the 8-bit read follows from the any-depth one.
    enum class EightBit { kSame, kHighByte, kOwnDecode };
    struct Entry {
        cv::Mat anyDepth;
        EightBit eightBit = EightBit::kOwnDecode;
    };

    Entry Decode(const std::string& path) const;
    // The entry of the path, decoded when not kept (or taken from the thread
    // decoding it); kept while the budget allows. With `skipBusy`, an image
    // that another thread is decoding is left to it.
    Entry Get(const std::string& path, bool skipBusy = false);
    void Keep(const std::string& key, const Entry& entry);

    const size_t m_budget;
    mutable std::mutex m_lock;
    std::unordered_map<std::string, Entry> m_entries;
    std::unordered_map<std::string, std::shared_future<Entry>> m_decoding;
    std::atomic<bool> m_stopping{false};
    std::thread m_prefetcher;
    size_t m_kept = 0;
    size_t m_decodes = 0;
};

// The image as cv::imread(NativePath(path), IMREAD_ANYDEPTH | IMREAD_GRAYSCALE) gives it,
// through the data set's cache when it has one (then the pixels are shared:
// do not write into them).
cv::Mat ReadExperimentImage(const ExperimentDataSet& data, const std::string& path);

// The rows of the image as cv::imread(path, IMREAD_GRAYSCALE) gives it, in
// an image of the caller's own.
cv::Mat ReadExperimentImage8Bit(const ExperimentDataSet& data, const std::string& path,
                                const cv::Range& rows = cv::Range::all());

// Starts decoding the reference frame and the pumping frames' bright-field
// images (the images that several steps read) into the data set's cache,
// when it has one; the steps that follow take them as they come.
void PrefetchExperimentFrames(const ExperimentDataSet& data, const std::string& folder);
