/*
 * Runs the counting algorithm over selected images once for each value of one counting parameter
 * and writes the counts into a new time-stamped folder. SweepRequest::Validate parses the start,
 * stop and step texts, checks the file list and the parameter, and fills setPath.
 * RunParameterSweep relies on those fields. The values come from SweepValues, and for each value
 * the other parameters keep the values the set file gives them.
 */
#include "tools/ParameterSweep.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>

#include "analysis/CountingAlgo.h"
#include "analysis/CountingAlgoOptions.h"
#include "app/ImageFiles.h"
#include "app/VelloraApp.h"
#include "platform/Files.h"
#include "platform/Sync.h"
#include "support/Profile.h"
#include "support/String.h"
#include "tools/CountingParamSet.h"

const std::vector<std::string> kSweepParamNames = {
    "ObjectRadius1",   "ObjectRadius2",   "MFilterThreshold1", "MFilterThreshold2", "MFilterSamples1",
    "MFilterSamples2", "CFilterMinSize1", "CFilterMinSize2",   "CFilterThreshold1", "CFilterThreshold2",
};

namespace {

// Added before flooring so that a quotient that falls just short of a whole number still counts.
// For example, 0.3 / 0.1 is 2.9999999999999996, which floors to 3 with the tolerance and to 2
// without it.
constexpr double kGridTolerance = 1e-9;

bool ParseDouble(const std::string& text, double* value) {
    const char* start = text.c_str();
    char* end = nullptr;
    // strtod reads a leading number and ignores trailing text, so "5x" gives 5. Text with no
    // digits, or that gives inf or nan, is refused and leaves *value unchanged.
    const double parsed = std::strtod(start, &end);
    if (end == start || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

// The number of steps after the first value.
double StepCount(double start, double stop, double step) {
    return std::floor((stop - start) / step + kGridTolerance);
}

std::string FormatValue(double value) {
    char buffer[32] = "";
    Tovanix::FormatNumber(value, buffer);
    return buffer;
}

void AppendLines(const CStringArray& from, std::vector<std::string>& lines) {
    for (int i = 0; i < from.GetSize(); ++i) lines.push_back(from[i].str());
}

}  // namespace

ToolSettings MakeSweepSettings() {
    char directory[1024] = "";
    // The default folder is the data directory named in the application's ini file. If the key
    // cannot be read, the buffer is emptied so the setting starts blank.
    if (!Tovanix::E_GetPrivateProfileString("ExperimentSettings", "DataDirectory", "", directory, 1023,
                                            g_IniPath.GetString())) {
        directory[0] = '\0';
    }
    return ToolSettings("AlgoIteratorTool", {{"CountingAlgoParams", ""},
                                             {"ParamNameLevel1", "ObjectRadius1"},
                                             {"StartLevel1", "5"},
                                             {"StopLevel1", "10"},
                                             {"StepLevel1", "1"},
                                             {"Directory", directory},
                                             {"Filter", "*.png"}});
}

std::vector<double> SweepValues(double start, double stop, double step) {
    std::vector<double> values;
    // A step that is not positive, NaN included, or a stop below start gives no values.
    if (!(step > 0) || !(stop >= start)) return values;
    const double n = StepCount(start, stop, step);
    // Values are capped at stop. For example, 5 to 10 in steps of 1 gives the six values 5 to 10,
    // and 0 to 1 in steps of 0.4 gives 0, 0.4 and 0.8.
    for (double j = 0; j <= n; ++j) values.push_back(std::min(start + j * step, stop));
    return values;
}

std::vector<std::string> SweepRequest::Validate() {
    std::vector<std::string> problems;
    // All three texts are parsed before any check, so every problem is reported at once. A text
    // that fails to parse leaves its field's earlier value for the checks below.
    const bool startRead = ParseDouble(startText, &start);
    const bool stopRead = ParseDouble(stopText, &stop);
    const bool stepRead = ParseDouble(stepText, &step);
    if (!startRead) problems.push_back("StartLevel1 must be a valid floating point number.");
    if (!stopRead) problems.push_back("StopLevel1 must be a valid floating point number.");
    if (!stepRead) problems.push_back("StepLevel1 must be a valid floating point number.");
    // Start equal to stop is refused here, although SweepValues would give one value for it.
    if (start >= stop) problems.push_back("StopLevel1 must be greater than StartLevel1");
    if (!(step > 0)) {
        problems.push_back("StepLevel1 must be greater than zero.");
    } else if (StepCount(start, stop, step) > 1000) {
        problems.push_back("Number of steps must be less than or equal to 1000.");
    }
    if (fileNames.empty()) problems.push_back("You must select at least one file.");
    // setPath is filled even when other problems are found. RunParameterSweep reads the set from
    // it.
    setPath = ParamSetPath(paramSetName, kCountingParamsExtension);
    char value[32] = "";
    double parsed = 0;
    // The parameter must exist in the set file and read as a finite number.
    if (!Tovanix::E_GetPrivateProfileString(kCountingSection, paramName.c_str(), "", value, 31, setPath.c_str()) ||
        !ParseDouble(value, &parsed)) {
        problems.push_back("Params file does not have parameter: " + paramName);
    }
    return problems;
}

SweepReport RunParameterSweep(const SweepRequest& request, const ToolWorkerContext& context) {
    SweepReport report;
    const std::vector<double> values = SweepValues(request.start, request.stop, request.step);
    const int imageCount = static_cast<int>(request.fileNames.size());
    const int valueCount = static_cast<int>(values.size());

    CountingAlgoOptions loaded;
    Tovanix::String problems;
    // A set that fails to load leaves its problems as the only line, and the run folder and log
    // are still written.
    if (!loaded.LoadFromFile(request.setPath.c_str(), problems)) {
        report.lines.push_back(problems.c_str());
    } else {
        loaded.enabled = true;
        CStringArray description;
        loaded.AppendDescription(description);
        AppendLines(description, report.lines);

        // `ended` stops the image loop when the value loop meets a stop request or a value that
        // cannot be set.
        bool ended = false;
        for (int i = 0; i < imageCount && !ended && !context.StopRequested(); ++i) {
            const std::string& name = request.fileNames[static_cast<size_t>(i)];
            const std::string path = JoinToolFolder(request.folder, name);
            if (!platform::FileExists(path)) {
                report.lines.push_back("Image does not exist\t" + path);
                continue;
            }
            cv::Mat image;
            try {
                // A decoder exception counts the same as a file that decodes to nothing.
                image = ReadImageFile(path, cv::IMREAD_UNCHANGED);
            } catch (const std::exception&) {
                image.release();
            }
            // A file that decodes to nothing is no image either.
            if (image.empty()) {
                report.lines.push_back("Problem trying to load image: " + path);
                continue;
            }
            CountingAlgoOptions options;
            Tovanix::String ignored;
            // Options are reloaded from the set for every image, so each image starts from the
            // file's values and only the swept parameter differs between steps. The load result is
            // not checked because the same file loaded above.
            options.LoadFromFile(request.setPath.c_str(), ignored);
            report.lines.push_back("File\tParam\tValue\tCount1\tCount2");
            for (int j = 0; j < valueCount; ++j) {
                if (context.StopRequested()) {
                    ended = true;
                    break;
                }
                Tovanix::String error;
                // A value the options refuse ends the whole sweep, not only this image.
                if (!options.SetParamByName(request.paramName.c_str(), values[static_cast<size_t>(j)], error)) {
                    report.lines.push_back(error.c_str());
                    ended = true;
                    break;
                }
                char status[96];
                std::snprintf(status, sizeof status, "file[%d:%d] step[%d:%d]", i + 1, imageCount, j + 1, valueCount);
                context.SetStatus(status);
                std::vector<std::vector<CellDetection>> detections;
                CountingAlgo(image, options, detections);
                char counts[64];
                // Count1 and Count2 are the sizes of detections[0] and detections[1].
                std::snprintf(counts, sizeof counts, "\t%d\t%d", static_cast<int>(detections[0].size()),
                              static_cast<int>(detections[1].size()));
                report.lines.push_back(name + "\t" + request.paramName + "\t" + FormatValue(values[static_cast<size_t>(j)]) +
                                       counts);
            }
        }
    }

    // What was gathered is written however the run ended.
    const std::time_t now = std::chrono::system_clock::to_time_t(context.Clock().WallNow());
    std::tm local{};
    localtime_r(&now, &local);
    char folderName[64];
    std::snprintf(folderName, sizeof folderName, "AlgoIterTool_%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    const std::string runFolder = JoinToolFolder(request.folder, folderName);
    std::error_code ec;
    // create_directory returns false without an error for a folder that already exists, so a
    // second run started in the same second fails here instead of sharing the folder.
    if (!std::filesystem::create_directory(runFolder, ec) || ec) {
        report.error = "Can't create output directory: " + runFolder;
        context.SetStatus("");
        return report;
    }
    const std::string logPath = platform::JoinPath(runFolder, "AlgoIteratorTool.log");
    platform::CrlfTextWriter writer(logPath);
    // The computer-name line comes first and every gathered line follows in order. Each write runs
    // only while all earlier writes succeeded.
    bool written = writer.IsOpen() && writer.Write("# ComputerName=" + platform::GetComputerName() + "\n");
    for (const std::string& line : report.lines) written = written && writer.Write(line + "\n");
    // logPath is set only when every write and the commit succeed. Otherwise the error names the
    // file instead.
    if (!written || !writer.Commit()) {
        report.error = "Can't create ouput file for AlgoIteratorTool run: " + logPath;
    } else {
        report.logPath = logPath;
    }
    context.SetStatus("");
    return report;
}
