/*
 * Prepares and runs a projection analysis of a folder's images. PrepareProjectionRun checks the
 * window's choices and loads the parameter set, the LP curve and the ROI into params and lpCurve,
 * which WORKER_THREAD_AnalyzeProjections needs next. The worker builds a baseline from background
 * images, reads the magnet rows and pixel scale from the experiment settings and creates a new run
 * folder. For each image it then computes row and column projections, ROI statistics and fitted
 * peaks. It writes a vertical table, a horizontal table and a summary, and returns their paths
 * with any messages in ProjectionRunResult.
 */
#include "tools/ProjectionRun.h"

#include "analysis/ImageLogFileData.h"
#include "analysis/ImageStatistics.h"
#include "app/ExperimentSettingsIni.h"
#include "app/ImageFiles.h"
#include "imaging/NamedROIEditing.h"
#include "platform/CStringArray.h"
#include "platform/Files.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "support/Profile.h"
#include "support/ShellUtils.h"
#include "support/String.h"

#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>

namespace {

// Extensions of the LIB folder's set files. kOperation is the name passed with each
// ComputeRowProjection call.
constexpr char kPAParamsExtension[] = ".PA_params";
constexpr char kLPCurveExtension[] = ".LP_curve_params";
constexpr char kOperation[] = "WORKER_THREAD_AnalyzeProjections";

std::string Trimmed(const std::string& text) {
    Tovanix::String copy(text.c_str());
    copy.Trim();
    return copy.c_str();
}

// File name with extension, without its folder.
std::string NameOf(const std::string& path) {
    // Both slash kinds count as separators, so "a/b\\c.png" gives "c.png".
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// File name without folder and extension.
std::string BaseName(const std::string& path) {
    std::string name = NameOf(path);
    // Only the last extension is removed, so "a.b.png" gives "a.b". The folder is dropped first,
    // so a dot in a folder name is never taken for an extension.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// A set file of the LIB folder, found in any letter case of its name.
std::string LibFile(const std::string& name, const char* extension) {
    const std::string path = ParamSetPath(name, extension);
    // When no file matches in any letter case, the constructed path is returned, so the load that
    // follows reports the file under its expected name.
    const std::string found = platform::FindFileIgnoringCase(path);
    return found.empty() ? path : found;
}

// "%d" of a settings value; `fallback` when the key is missing or does not parse.
int32_t ReadInt(const char* section, const char* key, int32_t fallback, const std::string& file) {
    char buffer[32] = "";
    int value = 0;
    // sscanf accepts a leading number, so "12px" reads as 12. A missing key and text with no
    // number both give `fallback`.
    if (!Tovanix::E_GetPrivateProfileString(section, key, "", buffer, 31, file.c_str()) ||
        std::sscanf(buffer, "%d", &value) != 1) {
        return fallback;
    }
    return value;
}

double ReadDouble(const char* section, const char* key, double fallback, const std::string& file) {
    char buffer[32] = "";
    double value = 0.0;
    if (!Tovanix::E_GetPrivateProfileString(section, key, "", buffer, 31, file.c_str()) ||
        std::sscanf(buffer, "%lf", &value) != 1) {
        return fallback;
    }
    return value;
}

std::tm LocalTimeOf(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// Height of an image row between the magnets: 0 at the lower, 1 at the upper.
double HeightFraction(double y, int32_t upperMagnet, int32_t lowerMagnet) {
    // With the upper magnet at row 100 and the lower at 500, row 300 gives (500 - 300) / 400 =
    // 0.5. Rows above the upper magnet give more than 1 and rows below the lower magnet give less
    // than 0. The worker refuses equal rows before this divides.
    return (lowerMagnet - y) / (static_cast<double>(lowerMagnet) - upperMagnet);
}

cv::Mat LoadImage(const std::string& path) {
    try {
        return ReadImageFile(platform::NativePath(path), cv::IMREAD_ANYDEPTH);
    } catch (const std::exception&) {
        // A file the codec cannot read is reported as one that did not load.
        return cv::Mat();
    }
}

// Per ROI column, the integer mean of its pixels from top to bottom. The
// ROI has been checked to lie inside the 16-bit image.
std::vector<int32_t> ColumnProjection(const cv::Mat& image, const ProjectionAnalysisParams& p) {
    // The ROI is inclusive on all sides, so left 10 and right 19 give 10 columns. 64-bit sums hold
    // 65535 times any int row count.
    std::vector<int64_t> sums(static_cast<size_t>(p.right - p.left + 1), 0);
    for (int r = p.top; r <= p.bottom; ++r) {
        const uint16_t* row = image.ptr<uint16_t>(r) + p.left;
        for (size_t c = 0; c < sums.size(); ++c) sums[c] += row[c];
    }
    const int64_t rows = p.bottom - p.top + 1;
    std::vector<int32_t> projection(sums.size());
    // Integer division truncates, so a column summing to 7 over 2 rows gives 3.
    for (size_t c = 0; c < sums.size(); ++c) projection[c] = static_cast<int32_t>(sums[c] / rows);
    return projection;
}

std::string ColumnLine(size_t peakCount) {
    std::string line =
        "image\tElapsedMin\tImageModifyTime\tframe_idx\t"
        "MeanIntROI\tMedianIntROI\tPct10IntROI\tPump1SpeeULpMin\tPump2SpeedULpMin\tPump1VolUL\tPump2VolUL";
    // Seven columns per peak, numbered from 1. The caller passes the peak count of the first image
    // that gets a row.
    for (size_t k = 1; k <= peakCount; ++k) {
        const int n = static_cast<int>(k);
        line += CString::Formatted("\tPeakAmplitude[%d]\tWidth[%d]\tPeakCenterLocation[%d]\tPeakCenterLP[%d]"
                                   "\tPeakWidthLP[%d]\tFitError[%d]\tComputationError[%d]",
                                   n, n, n, n, n, n, n)
                    .str();
    }
    return line;
}

struct ImageStatisticsOfRoi {
    double mean = 0.0;
    double median = 0.0;
    double pct10 = 0.0;
};

std::string RowStart(const std::string& name, double elapsedMinutes, const SYSTEMTIME& modified, int frameIndex,
                     const ImageStatisticsOfRoi& stats, const float pumps[4]) {
    // The modification time is written as yyyy/mm/dd hh:mm:ss. The four pump values follow in the
    // order of ColumnLine's two speeds and two volumes.
    return CString::Formatted("%s\t%4.2lf\t%04u/%02u/%02u %02u:%02u:%02u\t%d\t", name.c_str(), elapsedMinutes,
                              modified.wYear, modified.wMonth, modified.wDay, modified.wHour, modified.wMinute,
                              modified.wSecond, frameIndex)
               .str() +
           CString::Formatted("%3.1lf\t%3.1lf\t%3.1lf", stats.mean, stats.median, stats.pct10).str() +
           CString::Formatted("\t%3.1f\t%3.1f\t%4.2f\t%4.2f", static_cast<double>(pumps[0]),
                              static_cast<double>(pumps[1]), static_cast<double>(pumps[2]),
                              static_cast<double>(pumps[3]))
               .str();
}

// The two heading lines of both projection tables.
std::string TableHeading(const ProjectionRunRequest& request) {
    return "#" + request.programName + "_Version=" + request.programVersion + "\n# ComputerName=" +
           platform::GetComputerName() + "\n";
}

// One data row's image columns. An image without a projection keeps an
// empty column, so that every value stays under its own image's name.
std::string ImageColumns(const std::vector<std::vector<int32_t>>& projections, size_t j) {
    std::string text;
    // For example, projections of lengths 3, 0 and 3 at j = 1 give "\t5\t\t7" when their values
    // there are 5 and 7.
    for (const auto& projection : projections) {
        text += "\t";
        if (j < projection.size()) text += std::to_string(projection[j]);
    }
    return text;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
    platform::CrlfTextWriter out(path);
    // The file counts as written only if it opened, the write succeeded and the commit succeeded.
    return out.IsOpen() && out.Write(text) && out.Commit();
}

}  // namespace

bool PrepareProjectionRun(const ProjectionRunRequest& request, ProjectionAnalysisParams& params,
                          LPCurveParams& lpCurve, ProjectionRunMessage& refusal) {
    // Each refusal carries its text and two flags, one to ask for logging and one to ask for an
    // error icon. The first refusal ends the checks.
    auto refuse = [&](const std::string& text, bool logged, bool errorIcon) {
        refusal = ProjectionRunMessage{text, logged, errorIcon};
        return false;
    };
    if (request.fileNames.empty()) return refuse("You must select at least one image.", false, false);
    if (request.paramSetName.empty())
        return refuse("You must select a projection params file from the drop down.", true, true);
    // The load result is not checked here. The worker's Validate call checks params later. params
    // is already changed when a later check refuses the run.
    params.LoadFromFile(LibFile(request.paramSetName, kPAParamsExtension).c_str());
    if (request.lpCurveName.empty()) return refuse("You must select an lp curve file the drop down.", true, true);
    double gd = 0.0;
    // Text that does not parse counts as 0 and is refused by the range. The range is open, so
    // 0.001 and 1000 themselves are refused.
    if (std::sscanf(request.gdText.c_str(), "%lf", &gd) != 1) gd = 0.0;
    if (!(gd > 0.001 && gd < 1000)) return refuse("Gd_conc must be between 0.001 and 1000 mM", true, true);
    CString lpError;
    if (!lpCurve.LoadFromFile(gd, LibFile(request.lpCurveName, kLPCurveExtension).c_str(), lpError))
        return refuse(lpError.str(), true, true);
    if (request.roiName.empty()) return refuse("You must select a roi from the drop down.", true, true);
    ROIRect rect;
    CString roiError;
    // The ROI is looked up by name, and its rectangle is copied into params only after the lookup
    // succeeds.
    if (!ROIManagerModel::SelectROIByName(request.roiName.c_str(), rect, roiError)) {
        // An unreadable ROI list says nothing of its own.
        if (roiError.IsEmpty()) roiError = CString("There is not ROI with name: ") + request.roiName.c_str();
        return refuse(roiError.str(), true, true);
    }
    params.left = rect.left;
    params.top = rect.top;
    params.right = rect.right;
    params.bottom = rect.bottom;
    return true;
}

std::string FormatProjectionPeakColumns(const ProjectionPeak& peak, const ProjectionAnalysisParams& params,
                                        int32_t upperMagnet, int32_t lowerMagnet, const LPCurveParams& lpCurve) {
    // Gap between the magnet rows. It must not be zero, which the worker ensures before any peak
    // is formatted.
    const double gap = static_cast<double>(lowerMagnet) - upperMagnet;
    const double rows = static_cast<double>(params.bottom) - params.top + 1;
    // peak.stdev is a fraction of the ROI height, and this turns twice it into a fraction of the
    // magnet gap. With a ROI from 100 to 299 and magnets 400 rows apart, a stdev of 0.1 gives 199
    // / 400 * 0.2 = 0.0995.
    const double width = (static_cast<double>(params.bottom) - params.top) / gap * 2.0 * peak.stdev;
    // peak.centre is a fraction of the ROI rows. With top 100, 200 rows and centre 0.5, the row is
    // 200, which with magnets at 100 and 500 gives the height fraction 0.75.
    const double centre = HeightFraction(params.top + peak.centre * rows, upperMagnet, lowerMagnet);
    const double centreLP = lpCurve.LPValue(centre * lpCurve.mag_gap);
    const double topLP = lpCurve.LPValue(HeightFraction(params.top, upperMagnet, lowerMagnet) * lpCurve.mag_gap);
    const double bottomLP =
        lpCurve.LPValue(HeightFraction(params.bottom, upperMagnet, lowerMagnet) * lpCurve.mag_gap);
    // The LP width is the LP span of the whole ROI scaled by twice the stdev, the same scaling as
    // the pixel width.
    const double widthLP = std::fabs(topLP - bottomLP) * 2.0 * peak.stdev;
    // An invalid fit is written as -1.
    const double fitError = peak.fitError == kInvalidFitError ? -1.0 : peak.fitError;
    return CString::Formatted("\t%5.3lf\t%9.8lf\t%5.3lf\t%4.2lf\t%4.2lf\t%9.8lf\t%s", peak.amplitude, width, centre,
                              centreLP, widthLP, fitError, peak.errorFlag ? "TRUE" : "FALSE")
        .str();
}

ProjectionRunResult WORKER_THREAD_AnalyzeProjections(const ProjectionRunRequest& request,
                                                     ProjectionAnalysisParams& params, const LPCurveParams& lpCurve,
                                                     const ToolWorkerContext& context) {
    ProjectionRunResult result;
    // Each failure records its message, clears the status and returns the result as it stands, so
    // runFolder and earlier messages are kept once they are set.
    auto fail = [&](const std::string& text, bool logged, bool errorIcon) {
        result.messages.push_back(ProjectionRunMessage{text, logged, errorIcon});
        context.SetStatus("");
        return result;
    };

    // Baseline from the background images.
    if (request.backgroundNames.empty()) return fail("Must select one or more backgroud images.", true, true);
    std::vector<Tovanix::String> backgrounds;
    for (const std::string& name : request.backgroundNames)
        backgrounds.emplace_back(JoinToolFolder(request.folder, name).c_str());
    // The time is taken before the baseline is computed, so the run folder is named after the
    // run's start.
    const std::tm stamp = LocalTimeOf(context.Clock().WallNow());
    context.SetStatus("Computing baseline.");
    std::vector<int32_t> baseline;
    std::vector<int32_t> backgroundMeans;
    Tovanix::String baselineError;
    // backgroundMeans is filled with one mean per background. The summary writes 0 for any mean
    // that is missing.
    if (!ComputeMedianProjectionOfFiles(backgrounds, params, baseline, baselineError, &backgroundMeans))
        return fail(baselineError.c_str(), true, true);
    // The baseline is stored in params, which every later projection call receives.
    params.baseline = baseline;

    // The folder's calibration.
    const std::string folder = platform::NativePath(Trimmed(request.folder));
    const std::string ini = FindExperimentSettingsIni(folder.c_str()).c_str();
    if (ini.empty())
        return fail(CString::Formatted("Missing file: %s", platform::JoinPath(folder, "ExperimentSettings.ini").c_str())
                        .str(),
                    true, true);
    // -1 and 0.0 stand for a missing or unreadable key, so a magnet at row -1 or a scale of 0 is
    // refused as missing.
    const int32_t upperMagnet = ReadInt("CalibrationSettings", "UpperMagnet", -1, ini);
    const int32_t lowerMagnet = ReadInt("CalibrationSettings", "LowerMagnet", -1, ini);
    const double pixelsPerMm = ReadDouble("CalibrationSettings", "image_pixels_per_mm", 0.0, ini);
    if (pixelsPerMm == 0.0) {
        return fail(
            CString::Formatted("Missing or invalid CalibrationSettings] image_pixels_per_mm in file: %s", ini.c_str())
                .str(),
            true, true);
    }
    params.image_pixels_per_mm = pixelsPerMm;
    CString invalid;
    // Validate runs only after the pixel scale is stored in params.
    if (!params.Validate(invalid)) return fail(invalid.str(), true, true);
    if (upperMagnet == -1)
        return fail(CString::Formatted("missing [CalibrationSettings] UpperMagnet from file %s", ini.c_str()).str(),
                    true, true);
    if (lowerMagnet == -1)
        return fail(CString::Formatted("missing [CalibrationSettings] LowerMagnet from file %s", ini.c_str()).str(),
                    true, true);
    // Every height is a fraction of the gap between the two rows.
    if (upperMagnet == lowerMagnet) {
        return fail(CString::Formatted("[CalibrationSettings] UpperMagnet and LowerMagnet must not be equal in file %s",
                                       ini.c_str())
                        .str(),
                    true, true);
    }

    std::vector<std::string> lines;
    lines.push_back("#" + request.programName + "_Version=" + request.programVersion);
    lines.push_back("# ComputerName=" + platform::GetComputerName());
    lines.push_back("#image_directory=" + request.folder);
    ImageLogFileData log;
    CString logError;
    // A log that fails to load does not stop the run. Its error is written into the summary
    // instead of the log's path.
    if (log.Load(request.folder.c_str(), logError)) {
        result.imageLogPath = log.logPath.c_str();
        lines.push_back("#image_log_used=" + result.imageLogPath);
    } else {
        lines.push_back("#error_loading_image_log_file_data=" + logError.str());
    }
    lines.push_back("# **** Magnet elevations in vertical pixels ****");
    lines.push_back(CString::Formatted("#lower_magnet=%d", lowerMagnet).str());
    lines.push_back(CString::Formatted("#upper_magnet=%d", upperMagnet).str());

    // One run folder per second; an existing one is never reused.
    const std::string runFolder = platform::JoinPath(
        folder, CString::Formatted("%04u%02u%02u-%02u%02u-%02u", static_cast<unsigned>(stamp.tm_year + 1900),
                                   static_cast<unsigned>(stamp.tm_mon + 1), static_cast<unsigned>(stamp.tm_mday),
                                   static_cast<unsigned>(stamp.tm_hour), static_cast<unsigned>(stamp.tm_min),
                                   static_cast<unsigned>(stamp.tm_sec))
                    .str());
    // The mode 0777 is narrowed by the process umask. A second run started in the same second
    // finds the folder already there and fails.
    if (::mkdir(runFolder.c_str(), 0777) != 0)
        return fail(CString::Formatted("Unable to create directory: %s", runFolder.c_str()).str(), false, false);
    result.runFolder = runFolder;

    // The parameter files used, copied beside the results; a failed copy
    // does not stop the run.
    if (!request.lpCurveName.empty()) {
        const std::string source = LibFile(request.lpCurveName, kLPCurveExtension);
        // A failed copy is not checked, and the set's name is still written into the summary.
        platform::CopyFileAtomically(source, platform::JoinPath(runFolder, NameOf(source)), true);
        lines.push_back("#LP_curve=" + request.lpCurveName);
    }
    if (!request.paramSetName.empty()) {
        const std::string source = LibFile(request.paramSetName, kPAParamsExtension);
        platform::CopyFileAtomically(source, platform::JoinPath(runFolder, NameOf(source)), true);
        lines.push_back("#Projection Analysis params file=" + request.paramSetName);
    }
    lines.push_back("#Gd_conc=" + request.gdText);
    CStringArray description;
    params.AppendDescription(description);
    for (const CString& line : description) lines.push_back(line.str());

    // Every output file is named after the first selected image. PrepareProjectionRun refuses an
    // empty list, and "analysis" is used if the list is empty anyway.
    const std::string prefix = platform::JoinPath(
        runFolder, BaseName(request.fileNames.empty() ? std::string("analysis") : request.fileNames.front()));

    lines.push_back(CString::Formatted("#nbg_images=%d", static_cast<int>(backgrounds.size())).str());
    lines.push_back("ImageFile\tAvgIntensity");
    // One line per background, with 0 for a background that has no mean.
    for (size_t b = 0; b < backgrounds.size(); ++b) {
        lines.push_back(CString::Formatted("#%s\t%d", NameOf(backgrounds[b].c_str()).c_str(),
                                           b < backgroundMeans.size() ? backgroundMeans[b] : 0)
                            .str());
    }

    const size_t n = request.fileNames.size();
    // One slot per selected image. Images that fail leave their slot empty, so table columns stay
    // in step with nameColumns.
    std::vector<std::vector<int32_t>> rowProjections(n);
    std::vector<std::vector<int32_t>> columnProjections(n);
    const Tovanix::Roi roi{params.left, params.top, params.right, params.bottom};
    int frameIndex = 0;
    // A stop request sets `stopped` and breaks out. The tables and summary are still written from
    // what was gathered.
    for (size_t i = 0; i < n; ++i) {
        if (context.StopRequested()) {
            result.stopped = true;
            break;
        }
        context.SetStatus(CString::Formatted("%d of %d", static_cast<int>(i + 1), static_cast<int>(n)).str());
        const std::string& name = request.fileNames[i];
        const std::string imagePath = JoinToolFolder(request.folder, name);
        // The smoothed fit of each image goes into the run folder under the image's base name.
        const std::string fitPath = platform::JoinPath(runFolder, BaseName(name) + ".[smoothed_vert_proj].txt");

        const cv::Mat image = LoadImage(imagePath);
        if (image.empty()) {
            lines.push_back("Problem trying to load image: " + imagePath);
            continue;
        }
        // A region that does not lie inside this image has no projection.
        std::vector<int32_t> rows;
        CString error;
        if (!ComputeRowProjection(image, params, rows, kOperation, error)) {
            lines.push_back(error.str() + " (" + imagePath + ")");
            continue;
        }
        // The row projection is stored only after ComputeRowProjection succeeds, and the column
        // projection reads the same ROI, which that call found to lie inside the image.
        rowProjections[i] = std::move(rows);
        columnProjections[i] = ColumnProjection(image, params);

        ImageStatisticsOfRoi stats;
        stats.mean = ComputeMeanIntensityInROI(image, roi);
        std::vector<double> intensities;
        ComputeROIIntensityStatistics(image, roi, {0.5, 0.1}, intensities);
        // Padded to two entries, so a missing statistic reads as 0.
        intensities.resize(2, 0.0);
        stats.median = intensities[0];
        stats.pct10 = intensities[1];

        std::vector<ProjectionPeak> peaks;
        int32_t elapsedMs = 0;
        error.Empty();
        if (!ComputeAndPlotProjection(image, params, peaks, elapsedMs, error, nullptr, fitPath.c_str())) {
            lines.push_back(error.str());
            // DeleteProjectionResults is called on both ways out that hold peaks: after a failed
            // fit and after the row is built.
            DeleteProjectionResults(peaks);
            continue;
        }

        SYSTEMTIME modified{};
        platform::GetFileModifiedLocalTime(platform::NativePath(imagePath), &modified);

        // Only the first image that passes every step sets the log's first file and writes the
        // column line. The heading's peak columns follow that image's peak count, and each later
        // row writes as many as it has peaks.
        if (frameIndex == 0) {
            if (!log.imageFiles.empty()) {
                CString firstError;
                if (!log.SetFirstFileName(name.c_str(), firstError))
                    lines.push_back("#error_loading_image_log_file_data=" + firstError.str());
            }
            lines.push_back(ColumnLine(peaks.size()));
        }
        // Incremented before use, so rows are numbered from 1 and skipped images leave no gap in
        // the numbering.
        ++frameIndex;
        float pumps[4] = {0, 0, 0, 0};
        const double elapsed = log.GetElapsedMinutes(name.c_str(), pumps);

        std::string row = RowStart(name, elapsed, modified, frameIndex, stats, pumps);
        // Peaks are ordered from the smallest centre up. The sort is stable, so equal centres keep
        // the order the fit gave them.
        std::stable_sort(peaks.begin(), peaks.end(),
                         [](const ProjectionPeak& a, const ProjectionPeak& b) { return a.centre < b.centre; });
        for (const ProjectionPeak& peak : peaks)
            row += FormatProjectionPeakColumns(peak, params, upperMagnet, lowerMagnet, lpCurve);
        lines.push_back(row);
        DeleteProjectionResults(peaks);
    }
    // Counts only images that got a summary row.
    result.imagesAnalysed = frameIndex;

    // The two projection tables. A table that cannot be written is reported
    // and the summary is still written.
    std::string nameColumns;
    for (const std::string& name : request.fileNames) nameColumns += "\t" + name;
    const std::string heading = TableHeading(request);

    std::string vert = heading + "iy_row\ty_fract\ty_mm\ty_ROI_fract\tLP" + nameColumns + "\n";
    // The table has as many rows as the first image's projection, and none when that image
    // produced no projection.
    const size_t rowCount = rowProjections.empty() ? 0 : rowProjections.front().size();
    for (size_t j = 0; j < rowCount; ++j) {
        const int32_t y = params.top + static_cast<int32_t>(j);
        // y_fract is the height between the magnets, and y_mm scales it by the curve's magnet gap.
        // y_ROI_fract is j / rowCount, so with 200 rows j = 100 gives 0.5.
        const double yFract = HeightFraction(y, upperMagnet, lowerMagnet);
        const double yMm = yFract * lpCurve.mag_gap;
        vert += CString::Formatted("%d\t%6.4lf\t%6.4lf\t%6.4lf\t%4.2lf", y, yFract, yMm,
                                   static_cast<double>(j) / static_cast<double>(rowCount), lpCurve.LPValue(yMm))
                    .str() +
                ImageColumns(rowProjections, j) + "\n";
    }
    std::string horz = heading + "ix" + nameColumns + "\n";
    const size_t columnCount = columnProjections.empty() ? 0 : columnProjections.front().size();
    for (size_t j = 0; j < columnCount; ++j)
        horz += std::to_string(params.left + static_cast<int32_t>(j)) + ImageColumns(columnProjections, j) + "\n";

    // Pairs each table's path and text with the result field that receives the path once the file
    // is written.
    struct Table {
        std::string path;
        const std::string* text;
        std::string* written;
    };
    const Table tables[] = {
        {prefix + ".[vert_proj].txt", &vert, &result.vertProjectionPath},
        {prefix + ".[horz_proj].txt", &horz, &result.horzProjectionPath},
    };
    for (const Table& table : tables) {
        // A table that cannot be written adds a logged message without an error icon, and the loop
        // goes on to the next table.
        if (WriteTextFile(table.path, *table.text)) {
            *table.written = table.path;
        } else {
            result.messages.push_back(ProjectionRunMessage{
                CString::Formatted("Can't create ouput file for analysis run: %s", table.path.c_str()).str(), true,
                false});
        }
    }

    const std::string summaryPath = prefix + ".Analysis.txt";
    std::string summary = "# ComputerName=" + platform::GetComputerName() + "\n";
    for (const std::string& line : lines) summary += line + "\n";
    // Only the summary's failure fails the run. The result then keeps any table paths already set.
    if (!WriteTextFile(summaryPath, summary)) {
        return fail(CString::Formatted("Can't create ouput file for analysis run: %s", summaryPath.c_str()).str(),
                    false, false);
    }
    result.summaryPath = summaryPath;
    // The summary is opened with the default application for ".xls" files.
    if (request.openSummary) Tovanix::OpenUsingDefaultApp(summaryPath.c_str(), ".xls");
    context.SetStatus("");
    return result;
}
