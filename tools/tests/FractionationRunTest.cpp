// The fractionation run on a synthetic folder: the divider row, each image's
// top fraction and weight, images without signal, a failing image, and the
// report's lines; then the tool's settings-file rows and ROI choice.

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "app/FlowSplit.h"
#include "tools/FractionationRun.h"
#include "tools/tests/ToolTestSupport.h"

#include <atomic>
#include <cmath>

using namespace tools_testing;

namespace {

// 100 x 200 images; background 4000, a dark band of cells from row `from`.
void WriteImage(const fs::path& path, int from, int to) {
    // cv::Mat takes rows first, so this is 200 rows by 100 columns of 16-bit grey. Writing it as
    // .png keeps the 16-bit values, which is why the report can list a background as exactly 4000.
    cv::Mat image(200, 100, CV_16UC1, cv::Scalar(4000));
    // rowRange excludes its end, hence to + 1, so the band covers rows from..to inclusive; a
    // negative from (the callers pass -1) leaves a plain background image.
    if (from >= 0) image.rowRange(from, to + 1).setTo(cv::Scalar(2000));
    cv::imwrite(path.string(), image);
}

// A capture-log row of 13 tab-separated fields ending in CRLF; q1 and q2 fill the 10th and 11th
// fields, the two pump speeds that the log reader turns into the channel divider. Equal speeds
// give a divider of 0.5.
std::string LogRow(const std::string& name, const std::string& q1, const std::string& q2) {
    return name + "\td\tt\t100\tOK\t0\t1\t1\t1\t" + q1 + "\t" + q2 + "\t0\t0\r\n";
}

// root is the data root holding the ROI file and LIB; images is the experiment's image folder that
// the run is pointed at.
struct Folder {
    fs::path root, images;
};

Folder MakeFolder(const std::string& name) {
    Folder f;
    // The ROI item's numbers come back in the report as left 10, right 89, top 20, bottom 179, so
    // the ROI is 80 columns by 160 rows (rows 20..179).
    f.root = MakeDataRoot(name, "[ROI]\r\nitem0=\"Band\",10,89,20,179\r\n");
    f.images = f.root / "images";
    // The parameter set that MakeRequest names "Fr", with a smoothing window of zero microns.
    WriteFile(f.root / "LIB" / "Fr.pa_params", "[RightSideProjection]\r\nSmoothingWindowMicrons=0\r\n");
    // Channel rows 40 and 159 with a divider fraction of 0.5 give divider row 100 (see
    // DividerRowRoundsHalvesAwayFromZero), the row that a's and b's bands sit on either side of.
    WriteFile(f.images / "ExperimentSettings.ini",
              "[CalibrationSettings]\r\nimage_pixels_per_mm=1000\r\nUpperChannel=40\r\nLowerChannel=159\r\n");
    // Three uniform backgrounds at 4000; the report lists each with that mean and bg_image_count
    // 3.
    for (int i = 0; i < 3; ++i) WriteImage(f.images / ("bg" + std::to_string(i) + ".png"), -1, -1);
    WriteImage(f.images / "a.png", 60, 70);    // wholly above the divider row 100
    WriteImage(f.images / "b.png", 130, 140);  // its mirror below it
    WriteImage(f.images / "z.png", -1, -1);    // no signal at all
    // m.png has no row in run.log, so looking up its divider fails and the run ends at it.
    WriteImage(f.images / "m.png", 60, 70);    // not in the capture log
    // B.PNG still serves b.png because the log's name lookup ignores case. Pumps 2 and 2 give the
    // same 0.5 divider as 1 and 1.
    WriteFile(f.images / "run.log", std::string(kCaptureLogHeader) + "\r\n" + LogRow("a.png", "1", "1") +
                                        LogRow("B.PNG", "2", "2") + LogRow("z.png", "1", "1"));
    return f;
}

// Backgrounds are bg0..bg2 as full paths; each image name is joined to the image folder in the
// order given, so a name may repeat.
FractionationRequest MakeRequest(const Folder& f, std::vector<std::string> images) {
    FractionationRequest request;
    request.folder = f.images.string();
    for (int i = 0; i < 3; ++i) request.backgroundPaths.push_back((f.images / ("bg" + std::to_string(i) + ".png")).string());
    request.roiName = "Band";
    request.paramSetName = "Fr";
    for (const auto& name : images) request.imagePaths.push_back((f.images / name).string());
    // Comes back on the report's first line after the program name.
    request.programVersion = "1.0";
    return request;
}

}  // namespace

