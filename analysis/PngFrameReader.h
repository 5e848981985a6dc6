#pragma once

// Reading recorded frames for the batch analysis and the recorded-experiment
// analyses. A camera frame is a 16-bit
// greyscale PNG; such a file is decoded here directly, inflating with
// libdeflate, which takes well under half the time of the image library's
// zlib. Ancillary chunks (the XMP text every filed frame carries after its
// header, for one) are passed over once their checksum matches. Any other
// file, and any file in which the direct decoding meets anything it does not
// expect (a critical chunk it does not know, a checksum that does not match,
// a stream that ends early or runs on), is read by cv::imread instead. The
// image, or the empty image of a file that cannot be read, is therefore
// always the one cv::imread gives.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

// The file's image as cv::imread(path, imreadFlags) gives it, for flags that
// read a 16-bit greyscale PNG as it is (IMREAD_ANYDEPTH, with or without
// IMREAD_GRAYSCALE).
cv::Mat ReadFrameAnyDepth(const std::string& path, int imreadFlags = cv::IMREAD_ANYDEPTH);

// Frames read by ReadFrameAnyDepth in this process so far, by the way they
// were read: a caller (a test, a benchmark) tells from them that frames took
// the direct decoding. Counted without ordering; read them when the reads
// have ended.
struct FrameReadCounts {
    size_t direct = 0;    // decoded directly
    size_t fallback = 0;  // handed to cv::imread
};
FrameReadCounts FrameReadsInProcess();

// The direct decoding alone, of a whole file held in memory: true with the
// image (16-bit, one channel) for a non-interlaced 16-bit greyscale PNG made
// of its header, one run of image data chunks and its end chunk, with any
// ancillary chunks between them, each with a matching checksum, whose
// compressed stream checks out and holds exactly the image's rows. False
// for anything else; `image` is then left as it was. The bytes serve as
// working space: once the checksums have been read they may be overwritten.
bool DecodeGrey16Png(uint8_t* data, size_t size, cv::Mat& image);
