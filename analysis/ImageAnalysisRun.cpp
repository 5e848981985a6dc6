/*
 * Runs an image analysis job over one folder of images and writes its result files.
 * RunImageAnalysisTool checks the arguments, lists the matching images and loads the counting
 * parameters and the optional LP curve. It then starts a thread through StartImageAnalysisThread
 * and files the run in the job table under a new handle. On that thread RunImageAnalysis creates a
 * time-stamped run folder and loads the backgrounds. Worker threads load images and run each
 * image's parts (statistics, circular counting, epi counting) on whichever worker is free, and
 * CompleteImage turns an image's parts into one ImageResult. The run's thread takes the results
 * strictly in image order, so every output reads as if one image were analysed after the other.
 * The run's shared state sits behind its mutex, and MarkFinished wakes anyone blocked in
 * WaitUntilFinished.
 */
#include "analysis/ImageAnalysisRun.h"

#include "analysis/BGImages.h"
#include "analysis/CountingAlgo.h"
#include "analysis/FolderListing.h"
#include "analysis/ImageLogFileData.h"
#include "analysis/ImageStatistics.h"
#include "analysis/PngFrameReader.h"
#include "analysis/Profiles.h"
#include "app/VelloraApp.h"
#include "platform/Cpu.h"
#include "platform/Files.h"
#include "platform/Sync.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/ShellUtils.h"


#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>

// The process-wide table that maps handles to runs. RunImageAnalysisTool adds each started run to
// it, and callers look runs up or remove them by handle.
ImageAnalysisJobs g_ImageAnalysisJobs;

