#include "app/ImageFiles.h"

#include <climits>

#include "platform/Files.h"

cv::Mat ReadImageFile(const std::string& path, int flags) {
    // The bytes come through the descriptor whose file was checked, so
    // nothing can take the file's place between the check and the read.
    std::string bytes;
    if (!platform::ReadWholeFile(path, &bytes) || bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) {
        return cv::Mat();
    }
    const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data());
    return cv::imdecode(encoded, flags);
}
