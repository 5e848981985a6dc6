/*
 * Turns a frame's 16-bit bright-field and fluorescence images into one 8-bit BGR picture.
 * ComputeReferenceContrastLevels fixes each channel's low, high and maximum from one reference
 * frame. LoadFalseColourFrame reads, crops, aligns and gain-scales a frame's images through Load.
 * ComposeFalseColourFrame maps each image through a 65536-entry table: grey goes into all three
 * bytes, and the channels are added into green and red. ListVideoFrames picks the capture-log rows
 * that become video frames.
 */
#include "analysis/FalseColourFrames.h"

#include "analysis/ChannelGeometry.h"
#include "analysis/DisplayMapping.h"
#include "analysis/ExperimentFolder.h"
#include "analysis/ExperimentFrameCache.h"
#include "platform/Files.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

// Output level of every 16-bit value for one channel's low, high and maximum.
std::vector<uint8_t> LevelTable(uint16_t low, uint16_t high, uint8_t maximum)
{
    // Maps each value linearly from low..high onto 0..maximum, rounded half up and clamped to
    // 0..255. For example, with low 1000, high 3000 and maximum 150, value 2000 gives 1000 * 150 /
    // 2000 + 0.5 = 75.5, so 75. The default levels of 65535/65535 take the step branch, so every
    // value below 65535 becomes 0.
    std::vector<uint8_t> table(65536);
    for (int p = 0; p < 65536; ++p) {
        int v;
        if (high == low) {
            // Nothing to scale over: a step at the level.
            v = p >= high ? maximum : 0;
        } else {
            const double scaled = static_cast<double>(p - low) * maximum / (static_cast<double>(high) - low) + 0.5;
            v = scaled >= 256.0 ? 255 : scaled <= -1.0 ? 0 : static_cast<int>(scaled);
        }
        table[static_cast<size_t>(p)] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    return table;
}

// Adds the channel's output levels into one byte of the picture, limited to 255.
void AddChannel(const cv::Mat& image, const std::vector<uint8_t>& table, int byte, cv::Mat& picture)
{
    // Adds into the byte instead of overwriting it, so the grey underneath still shows; grey 120
    // plus level 150 saturates at 255.
    for (int y = 0; y < picture.rows; ++y) {
        const uint16_t* in = image.ptr<uint16_t>(y);
        cv::Vec3b* out = picture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < picture.cols; ++x)
            out[x][byte] = static_cast<uint8_t>(std::min(255, out[x][byte] + table[in[x]]));
    }
}

bool Load(const ExperimentDataSet& data, const std::string& path, int firstRow, int endRow, double gain,
          cv::Mat& image)
{
    // Reads through the data set's cache when it has one, then passes the row range, columns
    // 0..imageWidth, the offset, the rotation about its centre and the gain to LoadAnalysisImage.
    // A result with no columns counts as a failed load.
    LoadAnalysisImage(image, ReadExperimentImage(data, path), 0, data.imageWidth, firstRow, endRow, data.detectedOffset,
                      data.detectedRotation, static_cast<int>(data.rotationCentreX),
                      static_cast<int>(data.rotationCentreY), gain);
    return image.cols > 0;
}

}  // namespace

double ExposureGain(double meanExposure, double exposure)
{
    // A mean exposure of 20 and a frame exposure of 10 give a gain of 2; a zero or negative
    // exposure gives 1.
    return exposure > 0.0 ? meanExposure / exposure : 1.0;
}

bool ComputeReferenceContrastLevels(const ExperimentDataSet& data, FalseColourLevels& levels)
{
    // The eleventh frame of the pumping run shows the sample well into the
    // view. A shorter run takes its last frame: without any reference every
    // level would stay at 65535 and the pictures would come out black.
    const size_t index = std::min<size_t>(10, data.frames.empty() ? 0 : data.frames.size() - 1);
    std::string brightField, green, red;
    GetFrameImageFiles(data, index, brightField, green, red);
    // Null only when there are no frames; the defaults below are then returned without reading any
    // image.
    const FrameRecord* row = index < data.frames.size() ? &data.frames[index] : nullptr;

    // When the reference frame has a fluorescence image, grey tops out at 128 instead of 180,
    // which leaves more of each byte for the channel levels added on top.
    levels.brightFieldMax = (!green.empty() || !red.empty()) ? 128 : 180;
    levels.brightFieldLow = levels.brightFieldHigh = 65535;
    levels.channel1Max = levels.channel2Max = 150;
    levels.channel1Low = levels.channel1High = 65535;
    levels.channel2Low = levels.channel2High = 65535;
    if (!row)
        return true;

    cv::Mat image;
    uint16_t low = 0, high = 0;
    // A channel keeps its 65535 defaults when its file is missing, its load fails or no range is
    // found. Bright field passes 0.05 and 0.95, and the fluorescence channels pass 0.5 and 0.999.
    // The variables image, low and high are reused for all three channels.
    if (!brightField.empty() &&
        Load(data, brightField, 0, data.imageHeight,
             ExposureGain(data.meanBrightFieldExposure, row->brightFieldExposure), image) &&
        Tovanix::ComputeSampledPercentileRange(image, 4, 0.05, 0.95, low, high)) {
        levels.brightFieldLow = low;
        levels.brightFieldHigh = high;
    }
    if (!green.empty() &&
        Load(data, green, 0, data.imageHeight, ExposureGain(data.meanChannel1Exposure, row->channel1Exposure),
             image) &&
        Tovanix::ComputeSampledPercentileRange(image, 4, 0.5, 0.999, low, high)) {
        levels.channel1Low = low;
        levels.channel1High = high;
    }
    if (!red.empty() &&
        Load(data, red, 0, data.imageHeight, ExposureGain(data.meanChannel2Exposure, row->channel2Exposure),
             image) &&
        Tovanix::ComputeSampledPercentileRange(image, 4, 0.5, 0.999, low, high)) {
        levels.channel2Low = low;
        levels.channel2High = high;
    }
    return true;
}

