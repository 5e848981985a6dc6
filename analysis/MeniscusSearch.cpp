/*
 * Finds the frame where the leading meniscus first shows and the frame where the trailing one
 * does, by matching each frame's channel rows against PNG templates from a data folder. Frames and
 * templates are both shrunk by the state's scale divisor. Candidates are tested several at a time
 * by FindFirstInOrder, but the answer is the one a plain loop in candidate order would give. Each
 * search clears its global state and fills it again, with the match column and template width
 * scaled back to full-size pixels for the montage step to read.
 */
#include "analysis/MeniscusSearch.h"

#include "analysis/AnalysisEngineState.h"
#include "analysis/AnalysisStepGuard.h"
#include "analysis/ExperimentFolder.h"
#include "analysis/ExperimentFrameCache.h"
#include "analysis/OrderedSearch.h"
#include "app/ImageFiles.h"
#include "platform/Files.h"
#include "support/AppLogs.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

void FindTemplates(MeniscusSearchState& state, const char* relativeFolder)
{
    // The template list is appended to, not cleared, so the caller starts from reset state. A
    // missing folder yields no templates, because the error code ends the iteration instead of
    // throwing.
    state.templateDirectory = DataRootPath(relativeFolder).str();
    const std::string folder = platform::FindFileIgnoringCase(state.templateDirectory);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? state.templateDirectory : folder, ec)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (entry.is_regular_file(ec) && ext == ".png")
            state.templateFiles.push_back(entry.path().string());
    }
    // The list is sorted so templates are tried in the same order on every run, since MatchAny
    // takes the first one above its limit.
    std::sort(state.templateFiles.begin(), state.templateFiles.end());
}

// The frame's channel rows, shrunk by the divisor.
cv::Mat PrepareFrame(const std::string& folder, const FrameRecord& frame, const ExperimentDataSet& data, int divisor)
{
    const cv::Mat channel =
        ReadExperimentImage8Bit(data, ResolveExperimentImagePath(folder, frame.brightFieldFile),
                                cv::Range(data.upperChannelRow, data.lowerChannelRowEnd));
    cv::Mat shrunk;
    // The divisor must be at least 1; for example, 2048 columns with a divisor of 4 give 512.
    cv::resize(channel, shrunk, cv::Size(channel.cols / divisor, channel.rows / divisor), 0, 0, cv::INTER_LINEAR);
    return shrunk;
}

// The template shrunk like the frames, and no taller than the frame.
cv::Mat PrepareTemplate(const std::string& path, const cv::Mat& frame, int divisor)
{
    const cv::Mat image = ReadImageFile(path, cv::IMREAD_GRAYSCALE);
    cv::Mat templ;
    cv::resize(image, templ, cv::Size(image.cols / divisor, image.rows / divisor), 0, 0, cv::INTER_LINEAR);
    // matchTemplate needs a template no taller than the image, so a taller one is scaled to the
    // frame's height, keeping its proportions: 120 rows by 60 columns against a 100-row frame
    // gives 50 columns.
    if (templ.rows > frame.rows) {
        const int width = static_cast<int>(static_cast<float>(frame.rows) / templ.rows * templ.cols);
        cv::resize(templ, templ, cv::Size(width, frame.rows), 0, 0, cv::INTER_LINEAR);
    }
    return templ;
}

// The best score and its column, for the first template that scores above
// the limit; false when none does.
bool MatchAny(const MeniscusSearchState& state, const cv::Mat& frame, int divisor, double limit, int& column,
              int& templateColumns)
{
    for (const std::string& path : state.templateFiles) {
        const cv::Mat templ = PrepareTemplate(path, frame, divisor);
        cv::Mat scores;
        // Normalised scores lie between -1 and 1, and the maximum's x is the template's left
        // column in the shrunk frame.
        cv::matchTemplate(frame, templ, scores, cv::TM_CCOEFF_NORMED);
        double best = 0.0;
        cv::Point at;
        cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
        // The limit is strict, and no later template is tried once one passes, even one that would
        // score higher.
        if (best > limit) {
            column = at.x;
            templateColumns = templ.cols;
            return true;
        }
    }
    return false;
}

