/*
 * Turns lists of captured image files into video files with OpenCV's VideoWriter: one series as
 * XVID frames, or a four-series composite as MJPG frames. Each writer checks and reads its first
 * image first, because that image fixes the frame size the writer is opened with. It then writes
 * that frame and loops over the rest, checking the stop flag and updating the progress text before
 * every later frame. Helpers in the anonymous namespace build paths, format errors through Fail,
 * open writers only on regular files and map 16-bit values to 8 bits. assign_composite_intensity
 * builds one composite frame in place and is reused for every frame.
 */
#include "analysis/VideoWriters.h"

#include "app/ImageFiles.h"
#include "platform/Files.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace Tovanix {

namespace {

// Qualified names that begin each error message written by Fail.
constexpr const char* kCreateVideo = "Tovanix::CreateVideo";
constexpr const char* kCreateVideo4Chan = "Tovanix::CreateVideo4Chan";
constexpr const char* kAssignComposite = "Tovanix::assign_composite_intensity";

// Fills error, when it is not null, with operation(number) : reason, and always returns false, so
// every check can end with return Fail(...).
bool Fail(String* error, const char* operation, int number, const std::string& reason)
{
    if (error)
        *error = (std::string(operation) + "(" + std::to_string(number) + ") : " + reason).c_str();
    return false;
}

// The writer could not start: name the codec and the file, and what stands
// in the file's place or else the usual cause, a video library without that
// encoder.
std::string WriterReason(const char* fourcc, const std::string& path)
{
    // When the note is empty the message ends with the encoder hint; otherwise the note closes it.
    const std::string note = platform::NonRegularFileNote(path);
    return std::string("Can't open VideoWriter object.") + " (codec " + fourcc + ", file " + path +
           (note.empty() ? "; the video library may lack this encoder)" : note + ")");
}

// A directory that is empty or only whitespace leaves the name as given; otherwise the trimmed
// directory is joined to it.
std::string ImagePath(const std::string& directory, const String& name)
{
    String trimmed(directory.c_str());
    trimmed.Trim();
    if (!trimmed.HasText())
        return name.c_str();
    return platform::JoinPath(trimmed.c_str(), name.c_str());
}

// A null flag means the run can never be stopped.
bool StopRequested(const std::atomic<bool>* stop) { return stop && stop->load(); }

// Straight to the progress window, on this thread: waiting here for the
// user-interface thread would hang a close that waits for this worker.
void ShowProgress(ProgressWindow* progress, const std::string& text)
{
    if (progress)
        progress->SetText(text);
}

// Frame i of count, e.g. "3 of 10"; 48 bytes hold two longs and the separator.
std::string Progress(size_t i, size_t count)
{
    char text[48];
    std::snprintf(text, sizeof text, "%ld of %ld", static_cast<long>(i), static_cast<long>(count));
    return text;
}

// Returns a writer that is not opened when the path names something other than a regular file, or
// when open throws; callers test isOpened. fourcc must hold at least four characters.
cv::VideoWriter OpenWriter(const std::string& path, const char* fourcc, double fps, cv::Size size)
{
    cv::VideoWriter writer;
    // The video library opens the file by its name and would wait on a named
    // pipe there for a reader: only a regular file, or none, is written.
    if (!platform::NonRegularFileKind(path).empty())
        return writer;
    try {
        // The final true asks for colour frames, which is why every frame passed in is 8-bit BGR.
        writer.open(path, cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]), fps, size, true);
    } catch (const cv::Exception&) {
        writer.release();
    }
    return writer;
}