bool ComposeFalseColourFrame(const FalseColourLevels& levels, const cv::Mat& brightField, const cv::Mat& green,
                             const cv::Mat& red, cv::Mat& picture)
{
    // The picture takes the bright-field image's size. An enabled channel of another size fails
    // the whole frame, after the grey layer has already been written into the picture.
    if (brightField.cols == 0 || brightField.type() != CV_16UC1)
        return false;
    picture.create(brightField.size(), CV_8UC3);
    const std::vector<uint8_t> grey =
        LevelTable(levels.brightFieldLow, levels.brightFieldHigh, levels.brightFieldMax);
    for (int y = 0; y < picture.rows; ++y) {
        const uint16_t* in = brightField.ptr<uint16_t>(y);
        cv::Vec3b* out = picture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < picture.cols; ++x) {
            const uint8_t v = grey[in[x]];
            out[x] = cv::Vec3b(v, v, v);
        }
    }
    const struct {
        bool enabled;
        const cv::Mat& image;
        uint16_t low, high;
        uint8_t maximum;
        int byte;  // blue-green-red order
    } channels[] = {
        {levels.useChannel1, green, levels.channel1Low, levels.channel1High, levels.channel1Max, 1},
        {levels.useChannel2, red, levels.channel2Low, levels.channel2High, levels.channel2Max, 2},
    };
    for (const auto& channel : channels) {
        if (!channel.enabled)
            continue;
        if (channel.image.cols == 0 || channel.image.type() != CV_16UC1 || channel.image.size() != picture.size())
            return false;
        AddChannel(channel.image, LevelTable(channel.low, channel.high, channel.maximum), channel.byte, picture);
    }
    return true;
}

bool LoadFalseColourFrame(const ExperimentDataSet& data, const FalseColourLevels& levels,
                          const FrameChannelImages& images, cv::Mat& picture)
{
    // Each image is checked for existence before it is read, and a disabled channel is neither
    // checked nor loaded, so it stays empty. All three images get the same crop rows.
    if (images.brightField.file.empty() || !platform::FileExists(images.brightField.file))
        return false;
    cv::Mat brightField, green, red;
    if (!Load(data, images.brightField.file, data.cropStartRow, data.cropEndRow,
              ExposureGain(data.meanBrightFieldExposure, images.brightField.exposure), brightField))
        return false;
    if (levels.useChannel1 &&
        (images.green.file.empty() || !platform::FileExists(images.green.file) ||
         !Load(data, images.green.file, data.cropStartRow, data.cropEndRow,
               ExposureGain(data.meanChannel1Exposure, images.green.exposure), green)))
        return false;
    if (levels.useChannel2 &&
        (images.red.file.empty() || !platform::FileExists(images.red.file) ||
         !Load(data, images.red.file, data.cropStartRow, data.cropEndRow,
               ExposureGain(data.meanChannel2Exposure, images.red.exposure), red)))
        return false;
    return ComposeFalseColourFrame(levels, brightField, green, red, picture);
}

bool ListVideoFrames(const ExperimentDataSet& data, std::vector<FrameChannelImages>& frames)
{
    frames.clear();
    if (data.logRows.empty() || data.frames.empty())
        return false;
    const auto start = std::find_if(data.logRows.begin(), data.logRows.end(), [&](const FrameRecord& row) {
        return row.brightFieldFile == data.frames.front().brightFieldFile;
    });
    if (start == data.logRows.end())
        return false;
    const int i = static_cast<int>(start - data.logRows.begin());
    const int last = static_cast<int>(data.logRows.size()) - 1;
    if (i < 10 || i == last)
        return false;

    const auto take = [&](const FrameRecord& row) {
        FrameChannelImages images;
        // A channel with no file name in the row keeps an empty path, which LoadFalseColourFrame
        // rejects only when that channel is enabled.
        const std::array<std::pair<ChannelImage*, std::pair<const std::string*, double>>, 3> channels{{
            {&images.brightField, {&row.brightFieldFile, row.brightFieldExposure}},
            {&images.green, {&row.channel1File, row.channel1Exposure}},
            {&images.red, {&row.channel2File, row.channel2Exposure}},
        }};
        for (const auto& [image, source] : channels) {
            if (source.first->empty())
                continue;
            image->file = ResolveExperimentImagePath(data.directory, *source.first);
            image->exposure = source.second;
        }
        frames.push_back(images);
    };
    // The count is min(i - 3, 100), and j from 3 to count - 1 maps to rows before the run as k =
    // round(j * (i - 4) / (count - 1)). With i = 500, count is 100 and j = 3..99 gives rows
    // 15..496. With i = 20, count is 17 and rows 3..16 are taken one for one.
    const int count = std::min(i - 3, 100);
    for (int j = 3; j < count; ++j) {
        const int k = static_cast<int>(static_cast<double>(j) * (i - 4) / (count - 1) + 0.5);
        take(data.logRows[static_cast<size_t>(k)]);
    }
    for (int k = i; k <= last; ++k)
        take(data.logRows[static_cast<size_t>(k)]);
    return true;
}
