// The circular counting set a new data root is given finds the cells of a
// bright-field frame the virtual instrument records of the sample a user
// loads: the counting run on the filed frame lands on the cells the camera
// drew, and adds few detections where there is none.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "analysis/CountingAlgo.h"
#include "analysis/CountingAlgoOptions.h"
#include "devices/TecanCentris.h"
#include "imaging/ImageCaptureWorkflow.h"
#include "imaging/tests/RecordedExperimentFixture.h"
#include "sim/SampleFlow.h"

namespace {

using recordedtest::kPumpPort;

class SuppliedCountingSetTest : public recordedtest::RecordedExperimentFixture {};

struct Found {
    int expected = 0;  // cells the set must find
    int found = 0;     // of those, the ones with a detection on them
    int spurious = 0;  // detections with no drawn cell under them
};

// Matches the detections with the drawn cells (their centres in the columns
// of the filed frame). A cell must be found when all of it lies inside the
// counting window, clear of the menisci and of the other cells.
Found Compare(const std::vector<CellDetection>& detections, const std::vector<cv::Point2d>& cells,
              const std::vector<double>& menisci, const cv::Rect& window, double radius) {
    constexpr double kOnCell = 4;  // pixels between a detection and the centre it found
    Found result;
    for (size_t i = 0; i < cells.size(); ++i) {
        const cv::Point2d& cell = cells[i];
        const double margin = radius + 3;  // the cell's bright rim
        bool clear = cell.x - margin >= window.x && cell.x + margin < window.x + window.width &&
                     cell.y - margin >= window.y && cell.y + margin < window.y + window.height;
        for (double meniscus : menisci) clear = clear && std::abs(cell.x - meniscus) > margin + 8;
        for (size_t j = 0; j < cells.size(); ++j)
            clear = clear && (j == i || std::hypot(cell.x - cells[j].x, cell.y - cells[j].y) > 2 * margin);
        if (!clear) continue;
        ++result.expected;
        result.found += std::any_of(detections.begin(), detections.end(), [&](const CellDetection& d) {
            return std::hypot(d.x - cell.x, d.y - cell.y) <= kOnCell;
        });
    }
    for (const CellDetection& d : detections) {
        const bool onCell = std::any_of(cells.begin(), cells.end(), [&](const cv::Point2d& cell) {
            return std::hypot(d.x - cell.x, d.y - cell.y) <= kOnCell;
        });
        result.spurious += !onCell;
    }
    return result;
}

TEST_F(SuppliedCountingSetTest, FindsTheCellsOfARecordedBrightFieldFrame) {
    WriteSettings("DataDirectory=" + (root / "Data").string() +
                  "\r\nCreateDailySubDirectory=FALSE\r\n"
                  "IsActive1=TRUE\r\nImageTypeName1=Brightfield\r\nImageTypeExposure1=10000\r\n");
    CString error;
    ASSERT_TRUE(CreateNewExperiment("Counting", error)) << error.GetString();
    const auto images = root / "Data" / "20240315-0942-07_Counting" / "Images";

    CountingAlgoOptions options;
    Tovanix::String problems;
    ASSERT_TRUE(options.LoadFromFile((root / "LIB" / "QX4.counting_params").string().c_str(), problems))
        << problems.c_str();
    options.enabled = true;

    sim::SampleFlow::Instance().Load(sim::StandardSamplePlug());
    Tovanix::String pumpError;
    for (int pump = 1; pump <= 2; ++pump) {
        ASSERT_TRUE(TecanCentris::SetValveOutput(kPumpPort, pump, &pumpError)) << pumpError.c_str();
        ASSERT_TRUE(TecanCentris::SetTopSpeed(kPumpPort, pump, 600, &pumpError)) << pumpError.c_str();
    }
    theApp.m_bWorkflowRunning = true;

    // How far the plug has been pushed (ul of each pump) when a frame is
    // taken: its lead meniscus in the view, then the plug filling it.
    const struct {
        double pump1Ul, pump2Ul;
    } steps[] = {{9, 6}, {6.6, 4.4}};
    int expected = 0;
    for (size_t index = 0; index < std::size(steps); ++index) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(TecanCentris::Dispense_ul(kPumpPort, 1, steps[index].pump1Ul, &pumpError)) << pumpError.c_str();
        ASSERT_TRUE(TecanCentris::Dispense_ul(kPumpPort, 2, steps[index].pump2Ul, &pumpError)) << pumpError.c_str();
        ASSERT_TRUE(RunImageCaptureWorkflowStep(static_cast<int>(index), error, nullptr)) << error.GetString();
        clock.Advance(std::chrono::milliseconds(2000));
        const sim::SampleContent sample = sim::VirtualInstrument::Instance().Snapshot().sample;

        char name[96];
        std::snprintf(name, sizeof name, "20240315-0942-07_Counting_Brightfield_%04zu.png", index);
        const cv::Mat frame = cv::imread((images / name).string(), cv::IMREAD_ANYDEPTH);
        ASSERT_EQ(frame.type(), CV_16UC1) << name;

        // The camera delivers its frames mirrored left to right.
        std::vector<cv::Point2d> cells;
        for (const auto& cell : sample.cells) cells.emplace_back(frame.cols - 1 - cell.x, cell.y);
        const std::vector<double> menisci{frame.cols - 1 - sample.leadMeniscusColumn,
                                          frame.cols - 1 - sample.trailMeniscusColumn};

        std::vector<std::vector<CellDetection>> detections;
        ASSERT_TRUE(CountingAlgo(frame, options, detections));
        const cv::Rect window(options.Left, options.Top, options.Right - options.Left + 1,
                              options.Bottom - options.Top + 1);
        const Found found = Compare(detections[0], cells, menisci, window, sim::StandardSamplePlug().cellRadius);
        expected += found.expected;
        EXPECT_GE(found.found, found.expected * 9 / 10)
            << found.found << " of " << found.expected << " cells found";
        EXPECT_LE(found.spurious, 2) << found.spurious << " of " << detections[0].size() << " detections on no cell";
        EXPECT_TRUE(detections[1].empty()) << "the set counts one kind of cell";
    }
    theApp.m_bWorkflowRunning = false;
    EXPECT_GE(expected, 40) << "the frames show a sample's worth of cells";
}

}  // namespace