namespace {

// 0 means "not set": WorkerCount then falls back to the platform's usable cores.
// SetImageAnalysisWorkerCount stores its value here, never a negative one.
std::atomic<int> g_workerCount{0};

// A positive count that has been set wins. For example, after SetImageAnalysisWorkerCount(4) a run
// uses 4 workers, and after SetImageAnalysisWorkerCount(0) it uses as many workers as the platform
// reports usable cores.
int WorkerCount()
{
    const int set = g_workerCount.load();
    if (set > 0)
        return set;
    return platform::UsableCores();
}

// A null pointer is taken as an empty string, so callers can pass optional arguments straight in.
std::string Trimmed(const char* text)
{
    CString copy(text ? text : "");
    copy.Trim();
    return copy.str();
}

// Name without folder and extension.
std::string BaseName(const std::string& path)
{
    // Both separators are searched, so paths in either notation work. The folder part is cut
    // before the dot is searched, so a dot in a folder name never cuts the name. Examples:
    // "D:\\run\\img_01.tif" gives "img_01", and "a/b.c.png" gives "b.c".
    const size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

std::string VersionLine()
{
    return CString::Formatted("#%s_Version=%s", theApp.m_strDisplayName.GetString(),
                              theApp.m_strFileVersion.GetString())
        .str();
}

std::string ComputerNameLine()
{
    return "# ComputerName=" + platform::GetComputerName();
}

// 0 at the lower magnet, 1 at the upper. Equal rows are refused when a run
// is checked; a run built elsewhere gets 0 rather than a division by zero.
double HeightBetweenMagnets(double y, int32_t lower, int32_t upper)
{
    // Worked example: lower 1000, upper 200, y 600 gives span 800 and height (1000 - 600) / 800 =
    // 0.5. The result is not clamped, so a row above the upper magnet gives more than 1 and a row
    // below the lower magnet gives less than 0.
    const double span = static_cast<double>(lower) - upper;
    return span == 0 ? 0.0 : (lower - y) / span;
}

// Gives the sample mean and the n - 1 standard deviation from running sums. Example: values 1, 2,
// 3 give sum 6 and sum of squares 14, so the mean is 2, the variance is (14 - 36/3) / 2 = 1 and
// the stdev is 1. With n = 1 the stdev stays 0, and with n = 0 both stay 0.
void MeanAndStdev(double sum, double sumOfSquares, size_t n, double& mean, double& stdev)
{
    mean = stdev = 0.0;
    if (n == 0)
        return;
    mean = sum / static_cast<double>(n);
    if (n > 1) {
        const double variance = (sumOfSquares - sum * sum / static_cast<double>(n)) / static_cast<double>(n - 1);
        stdev = variance > 0 ? std::sqrt(variance) : 0.0;  // rounding can leave a tiny negative
    }
}

// Fails when the file cannot be opened. Otherwise the result is whatever Commit reports, so a
// write that only fails at the end still counts as failed.
bool WriteTextFile(const std::string& path, const std::string& text)
{
    platform::CrlfTextWriter out(path);
    if (!out.IsOpen())
        return false;
    out.Write(text);
    return out.Commit();
}

// What the per-image work hands to the run's thread.
struct ImageResult {
    // When this is not empty, the image counts as skipped: the message becomes its summary line,
    // and its profiles, if any, are still used for the projection tables.
    std::string skipMessage;  // set when the image was skipped
    std::string fullPath;
    std::vector<int32_t> rowProfile;
    std::vector<int32_t> columnProfile;
    double roiMean = 0, roiMedian = 0, roiPct10 = 0;
    // Always three lists once the image is loaded: 0 and 1 come from circular counting, 2 from epi
    // counting. meanH, stdevH, meanLP and stdevLP use the same index.
    std::vector<std::vector<CellDetection>> detections;  // per type
    double meanH[3] = {}, stdevH[3] = {}, meanLP[3] = {}, stdevLP[3] = {};
    SYSTEMTIME modified{};
};

// Built once per run and only read by the workers. bgImages and bgTypeNames are parallel vectors:
// entry i of one belongs to entry i of the other.
struct RunSetup {
    const ImageAnalysisRun* run = nullptr;
    Tovanix::Roi roi;
    std::vector<cv::Mat> bgImages;
    std::vector<Tovanix::String> bgTypeNames;
};

// One image's work that failed with an exception: reported like a failed
// load (the run's messages and the log), and the image is skipped.
std::string ReportImageException(ImageAnalysisRun& run, const std::string& fullPath, const char* what)
{
    // Returns the text as well, so that the caller can use it as the image's skip message or as a
    // summary line.
    const std::string text = "Problem trying to analyse image: " + fullPath + " (" + what + ")";
    run.AddMessage(text);
    LogErrAndInfo(__FILE__, __LINE__, text.c_str());
    return text;
}

// A write the run could not make: logged and kept with the run's messages.
void ReportFailedWrite(ImageAnalysisRun& run, const std::string& path)
{
    // Records the path of a result file that could not be written, both among the run's messages
    // and in the log.
    const std::string text = "Can't create ouput file for analysis run: " + path;
    run.AddMessage(text);
    LogErrAndInfo(__FILE__, __LINE__, text.c_str());
}

// g_faultLock guards g_imageFault, the hook that SetImageAnalysisFaultForTests installs.
std::mutex g_faultLock;
ImageAnalysisFault g_imageFault;

// The hook is copied under the lock and called on the copy after the lock is released. This way a
// hook that blocks, or that installs another hook, does not hold g_faultLock. An empty hook does
// nothing.
void InjectImageFault(const std::string& name, const char* step)
{
    ImageAnalysisFault fault;
    {
        std::lock_guard<std::mutex> lock(g_faultLock);
        fault = g_imageFault;
    }
    if (fault)
        fault(name, step);
}

// One image on its way through the workers. One worker loads it; its parts
// then go to whichever workers are free, so that the images still in work
// at the end of a run share the cores that would otherwise stand idle. The
// worker that finishes the last part completes the result.
enum class ImagePart { Statistics, CircularCounting, EpiCounting };
// Indexed by the ImagePart value, so this order must follow the enum's order.
const char* const kPartNames[3] = {"statistics", "circular counting", "epi counting"};

// An image while its parts run. thrown and the Counted flags are indexed by part. The flags start
// true, so a part that never runs never refuses the image. partsLeft only changes under the run's
// results lock.
struct ImageInWork {
    std::string name;
    cv::Mat image;
    // Points into RunSetup::bgImages. The setup lives for the whole run, so the pointer stays
    // valid while the parts run.
    const cv::Mat* background = nullptr;
    ImageResult result;
    std::vector<ImagePart> parts;  // those to run
    bool circularCounted = true;
    bool epiCounted = true;
    std::string epiError;
    std::optional<std::string> thrown[3];  // what a part threw, by part
    size_t partsLeft = 0;
};

std::string ImagePath(const ImageAnalysisRun& run, const std::string& name)
{
    // The run's folder is trimmed and made native before the image name is joined to it.
    return platform::JoinPath(platform::NativePath(Trimmed(run.imageDir.c_str())), name);
}

// An image skipped because a step threw: reported, and nothing of it kept.
ImageResult ThrownResult(ImageAnalysisRun& run, const std::string& name, const char* what)
{
    // Nothing computed for the image is kept: the result carries only its path and the report's
    // text.
    ImageResult r;
    r.fullPath = ImagePath(run, name);
    r.skipMessage = ReportImageException(run, r.fullPath, what);
    return r;
}

// Loads the image and picks its background. False when the image is
// skipped already (its result is final); otherwise its parts are to run.
bool LoadImage(const RunSetup& setup, ImageAnalysisRun& run, ImageInWork& work)
{
    // This skip message, with its tab, becomes the image's summary line as it is.
    ImageResult& r = work.result;
    r.fullPath = ImagePath(run, work.name);
    if (!platform::FileExists(r.fullPath)) {
        r.skipMessage = "Image does not exist\t" + r.fullPath;
        return false;
    }
    // A read that throws leaves an empty image. It is then reported both as a load problem and as
    // an invalid image.
    try {
        work.image = ReadFrameAnyDepth(r.fullPath);
    } catch (const std::exception&) {
        run.AddMessage("Problem trying to load image: " + r.fullPath);
        work.image.release();
    }
    if (work.image.empty()) {
        r.skipMessage = "Invalid image: " + r.fullPath + platform::NonRegularFileNote(r.fullPath);
        return false;
    }

    // The background of the image's type, when one was loaded and fits.
    Tovanix::String typeName;
    // The first background whose type name matches without regard to case, and whose size and
    // pixel type both match, is used. With no match the pointer stays null, and the parts run
    // without a background.
    if (GetImageTypeNameFromFileName(work.name.c_str(), typeName)) {
        for (size_t i = 0; i < setup.bgTypeNames.size(); ++i) {
            const cv::Mat& bg = setup.bgImages[i];
            if (Tovanix::String::CompareNoCase(setup.bgTypeNames[i].c_str(), typeName.c_str()) == 0 &&
                bg.size() == work.image.size() && bg.type() == work.image.type()) {
                work.background = &bg;
                break;
            }
        }
    }
    // Filled here so that indices 0 to 2 exist even when a counting part does not run.
    r.detections.assign(3, {});
    // Longest first, so that the last image's parts end close together.
    if (run.cirOptions.enabled)
        work.parts.push_back(ImagePart::CircularCounting);
    if (run.epiParams.enabled)
        work.parts.push_back(ImagePart::EpiCounting);
    work.parts.push_back(ImagePart::Statistics);
    // Statistics is always added, so partsLeft is at least 1 and every loaded image reaches
    // CompleteImage.
    work.partsLeft = work.parts.size();
    return true;
}

// LoadImage that survives what it throws.
bool LoadImageGuarded(const RunSetup& setup, ImageAnalysisRun& run, ImageInWork& work)
{
    // The hook runs at the "load" step first, so a test can make the load itself throw.
    try {
        InjectImageFault(work.name, "load");
        return LoadImage(setup, run, work);
    } catch (const std::exception& e) {
        work.result = ThrownResult(run, work.name, e.what());
    } catch (...) {
        work.result = ThrownResult(run, work.name, "unknown exception");
    }
    return false;
}

// One part of the image's work. Parts write to separate fields of the
// result and only read the image; what a part throws is kept for
// CompleteImage to judge.
void RunImagePart(const RunSetup& setup, const ImageAnalysisRun& run, ImageInWork& work, ImagePart part)
{
    ImageResult& r = work.result;
    // Each part has its own slot, so parts running at the same time never write the same optional.
    std::optional<std::string>& thrown = work.thrown[static_cast<size_t>(part)];
    try {
        InjectImageFault(work.name, kPartNames[static_cast<size_t>(part)]);
        switch (part) {
        case ImagePart::Statistics: {
            ComputeRowProfile(work.image, setup.roi, r.rowProfile, work.background);
            ComputeColumnProfile(work.image, setup.roi, r.columnProfile, work.background);
            r.roiMean = ComputeMeanIntensityInROI(work.image, setup.roi);
            std::vector<double> percentiles;
            // The quantiles 0.5 and 0.1 are asked for. The resize makes both indices exist even if
            // fewer values come back; a missing value reads as 0.
            ComputeROIIntensityStatistics(work.image, setup.roi, {0.5, 0.1}, percentiles);
            percentiles.resize(2, 0.0);
            r.roiMedian = percentiles[0];
            r.roiPct10 = percentiles[1];
            break;
        }
        case ImagePart::CircularCounting: {
            // CountingAlgo fills two lists, which become types 0 and 1 of the result.
            std::vector<std::vector<CellDetection>> circular(2);
            work.circularCounted = CountingAlgo(work.image, run.cirOptions, circular);
            r.detections[0] = std::move(circular[0]);
            r.detections[1] = std::move(circular[1]);
            break;
        }
        case ImagePart::EpiCounting: {
            Tovanix::String error;
            // The background is passed only when the epi parameters ask for it.
            const cv::Mat* epiBackground = run.epiParams.UseBgImageIfAvail ? work.background : nullptr;
            work.epiCounted =
                EpiCellCountingAlgo(work.image, run.epiParams, r.detections[2], error, nullptr, epiBackground);
            // Kept so that CompleteImage can report the error text as the skip message if the epi
            // part refused the image.
            work.epiError = error.c_str();
            break;
        }
        }
    } catch (const std::exception& e) {
        thrown = e.what();
    } catch (...) {
        thrown = "unknown exception";
    }
}

// The image's result once its parts are done, judged as if the steps had
// run one after the other: the first part that threw or refused the image
// decides what is reported, and what came after it is dropped.
ImageResult CompleteImage(ImageAnalysisRun& run, ImageInWork& work)
{
    // The frame is released first, so its memory is freed before the result waits to be assembled.
    work.image.release();
    ImageResult& r = work.result;
    // A part that did not run neither threw nor refused the image.
    for (const ImagePart part : {ImagePart::Statistics, ImagePart::CircularCounting, ImagePart::EpiCounting}) {
        if (const auto& thrown = work.thrown[static_cast<size_t>(part)])
            return ThrownResult(run, work.name, thrown->c_str());
        if (part == ImagePart::CircularCounting && !work.circularCounted) {
            r.skipMessage = "CountingAlgo() Error for image " + r.fullPath;
            return std::move(r);
        }
        if (part == ImagePart::EpiCounting && !work.epiCounted) {
            r.skipMessage = work.epiError;
            return std::move(r);
        }
    }
    try {
        InjectImageFault(work.name, "completion");
        // Circular detections that overlap epi detections are dropped only when both algorithms
        // ran and the circular options ask for it.
        if (run.cirOptions.enabled && run.epiParams.enabled && run.cirOptions.ProximityFilteringBetweenType1_2)
            RemoveCrossTypeOverlaps(r.detections[2], r.detections[0], r.detections[1]);

        const LPCurveParams& lp = run.lpCurve;
        // For each type, a height is worked out for every detection. With an LP curve loaded, the
        // LP value at h * mag_gap is also stored in the detection's height field, which the
        // low-level file writes as its LP column.
        for (size_t t = 0; t < 3; ++t) {
            double sumH = 0, sumH2 = 0, sumLP = 0, sumLP2 = 0;
            for (CellDetection& d : r.detections[t]) {
                const double h = HeightBetweenMagnets(d.y, run.lowerMagnet, run.upperMagnet);
                sumH += h;
                sumH2 += h * h;
                if (lp.loaded) {
                    const double value = lp.LPValue(h * lp.mag_gap);
                    d.height = static_cast<float>(value);
                    sumLP += value;
                    sumLP2 += value * value;
                }
            }
            const size_t n = r.detections[t].size();
            MeanAndStdev(sumH, sumH2, n, r.meanH[t], r.stdevH[t]);
            if (lp.loaded)
                MeanAndStdev(sumLP, sumLP2, n, r.meanLP[t], r.stdevLP[t]);
        }
        // The file's modification time is read here. SummaryLine and the low-level file both print
        // it.
        platform::GetFileModifiedLocalTime(r.fullPath, &r.modified);
    } catch (const std::exception& e) {
        return ThrownResult(run, work.name, e.what());
    } catch (...) {
        return ThrownResult(run, work.name, "unknown exception");
    }
    return std::move(r);
}

// The columns must match SummaryLine field for field: four leading columns, five per type name,
// three ROI statistics, then the two pump speeds and the two pump volumes.
std::string ColumnHeaderLine()
{
    std::string line = "image\tElapsedMin\tImageModifyTime\tframe_idx\t";
    for (const char* t : kImageAnalysisTypeNames) {
        const std::string T = t;
        line += "count[" + T + "]\tmean[" + T + "]\tstdev[" + T + "]\tmean_LP[" + T + "]\tstdev_LP[" + T + "]\t";
    }
    return line + "MeanIntROI\tMedianIntROI\tPct10IntROI\tPump1SpeeULpMin\tPump2SpeedULpMin\tPump1VolUL\tPump2VolUL";
}

std::string SummaryLine(const std::string& name, double elapsed, const SYSTEMTIME& t, int frameIndex,
                        const ImageResult& r, const float pumps[4])
{
    // The fields are the name, the elapsed minutes, the modification time as YYYY/MM/DD hh:mm:ss
    // and the frame index. pumps[0] and pumps[1] are written as speeds, pumps[2] and pumps[3] as
    // volumes.
    CString line = CString::Formatted("%s\t%4.2lf\t%04u/%02u/%02u %02u:%02u:%02u\t%d\t", name.c_str(), elapsed,
                                      t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, frameIndex);
    for (size_t k = 0; k < 3; ++k)
        line.AppendFormat("%d\t%6.4lf\t%6.4lf\t%4.2lf\t%4.2lf\t", static_cast<int>(r.detections[k].size()), r.meanH[k],
                          r.stdevH[k], r.meanLP[k], r.stdevLP[k]);
    line.AppendFormat("%3.1lf\t%3.1lf\t%3.1lf", r.roiMean, r.roiMedian, r.roiPct10);
    line.AppendFormat("\t%3.1f\t%3.1f\t%4.2f\t%4.2f", static_cast<double>(pumps[0]), static_cast<double>(pumps[1]),
                      static_cast<double>(pumps[2]), static_cast<double>(pumps[3]));
    return line.str();
}

// One line per profile entry; an image without a profile (skipped) gets an
// empty field, so every column stays under its image's name.
std::string ProjectionRows(const std::vector<std::vector<int32_t>>& profiles, int32_t first,
                           const std::function<std::string(int32_t, size_t, size_t)>& leading)
{
    // The table has as many lines as the longest profile. Example: profiles of sizes 3, 0 and 3
    // give three lines, each shaped like "lead\tv\t\tv".
    size_t lines = 0;
    for (const auto& profile : profiles)
        lines = std::max(lines, profile.size());
    std::string text;
    for (size_t k = 0; k < lines; ++k) {
        text += leading(first + static_cast<int32_t>(k), k, lines);
        for (const auto& profile : profiles) {
            text += "\t";
            if (k < profile.size())
                text += std::to_string(profile[k]);
        }
        text += "\n";
    }
    return text;
}

// MarkFinished comes last, so that anyone woken by it finds the dialog already reset.
void EndRun(ImageAnalysisRun& run)
{
    if (run.ownerDialog) {
        run.ownerDialog->SetProgressText("");
        run.ownerDialog->EnableControls();
    }
    run.MarkFinished();
}

}  // namespace

// ---------------------------------------------------------------------------
// ImageAnalysisRun

ImageAnalysisRun::State ImageAnalysisRun::Snapshot() const
{
    // Returns a copy taken under the lock, so the caller can read it without holding the lock.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_state;
}

bool ImageAnalysisRun::WaitUntilFinished(uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    // True at once if the run has already finished. Otherwise it waits until MarkFinished signals,
    // or until timeoutMs runs out, in which case it returns false.
    return m_finishedChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_state.finished; });
}