// One series' mapping of 16-bit values to 8 bits, as a table.
std::vector<uint8_t> EightBitTable(const IntensityRange* range)
{
    std::vector<uint8_t> table(65536);
    // Index k is a 16-bit value, so a pixel looks the table up directly. Without a range k >> 8 is
    // used, e.g. 40000 gives 156. With low 1000 and high 2000, k 1500 gives e = 500 * 65536 / 1000
    // = 32768 and so 128. k at or above 2000 gives e of at least 65536, which becomes 255, and
    // anything below low gives 0.
    for (int k = 0; k < 65536; ++k) {
        if (!range) {
            table[static_cast<size_t>(k)] = static_cast<uint8_t>(k >> 8);
        } else if (range->high <= range->low) {
            // No span to stretch over: a step at the high level.
            table[static_cast<size_t>(k)] = k >= range->high ? 255 : 0;
        } else {
            const float e = static_cast<float>(std::max(0, k - range->low)) * 65536.0f /
                            static_cast<float>(range->high - range->low);
            table[static_cast<size_t>(k)] =
                e > 65535.0f ? 255 : static_cast<uint8_t>(static_cast<int>(std::roundf(e)) >> 8);
        }
    }
    return table;
}

// A captured image as 16-bit single-channel; 8-bit files are widened.
cv::Mat ReadSixteenBit(const std::string& path)
{
    cv::Mat image = ReadImageFile(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_GRAYSCALE);
    // The factor 257 maps 8-bit 255 to 65535 and 0 to 0, so 8-bit files fill the same 0..65535
    // scale the tables expect. Other depths are converted directly, and an empty image is returned
    // as it is.
    if (image.depth() == CV_8U)
        image.convertTo(image, CV_16U, 257.0);
    else if (!image.empty() && image.depth() != CV_16U)
        image.convertTo(image, CV_16U);
    return image;
}

// A frame of CreateVideo: as read, or stretched to the range first.
cv::Mat ReadVideoFrame(const std::string& path, int low, int high)
{
    // A full 0..65535 range, or an image that is not 16-bit, takes the plain colour read below, so
    // 8-bit files are never stretched.
    if (low != 0 || high != 65535) {
        cv::Mat wide = ReadImageFile(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_GRAYSCALE);
        if (!wide.empty() && wide.depth() == CV_16U) {
            StretchIntensities(wide, static_cast<uint16_t>(std::clamp(low, 0, 65535)),
                               static_cast<uint16_t>(std::clamp(high, 0, 65535)));
            cv::Mat narrow, colour;
            // Dividing by 256 maps 65535 to 255 after saturation; the grey frame is then copied
            // into three channels to suit the colour writer.
            wide.convertTo(narrow, CV_8U, 1.0 / 256.0);
            cv::cvtColor(narrow, colour, cv::COLOR_GRAY2BGR);
            return colour;
        }
    }
    return ReadImageFile(path, cv::IMREAD_COLOR);
}

}  // namespace

bool StretchIntensities(cv::Mat& image, uint16_t low, uint16_t high)
{
    // Refusing high equal to low also keeps the scale below from dividing by zero.
    if (high <= low || image.type() != CV_16UC1)
        return false;
    // Example: low 1000 and high 2000 give scale 65.536, so 1500 becomes 32768, 900 clamps to 0
    // and 2500 to 65535.
    const float scale = 65536.0f / static_cast<float>(high - low);
    for (int y = 0; y < image.rows; ++y) {
        uint16_t* row = image.ptr<uint16_t>(y);
        for (int x = 0; x < image.cols; ++x) {
            // row[x] - low is computed in int, so values below low go negative and are clamped to
            // 0 before scaling.
            const float v = static_cast<float>(std::max(0, row[x] - low)) * scale;
            row[x] = static_cast<uint16_t>(std::roundf(std::min(65535.0f, v)));
        }
    }
    return true;
}

