// The analysis files the installation supplies, used as a first user uses
// them: an experiment recorded on the virtual instrument with the supplied
// calibration and named channel region, then the fractionation run with the
// projection set "QX4" and the projection run with that set and the LP curve
// "QX4" at 50 mM of gadolinium, with the frames taken before the pumps moved
// as backgrounds.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/ExperimentDataSet.h"
#include "analysis/ExperimentFolder.h"
#include "analysis/MontagePipeline.h"
#include "imaging/tests/RecordedExperimentFixture.h"
#include "tools/FractionationRun.h"
#include "tools/LogFileData.h"
#include "tools/ProjectionRun.h"
#include "tools/tests/ToolTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tools_testing::ReadFile;
using tools_testing::SplitLines;

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// One section of a settings file, its header line included, with the
// file's line ends made "\r\n".
std::string Section(const std::string& text, const std::string& name) {
    std::string section;
    bool inside = false;
    for (const std::string& line : SplitLines(text)) {
        if (!line.empty() && line.front() == '[') inside = line == "[" + name + "]";
        if (inside) section += line + "\r\n";
    }
    return section;
}

class SuppliedAnalysisSetsTest : public recordedtest::RecordedExperimentFixture {
protected:
    void SetUp() override {
        RecordedExperimentFixture::SetUp();
        if (HasFatalFailure()) return;
        // The supplied default settings give the magnet and channel rows
        // and the channel's named region; the cartridge entry stays the
        // fixture's.
        const std::string supplied = ReadFile(root / "Default" / "Vellora.ini");
        const std::string calibration = Section(supplied, "CalibrationSettings");
        const std::string regions = Section(supplied, "ROI");
        ASSERT_NE(calibration.find("UpperMagnet="), std::string::npos);
        ASSERT_NE(regions.find("\"Channel\""), std::string::npos) << "no channel region in the default settings";
        const size_t cartridge = otherSections.find("[Cartridge]");
        ASSERT_NE(cartridge, std::string::npos);
        otherSections = calibration + otherSections.substr(cartridge) + regions;
    }
};

TEST_F(SuppliedAnalysisSetsTest, FractionationAndProjectionRunOnARecordingWithTheSuppliedSets) {
    // Ten flowing frames: the plug fills the view in most of them.
    recordedtest::RecordingPlan plan;
    plan.flowingFrames = 10;
    const recordedtest::RecordedExperiment recorded = Record(plan);
    if (HasFatalFailure()) return;
    const fs::path images = recorded.folder / "Images";
    std::vector<std::string> backgrounds, flowing;
    for (size_t i = 0; i < recorded.truth.size(); ++i) {
        const bool beforeFlow = static_cast<int>(i) < plan.framesBeforeFlow;
        (beforeFlow ? backgrounds : flowing).push_back(recorded.truth[i].brightFieldFile);
    }

    // Fractionation: a report over every flowing frame, its top fraction
    // near pump 1's share of the flow.
    FractionationRequest fractionation;
    fractionation.folder = images.string();
    fractionation.roiName = "Channel";
    fractionation.paramSetName = "QX4";
    fractionation.programVersion = "1.0";
    for (const std::string& name : backgrounds) fractionation.backgroundPaths.push_back((images / name).string());
    for (const std::string& name : flowing) fractionation.imagePaths.push_back((images / name).string());
    LogFileData log;
    std::string logError;
    ASSERT_TRUE(log.Load(fractionation.folder, logError)) << logError;
    const FractionationResult fractions = WORKER_THREAD_AnalyzeFractionation(fractionation, log, ToolWorkerContext());
    EXPECT_TRUE(fractions.errors.empty()) << fractions.errors.front();
    EXPECT_TRUE(fs::exists(fractions.reportPath));
    EXPECT_EQ(fractions.images.size(), flowing.size());
    const double upperShare = plan.pump1UlPerMin / (plan.pump1UlPerMin + plan.pump2UlPerMin);
    EXPECT_NEAR(fractions.totalTop, upperShare, 0.1);

    // Projection: the Run button's checks pass with the supplied files, and
    // the summary has a row with its peaks for every flowing frame.
    ProjectionRunRequest projection;
    projection.folder = images.string();
    projection.fileNames = flowing;
    projection.backgroundNames = backgrounds;
    projection.paramSetName = "QX4";
    projection.roiName = "Channel";
    projection.lpCurveName = "QX4";
    projection.gdText = "50";
    projection.programVersion = "1.0";
    ProjectionAnalysisParams params;
    LPCurveParams lpCurve;
    ProjectionRunMessage refusal;
    ASSERT_TRUE(PrepareProjectionRun(projection, params, lpCurve, refusal)) << refusal.text;
    const ProjectionRunResult run = WORKER_THREAD_AnalyzeProjections(projection, params, lpCurve, ToolWorkerContext());
    for (const ProjectionRunMessage& message : run.messages) ADD_FAILURE() << message.text;
    EXPECT_EQ(run.imagesAnalysed, static_cast<int>(flowing.size()));
    EXPECT_FALSE(run.imageLogPath.empty());
    ASSERT_TRUE(fs::exists(run.summaryPath));

    const std::vector<std::string> lines = SplitLines(ReadFile(run.summaryPath));
    size_t columns = 0;
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : lines) {
        if (line.rfind("image\tElapsedMin\t", 0) == 0) columns = Fields(line).size();
        else if (columns != 0 && !line.empty()) rows.push_back(Fields(line));
    }
    // 11 columns of the image, then 7 per peak; the set looks for 2 peaks.
    ASSERT_EQ(columns, 11u + 7u * 2u) << run.summaryPath;
    ASSERT_EQ(rows.size(), flowing.size()) << run.summaryPath;
    // The capture log gives the frames their times.
    EXPECT_GT(std::stod(rows.back()[1]), 0.0) << "no elapsed time from the capture log";
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::string>& row = rows[i];
        ASSERT_EQ(row.size(), columns) << row.front();
        EXPECT_EQ(row[0], flowing[i]);
        for (size_t peak = 11; peak < row.size(); peak += 7) {
            const double centre = std::stod(row[peak + 2]);
            const double centreLP = std::stod(row[peak + 3]);
            EXPECT_GE(centre, 0.0) << row[0];
            EXPECT_LE(centre, 1.0) << row[0];
            EXPECT_TRUE(std::isfinite(centreLP)) << row[0];
        }
    }
}

