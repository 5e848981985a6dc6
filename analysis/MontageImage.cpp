/*
 * Builds one wide montage of the channel from the frames between the leading and trailing menisci,
 * then writes it and a quarter-size copy as PNG files. The lead frame's picture comes first. Each
 * later frame adds a strip of its rightmost columns (the new ones plus kOverlap), cross-faded onto
 * the montage's right end, and the trail frame's strip closes it when that meniscus was found.
 * MontageBuilder keeps the fitted illumination profile in m_work for flattening, so
 * FitReferenceProfile must run before FlattenTiles and Strips; ReserveMontage comes before Append,
 * and Finish comes last.
 */
#include "analysis/MontageImage.h"

#include "analysis/AnalysisStepGuard.h"
#include "analysis/ChannelGeometry.h"
#include "analysis/ExperimentFolder.h"
#include "analysis/ExperimentFrameCache.h"
#include "analysis/FalseColourFrames.h"
#include "analysis/MappedImage.h"
#include "analysis/PngImageWriter.h"
#include "platform/Cpu.h"
#include "platform/Files.h"
#include "support/AppLogs.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <numeric>
#include <stdexcept>
#include <vector>

// Holds the tiles of the frame loaded last; the builder's methods use it by default, and Strips
// leaves the last strip's tiles in it.
MontageTiles g_MontageTiles;

namespace {

// The number of columns each strip repeats from the montage's end, so the join has columns to fade
// across.
constexpr int kOverlap = 100;

class MontageBuilder {
public:
    // Only references are kept, so the folder, data and settings must outlive the builder.
    MontageBuilder(const std::string& folder, const ExperimentDataSet& data, const ChannelDisplaySettings& settings)
        : m_folder(folder), m_data(data), m_settings(settings)
    {
        m_work.overlap = kOverlap;
    }

    cv::Mat& Load(cv::Mat& image, const std::string& file, int firstColumn, int endColumn, double gain)
    {
        return LoadAnalysisImage(image, ReadExperimentImage(m_data, ResolveExperimentImagePath(m_folder, file)),
                                 firstColumn, endColumn,
                                 m_data.cropStartRow, m_data.cropEndRow, m_data.detectedOffset,
                                 m_data.detectedRotation, static_cast<int>(m_data.rotationCentreX),
                                 static_cast<int>(m_data.rotationCentreY), gain);
    }

    // A disabled channel's tile is not loaded and keeps whatever it held.
    void LoadTiles(const FrameRecord& frame, int firstColumn, int endColumn, MontageTiles& tiles = g_MontageTiles)
    {
        Load(tiles.brightField, frame.brightFieldFile, firstColumn, endColumn,
             ExposureGain(m_data.meanBrightFieldExposure, frame.brightFieldExposure));
        if (m_settings.useChannel1)
            Load(tiles.channel1, frame.channel1File, firstColumn, endColumn,
                 ExposureGain(m_data.meanChannel1Exposure, frame.channel1Exposure));
        if (m_settings.useChannel2)
            Load(tiles.channel2, frame.channel2File, firstColumn, endColumn,
                 ExposureGain(m_data.meanChannel2Exposure, frame.channel2Exposure));
    }

    // The reference frame's illumination profile across the given columns.
    void FitReferenceProfile(int firstColumn, int endColumn)
    {
        cv::Mat reference;
        Load(reference, m_data.referenceFrame.brightFieldFile, firstColumn, endColumn,
             ExposureGain(m_data.meanBrightFieldExposure, m_data.referenceFrame.brightFieldExposure));
        if (reference.empty())
            throw std::runtime_error("the reference frame cannot be read: " + m_data.referenceFrame.brightFieldFile);
        // Column positions run from 0 across the loaded range, not from firstColumn.
        const std::vector<double> means = ComputeColumnMeanProfile(reference);
        std::vector<double> columns(means.size());
        std::iota(columns.begin(), columns.end(), 0.0);
        std::vector<double> fitted;
        FitQuadraticProfile(m_work, fitted, means, columns);
        // The peak of the fitted curve becomes the level FlattenTiles normalises to; an empty fit
        // gives 0.
        m_work.reference = fitted.empty() ? 0.0 : *std::max_element(fitted.begin(), fitted.end());
    }

    void FlattenTiles(MontageTiles& tiles = g_MontageTiles) const
    {
        const auto flatten = [&](cv::Mat& tile) {
            cv::Mat flat;
            // Each call gets its own copy of the profile, so calls from Strips' threads share no
            // vector.
            NormaliseColumnsByProfile(m_work.reference, flat, std::vector<double>(m_work.fitted), tile);
            tile = flat;
        };
        flatten(tiles.brightField);
        if (m_settings.useChannel1)
            flatten(tiles.channel1);
        if (m_settings.useChannel2)
            flatten(tiles.channel2);
    }