void ImageAnalysisRun::SetStatusText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_state.statusText = text;
}

void ImageAnalysisRun::SetResultFiles(const std::string& analysis, const std::string& horz, const std::string& vert)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_state.analysisFile = analysis;
    m_state.horzProjFile = horz;
    m_state.vertProjFile = vert;
}

void ImageAnalysisRun::SetImageLogFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_state.imageLogFile = path;
}

void ImageAnalysisRun::AddMessage(const std::string& message)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_state.messages.push_back(message);
}

// Waiters are notified after the lock is released, so they can take it at once.
void ImageAnalysisRun::MarkFinished()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_state.statusText = "Finished";
        m_state.finished = true;
    }
    m_finishedChanged.notify_all();
}

// ---------------------------------------------------------------------------
// Job table

ImageAnalysisJobs::ImageAnalysisJobs()
{
    m_jobs.flags = 0x03;
}

ImageAnalysisJobs::~ImageAnalysisJobs() = default;

int32_t ImageAnalysisJobs::Add(std::shared_ptr<ImageAnalysisRun> run, std::thread::id thread)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Handles are made under the lock by a pre-increment, so each Add gets a handle that is one
    // higher than the last.
    auto* job = new ImageAnalysisJob{++m_handleCounter, std::move(run), thread};
    m_jobs.AddUnique(job);  // handles are unique, so it is never refused
    return job->handle;
}