// The best match of one frame.
struct Match {
    // Each candidate writes only its own Match, so FindFirstInOrder's threads never share a slot.
    // The column values are in shrunk pixels.
    int column = 0;
    int columns = 0;
    int frameColumns = 0;
};

}  // namespace

bool LeadMeniscusIndex(std::string folder, ExperimentDataSet data, std::string* error)
{
    return RunGuardedStep(kLeadMeniscusIndexPrefix, error, [&] {
        MeniscusSearchState& state = g_LeadMeniscusSearch;
        FindTemplates(state, "Templates\\lead-meniscus-templates");
        const int n = static_cast<int>(data.frames.size());
        const int s = state.scaleDivisor;
        // Only the first quarter of the frames is searched. With no match, frameIndex stays 0 and
        // every flag stays false, which CreateMontageImage reads as no lead meniscus.
        state.framesSearched = n / 4;
        state.matchFlags.assign(static_cast<size_t>(n / 4), false);
        state.frameIndex = 0.0;
        state.matchX = 0.0;
        state.templateWidth = 0.0;
        // Candidates from frame n/4 - 1 back to frame 0; the first that matches wins.
        std::vector<Match> matches(static_cast<size_t>(std::max(0, n / 4)));
        const int found = FindFirstInOrder(n / 4, [&](int k) {
            // With 100 frames, k = 0 is frame 24 and k = 3 is frame 21, so the latest matching
            // frame of the quarter wins.
            const int i = n / 4 - 1 - k;
            const cv::Mat frame = PrepareFrame(folder, data.frames[static_cast<size_t>(i)], data, s);
            Match& match = matches[static_cast<size_t>(k)];
            return MatchAny(state, frame, s, 0.6, match.column, match.columns);
        });
        if (found >= 0) {
            const int i = n / 4 - 1 - found;
            const Match& match = matches[static_cast<size_t>(found)];
            state.matchFlags[static_cast<size_t>(i)] = true;
            state.frameIndex = i;
            state.matchX = match.column * s;
            state.templateWidth = match.columns * s;
        }
        return true;
    });
}

bool TrailMeniscusIndex(std::string folder, ExperimentDataSet data, std::string* error)
{
    return RunGuardedStep(kTrailMeniscusIndexPrefix, error, [&] {
        MeniscusSearchState& state = g_TrailMeniscusSearch;
        FindTemplates(state, "Templates\\trail-meniscus-templates");
        const int n = static_cast<int>(data.frames.size());
        const int s = state.scaleDivisor;
        // With no match, frameIndex stays at the last frame and found stays false.
        state.framesSearched = n / 2;
        state.found = false;
        state.matchX = 0.0;
        state.distanceToRightEdge = 0.0;
        state.frameIndex = n - 1;
        state.templateWidth = 0.0;
        // Candidates from frame n - n/2 forward; the first that matches wins.
        std::vector<Match> matches(static_cast<size_t>(n / 2));
        const int found = FindFirstInOrder(n / 2, [&](int k) {
            // With 101 frames, n/2 is 50 and the candidates are frames 51 to 100.
            const cv::Mat frame = PrepareFrame(folder, data.frames[static_cast<size_t>(n - n / 2 + k)], data, s);
            Match& match = matches[static_cast<size_t>(k)];
            match.frameColumns = frame.cols;
            return MatchAny(state, frame, s, 0.65, match.column, match.columns);
        });
        if (found >= 0) {
            const Match& match = matches[static_cast<size_t>(found)];
            state.found = true;
            state.matchX = match.column * s;
            // The shrunk width times the divisor can fall a few pixels short of the full width,
            // because the shrink rounds down.
            state.distanceToRightEdge = match.frameColumns * s - state.matchX;
            state.frameIndex = n - n / 2 + found;
            // The template width is cut to two thirds of its full-size value and truncated to
            // whole pixels.
            state.templateWidth = static_cast<int>(match.columns * s / 1.5);
        }
        return true;
    });
}