    void KeepColumns(int endColumn)
    {
        // clone keeps only the wanted columns instead of a view onto the full-width tile.
        const auto keep = [&](cv::Mat& tile) { tile = tile.colRange(0, endColumn).clone(); };
        keep(g_MontageTiles.brightField);
        if (m_settings.useChannel1)
            keep(g_MontageTiles.channel1);
        if (m_settings.useChannel2)
            keep(g_MontageTiles.channel2);
    }

    cv::Mat Compose(const FrameRecord& frame, const MontageTiles& tiles = g_MontageTiles) const
    {
        cv::Mat picture;
        if (!ComposeFalseColourFrame(m_settings, tiles.brightField, tiles.channel1, tiles.channel2, picture))
            throw std::runtime_error("a frame cannot be composed: " + frame.brightFieldFile);
        return picture;
    }

    // The montage is written into one image made once, of at most `columns`
    // columns; without it, the finished parts are kept apart and joined at
    // the end.
    void ReserveMontage(int rows, int columns, int type)
    {
        // The canvas starts as zeros, and m_used counts the columns filled so far.
        m_canvas = MappedImage(cv::Size(columns, rows), type);
        m_used = 0;
    }

    // Joins the strip to the montage's right end. The join reads and changes
    // only the last columns, so the finished part is set aside instead of
    // being copied again at every join.
    void Append(cv::Mat& strip, cv::Mat& montage)
    {
        const int keep = 2 * kOverlap;
        if (montage.cols > keep) {
            // With kOverlap at 100, a 2000-column montage sets columns 0 to 1799 aside and keeps
            // 1800 to 1999 for the join.
            SetAside(montage.colRange(0, montage.cols - keep));
            montage = montage.colRange(montage.cols - keep, montage.cols);
        }
        CrossFadeJoin(m_work, strip, montage);
    }

    // The whole montage from the parts set aside and the last part.
    cv::Mat Finish(const cv::Mat& montage)
    {
        // Nothing was ever set aside, so the montage is already whole.
        if (m_used == 0 && m_done.empty())
            return montage;
        SetAside(montage);
        if (m_done.empty())
            return m_canvas.colRange(0, m_used);
        cv::Mat whole;
        cv::hconcat(m_done, whole);
        m_done.clear();
        return whole;
    }

    // The flattened, composed strips of frames first..end-1, columns
    // firstColumn..W. Frames are independent, so they are loaded on several
    // threads; the first failure (in frame order) is raised.
    std::vector<cv::Mat> Strips(int first, int end, int firstColumn)
    {
        const int count = std::max(0, end - first);
        std::vector<cv::Mat> strips(static_cast<size_t>(count));
        std::vector<MontageTiles> tiles(static_cast<size_t>(count));
        std::vector<std::exception_ptr> failures(static_cast<size_t>(count));
        std::atomic<int> next{0};
        const auto work = [&] {
            // Each thread takes the next unclaimed frame from the shared counter, so each frame is
            // handled once, by one thread, which writes only that frame's slots.
            for (int k = next++; k < count; k = next++) {
                const size_t at = static_cast<size_t>(k);
                const FrameRecord& frame = m_data.frames[static_cast<size_t>(first + k)];
                try {
                    LoadTiles(frame, firstColumn, m_data.imageWidth, tiles[at]);
                    FlattenTiles(tiles[at]);
                    strips[at] = Compose(frame, tiles[at]);
                } catch (...) {
                    failures[at] = std::current_exception();
                }
            }
        };
        const int threads = std::clamp(platform::UsableCores(), 1, 8);
        std::vector<std::thread> workers;
        // The caller is one of the workers: with 20 frames and 8 usable cores, 7 threads are
        // started, and a single frame starts none.
        for (int t = 1; t < std::min(threads, count); ++t)
            workers.emplace_back(work);
        work();
        for (std::thread& worker : workers)
            worker.join();
        // All threads are joined before any error is raised, and the slots are read in frame
        // order, so the earliest frame's error is the one raised.
        for (const std::exception_ptr& failure : failures) {
            if (failure)
                std::rethrow_exception(failure);
        }
        // This leaves the global tiles as loading the frames one by one would.
        if (count > 0)
            g_MontageTiles = tiles.back();
        return strips;
    }

    MontageWork& Work() { return m_work; }

private:
    const std::string& m_folder;
    const ExperimentDataSet& m_data;
    const ChannelDisplaySettings& m_settings;
    void SetAside(const cv::Mat& part)
    {
        // The canvas takes parts only while nothing has gone to m_done, which keeps the parts in
        // order.
        if (m_done.empty() && !m_canvas.empty() && m_canvas.type() == part.type() && m_canvas.rows == part.rows &&
            m_used + part.cols <= m_canvas.cols) {
            part.copyTo(m_canvas.colRange(m_used, m_used + part.cols));
            m_used += part.cols;
            return;
        }
        // Not reserved, or larger than reserved: the parts so far are kept
        // apart with this one.
        if (m_done.empty() && m_used > 0)
            m_done.push_back(m_canvas.colRange(0, m_used));
        // The part is cloned so it no longer shares pixels with the montage it was cut from.
        m_done.push_back(part.clone());
    }

