#include "devices/CameraFrame.h"

void PrepareFrameBuffer(cv::Mat& frame, int rows, int cols) {
    const bool soleOwner = frame.u != nullptr && frame.u->refcount == 1 && frame.isContinuous() &&
                           frame.data == frame.datastart && frame.dataend == frame.datalimit;
    // create() would keep shared memory of the right size and write into it.
    if (!soleOwner) frame.release();
    frame.create(rows, cols, CV_16UC1);
}

void ApplyFrameFlips(cv::Mat& frame, bool flipVertical, bool flipHorizontal) {
    if (frame.empty()) return;
    if (flipVertical) cv::flip(frame, frame, 0);
    if (flipHorizontal) cv::flip(frame, frame, 1);
}