std::shared_ptr<ImageAnalysisRun> ImageAnalysisJobs::Find(int32_t handle) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    ImageAnalysisJob key;
    key.handle = handle;
    const ImageAnalysisJob* job = m_jobs.Find(key);
    // The caller gets shared ownership of the run, so the run stays alive even if its job is
    // removed meanwhile.
    return job ? job->run : nullptr;
}

int ImageAnalysisJobs::IndexOf(int32_t handle, bool& found) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    ImageAnalysisJob key;
    key.handle = handle;
    return m_jobs.FindSortedPos(key, found);
}

int ImageAnalysisJobs::RemoveAt(int position)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // An out-of-range position removes nothing and gives 0. A valid position is mapped through the
    // sorted order to the stored entry.
    if (position < 0 || position >= m_jobs.count)
        return 0;
    return m_jobs.RemoveAt(m_jobs.order[position]) ? 1 : 0;
}

// Gives NoSuchHandle for an unknown handle and StillRunning while the run's snapshot is not
// finished. A job is removed only when its run has finished.
ImageAnalysisJobs::RemoveResult ImageAnalysisJobs::RemoveFinished(int32_t handle)
{
    std::lock_guard<std::mutex> lock(m_lock);
    ImageAnalysisJob key;
    key.handle = handle;
    bool found = false;
    const int pos = m_jobs.FindSortedPos(key, found);
    if (!found)
        return RemoveResult::NoSuchHandle;
    const ImageAnalysisJob* job = m_jobs.SortedAt(pos - 1);
    if (!job->run->Snapshot().finished)
        return RemoveResult::StillRunning;
    m_jobs.RemoveAt(m_jobs.order[pos - 1]);
    return RemoveResult::Removed;
}

int ImageAnalysisJobs::Count() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_jobs.count;
}

void SetImageAnalysisWorkerCount(int count)
{
    // A negative count is stored as 0, which makes WorkerCount use the usable cores.
    g_workerCount = std::max(count, 0);
}

void SetImageAnalysisFaultForTests(ImageAnalysisFault fault)
{
    // The hook is swapped under the same lock that InjectImageFault copies it under. An empty
    // function turns the hook off.
    std::lock_guard<std::mutex> lock(g_faultLock);
    g_imageFault = std::move(fault);
}

// ---------------------------------------------------------------------------
// Starting a run

