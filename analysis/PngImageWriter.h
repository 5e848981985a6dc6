#pragma once

// Writing pictures as PNG files on several threads. The montage's pictures
// are tens of megabytes; the image library encodes them on one thread, which
// took longer than building them. Here an image of 8- or 16-bit samples with
// one or three channels is encoded directly: bands of rows are filtered and
// compressed at the same time, each into a piece of one compressed stream.
// The encoding is the image library's own default for PNG (the Sub filter on
// every row, the fastest compression level with run-length matching), so
// the files are about as large as before and decode to the same pixels.
// Any other image (four channels, other depths, an empty image) is encoded
// by the image library, as cv::imwrite encodes it.
//
// Error contract: false when the file cannot be written (anything but a
// regular file in its place, a named pipe included, is refused at once), or
// the image library fails or throws; nothing is thrown. As with cv::imwrite,
// the file is written in place and a failed write may leave part of it
// behind.

#include <opencv2/core.hpp>

#include <string>

// Writes the image to `path`, a ".png" file, as cv::imwrite(path, image)
// would: 16-bit samples as 16-bit, BGR as the file's RGB.
bool WritePngImage(const std::string& path, const cv::Mat& image);