// The expected rows fit upper + fraction × (lower − upper + 1), rounded half away from zero: 400 +
// 0.5 × 1101 = 950.5 → 951; 40 + 0.5 × 120 = 100; a fraction of 0 gives the upper row itself.
TEST(FractionationRun, DividerRowRoundsHalvesAwayFromZero)
{
    EXPECT_EQ(FractionationDividerRow(400, 1500, 0.5), 951);
    EXPECT_EQ(FractionationDividerRow(40, 159, 0.5), 100);
    EXPECT_EQ(FractionationDividerRow(40, 159, 0.0), 40);
}

TEST(FractionationRun, SplitsTheSignalAtTheDividerAndWritesTheReport)
{
    const Folder f = MakeFolder("fract_run");
    LogFileData log;
    std::string error;
    // The image folder holds a single .log file (run.log), so Load finds it there.
    ASSERT_TRUE(log.Load(f.images.string(), error)) << error;
    std::vector<std::string> status;
    ToolWorkerContext context;
    context.status = [&](const std::string& s) { status.push_back(s); };

    // a.png comes again after the failing m.png, so the fifth entry shows whether anything past
    // the failure was analysed.
    const FractionationResult result =
        WORKER_THREAD_AnalyzeFractionation(MakeRequest(f, {"a.png", "b.png", "z.png", "m.png", "a.png"}), log, context);
    // Only m.png fails; z.png's lack of signal is not an error.
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0], "Missing log file data for image: " + (f.images / "m.png").string());
    // result.images keeps one entry per requested path, including the failed and the
    // never-analysed ones.
    ASSERT_EQ(result.images.size(), 5u);
    // a's band (rows 60..70) lies wholly above row 100 and b's (rows 130..140) wholly below, so
    // their top fractions are 1 and 0.
    EXPECT_FLOAT_EQ(result.images[0].fractTop, 1.0f);
    EXPECT_FLOAT_EQ(result.images[1].fractTop, 0.0f);
    // a and b have equal bands of 11 rows, so each carries half of the summed signal.
    EXPECT_FLOAT_EQ(result.images[0].weight, 0.5f);
    EXPECT_FLOAT_EQ(result.images[1].weight, 0.5f);
    // No signal: 0, never 0/0.
    EXPECT_EQ(result.images[2].fractTop, 0.0f);
    EXPECT_EQ(result.images[2].weight, 0.0f);
    // The divider fraction from z's log row is still recorded even though the image has no signal.
    EXPECT_FLOAT_EQ(result.images[2].chanDiv, 0.5f);
    // Nothing after the failing image is processed.
    EXPECT_EQ(result.images[4].weight, 0.0f);
    // The weighted top share is 1.0 × 0.5 + 0.0 × 0.5 = 0.5.
    EXPECT_NEAR(result.totalTop, 0.5, 1e-6);
    // Statuses begin with the baseline step; the fourth image (m.png) is announced and then fails,
    // so "Image 5 of 5" never appears.
    EXPECT_EQ(status.front(), "Computing baseline.");
    EXPECT_EQ(status.back(), "Image 4 of 5");

    // A report is written even though the run stopped with an error.
    ASSERT_FALSE(result.reportPath.empty());
    // rfind(prefix, 0) == 0 is a starts-with check; the rest of the file name is not fixed here.
    EXPECT_EQ(fs::path(result.reportPath).filename().string().rfind("FractionationAnalysis_", 0), 0u);
    const std::string text = ReadFile(result.reportPath);
    // z.png's zero signal must appear as 0 in every column, not as a 0/0 result.
    EXPECT_EQ(text.find("nan"), std::string::npos);
    const auto lines = SplitLines(text);
    ASSERT_GT(lines.size(), 30u);
    EXPECT_EQ(lines[0], "Tessaly Vellora version 1.0");
    EXPECT_EQ(lines[1], "Cell Fractionation Report");
    // Channel rows come from the image folder's settings file.
    EXPECT_EQ(lines[2], "upper_channel\t40");
    EXPECT_EQ(lines[3], "lower_channel\t159");
    EXPECT_EQ(lines[4], "roi_name\tBand");
    EXPECT_EQ(lines[5], "roi.left\t10");
    EXPECT_EQ(lines[6], "roi.right\t89");
    EXPECT_EQ(lines[7], "roi.top\t20");
    EXPECT_EQ(lines[8], "roi.bottom\t179");
    EXPECT_EQ(lines[10], "bg_image_count\t3");
    EXPECT_EQ(lines[12], "bg0.png\t4000");
    // The bottom total is 1 minus the top total.
    EXPECT_EQ(lines[15], "total_fraction_cells_to_the_top\t0.500000");
    EXPECT_EQ(lines[16], "total_fraction_cells_to_the_bottom\t0.500000");
    EXPECT_EQ(lines[17], "image_count\t5");
    // Columns are top fraction, weight and divider fraction.
    EXPECT_EQ(lines[19], "a.png\t1.000000\t0.500000\t0.500000");
    EXPECT_EQ(lines[21], "z.png\t0.000000\t0.000000\t0.500000");
    // m.png still gets a line, all zeros, because it failed before any analysis.
    EXPECT_EQ(lines[22], "m.png\t0.000000\t0.000000\t0.000000");
    // After this line come one line of image names in request order, then one line per ROI row.
    EXPECT_EQ(lines[24], "*************** Projection data **********************");
    EXPECT_EQ(lines[25], "a.png\tb.png\tz.png\tm.png\ta.png");
    // 26 lines before the projection rows, plus one row for each of the ROI's 160 rows.
    EXPECT_EQ(lines.size(), 26u + 160u);
    // Row 65 (ROI row 45) is inside a's band: signal there, none for b.
    const auto row65 = lines[26 + 45];
    // The first column (a) is not 0 on this row; the four zeros that follow are b, z, the failed m
    // and the unanalysed second a.
    EXPECT_NE(row65.rfind("0\t", 0), 0u) << row65;
    EXPECT_NE(row65.find("\t0\t0\t0\t0"), std::string::npos) << row65;
    // The report uses CRLF line endings.
    EXPECT_NE(text.find("\r\n"), std::string::npos);
}