bool RunImageAnalysisTool(const char* imageDir, const char* cirParamsFile, const char* epiParamsFile,
                          const char* lpCurveFile, double gdConc, const char* pattern, int32_t upperMagnet,
                          int32_t lowerMagnet, int32_t& handle, CString& error, bool checkOnly)
{
    // The checks run in this order and stop at the first failure, with error set. With checkOnly
    // the function returns after all checks without starting a thread, and handle is set only when
    // a run is actually started.
    auto run = std::make_shared<ImageAnalysisRun>();
    auto fail = [&](const CString& message) {
        error = message;
        return false;
    };
    // The directory is kept as given for the run; the listing uses a trimmed copy.
    run->imageDir = imageDir ? imageDir : "";
    const std::string folder = Trimmed(imageDir);
    const std::string spec = pattern ? pattern : "";

    std::vector<FolderEntry> entries;
    // ListFolderEntriesMatching also returns false when nothing matches, so an empty match is
    // reported as an invalid image_dir. The "no images found" message is left for the case where
    // only folders matched.
    if (!ListFolderEntriesMatching(folder, spec, entries))
        return fail(CString::Formatted("RunImageAnalysisTool() - invalid image_dir: %s", imageDir ? imageDir : ""));
    for (const FolderEntry& entry : entries)
        if (!entry.isDirectory)
            run->fileNames.Add(entry.name.c_str());
    if (run->fileNames.IsEmpty())
        return fail(CString::Formatted("RunImageAnalysisTool() - no images found mathing spec: %s in dir: %s",
                                       spec.c_str(), imageDir ? imageDir : ""));

    if (cirParamsFile && *cirParamsFile) {
        run->cirParamsFile = cirParamsFile;
        // The parameter file is looked up without regard to letter case; an empty result means it
        // does not exist.
        const std::string path = platform::FindFileIgnoringCase(platform::NativePath(cirParamsFile));
        if (path.empty())
            return fail(CString::Formatted("RunImageAnalysisTool() - Circular algo params file: %s does not exist",
                                           cirParamsFile));
        Tovanix::String problems;
        if (!run->cirOptions.LoadFromFile(path.c_str(), problems))
            return fail(problems.c_str());
        run->cirOptions.enabled = true;
    }
    if (epiParamsFile && *epiParamsFile) {
        run->epiParamsFile = epiParamsFile;
        const std::string path = platform::FindFileIgnoringCase(platform::NativePath(epiParamsFile));
        if (path.empty())
            return fail(CString::Formatted("Epi algo params file: %s does not exist", epiParamsFile));
        // The result of LoadFromFile is not checked here; Validate below decides whether the epi
        // parameters are accepted.
        run->epiParams.LoadFromFile(path.c_str());
        Tovanix::String problems;
        if (!run->epiParams.Validate(problems))
            return fail(problems.c_str());
        run->epiParams.enabled = true;
    }
    // At least one counting algorithm must be enabled.
    if (!run->cirOptions.enabled && !run->epiParams.enabled)
        return fail("RunImageAnalysisTool() - Either cir_params or epi_params must be specified.");

    run->upperMagnet = upperMagnet;
    // The accepted values are upper >= -3000 and lower >= 0, and the two must differ so that
    // HeightBetweenMagnets never divides by zero.
    if (upperMagnet < -3000)
        return fail("upper_magnet must be >= -3000");
    run->lowerMagnet = lowerMagnet;
    if (lowerMagnet < 0)
        return fail("lower_magnet must be >= 0");
    // Heights are measured between the two rows.
    if (upperMagnet == lowerMagnet)
        return fail("upper_magnet and lower_magnet must not be equal");

    if (lpCurveFile && *lpCurveFile) {
        // Gd_conc must lie strictly inside the range. A NaN fails too, since every comparison with
        // it is false. The range is checked only when an LP curve file is given.
        if (!(gdConc > 0.001 && gdConc < 1000))
            return fail("Gd_conc must be between 0.001 and 1000 mM");
        CString lpError;
        if (!run->lpCurve.LoadFromFile(gdConc, lpCurveFile, lpError))
            return fail(lpError);
    }
    if (checkOnly)
        return true;

    // The thread is started before the job is filed, and the job table then takes the run.
    const std::thread::id thread = StartImageAnalysisThread(run);
    handle = g_ImageAnalysisJobs.Add(std::move(run), thread);
    return true;
}

namespace {

// The threads of the runs that StartImageAnalysisThread started, each with
// its run; a finished run's thread is joined when the next one starts.
struct RunThread {
    // The run is held as well as the thread, so its finished flag can be checked before the thread
    // is joined.
    std::shared_ptr<ImageAnalysisRun> run;
    std::thread thread;
};

// What the orderly exit has not waited for is let go at process end, as a
// finished run's thread is joined: a joinable thread must not be destroyed.
struct RunThreads : std::vector<RunThread> {
    // Runs when the process ends. A joinable std::thread must not be destroyed, so each thread is
    // joined if its run has finished and detached if not.
    ~RunThreads()
    {
        for (RunThread& entry : *this) {
            if (entry.run->Snapshot().finished)
                entry.thread.join();
            else
                entry.thread.detach();
        }
    }
};
std::mutex g_runThreadsLock;
RunThreads g_runThreads;

}  // namespace

std::thread::id StartImageAnalysisThread(std::shared_ptr<ImageAnalysisRun> run)
{
    // Threads whose runs have finished are reaped first, so the list only grows with runs that are
    // still going.
    std::lock_guard<std::mutex> lock(g_runThreadsLock);
    for (auto it = g_runThreads.begin(); it != g_runThreads.end();) {
        if (it->run->Snapshot().finished) {
            it->thread.join();  // past its last step
            it = g_runThreads.erase(it);
        } else {
            ++it;
        }
    }
    // The thread gets its own shared pointer, so the run outlives this call and the job table.
    RunThread entry{run, std::thread(ImageAnalysisThread, run)};
    const std::thread::id id = entry.thread.get_id();
    g_runThreads.push_back(std::move(entry));
    return id;
}

bool StopImageAnalysisRuns(const std::function<void()>& whileWaiting, std::chrono::steady_clock::time_point deadline)
{
    // The list is swapped out under the lock, so the lock is not held during the waits below.
    std::vector<RunThread> threads;
    {
        std::lock_guard<std::mutex> lock(g_runThreadsLock);
        threads.swap(g_runThreads);
    }
    // Every run is asked to stop before any wait begins, so all of them wind down at the same
    // time.
    for (RunThread& entry : threads)
        entry.run->RequestStop();
    std::vector<RunThread> stillRunning;
    for (RunThread& entry : threads) {
        bool finished = false;
        // The runs are polled in 50 ms steps, calling whileWaiting between polls, until the one
        // shared deadline passes. After the deadline each remaining run gets just one 50 ms wait.
        while (!(finished = entry.run->WaitUntilFinished(50)) && std::chrono::steady_clock::now() < deadline)
            if (whileWaiting)
                whileWaiting();
        if (finished) {
            entry.thread.join();
        } else {
            stillRunning.push_back(std::move(entry));
        }
    }
    if (stillRunning.empty())
        return true;
    // Returns false when any run had not finished by the deadline.
    LogErrAndInfo(__FILE__, __LINE__, "StopImageAnalysisRuns() - an image analysis run did not stop in time");
    // The thread shares its run, so it may go on until the process ends.
    for (RunThread& entry : stillRunning)
        entry.thread.detach();
    return false;
}

// ---------------------------------------------------------------------------
// The run