bool CreateVideo(const std::string& outputPath, const std::string& imageDirectory,
                 const std::vector<String>& imageNames, double framesPerSecond, ProgressWindow* progress,
                 const std::atomic<bool>* stop, String* error, int low, int high)
{
    // An old file of that name goes first, so a failed run leaves none.
    if (FILE* probe = platform::OpenRegularFileStream(outputPath, "wb")) {
        std::fclose(probe);
        std::error_code ec;
        // A failed remove is ignored through ec; the writer opens the same path afterwards.
        std::filesystem::remove(outputPath, ec);
    } else {
        return Fail(error, kCreateVideo, 119,
                    "unable to create file: " + outputPath + platform::NonRegularFileNote(outputPath));
    }
    // This check follows the probe, so an empty list still removes an existing output file.
    if (imageNames.empty())
        return Fail(error, kCreateVideo, 128, "image_names must have one or more images.");

    std::string path = ImagePath(imageDirectory, imageNames[0]);
    if (!platform::FileExists(path))
        return Fail(error, kCreateVideo, 139, "image file does not exist: " + path);
    // The first frame fixes the size the writer is opened with.
    cv::Mat frame = ReadVideoFrame(path, low, high);
    if (frame.empty())
        return Fail(error, kCreateVideo, 146, "Can't open image: " + path);

    cv::VideoWriter writer = OpenWriter(outputPath, "XVID", framesPerSecond, frame.size());
    if (!writer.isOpened())
        return Fail(error, kCreateVideo, 161, WriterReason("XVID", outputPath));
    // The first frame gets no progress update; the loop starts at index 1, so the text runs from 1
    // of n to n-1 of n.
    writer.write(frame);

    const size_t count = imageNames.size();
    for (size_t i = 1; i < count; ++i) {
        // A stop ends the loop and still returns true, leaving a shorter video.
        if (StopRequested(stop))
            break;
        ShowProgress(progress, Progress(i, count));
        path = ImagePath(imageDirectory, imageNames[i]);
        if (!platform::FileExists(path))
            return Fail(error, kCreateVideo, 188, "image file does not exist: " + path);
        frame = ReadVideoFrame(path, low, high);
        if (frame.empty())
            return Fail(error, kCreateVideo, 196, "Can't open image: " + path);
        writer.write(frame);
    }
    // Clears the text once all frames are written or a stop was seen.
    ShowProgress(progress, "");
    return true;
}

bool assign_composite_intensity(const std::string& imageDirectory, const std::vector<String>& brightField,
                                const std::vector<String>& channel2, const std::vector<String>& channel3,
                                const std::vector<String>& channel4, int index, cv::Mat& frame, String* error,
                                const CompositeRanges* ranges)
{
    // Index is checked only against the bright-field series; shorter channel series are handled
    // per tint below.
    if (index < 0 || static_cast<size_t>(index) >= brightField.size())
        return Fail(error, kAssignComposite, 254, "Internal error #1");
    const size_t i = static_cast<size_t>(index);

    std::string path = ImagePath(imageDirectory, brightField[i]);
    if (!platform::FileExists(path))
        return Fail(error, kAssignComposite, 263, "Image does not exist: " + path);
    const cv::Mat base = ReadSixteenBit(path);
    if (base.empty())
        return Fail(error, kAssignComposite, 271, "Can't read image: " + path);
    // The frame must already be 8-bit BGR of the bright-field size, as CreateVideo4Chan allocates
    // it.
    if (base.size() != frame.size() || frame.type() != CV_8UC3)
        return Fail(error, kAssignComposite, 277, "Image has unexpected size: " + path);

    const std::vector<uint8_t> baseTable = EightBitTable(ranges ? &(*ranges)[0] : nullptr);
    for (int y = 0; y < frame.rows; ++y) {
        const uint16_t* in = base.ptr<uint16_t>(y);
        cv::Vec3b* out = frame.ptr<cv::Vec3b>(y);
        for (int x = 0; x < frame.cols; ++x) {
            // Halving keeps the sum in range: the base is at most 127, and adding a channel's half
            // (at most 127) gives at most 254, so the later 8-bit addition cannot wrap. Writing
            // all three bytes here also clears what the previous frame left in a reused frame.
            const uint8_t v = static_cast<uint8_t>(baseTable[in[x]] / 2);
            out[x] = cv::Vec3b(v, v, v);
        }
    }

    struct Tint {
        const std::vector<String>* series;
        int byte;  // in blue-green-red order
        int readNumber;
        int sizeNumber;
    };
    // Channel 2 goes to byte 2 (red), channel 3 to byte 1 (green) and channel 4 to byte 0 (blue);
    // the two numbers tag each series' read and size failures.
    const Tint tints[] = {{&channel2, 2, 323, 329}, {&channel3, 1, 362, 368}, {&channel4, 0, 400, 406}};
    for (size_t t = 0; t < 3; ++t) {
        const Tint& tint = tints[t];
        // A series too short for this index, or a missing file, leaves that colour at the grey
        // base without an error; an unreadable or wrongly sized file still fails.
        if (i >= tint.series->size())
            continue;
        path = ImagePath(imageDirectory, (*tint.series)[i]);
        if (!platform::FileExists(path))
            continue;
        const cv::Mat channel = ReadSixteenBit(path);
        if (channel.empty())
            return Fail(error, kAssignComposite, tint.readNumber, "Can't read image: " + path);
        if (channel.size() != frame.size())
            return Fail(error, kAssignComposite, tint.sizeNumber, "Image has unexpected size: " + path);
        // ranges[0] belongs to the bright field, so tint t uses entry t + 1.
        const std::vector<uint8_t> table = EightBitTable(ranges ? &(*ranges)[t + 1] : nullptr);
        for (int y = 0; y < frame.rows; ++y) {
            const uint16_t* in = channel.ptr<uint16_t>(y);
            cv::Vec3b* out = frame.ptr<cv::Vec3b>(y);
            for (int x = 0; x < frame.cols; ++x)
                out[x][tint.byte] = static_cast<uint8_t>(out[x][tint.byte] + table[in[x]] / 2);
        }
    }
    return true;
}

