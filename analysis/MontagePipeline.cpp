/*
 * Runs the montage analysis of one experiment folder as a chain of steps under the engine lock,
 * stopping at the first step that returns false. The ExperimentDataSet belongs to this run and is
 * passed to each step, while the meniscus searches, flow geometry and display settings carry
 * results between steps through globals. CreateMontage waits for the lock; TryCreateMontage gives
 * up at once.
 */
#include "analysis/MontagePipeline.h"

#include "analysis/AnalysisEngineState.h"
#include "analysis/AnalysisStepGuard.h"
#include "analysis/ExperimentFolder.h"
#include "analysis/ExperimentFrameCache.h"
#include "analysis/FalseColourFrames.h"
#include "analysis/FlowGeometry.h"
#include "analysis/MeniscusSearch.h"
#include "analysis/MontageImage.h"
#include "analysis/SplitLineDetection.h"

#include <memory>
#include <mutex>

namespace {

// The pipeline; the caller holds AnalysisEngineLock.
bool RunMontagePipeline(const std::string& folder, int includeChannel1, int includeChannel2,
                        const std::string& montageName, std::string* error)
{
    // The searches add to their template lists: start from fresh ones.
    ResetMeniscusSearches();
    // It is declared outside the guarded step so ResetAfterPipeline receives it whether the steps
    // succeed or fail.
    ExperimentDataSet data;
    const bool result = RunGuardedStep(kCreateMontagePrefix, error, [&] {
        OpenExperimentFolder(data, folder);  // a folder without a log fails at the next step
        std::string reason;
        // The parser's reason is given this step's prefix.
        if (!ParseCaptureLog(data, data.captureLogPath, &reason)) {
            if (error)
                *error = kCreateMontagePrefix + reason;
            return false;
        }
        // Every step below reads the frames from one cache, each decoded once,
        // all on several threads at the start.
        data.frameCache = std::make_shared<ExperimentFrameCache>();
        PrefetchExperimentFrames(data, folder);
        bool green = includeChannel1 != 0;
        bool red = includeChannel2 != 0;
        CheckFluorescenceChannels(data, green, red);
        ComputeReferenceContrastLevels(data, g_MontageDisplaySettings);
        // The settings keep the channel choice as it stands after CheckFluorescenceChannels.
        g_MontageDisplaySettings.useChannel1 = green;
        g_MontageDisplaySettings.useChannel2 = red;
        if (!ReadExperimentSettings(data, data.settingsFilePath, error) ||
            !DetectSplitLineFromLogs(data, folder, data.settingsFilePath, error))
            return false;
        // The order matters: CreateMontageImage reads the meniscus results and the flow geometry's
        // shift and split row, which earlier steps set.
        if (!LeadMeniscusIndex(folder, data, error) || !TrailMeniscusIndex(folder, data, error) ||
            !CalculateSplitLine(data, error) || !CalculatePixelShiftPerFrame(data, error) ||
            !CreateMontageImage(folder, data, g_MontageDisplaySettings, montageName, error))
            return false;
        return CalculateSampleVolume(folder, data, error);
    });
    ResetAfterPipeline(data);
    return result;
}

}  // namespace

bool CreateMontage(void* /*owner*/, std::string folder, int includeChannel1, int includeChannel2,
                   std::string montageName, std::string* error)
{
    std::lock_guard<std::mutex> engine(AnalysisEngineLock());
    return RunMontagePipeline(folder, includeChannel1, includeChannel2, montageName, error);
}

bool TryCreateMontage(std::string folder, int includeChannel1, int includeChannel2, std::string montageName,
                      std::string* error, bool* busy)
{
    // try_to_lock returns at once, and busy is written only when a pointer is given.
    std::unique_lock<std::mutex> engine(AnalysisEngineLock(), std::try_to_lock);
    if (busy)
        *busy = !engine.owns_lock();
    if (!engine.owns_lock())
        return false;
    return RunMontagePipeline(folder, includeChannel1, includeChannel2, montageName, error);
}