// Two recordings into one experiment, as a script that starts recording
// twice makes them: the fractionation of the second one's frames reads the
// log with both header blocks, and the montage takes the longer pumping run,
// the second recording's, from files that are all there.
TEST_F(SuppliedAnalysisSetsTest, FractionationAndMontageRunOnAnExperimentRecordedTwice) {
    recordedtest::RecordingPlan first;
    first.flowingFrames = 10;
    const recordedtest::RecordedExperiment one = Record(first);
    if (HasFatalFailure()) return;
    // The pumps finish the first push before the second recording.
    clock.Advance(std::chrono::seconds(10));
    SettlePumps();
    recordedtest::RecordingPlan second;
    second.flowingFrames = 12;
    second.sameExperiment = true;
    const recordedtest::RecordedExperiment two = Record(second);
    if (HasFatalFailure()) return;
    ASSERT_EQ(one.folder, two.folder);
    const fs::path images = two.folder / "Images";
    std::set<std::string> names;
    for (const auto* recorded : {&one, &two}) {
        for (const auto& frame : recorded->truth) {
            EXPECT_TRUE(fs::exists(images / frame.brightFieldFile)) << frame.brightFieldFile;
            names.insert(frame.brightFieldFile);
        }
    }
    EXPECT_EQ(names.size(), one.truth.size() + two.truth.size()) << "a frame of the first recording was replaced";

    FractionationRequest fractionation;
    fractionation.folder = images.string();
    fractionation.roiName = "Channel";
    fractionation.paramSetName = "QX4";
    fractionation.programVersion = "1.0";
    for (size_t i = 0; i < two.truth.size(); ++i) {
        const std::string path = (images / two.truth[i].brightFieldFile).string();
        (static_cast<int>(i) < second.framesBeforeFlow ? fractionation.backgroundPaths : fractionation.imagePaths)
            .push_back(path);
    }
    LogFileData log;
    std::string logError;
    ASSERT_TRUE(log.Load(fractionation.folder, logError)) << logError;
    EXPECT_EQ(log.Rows.count, static_cast<int>(names.size()));
    const FractionationResult fractions = WORKER_THREAD_AnalyzeFractionation(fractionation, log, ToolWorkerContext());
    EXPECT_TRUE(fractions.errors.empty()) << fractions.errors.front();
    EXPECT_EQ(fractions.images.size(), static_cast<size_t>(second.flowingFrames));

    ExperimentDataSet data;
    ASSERT_TRUE(OpenExperimentFolder(data, two.folder.string()));
    ASSERT_TRUE(ParseCaptureLog(data, data.captureLogPath)) << ReadFile(data.captureLogPath);
    ASSERT_EQ(data.frames.size(), static_cast<size_t>(second.flowingFrames));
    EXPECT_EQ(data.frames.front().brightFieldFile, two.truth[second.framesBeforeFlow].brightFieldFile);
    std::string montageError;
    EXPECT_TRUE(CreateMontage(nullptr, two.folder.string(), 0, 0, "Twice", &montageError)) << montageError;
    EXPECT_TRUE(fs::exists(two.folder / "Twice.png"));
}

}  // namespace