    MontageWork m_work;
    cv::Mat m_canvas;
    int m_used = 0;
    std::vector<cv::Mat> m_done;
};

void WriteOrLog(const std::string& path, const cv::Mat& picture)
{
    // A failed write is only logged, and the step still succeeds.
    if (!WritePngImage(path, picture))
        LogErrAndInfo(__FILE__, __LINE__, ("CreateMontageImage () : cannot write " + path).c_str());
}

}  // namespace

bool CreateMontageImage(std::string folder, ExperimentDataSet data, ChannelDisplaySettings settings,
                        std::string montageName, std::string* error)
{
    return RunGuardedStep(kCreateMontageImagePrefix, error, [&] {
        const int width = data.imageWidth;
        const int shift = static_cast<int>(g_FlowGeometry.pixelShiftPerFrame);
        const int lead = static_cast<int>(g_LeadMeniscusSearch.frameIndex);
        const int trail = static_cast<int>(g_TrailMeniscusSearch.frameIndex);
        if (data.frames.empty())
            throw std::runtime_error("the experiment has no frames");
        // A lead frame after the trail frame is not refused; it simply gives no strips.
        if (lead < 0 || trail >= static_cast<int>(data.frames.size()))
            throw std::runtime_error("the meniscus frames lie outside the experiment's frames");
        // Each strip covers the frame's last shift columns plus kOverlap: with width 2048 and
        // shift 150, strips start at column 1798 and are 250 columns wide.
        const int stripStart = width - shift - kOverlap;
        MontageBuilder builder(folder, data, settings);

        // Any true flag means the lead search matched.
        const bool leadFound = std::find(g_LeadMeniscusSearch.matchFlags.begin(),
                                         g_LeadMeniscusSearch.matchFlags.end(),
                                         true) != g_LeadMeniscusSearch.matchFlags.end();
        // With no lead match, the profile is fitted over the whole width, and the lead frame is
        // flattened and cut to width - shift columns. The profile is then cut to its last shift +
        // kOverlap values, the strips' width.
        if (!leadFound) {
            builder.FitReferenceProfile(0, width);
            builder.LoadTiles(data.frames[static_cast<size_t>(lead)], 0, width);
            builder.FlattenTiles();
            builder.KeepColumns(width - shift);
            std::vector<double>& fitted = builder.Work().fitted;
            const size_t keep = static_cast<size_t>(std::max(0, shift + kOverlap));
            if (fitted.size() > keep)
                fitted.erase(fitted.begin(), fitted.end() - static_cast<std::ptrdiff_t>(keep));
        } else {
            // With a lead match, the lead picture is left unflattened, and the profile is fitted
            // only over the strip columns.
            builder.LoadTiles(data.frames[static_cast<size_t>(lead)], 0, width - shift);
            builder.FitReferenceProfile(stripStart, width);
        }
        cv::Mat montage = builder.Compose(data.frames[static_cast<size_t>(lead)]);

        std::vector<cv::Mat> strips = builder.Strips(lead, trail, stripStart);
        // At most the first picture, every strip and the last frame's strip.
        int columns = montage.cols + width;
        for (const cv::Mat& strip : strips)
            columns += strip.cols;
        builder.ReserveMontage(montage.rows, columns, montage.type());
        for (cv::Mat& strip : strips)
            builder.Append(strip, montage);
        if (g_TrailMeniscusSearch.found) {
            const double toEdge = g_TrailMeniscusSearch.distanceToRightEdge;
            // Once the trail meniscus lies past the shift, its strip starts kOverlap before the
            // matched column: width 2048 with 600 columns to the edge gives column 1348. This
            // strip is composed unflattened.
            const int first = shift > toEdge ? stripStart : static_cast<int>(width - toEdge - kOverlap);
            const FrameRecord& frame = data.frames[static_cast<size_t>(trail)];
            builder.LoadTiles(frame, first, width);
            cv::Mat strip = builder.Compose(frame);
            builder.Append(strip, montage);
        }
        montage = builder.Finish(montage);

        const int row = static_cast<int>(g_FlowGeometry.splitRow);
        cv::line(montage, cv::Point(0, row), cv::Point(montage.cols, row), cv::Scalar(255, 0, 0), 3, cv::LINE_8, 0);

        const std::string base = platform::JoinPath(folder, montageName);
        // The small copy is made and written while the montage is written.
        std::exception_ptr smallFailure;
        // Both threads only read the montage. An exception escaping a thread would end the
        // process, so it is caught here and raised after the join.
        std::thread smallCopy([&] {
            try {
                cv::Mat small;
                cv::resize(montage, small, cv::Size(montage.cols / 4, montage.rows / 4), 0, 0, cv::INTER_LINEAR);
                WriteOrLog(base + ".small.png", small);
            } catch (...) {
                smallFailure = std::current_exception();
            }
        });
        WriteOrLog(base + ".png", montage);
        smallCopy.join();
        if (smallFailure)
            std::rethrow_exception(smallFailure);
        return true;
    });
}
