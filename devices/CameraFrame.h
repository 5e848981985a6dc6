#pragma once

// Frame handling shared by the camera drivers.

#include <opencv2/core.hpp>

// Makes `frame` a continuous rows x cols 16-bit single-channel image that a
// driver may write into. The frame's own memory is kept when it is the only
// holder of it and the size and type fit, so a caller that grabs into the
// same matrix again and again takes no fresh pages for every frame. Memory
// that anything else still refers to (a copy handed to a document or a
// render request, a view into a larger image, a buffer the matrix does not
// own) is never written: the frame gets new memory instead.
void PrepareFrameBuffer(cv::Mat& frame, int rows, int cols);

// Flips a frame in place: first around the horizontal axis (top row becomes
// bottom row) when flipVertical is set, then around the vertical axis when
// flipHorizontal is set. Both together turn the frame by 180 degrees.
void ApplyFrameFlips(cv::Mat& frame, bool flipVertical, bool flipHorizontal);
