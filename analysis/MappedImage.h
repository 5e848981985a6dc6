#pragma once

// Large images mapped from the system on their own, for the buffers a batch
// of frames goes through. Two things set them apart from the heap's:
// - they are zeros from the start without being written: the system hands
//   out a page of zeros the first time each is touched, so a mask or label
//   image of which a frame's work touches only some parts costs only those;
// - they ask for the system's large pages, so that a worker's first touch of
//   a frame-sized buffer takes a handful of page faults rather than
//   thousands (which a virtual machine makes especially dear).

#include <opencv2/core.hpp>

// A continuous image of the size and type, every pixel 0. Throws
// std::bad_alloc when the memory cannot be mapped.
cv::Mat MappedImage(cv::Size size, int type);

// The allocator behind MappedImage, for a header that is kept and made again
// with create(): set it as the header's allocator first. (What create() makes
// anew starts at 0 too, but a reused image keeps its pixels as create() does.)
cv::MatAllocator* MappedImageAllocator();