namespace {

void RunImageAnalysis(ImageAnalysisRun& run)
{
    // The start time names the run folder in the form YYYYMMDD-hhmm-ss.
    SYSTEMTIME start{};
    GetLocalTime(&start);
    std::vector<std::string> lines;
    ImageLogFileData log;

    lines.push_back(VersionLine());
    lines.push_back(ComputerNameLine());
    lines.push_back(std::string("#image_directory=") + run.imageDir.c_str());
    CString logError;
    // A capture log that fails to load is written into the summary and the run goes on, but
    // elapsed times and pump values then come from an empty log.
    if (log.Load(run.imageDir.c_str(), logError))
        lines.push_back(std::string("#image_log_used=") + log.logPath.c_str());
    else
        lines.push_back("#error_loading_image_log_file_data=" + logError.str());
    run.SetImageLogFile(log.logPath.c_str());
    lines.push_back("# **** Magnet elevations in vertical pixels ****");
    lines.push_back(CString::Formatted("#lower_magnet=%d", run.lowerMagnet).str());
    lines.push_back(CString::Formatted("#upper_magnet=%d", run.upperMagnet).str());

    const std::string imageDir = platform::NativePath(Trimmed(run.imageDir.c_str()));
    const std::string runFolder = platform::JoinPath(
        imageDir, CString::Formatted("%04u%02u%02u-%02u%02u-%02u", start.wYear, start.wMonth, start.wDay, start.wHour,
                                     start.wMinute, start.wSecond)
                      .str());
    // mkdir also fails when the folder already exists, for example for a run started in the same
    // second in the same folder. The run then ends after a message box.
    if (::mkdir(platform::NativePath(runFolder).c_str(), 0777) != 0) {
        platform::ShowMessageBox(CString::Formatted("Unable to create directory: %s", runFolder.c_str()).str());
        EndRun(run);
        return;
    }

    CStringArray header;
    if (run.ownerDialog)
        run.ownerDialog->GetParamFileHeaderLines(header, runFolder.c_str());
    run.cirOptions.AppendDescription(header);
    run.epiParams.AppendDescription(header);
    for (const CString& line : header)
        lines.push_back(line.str());

    RunSetup setup;
    setup.run = &run;
    Tovanix::String bgError;
    // A load that fails without error text, for example when the folder has no backgrounds, does
    // not stop the run.
    if (!LoadBGImages(imageDir.c_str(), setup.bgImages, setup.bgTypeNames, bgError) && bgError.HasText()) {
        platform::ShowMessageBox(bgError.c_str());
        EndRun(run);
        return;
    }
    // The ROI comes from the circular options when circular counting is enabled, otherwise from
    // the epi parameters.
    if (run.cirOptions.enabled)
        setup.roi = {run.cirOptions.Left, run.cirOptions.Top, run.cirOptions.Right, run.cirOptions.Bottom};
    else
        setup.roi = {run.epiParams.Left, run.epiParams.Top, run.epiParams.Right, run.epiParams.Bottom};

    // Images are analysed by a few workers at once; this thread takes their
    // results in image order, so the outputs are those of one image after
    // the other. A free worker takes a part of an image already loaded, or
    // else loads the next image while fewer images than workers are in work
    // (so no more frames are held than before). Near the end of a run the
    // parts of the last images fill the cores that would otherwise wait.
    const int count = run.fileNames.GetSize();
    // One slot per image. Workers fill the slots in any order, and this thread empties them in
    // index order.
    std::vector<std::optional<ImageResult>> results(static_cast<size_t>(count));
    std::mutex resultsLock;
    std::condition_variable changed;  // a result, a part, a load or a worker ended
    int nextImage = 0;
    bool stopped = false;
    // Between 1 and the image count. Example: 8 usable cores and 3 images give 3 workers. An empty
    // list still gives one worker, which exits at once.
    const int workerCount = std::max(1, std::min(WorkerCount(), count));
    // inWork caps the frames held in memory. loading tells the workers whether parts can still
    // arrive.
    int inWork = 0;   // images taken whose result is not in yet
    int loading = 0;  // of them, those being loaded
    struct PendingPart {
        ImageInWork* work;
        int index;
        ImagePart part;
    };
    // A FIFO queue, so parts of earlier images run first and the results this thread waits for
    // arrive sooner.
    std::deque<PendingPart> pendingParts;
    // Owns each loaded image until finish resets it. The pending parts hold raw pointers into
    // these objects.
    std::vector<std::unique_ptr<ImageInWork>> loaded(static_cast<size_t>(count));
    int workersLeft = workerCount;

    // Each worker holds resultsLock except while it loads an image, runs a part or completes an
    // image.
    auto worker = [&] {
        std::unique_lock<std::mutex> lock(resultsLock);
        // Stores the result, frees the image's work and wakes both the assembling thread and any
        // idle workers.
        auto finish = [&](int index, ImageResult result) {
            results[static_cast<size_t>(index)] = std::move(result);
            loaded[static_cast<size_t>(index)].reset();
            --inWork;
            changed.notify_all();
        };
        for (;;) {
            // Queued parts come before new loads, so images already in memory finish before more
            // are read.
            if (!pendingParts.empty()) {
                const PendingPart task = pendingParts.front();
                pendingParts.pop_front();
                lock.unlock();
                RunImagePart(setup, run, *task.work, task.part);
                lock.lock();
                // The count drops under the lock, so exactly one worker sees it reach zero and
                // completes the image.
                if (--task.work->partsLeft == 0) {
                    lock.unlock();
                    ImageResult result = CompleteImage(run, *task.work);
                    lock.lock();
                    finish(task.index, std::move(result));
                }
                continue;
            }
            // A new image is taken only while fewer than workerCount images are in work. With 4
            // workers, at most 4 frames are held at once.
            if (!stopped && nextImage < count && inWork < workerCount) {
                // A stop is noticed only when a new image would be taken. Images already taken
                // still run to their results.
                if (run.StopRequested() || (run.ownerDialog && run.ownerDialog->StopRequested())) {
                    stopped = true;
                    changed.notify_all();
                    continue;
                }
                const int index = nextImage++;
                ++inWork;
                ++loading;
                const std::string status = CString::Formatted("Processing %d of %d", index + 1, count).str();
                run.SetStatusText(status);
                if (run.ownerDialog)
                    run.ownerDialog->SetProgressText(status.c_str());
                auto work = std::make_unique<ImageInWork>();
                work->name = run.fileNames[index].str();
                lock.unlock();
                const bool hasParts = LoadImageGuarded(setup, run, *work);
                lock.lock();
                --loading;
                // With parts, the parts are queued and the work is kept. Without them,
                // LoadImageGuarded has already made the final result.
                if (hasParts) {
                    for (const ImagePart part : work->parts)
                        pendingParts.push_back({work.get(), index, part});
                    loaded[static_cast<size_t>(index)] = std::move(work);
                    changed.notify_all();
                } else {
                    finish(index, std::move(work->result));
                }
                continue;
            }
            // Nothing to take now: done when no image can come any more,
            // otherwise wait for a load to bring parts or a result to let
            // the next image in.
            if ((stopped || nextImage >= count) && loading == 0)
                break;
            changed.wait(lock);
        }
        // workersLeft lets the assembling thread see that no further result can come after a stop.
        --workersLeft;
        changed.notify_all();
    };
    // With one worker this thread does the work itself and assembles after.
    std::vector<std::thread> workers;
    // With a single worker, all results are ready before the assembly loop starts.
    if (workerCount == 1)
        worker();
    else
        for (int w = 0; w < workerCount; ++w)
            workers.emplace_back(worker);

    // Kept per image index, and empty for skipped images, so each projection column stays under
    // its image's name.
    std::vector<std::vector<int32_t>> rowProfiles(static_cast<size_t>(count));
    std::vector<std::vector<int32_t>> columnProfiles(static_cast<size_t>(count));
    int frameIndex = 0;
    for (int index = 0; index < count; ++index) {
        ImageResult r;
        {
            std::unique_lock<std::mutex> lock(resultsLock);
            // Images are taken in order and each one taken gets a result. So once all workers are
            // gone, the missing results are the tail of the list and the loop can stop at the
            // first one.
            changed.wait(lock, [&] { return results[static_cast<size_t>(index)] || workersLeft == 0; });
            if (!results[static_cast<size_t>(index)])
                break;  // stopped before this image
            r = std::move(*results[static_cast<size_t>(index)]);
            results[static_cast<size_t>(index)].reset();
        }
        rowProfiles[static_cast<size_t>(index)] = std::move(r.rowProfile);
        columnProfiles[static_cast<size_t>(index)] = std::move(r.columnProfile);
        // A skipped image adds only its message and uses no frame index.
        if (!r.skipMessage.empty()) {
            lines.push_back(r.skipMessage);
            continue;
        }
        const std::string name = run.fileNames[index].str();
        try {
            // The first image actually analysed anchors the capture log and brings the column
            // header. Skip lines before it therefore come above the header.
            if (frameIndex == 0) {
                if (!log.imageFiles.empty()) {
                    CString error;
                    if (!log.SetFirstFileName(name.c_str(), error))
                        lines.push_back("#error_loading_image_log_file_data=" + error.str());
                }
                lines.push_back(ColumnHeaderLine());
            }
            ++frameIndex;
            float pumps[4] = {0, 0, 0, 0};
            // The elapsed minutes and the four pump values come from the capture log, looked up by
            // image name.
            const double elapsed = log.GetElapsedMinutes(name.c_str(), pumps);
            lines.push_back(SummaryLine(name, elapsed, r.modified, frameIndex, r, pumps));

            std::vector<double> means(r.meanH, r.meanH + 3), stdevs(r.stdevH, r.stdevH + 3);
            const std::vector<std::string> names(std::begin(kImageAnalysisTypeNames),
                                                 std::end(kImageAnalysisTypeNames));
            std::string written;
            // Each analysed image gets its own low-level file in the run folder. On failure,
            // written holds the path that was tried.
            if (!WriteLowLevelCountingData(runFolder.c_str(), r.fullPath.c_str(), r.modified, means, stdevs, names,
                                           r.detections, run.lowerMagnet, run.upperMagnet, run.lpCurve,
                                           run.cirOptions, &written))
                ReportFailedWrite(run, written);
        } catch (const std::exception& e) {
            // An exception here becomes the image's summary line instead of its data.
            lines.push_back(ReportImageException(run, r.fullPath, e.what()));
        }
    }
    // Every worker has left its loop by now, or the loop above broke because none were left, so
    // these joins return.
    for (std::thread& t : workers)
        t.join();

    // The files are named after the first listed image even if it was skipped; "analysis" is used
    // only when there are no images.
    const std::string base =
        platform::JoinPath(runFolder, BaseName(count > 0 ? run.fileNames[0].str() : std::string("analysis")));
    // Every listed image gets a column, including those skipped or never reached after a stop.
    std::string nameColumns;
    for (const CString& name : run.fileNames)
        nameColumns += "\t" + name.str();
    const std::string preamble = VersionLine() + "\n" + ComputerNameLine() + "\n";

    // The two projection tables are made and written on threads of their
    // own while this thread writes the summary: each write waits for its file
    // to reach the disk, and the three waits overlap. Failed writes are
    // reported in the same order as ever.
    const LPCurveParams& lp = run.lpCurve;
    const std::string vertPath = base + ".[vert_proj].txt";
    // The tasks capture locals by reference. Both get() calls below run before the function
    // returns, so the locals outlive the tasks.
    auto vertWrite = std::async(std::launch::async, [&] {
        const std::string text =
            preamble + "iy_row\ty_fract\ty_mm\ty_ROI_fract\tLP" + nameColumns + "\n" +
            ProjectionRows(rowProfiles, setup.roi.top, [&](int32_t j, size_t k, size_t lines) {
                const double yFract = HeightBetweenMagnets(j, run.lowerMagnet, run.upperMagnet);
                const double yMm = yFract * lp.mag_gap;
                return CString::Formatted("%d\t%6.4lf\t%6.4lf\t%6.4lf\t%4.2lf", j, yFract, yMm,
                                          static_cast<double>(k) / static_cast<double>(lines), lp.LPValue(yMm))
                    .str();
            });
        return WriteTextFile(vertPath, text);
    });
    const std::string horzPath = base + ".[horz_proj].txt";
    auto horzWrite = std::async(std::launch::async, [&] {
        const std::string text = preamble + "ix" + nameColumns + "\n" +
                                 ProjectionRows(columnProfiles, setup.roi.left,
                                                [](int32_t j, size_t, size_t) { return std::to_string(j); });
        return WriteTextFile(horzPath, text);
    });

    const std::string summaryPath = base + ".Analysis.txt";
    // The collected lines already begin with the version and computer name, so the summary opens
    // with the computer name line and then those lines.
    std::string summary = ComputerNameLine() + "\n";
    for (const std::string& line : lines)
        summary += line + "\n";
    const bool summaryWritten = WriteTextFile(summaryPath, summary);
    // The results are collected vert first, then horz, which fixes the order of the failure
    // messages.
    const bool vertWritten = vertWrite.get();
    if (!vertWritten)
        ReportFailedWrite(run, vertPath);
    const bool horzWritten = horzWrite.get();
    if (!horzWritten)
        ReportFailedWrite(run, horzPath);
    // A file that was not written is reported with an empty path.
    run.SetResultFiles(summaryWritten ? summaryPath : "", horzWritten ? horzPath : "", vertWritten ? vertPath : "");
    if (!summaryWritten) {
        platform::ShowMessageBox(
            CString::Formatted("Can't create ouput file for analysis run: %s", summaryPath.c_str()).str());
    } else if (run.ownerDialog && run.ownerDialog->OpenSummaryWhenDone()) {
        // The summary is opened only when it was written and the dialog asks for it.
        Tovanix::OpenUsingDefaultApp(summaryPath.c_str(), ".xls");
    }
    // Always the last step, so a run counts as finished only after all its files are written.
    EndRun(run);
}

}  // namespace