TEST(FractionationRun, AStopEndsItBeforeTheNextImageAndTheReportStillComes)
{
    // Its window asks it to stop when it goes (at exit); here the stop comes
    // while the second image is being analysed.
    const Folder f = MakeFolder("fract_stop");
    LogFileData log;
    std::string error;
    ASSERT_TRUE(log.Load(f.images.string(), error)) << error;
    // context.stop points at this flag, so the status callback can raise it in the middle of the
    // run.
    std::atomic<bool> stop{false};
    std::vector<std::string> status;
    ToolWorkerContext context;
    context.stop = &stop;
    context.status = [&](const std::string& s) {
        status.push_back(s);
        // The stop comes while image 2 is running; the run checks it only between images, so image
        // 2 still finishes and image 3 is never started.
        if (s == "Image 2 of 3") stop = true;
    };
    const FractionationResult result =
        WORKER_THREAD_AnalyzeFractionation(MakeRequest(f, {"a.png", "b.png", "a.png"}), log, context);
    // A stop is not reported as an error.
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(status.back(), "Image 2 of 3");
    ASSERT_EQ(result.images.size(), 3u);
    EXPECT_FALSE(result.images[1].projection.empty());
    // The third entry is left as it was: no projection and zero weight.
    EXPECT_TRUE(result.images[2].projection.empty());
    EXPECT_EQ(result.images[2].weight, 0.0f);
    // The report is still written after a stop.
    EXPECT_FALSE(result.reportPath.empty());
}

TEST(FractionationRun, RefusalsEndTheRunWithTheirMessages)
{
    const Folder f = MakeFolder("fract_refusals");
    // The log is left unloaded; each case is refused before an image's log row is looked up, so
    // the only error is the refusal.
    LogFileData log;
    ToolWorkerContext context;
    struct Case {
        std::function<void(FractionationRequest&)> change;
        std::string error;
    } cases[] = {
        {[](FractionationRequest& r) { r.backgroundPaths.clear(); }, "Must select one or more backgroud images."},
        {[](FractionationRequest& r) { r.roiName = "Nope"; },
         "ROI object \"Nope\" does not exist in file: " + std::string(g_IniPath.GetString())},
        {[](FractionationRequest& r) { r.paramSetName.clear(); }, "You must choose a projection parameters file."},
        {[&](FractionationRequest& r) { r.backgroundPaths.push_back((f.images / "gone.png").string()); },
         "File does not exist: " + (f.images / "gone.png").string()},
    };
    // Each case starts from a valid request and changes one thing.
    for (const Case& c : cases) {
        FractionationRequest request = MakeRequest(f, {"a.png"});
        c.change(request);
        const FractionationResult result = WORKER_THREAD_AnalyzeFractionation(request, log, context);
        ASSERT_EQ(result.errors.size(), 1u) << c.error;
        // A prefix match, so a refusal may carry more text after its message.
        EXPECT_EQ(result.errors[0].rfind(c.error, 0), 0u) << result.errors[0];
        // A refused run writes no report.
        EXPECT_TRUE(result.reportPath.empty());
    }
}

