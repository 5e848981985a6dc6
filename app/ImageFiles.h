#pragma once

// Reading an image file by its path, for every layer that reads images the
// recordings, the tools and the run screen name.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <string>

// The image as cv::imread(path, flags) gives it, but read only from a regular
// file: anything else in its place (a named pipe, which cv::imread would wait
// on for a writer, a device, a folder) gives the empty image at once, as a
// file that cannot be read does. A file the image library refuses throws as
// it does with cv::imread (a picture that declares too many pixels, say).
cv::Mat ReadImageFile(const std::string& path, int flags = cv::IMREAD_COLOR);