int ImageAnalysisThread(std::shared_ptr<ImageAnalysisRun> shared)
{
    // The caller's shared pointer keeps the run alive for the whole thread.
    ImageAnalysisRun& run = *shared;
    // Each image's work is guarded on its own; this is for the rest (a capture
    // log or background file that breaks a reader), which ends the run, not
    // the program.
    try {
        RunImageAnalysis(run);
    } catch (const std::exception& e) {
        const std::string text = std::string("ImageAnalysisThread() - ") + e.what();
        run.AddMessage(text);
        LogErrAndInfo(__FILE__, __LINE__, text.c_str());
        // EndRun runs only if the exception came before it, so a run is never marked finished
        // twice.
        if (!run.Snapshot().finished)
            EndRun(run);
    }
    return 0;
}

// Drops each circular detection whose centre lies closer to some epi detection's centre than the
// sum of their radii. Example: a circle at (10,10) with radius 3 and an epi detection at (14,13)
// with radius 2 are 5 apart, which is not less than 5, so the circle stays.
void RemoveCrossTypeOverlaps(const std::vector<CellDetection>& epi, std::vector<CellDetection>& cir1,
                             std::vector<CellDetection>& cir2)
{
    for (std::vector<CellDetection>* list : {&cir1, &cir2}) {
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [&](const CellDetection& c) {
                                       return std::any_of(epi.begin(), epi.end(), [&](const CellDetection& e) {
                                           const double dx = static_cast<double>(c.x) - e.x;
                                           const double dy = static_cast<double>(c.y) - e.y;
                                           return std::sqrt(dx * dx + dy * dy) <
                                                  static_cast<double>(c.radius) + e.radius;
                                       });
                                   }),
                    list->end());
    }
}