TEST(FractionationTool, RowsOfTheFoldersSettingsFile)
{
    const Folder f = MakeFolder("fract_rows");
    // UpperMagnet is readable, LowerMagnet is not a number, and the upper channel is given only as
    // CartridgeUpperChannel under [Cartridge].
    WriteFile(f.images / "ExperimentSettings.ini",
              "[CalibrationSettings]\r\nUpperMagnet=30\r\nLowerMagnet=x\r\n[Cartridge]\r\nCartridgeUpperChannel=40\r\n");
    // The expected values show the field order: upper channel, lower channel, upper magnet, lower
    // magnet. Starting from zeros shows that Load sets every field, using -1 for a value that is
    // missing or unreadable.
    ChannelMagnetRows rows{0, 0, 0, 0};
    std::string error;
    ASSERT_TRUE(LoadFolderCalibration(f.images.string(), rows, error));
    // LowerChannel is missing and LowerMagnet is "x", so both are -1.
    EXPECT_EQ(rows, (ChannelMagnetRows{40, -1, 30, -1}));
    // Keys match in any case ("lowerchannel"); an unknown key such as "Middle" is refused.
    ASSERT_TRUE(StoreFolderCalibrationValue(f.images.string(), "lowerchannel", 170, rows));
    ASSERT_TRUE(StoreFolderCalibrationValue(f.images.string(), "LowerMagnet", 150, rows));
    EXPECT_FALSE(StoreFolderCalibrationValue(f.images.string(), "Middle", 1, rows));
    // Reading the file again shows that both stores were written to disk and the earlier values
    // kept.
    ChannelMagnetRows reread{};
    ASSERT_TRUE(LoadFolderCalibration(f.images.string(), reread, error));
    EXPECT_EQ(reread, (ChannelMagnetRows{40, 170, 30, 150}));

    const fs::path bare = f.root / "bare";
    fs::create_directories(bare);
    // A folder without a settings file is refused with a message, while a folder that does not
    // exist is refused with the error left empty.
    EXPECT_FALSE(LoadFolderCalibration(bare.string(), rows, error));
    EXPECT_EQ(error, "There is no ExperimentSettings.ini file here: " + bare.string());
    EXPECT_FALSE(StoreFolderCalibrationValue(bare.string(), "UpperMagnet", 1, rows));
    // Cleared so the empty check below shows that the missing folder adds no message.
    error.clear();
    EXPECT_FALSE(LoadFolderCalibration((f.root / "missing").string(), rows, error));
    EXPECT_TRUE(error.empty());

    // The image folder's own ROI, named in any case.
    FractionationRoi roi;
    WriteFile(f.images / "ExperimentSettings.ini", "[Cartridge]\r\nCartridgeUpperChannel=400\r\nCartridgeLowerChannel=1500\r\n");
    // The folder's own entry is recognised whatever the case of its name, and it resolves to a ROI
    // whose bottom lies below its top.
    ASSERT_TRUE(ResolveFractionationRoi(f.images.string(), "[imagedir]\\experimentsettings.INI", roi, error)) << error;
    EXPECT_GT(roi.bottom, roi.top);
    // The data root's ROIs come first, then the image folder's own entry in its usual spelling.
    EXPECT_EQ(ListFractionationRois(f.images.string()),
              (std::vector<std::string>{"Band", "[ImageDir]\\ExperimentSettings.ini"}));
}

TEST(FractionationTool, EmptyDividerTextLeavesTheFlowSplit)
{
    // The flow split is shared state, so it is set to known values first.
    UpdateFlowSplit([](FlowSplitValues& v) {
        v.FlowSplitFraction = 0.42;
        v.FlowSplitChanged = false;
        v.FlowSplitLineVisible = false;
    });
    // Empty or non-numeric text is refused and leaves the fraction and the changed flag as they
    // were, though the line still ends up visible.
    EXPECT_FALSE(ApplyChannelDividerText(""));
    EXPECT_FALSE(ApplyChannelDividerText("abc"));
    EXPECT_EQ(GetFlowSplit().FlowSplitFraction, 0.42);
    EXPECT_TRUE(GetFlowSplit().FlowSplitLineVisible);
    EXPECT_FALSE(GetFlowSplit().FlowSplitChanged);
    // Accepted text sets the fraction and marks it changed.
    EXPECT_TRUE(ApplyChannelDividerText("0.6"));
    EXPECT_EQ(GetFlowSplit().FlowSplitFraction, 0.6);
    EXPECT_TRUE(GetFlowSplit().FlowSplitChanged);
}
