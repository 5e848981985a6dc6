#include "imaging/ImageCaptureWorkflow.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <strings.h>
#include <system_error>
#include <thread>
#include <vector>

#include "app/CartridgeTypes.h"
#include "app/ExperimentWorkflow.h"
#include "app/VelloraApp.h"
#include "imaging/ExperimentFolders.h"
#include "imaging/FrameBufferPool.h"
#include "imaging/ImageCapture.h"
#include "imaging/ImageFiling.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/FailureNotice.h"
#include "support/Profile.h"
#include "support/String.h"

namespace {

// The cartridge a manual capture files its experiment under (K4.1).
const char* const kManualCaptureCartridgeCode = kCartridgeTypeCodes[0];

std::string ReadSetting(const char* key, size_t characters) {
    std::string buffer(characters + 1, '\0');
    Tovanix::E_GetPrivateProfileString("ExperimentSettings", key, "", buffer.data(),
                                       static_cast<uint32_t>(buffer.size()), g_IniPath);
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

std::string Key(const char* name, int type) {
    char key[64];
    std::snprintf(key, sizeof key, "%s%d", name, type);
    return key;
}

struct ImageTypeSettings {
    bool active = false;
    std::string name;
    int exposureUs = -1;
};

void ReadImageTypes(ImageTypeSettings (&types)[4]) {
    for (int n = 1; n <= 4; ++n) {
        ImageTypeSettings& type = types[n - 1];
        type.active = strcasecmp(ReadSetting(Key("IsActive", n).c_str(), 7).c_str(), "TRUE") == 0;
        type.name = ReadSetting(Key("ImageTypeName", n).c_str(), 1022);
        if (std::sscanf(ReadSetting(Key("ImageTypeExposure", n).c_str(), 30).c_str(), "%d", &type.exposureUs) != 1) {
            type.exposureUs = -1;
        }
    }
}

bool IsValidFileName(const std::string& name) {
    Tovanix::String checked(name.c_str());
    checked.MakeValidFileName();
    return name == checked.c_str();
}

void Log(const CString& text) { LogErrAndInfo(__FILE__, __LINE__, text); }

// The frame buffers the steps grab into: one for each image type.
FrameBufferPool& StepFrames() {
    static FrameBufferPool pool(4);
    return pool;
}

// One frame of a step on its way to disk.
struct PendingFiling {
    std::future<bool> written;
    FiledImage filed;
    CString error;
};

}  // namespace

namespace {

// Which image types a step takes: every active one, type 3 only as a step
// of a series (see RunImageCaptureWorkflowStep).
enum class TypeThree { WhileTheSeriesRuns, Always };

// Where the steps of the current series are filed in its experiment. A
// series that files into an experiment holding frames already (a second
// recording into it, a second run of the program) goes on after the highest
// index there, one index left out, so no recorded frame is replaced and the
// analyses, which take a run of consecutive indexes, never join two
// recordings into one run.
struct SeriesNumbering {
    std::mutex mutex;
    bool any = false;
    uint32_t series = 0;
    std::string experiment;  // folder and image name prefix
    int lastIndex = -1;
    int start = 0;
};
SeriesNumbering& Numbering() {
    static SeriesNumbering numbering;
    return numbering;
}

// The seriesStart of a step. A step begins a new recording when it starts a
// series (index 0, a new series number, an index not above the last one) or
// files into another experiment than the step before.
int SeriesStartOf(int captureIndex, uint32_t series, const RecordingExperiment& into) {
    const std::string experiment = into.directory + '\n' + into.imageNamePrefix;
    SeriesNumbering& numbering = Numbering();
    std::lock_guard<std::mutex> lock(numbering.mutex);
    const bool begins = !numbering.any || captureIndex == 0 || series != numbering.series ||
                        captureIndex <= numbering.lastIndex || experiment != numbering.experiment;
    if (begins) {
        const int highest = HighestSeriesIndexOnDisk(into);
        numbering.start = highest < 0 ? 0 : highest + 2 - captureIndex;
        numbering.any = true;
        numbering.series = series;
        numbering.experiment = experiment;
    }
    numbering.lastIndex = captureIndex;
    return numbering.start;
}

// The caller has reset g_WorkflowEvent.
bool RunStep(int captureIndex, uint32_t series, const FilingExperiment& into, CString& error, CString* logPathOut,
             TypeThree typeThree) {
    ImageTypeSettings types[4];
    ReadImageTypes(types);

    if (captureIndex == -1) {
        long totalUs = 0;
        long active = 0;
        for (const ImageTypeSettings& type : types) {
            if (!type.active) continue;
            totalUs += type.exposureUs;
            ++active;
        }
        const long total = totalUs / 1000;
        const long required = static_cast<long>(kMinimumSaveTimePerImageMs) * active;
        int period = 0;
        if (std::sscanf(ReadSetting("ImageCapturePeriod", 30).c_str(), "%d", &period) != 1) period = 0;
        if (period - total < required) {
            error.Format("Image capture period, currently set to %ld ms, must be at least %ld ms longer than the total "
                         "expsoure time for the workflow which is %ld ms. Note: minimum save time per image is %ld ms.",
                         static_cast<long>(period), required, total, static_cast<long>(kMinimumSaveTimePerImageMs));
            return false;
        }
        return true;
    }

    // Frames are written on their own threads while the next type is
    // captured; the rows go into the log in type order afterwards. The
    // frames' memory is kept from step to step.
    const int seriesStart = SeriesStartOf(captureIndex, series, into.experiment);
    std::vector<cv::Mat> frames;
    std::vector<std::unique_ptr<PendingFiling>> pending;
    bool ok = true;
    for (int t = 0; t < 4 && ok; ++t) {
        const ImageTypeSettings& type = types[t];
        if (!type.active) continue;
        if (t == 2 && typeThree == TypeThree::WhileTheSeriesRuns && !theApp.m_bWorkflowRunning) continue;
        frames.push_back(StepFrames().Take());
        cv::Mat& frame = frames.back();
        if (!CaptureSingleImge(frame, t, type.exposureUs, type.name.c_str(), error, nullptr)) {
            ok = false;
            break;
        }
        auto filing = std::make_unique<PendingFiling>();
        PendingFiling* slot = filing.get();
        auto write = [slot, into, frame, name = type.name, captureIndex, t, exposure = type.exposureUs,
                      seriesStart] {
            return WriteExperimentImage(into, frame, name.c_str(), captureIndex, t, exposure, slot->error, nullptr,
                                        slot->filed, seriesStart);
        };
        try {
            slot->written = std::async(std::launch::async, write);
        } catch (const std::system_error&) {
            std::promise<bool> done;
            done.set_value(write());
            slot->written = done.get_future();
        }
        pending.push_back(std::move(filing));
    }

    bool anyLogged = false;
    for (auto& filing : pending) {
        const bool written = filing->written.get();
        // A frame that is not on disk gets no row; its failure is the step's.
        CString logError;
        filing->filed.series = series;
        const bool logged = written && AddCaptureLogRow(filing->filed, logError, logPathOut);
        anyLogged = anyLogged || logged;
        if (!ok) continue;  // the capture's message stands
        if (!written) {
            error = filing->error;
            ok = false;
        } else if (!logged) {
            error = logError;
            ok = false;
        }
    }
    // The step's rows reach the disk before it returns.
    CString saveError;
    if (anyLogged && !SaveCaptureLogRows(pending.front()->filed, saveError) && ok) {
        error = saveError;
        ok = false;
    }
    // The writers' threads end with their futures, and with them their
    // references to the frames.
    pending.clear();
    for (cv::Mat& frame : frames) StepFrames().Give(std::move(frame));
    return ok;
}

}  // namespace

bool RunImageCaptureWorkflowStep(int captureIndex, CString& error, CString* logPathOut) {
    if (g_WorkflowEvent) g_WorkflowEvent->Reset();
    return RunStep(captureIndex, g_WorkflowSeries, ExperimentOfSettings(), error, logPathOut,
                   TypeThree::WhileTheSeriesRuns);
}

WorkflowCaptureChain& ImageCaptureWorkflowChain() {
    class Chain : public WorkflowCaptureChain {
    public:
        bool CheckDiskSpaceForImageCapture(CString& error) override { return ::CheckDiskSpaceForImageCapture(error); }
        bool CheckCurrentExperiment(RecordingExperiment& experiment, CString& reason) override {
            return TakeCurrentExperiment(experiment, reason);
        }
        void SeriesStopped() override { SettleExperimentAfterRecording(); }
        bool CheckCapturePeriod(SYSTEMTIME*, CString& error) override {
            return RunImageCaptureWorkflowStep(-1, error, nullptr);
        }
        bool CheckSeriesIndexes(const RecordingExperiment& experiment, int32_t steps, int32_t& lastCaptureIndex,
                                CString& error) override {
            const SeriesIndexRange indexes = IndexesOfNewSeries(HighestSeriesIndexOnDisk(experiment), steps);
            lastCaptureIndex = static_cast<int32_t>(std::max<int64_t>(kHighestSeriesIndex - indexes.first, -1));
            if (indexes.last <= kHighestSeriesIndex) return true;
            const std::string images = JoinExperimentPath(experiment.directory.c_str(), "Images");
            error.Format("This recording would number its images %lld to %lld in %s, but an image name holds an "
                         "index of four digits, at most %d. Record into a new experiment, or take fewer captures "
                         "(ImageCaptureCount).",
                         static_cast<long long>(indexes.first), static_cast<long long>(indexes.last), images.c_str(),
                         kHighestSeriesIndex);
            return false;
        }
    };
    static Chain chain;
    return chain;
}

bool CaptureActiveImages(CString& error, const char* typeName, cv::Mat* images[4]) {
    CString setupProblem;
    for (int n = 1; n <= 4; ++n) {
        if (!typeName && strcasecmp(ReadSetting(Key("IsActive", n).c_str(), 7).c_str(), "TRUE") != 0) continue;
        const std::string nameKey = Key("ImageTypeName", n);
        const std::string name = ReadSetting(nameKey.c_str(), 1022);
        if (!IsValidFileName(name)) {
            error.Format("CaptureSingleImge() - %s is invalid, must have only valid Windows file name characters. "
                         "Open the Experiment Settings dialog.",
                         nameKey.c_str());
            return false;
        }
        if (typeName && strcasecmp(name.c_str(), typeName) != 0) continue;
        const std::string exposureKey = Key("ImageTypeExposure", n);
        int exposure = 0;
        if (std::sscanf(ReadSetting(exposureKey.c_str(), 30).c_str(), "%d", &exposure) != 1 || exposure < 29 ||
            exposure > 1000000) {
            error.Format("CaptureSingleImge() - %s is invalid, must be an integer between 29 and 1000000. Open the "
                         "Experiment Settings dialog.",
                         exposureKey.c_str());
            return false;
        }
        cv::Mat frame;
        if (!CaptureSingleImage_low_level(frame, n - 1, exposure, error)) return false;
        if (images) {
            images[n - 1] = new cv::Mat(frame);  // the caller owns it
            continue;
        }
        if (n == 1) {
            // A manual capture with the first type opens an experiment of its
            // own; when that fails its images go where they went before (the
            // experiment that was current), and the user is told where.
            theApp.m_strCartridgeTypeCode = kManualCaptureCartridgeCode;
            CString setupError;
            if (!ImposeCartridgeOffsets(g_IniPath, kManualCaptureCartridgeCode, setupError)) Log(setupError);
            if (!CreateNewExperiment("Manual_Image_Capture", setupError, IfNotCreated::PreviousStaysCurrent)) {
                Log(setupError);
                setupProblem = setupError;
            }
        }
        if (!SaveImageToExperiment(frame, name.c_str(), 1, n - 1, exposure, error, "ManualCapture.", nullptr)) {
            // Without an experiment before, the one that was not created
            // leaves none current: its reason comes first.
            if (!setupProblem.IsEmpty()) error = setupProblem + "\n\n" + error;
            return false;
        }
    }
    // The frames are kept even so; the user learns where they went.
    if (!setupProblem.IsEmpty()) ReportFilingDespiteExperimentProblem(setupProblem);
    return true;
}

namespace {

std::mutex g_workflowThreadMutex;
std::thread g_workflowThread;
std::atomic<bool> g_workflowThreadStopping{false};

std::mutex g_tallyMutex;
WorkflowStepTally g_tally;
int g_lastServedIndex = -1;

// Counts the served step, and the steps between it and the one served
// before it, which the hand-overs replaced.
void TallyServedStep(int captureIndex, uint32_t series, bool filed) {
    std::lock_guard<std::mutex> lock(g_tallyMutex);
    if (captureIndex <= 0 || captureIndex <= g_lastServedIndex || series != g_tally.series) {
        g_tally = WorkflowStepTally{};
        g_tally.series = series;
        g_lastServedIndex = -1;
    }
    if (captureIndex > g_lastServedIndex + 1) {
        CString message;
        message.Format("Capture steps %d to %d were not taken: each was handed over while the step before was still "
                       "being filed (the capture period is too short for this machine)",
                       g_lastServedIndex + 1, captureIndex - 1);
        Log(message);
        for (int skipped = g_lastServedIndex + 1; skipped < captureIndex; ++skipped) {
            g_tally.notFiled.push_back(skipped);
            ++g_tally.skipped;
        }
    }
    g_lastServedIndex = captureIndex;
    if (filed) {
        ++g_tally.filed;
    } else {
        ++g_tally.failed;
        g_tally.notFiled.push_back(captureIndex);
    }
}

}  // namespace

WorkflowStepTally GetWorkflowStepTally() {
    std::lock_guard<std::mutex> lock(g_tallyMutex);
    return g_tally;
}

namespace {

// The series of the step handed over now, and the experiment it files into:
// the one its workflow fixed at the start. A step that no workflow handed
// over as part of a series files into the experiment the settings name.
FilingExperiment SeriesOfHandOver(uint32_t& series) {
    const ExperimentWorkflow* workflow = GetMainWindowWorkflow();
    const HandedOverSeries handed = workflow ? workflow->HandedOver() : HandedOverSeries{};
    if (handed.series == 0) {
        series = g_WorkflowSeries.load();
        return ExperimentOfSettings();
    }
    series = handed.series;
    return FilingExperiment{handed.experiment, true};
}

void ServeHandedOverStep() {
    const RecordingStepMark filing;
    // The main window writes the index before it sets the event: reset
    // first, then read, so that a hand-over arriving from here on wakes the
    // thread again instead of being lost.
    g_WorkflowEvent->Reset();
    const int captureIndex = g_WorkflowCaptureIndex.load();
    uint32_t series = 0;
    const FilingExperiment into = SeriesOfHandOver(series);
    CString logPath;
    CString error;
    // A step once handed over is part of the series, however soon the
    // series ends: it files every active image type, type 3 included.
    const bool ok =
        RunStep(captureIndex, series, into, error, captureIndex == 1 ? &logPath : nullptr, TypeThree::Always);
    TallyServedStep(captureIndex, series, ok);
    // The main window keeps the path for its Stop, which writes the queued
    // header lines into that log and releases it; this series' log replaces
    // that of one that ended by itself.
    if (captureIndex == 1 && !logPath.IsEmpty()) {
        if (CaptureLogPath* kept = GetMainWindowCaptureLogPath()) kept->Set(logPath);
    }
    // A failure that repeats step after step (a full disk) is shown once
    // while it lasts; every step's failure is logged.
    static Tovanix::RepeatedFailureNotice stepFailures;
    if (!ok) {
        Log(error);
        Log(error);
        if (stepFailures.ShouldShow(error.str())) {
            platform::ShowMessageBox(error.str(), "Vellora", platform::MB_OK | platform::MB_ICONERROR);
        }
    } else {
        stepFailures.Succeeded();
    }
}

}  // namespace

bool ServeWorkflowHandOver() {
    if (!g_WorkflowEvent) return false;
    g_WorkflowEvent->Wait(platform::kInfinite);
    // The wake-up that ends the thread hands over no step.
    if (g_workflowThreadStopping) return false;
    ServeHandedOverStep();
    // The recording may have ended with this step.
    SettleExperimentAfterRecording();
    return true;
}

void ImageCaptureWorkflowThreadProc() {
    while (ServeWorkflowHandOver()) {
    }
}

bool StartImageCaptureWorkflowThread() {
    std::lock_guard<std::mutex> lock(g_workflowThreadMutex);
    if (!g_WorkflowEvent) return false;
    if (g_workflowThread.joinable()) return true;
    g_workflowThreadStopping = false;
    g_workflowThread = std::thread(ImageCaptureWorkflowThreadProc);
    return true;
}

void StopImageCaptureWorkflowThread() {
    std::lock_guard<std::mutex> lock(g_workflowThreadMutex);
    if (!g_workflowThread.joinable()) return;
    g_workflowThreadStopping = true;
    g_WorkflowEvent->Set();
    g_workflowThread.join();
    g_workflowThreadStopping = false;
}