bool WriteLowLevelCountingData(const char* runFolder, const char* imagePath, const SYSTEMTIME& t,
                               const std::vector<double>& meanHeights, const std::vector<double>& heightStdevs,
                               const std::vector<std::string>& typeNames,
                               const std::vector<std::vector<CellDetection>>& detections, int32_t lowerMagnet,
                               int32_t upperMagnet, const LPCurveParams& lp, const CountingAlgoOptions& cirOptions,
                               std::string* writtenPath)
{
    // The name comes from the image's base name placed in the trimmed, native run folder.
    const std::string base =
        platform::JoinPath(platform::NativePath(Trimmed(runFolder)), BaseName(imagePath ? imagePath : ""));
    std::string path = base + ".txt";
    // An existing file is not reused: "[1]" up to "[100]" are tried in turn. If all of those
    // exist, the "[100]" name is used.
    for (int n = 1; n <= 100 && platform::FileExists(path); ++n)
        path = base + "[" + std::to_string(n) + "].txt";
    if (writtenPath)
        *writtenPath = path;

    auto number = [](double value) {
        char buffer[16] = "";
        Tovanix::FormatNumber(value, buffer);
        return std::string(buffer);
    };
    std::string text = "# **** Low level counting data ****\n";
    text += CString::Formatted("%s\tVersion\t%s\n", theApp.m_strDisplayName.GetString(),
                               theApp.m_strFileVersion.GetString())
                .str();
    text += ComputerNameLine() + "\n";
    text += std::string("#image_file=") + (imagePath ? imagePath : "") + "\n";
    // The image time is written as YYYYMMDD-hhmm-ss.
    text += CString::Formatted("#image_timestamp=%d%02d%02d-%02d%02d-%02d\n", t.wYear, t.wMonth, t.wDay, t.wHour,
                               t.wMinute, t.wSecond)
                .str();
    if (lp.loaded) {
        text += "# **** LP Curve Params ****\n";
        const std::pair<const char*, double> values[] = {
            {"Gd_conc", lp.Gd_conc}, {"ChiGd_factor", lp.ChiGd_factor}, {"rhobuffer", lp.rhobuffer},
            {"rohf", lp.rohf},       {"ChiGd", lp.ChiGd},               {"munot", lp.munot},
            {"g", lp.g},             {"cubic", lp.cubic},               {"square", lp.square},
            {"linear", lp.linear},   {"constant", lp.constant},         {"mag_gap", lp.mag_gap}};
        for (const auto& [key, value] : values)
            text += std::string("# ") + key + "=" + number(value) + "\n";
        text += "# top magnet dim is 50x5x2 mm\n# bottom magnet dim is 50x15x2 mm\n"
                "# remanent magnetization is 1.45 T\n# ****************\n";
    }
    // Exactly ten type rows are always written; names beyond those given read "not_used". The mean
    // is 0 for a type with no detections.
    for (size_t i = 0; i < 10; ++i) {
        const std::string name = i < typeNames.size() ? typeNames[i] : "not_used";
        const size_t n = i < detections.size() ? detections[i].size() : 0;
        const double mean = n > 0 && i < meanHeights.size() ? meanHeights[i] : 0.0;
        const double stdev = i < detections.size() && i < heightStdevs.size() ? heightStdevs[i] : 0.0;
        text += CString::Formatted("#particle_count[%s]=%d\n", name.c_str(), static_cast<int>(n)).str();
        text += CString::Formatted("#particle_height_mean[%s]=%5.3lf\n", name.c_str(), mean).str();
        text += CString::Formatted("#particle_height_stdev[%s]=%6.4lf\n", name.c_str(), stdev).str();
    }
    // The LP column is present only when a curve is loaded, matching the per-line append below.
    text += lp.loaded ? "type_name\tidx\tix\tiy\theight\tradius(um)\tLP\n" : "type_name\tidx\tix\tiy\theight\tradius(um)\n";

    // Script runs without circular counting carry no image scale; take the
    // main settings file's.
    const double pixelsPerMm = cirOptions.image_pixels_per_mm > 0 ? cirOptions.image_pixels_per_mm
                                                                 : ReadImagePixelsPerMm();
    for (size_t i = 0; i < detections.size() && i < 10; ++i) {
        const std::string name = i < typeNames.size() ? typeNames[i] : "not_used";
        for (size_t idx = 0; idx < detections[i].size(); ++idx) {
            const CellDetection& d = detections[i][idx];
            // The height is worked out again from y rather than taken from the detection. Its
            // height field holds the LP value instead.
            const double h = HeightBetweenMagnets(d.y, lowerMagnet, upperMagnet);
            // The radius goes from pixels to micrometres. Example: radius 5 at 200 pixels per mm
            // gives 5 / 200 * 1000 = 25 µm.
            const double radiusUm = d.radius / pixelsPerMm * 1000.0;
            CString line = CString::Formatted("%s\t%d\t%d\t%d\t%5.3lf\t%3.1f", name.c_str(), static_cast<int>(idx), d.x,
                                              d.y, h, radiusUm);
            if (lp.loaded)
                line.AppendFormat("\t%3.1lf", static_cast<double>(d.height));
            text += line.str() + "\n";
        }
    }
    return WriteTextFile(path, text);
}
