/*
 * Runs the meniscus search over a list of image files in a folder and writes a tab-separated
 * report into that folder, named after the run's end time. Each image is loaded as 16-bit grey and
 * searched with the channel rows found in the image before it as hints. The results are then
 * thinned by ApplyMeniscusConsistency, and MeniscusRow turns each one into a report line. The
 * lines are also returned in MeniscusReport, together with the report's path or the error.
 */
#include "tools/MeniscusTool.h"

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "app/ImageFiles.h"
#include "app/VelloraApp.h"
#include "platform/Files.h"
#include "support/AppLogs.h"

namespace {

// Largest change of meniscus_x, in pixels, allowed between neighbouring results that were both
// found.
constexpr int kMaxMeniscusJump = 200;

std::string Format(const char* format, auto... values) {
    char buffer[2048];
    // snprintf cuts longer output, so each formatted text is at most 2047 characters.
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

// The image as a 16-bit grey image, which the meniscus search works on; an
// 8-bit file is widened. Empty when the file cannot be read.
cv::Mat LoadGreyImage(const std::string& path) {
    cv::Mat image;
    try {
        image = ReadImageFile(path, cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH);
    } catch (const std::exception&) {
        return cv::Mat();
    }
    // Scaling by 256 maps 8-bit 255 to 65280, so 8-bit and 16-bit files share one intensity range.
    if (!image.empty() && image.depth() == CV_8U) image.convertTo(image, CV_16U, 256.0);
    return image;
}

}  // namespace

ToolSettings MakeMeniscusSettings() {
    return ToolSettings("FindMeniscus", {{"Directory", ""}, {"Filter", "*.png"}});
}

void ApplyMeniscusConsistency(std::vector<NamedMeniscus>& results) {
    // Flags are changed in place and in list order, so a result cleared at step i counts as not
    // found at step i + 1. A jump such as x 100 then 350 clears both results. A found result is
    // also cleared when the next one is not found, and the last result has no next one. Result 0
    // changes only through a jump to result 1.
    for (size_t i = 1; i < results.size(); ++i) {
        MeniscusResult& current = results[i].result;
        if (!current.found) continue;
        MeniscusResult& previous = results[i - 1].result;
        if (previous.found && std::abs(current.meniscus_x - previous.meniscus_x) > kMaxMeniscusJump) {
            previous.found = false;
            current.found = false;
        }
        if (i + 1 < results.size() && !results[i + 1].result.found) current.found = false;
    }
}

std::string MeniscusRow(const NamedMeniscus& named) {
    const MeniscusResult& r = named.result;
    const long upper = r.upper_channel_row, lower = r.lower_channel_row, x = r.meniscus_x;
    std::string values;
    // A result that was not found leaves the x and form columns empty. A result that was found but
    // has no valid form stops after x.
    if (r.found && r.form_valid)
        values = Format("%ld\t%ld\tTrue\t%ld\t%6.1f", upper, lower, x, static_cast<double>(r.form));
    else if (r.found)
        values = Format("%ld\t%ld\tTrue\t%ld", upper, lower, x);
    else
        values = Format("%ld\t%ld\tFalse\t\t", upper, lower);
    return named.name + "\t" + values;
}

MeniscusReport RunFindMeniscus(const MeniscusRequest& request, const ToolWorkerContext& context) {
    MeniscusReport report;
    report.lines = {"FindMeniscus", std::string("Version\t") + theApp.m_strFileVersion.GetString(),
                    "Directory\t" + request.folder,
                    "Image\tupper_channel_y\tlower_channel_y\tmeniscus_found\tmeniscus_x\tmeniscus_form"};
    std::vector<NamedMeniscus> results;
    // -1 means no hint. Only loaded images update the hints, so an unreadable file passes on the
    // hints of the image before it.
    int upperHint = -1, lowerHint = -1;
    const long count = static_cast<long>(request.fileNames.size());
    // A stop request ends the loop, but the results gathered so far are still checked and written.
    for (long i = 0; i < count && !context.StopRequested(); ++i) {
        const std::string& name = request.fileNames[static_cast<size_t>(i)];
        context.SetStatus(Format("%ld of %ld", i + 1, count));
        const std::string path = JoinToolFolder(request.folder, name);
        const cv::Mat image = LoadGreyImage(path);
        if (image.empty()) {
            // Result lines are added only after the loop, so every unreadable-file line comes
            // before them, and these files take no part in the consistency check.
            report.lines.push_back(path + "\tCan't open image file.");
            continue;
        }
        NamedMeniscus named{name, MeniscusResult{}};
        FindMeniscus(image, named.result, upperHint, lowerHint);
        upperHint = named.result.upper_channel_row;
        lowerHint = named.result.lower_channel_row;
        results.push_back(named);
    }
    ApplyMeniscusConsistency(results);
    for (const NamedMeniscus& named : results) report.lines.push_back(MeniscusRow(named));
    context.SetStatus("");

    // The report is named after the end of the run.
    const std::time_t now = std::chrono::system_clock::to_time_t(context.Clock().WallNow());
    std::tm t{};
    localtime_r(&now, &t);
    const std::string path = JoinToolFolder(
        request.folder, Format("%04u%02u%02u_%02u%02u%02u_MeniscusReport.txt", t.tm_year + 1900, t.tm_mon + 1,
                               t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec));
    // The file is opened only as a regular file, and the note appended to the error describes a
    // non-regular file found at that path.
    std::FILE* file = platform::OpenRegularFileStream(path, "wb");
    if (file == nullptr) {
        report.error = "Can't open report file: " + path + platform::NonRegularFileNote(path);
        LogErrAndInfo("FindMeniscusDlg", __LINE__, report.error.c_str());
        return report;
    }
    // Written in binary mode, so the "\r\n" endings reach the file exactly as given.
    for (const std::string& line : report.lines) std::fprintf(file, "%s\r\n", line.c_str());
    std::fclose(file);
    report.path = path;
    return report;
}