bool CreateVideo4Chan(const std::string& outputPath, const std::string& imageDirectory,
                      const std::vector<String>& brightField, const std::vector<String>& channel2,
                      const std::vector<String>& channel3, const std::vector<String>& channel4,
                      double framesPerSecond, ProgressWindow* progress, const std::atomic<bool>* stop,
                      String* error, const CompositeRanges* ranges)
{
    if (brightField.empty())
        return Fail(error, kCreateVideo4Chan, 433, "brightfield_fnames must have one or more images.");
    const std::string path = ImagePath(imageDirectory, brightField[0]);
    if (!platform::FileExists(path))
        return Fail(error, kCreateVideo4Chan, 444, "image file does not exist: " + path);
    // Read only for its size; assign_composite_intensity rereads this file as 16-bit for the
    // content.
    const cv::Mat first = ReadImageFile(path, cv::IMREAD_COLOR);
    if (first.empty())
        return Fail(error, kCreateVideo4Chan, 451, "Can't open image: " + path);

    // One frame buffer is reused for every frame.
    cv::Mat frame(first.size(), CV_8UC3, cv::Scalar::all(0));
    if (!assign_composite_intensity(imageDirectory, brightField, channel2, channel3, channel4, 0, frame, error,
                                    ranges))
        return false;
    // Opened only after the first composite succeeds, so a bad first frame never opens a writer.
    cv::VideoWriter writer = OpenWriter(outputPath, "MJPG", framesPerSecond, frame.size());
    if (!writer.isOpened())
        return Fail(error, kCreateVideo4Chan, 464, WriterReason("MJPG", outputPath));
    writer.write(frame);

    const size_t count = brightField.size();
    for (size_t i = 1; i < count; ++i) {
        if (StopRequested(stop))
            break;
        ShowProgress(progress, Progress(i, count));
        if (!assign_composite_intensity(imageDirectory, brightField, channel2, channel3, channel4,
                                        static_cast<int>(i), frame, error, ranges))
            return false;
        writer.write(frame);
    }
    ShowProgress(progress, "");
    return true;
}

}  // namespace Tovanix
