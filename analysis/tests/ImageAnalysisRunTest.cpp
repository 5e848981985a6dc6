#include "analysis/ImageAnalysisRun.h"

#include "analysis/FolderListing.h"
#include "app/VelloraApp.h"
#include "platform/Clock.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "platform/testsupport/PinnedCores.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path Root()
{
    // Every folder and parameter file of these tests lies under this environment variable's path.
    return fs::path(std::getenv("VELLORA_TEST_ROOT"));
}

std::string ReadText(const fs::path& path)
{
    // Opened in binary mode so CRLF line ends reach the comparisons unchanged. A file that does
    // not open gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const fs::path& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadText(path));
    // Splits on '\n' and then drops a trailing '\r', so lines of CRLF files compare as plain text.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    // std::getline drops the empty field after a trailing tab, so it is added back: "a\t" gives
    // two fields and keeps column positions. An empty line gives no fields.
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    if (!line.empty() && line.back() == '\t')
        fields.push_back("");
    return fields;
}

// A 200 x 150 image at 5000 with a dim patch and dark rings (epifluorescence
// cells) at the given centres.
cv::Mat CellImage(const std::vector<cv::Point>& cells)
{
    // Flat 5000 background. The 3000 patch covers columns 150 to 174 and rows 100 to 124, away
    // from row 10 and column 10, so the projections checked there read 5000.
    cv::Mat image(150, 200, CV_16UC1, cv::Scalar(5000));
    image(cv::Rect(150, 100, 25, 25)).setTo(cv::Scalar(3000));
    for (const cv::Point& c : cells)
        cv::circle(image, c, 9, cv::Scalar(1000), 2);
    return image;
}

const char kLogHeader[] =
    "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tPump1ValvePos\tPump2ValvePos\t"
    "Pump1SpeedULpMin\tPump2SpeedULpMin\tPump1VolUL\tPump2VolUL";

// A folder of cell images with a capture log (one row per image, a minute
// apart) and an epifluorescence parameter file beside it.
struct Folder {
    fs::path dir;
    std::string epiParams;

    // Writes each image and, when withLog is set, a log row for it. Minutes are two-digit and a
    // minute apart, so the summary's elapsed minutes are 0.00, 1.00 and so on. Images left out of
    // the list get neither a file nor a log row.
    explicit Folder(const std::string& name, const std::vector<std::pair<std::string, std::vector<cv::Point>>>& images,
                    bool withLog = true)
        : dir(Root() / name)
    {
        fs::create_directories(dir);
        std::ofstream log;
        // Without a log the stream stays unopened, and the writes below are only made when withLog
        // is set.
        if (withLog) {
            log.open(dir / "20260101-1200-00.log", std::ios::binary);
            log << kLogHeader << "\r\n";
        }
        int minute = 0;
        for (const auto& [file, cells] : images) {
            cv::imwrite((dir / file).string(), CellImage(cells));
            if (withLog)
                log << file << "\t2026/01/01\t12:" << (minute < 10 ? "0" : "") << minute
                    << ":00.000\t100\tOK\t0\t1\t2\t3\t1.5\t2.5\t10\t20\r\n";
            ++minute;
        }
        // Beside the image folder, not in it, so it is never listed as an image. Its region is
        // columns 10 to 189 and rows 10 to 139, with minimum size 15.
        epiParams = (Root() / (name + ".epi_counting_params")).string();
        std::ofstream(epiParams, std::ios::binary)
            << "[EpiCellCountingAlgoDlg]\r\nLeft=10\r\nTop=10\r\nRight=189\r\nBottom=139\r\nMinSize=15\r\n"
               "MaxRatio=0.45\r\n";
    }

    // A run of the given names, as the tool window builds it.
    std::shared_ptr<ImageAnalysisRun> Run(const std::vector<std::string>& names) const
    {
        // The magnets at rows 0 (upper) and 150 (lower) set the height scale: a cell at row y has
        // height (150 - y) / 150.
        auto run = std::make_shared<ImageAnalysisRun>();
        for (const std::string& name : names)
            run->fileNames.Add(name.c_str());
        run->imageDir = dir.c_str();
        run->epiParamsFile = epiParams.c_str();
        // The file's values are loaded and then enabled by hand, as the window would do.
        run->epiParams.LoadFromFile(epiParams.c_str());
        run->epiParams.enabled = true;
        run->upperMagnet = 0;
        run->lowerMagnet = 150;
        return run;
    }

    // The one run folder made so far.
    fs::path RunFolder() const
    {
        // The first directory found. Tests that make several runs remove the earlier folder or
        // move the clock on, so the one returned is the current run's. Returns an empty path when
        // there is none.
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_directory())
                return entry.path();
        return {};
    }
};

// The tool window's side of a run, recorded.
struct RecordingOwner : ImageAnalysisOwner {
    // StopRequested counts its calls. It answers false while the count is below stopAfter, so with
    // stopAfter 2 the first two checks pass and the third asks to stop.
    int stopAfter = 1 << 30;  // images allowed before Stop is pressed
    int stopChecks = 0;
    std::vector<std::string> progress;
    bool enabled = false;
    bool StopRequested() override { return stopChecks++ >= stopAfter; }
    void SetProgressText(const char* text) override { progress.push_back(text); }
    // A marker line the tests look for in the summary. The run-folder argument is used only by a
    // subclass further down.
    void GetParamFileHeaderLines(CStringArray& lines, const char*) override { lines.Add("#epi_params=set"); }
    // Keeps the run from opening the summary when it ends.
    bool OpenSummaryWhenDone() override { return false; }
    // Records that the run handed the controls back, which every ending is expected to do.
    void EnableControls() override { enabled = true; }
};

// Distinct run-folder times for the runs of one test.
struct FixedWallClock {
    // Installed as the process clock for this object's lifetime through ScopedClock. Run folders
    // are named from it, so their names are known in advance.
    platform::ManualClock clock;
    platform::ScopedClock scoped{clock};
    FixedWallClock() { clock.SetWallTime(std::chrono::system_clock::from_time_t(1767268800)); }
    // Moves the wall time on one second, so the next run's folder gets a new name instead of
    // colliding with the last.
    void NextSecond() { clock.SetWallTime(clock.WallNow() + std::chrono::seconds(1)); }
};

}  // namespace

TEST(ImageAnalysisRun, WildcardMatching)
{
    // Matching ignores case, '?' takes exactly one character, and '*' takes any run, including
    // none. "abcabd" against "*ab?" needs '*' to take "abc", not the shorter "", before "ab?" can
    // match "abd". An empty pattern matches only an empty name.
    const struct {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {{"img_0001.png", "*.png", true},   {"IMG_0001.PNG", "*.png", true},  {"img.png.txt", "*.png", false},
                 {"img_0001.png", "img_????.png", true}, {"img_01.png", "img_????.png", false},
                 {"a.png", "*", true},              {"abcabd", "*ab?", true},         {"", "*", true},
                 {"x", "", false}};
    for (const auto& c : cases)
        EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

TEST(ImageAnalysisRun, RefusesBadInputsWithoutStartingAnything)
{
    Folder folder("imgs", {{"s_Ex474_0001.png", {{60, 60}}}});
    // A directory named a.png matches "*.png" but is not an image, so that folder has no images to
    // list.
    fs::create_directories(Root() / "only_folders" / "a.png");
    const std::string lp = (Root() / "curve.LP_curve_params").string();
    std::ofstream(lp, std::ios::binary) << "[LPCurveParams]\r\nChiGd_factor=1\r\nrhobuffer=1\r\nmunot=1\r\ng=1\r\n"
                                           "cubic=0\r\nsquare=0\r\nlinear=0\r\nconstant=1\r\nmag_gap=2\r\n";
    const std::string badEpi = (Root() / "bad.epi_counting_params").string();
    // MinSize 4 is below the allowed 5 to 150.
    std::ofstream(badEpi, std::ios::binary) << "[EpiCellCountingAlgoDlg]\r\nMinSize=4\r\n";
    const std::string dir = folder.dir.string(), epi = folder.epiParams;
    const std::string noFolders = (Root() / "only_folders").string();

    // Pattern "*.tif" matching nothing in an existing folder is reported as an invalid image_dir,
    // like a folder that does not exist. Upper -3000 is the lowest accepted. Upper may lie above
    // lower (10 and 0), but not equal. Gd_conc must lie strictly between 0.001 and 1000, and is
    // checked only when a curve file is given.
    const struct {
        std::string dir, cir, epi, lp;
        double gd;
        std::string pattern;
        int upper, lower;
        std::string error;  // empty: accepted
    } cases[] = {
        {dir, "", epi, "", 0, "*.tif", 0, 150, "RunImageAnalysisTool() - invalid image_dir: " + dir},
        {dir + "/none", "", epi, "", 0, "*.png", 0, 150, "RunImageAnalysisTool() - invalid image_dir: " + dir + "/none"},
        {noFolders, "", epi, "", 0, "*.png", 0, 150,
         "RunImageAnalysisTool() - no images found mathing spec: *.png in dir: " + noFolders},
        {dir, "/no/cir.counting_params", epi, "", 0, "*.png", 0, 150,
         "RunImageAnalysisTool() - Circular algo params file: /no/cir.counting_params does not exist"},
        {dir, "", "/no/epi.epi_counting_params", "", 0, "*.png", 0, 150,
         "Epi algo params file: /no/epi.epi_counting_params does not exist"},
        {dir, "", badEpi, "", 0, "*.png", 0, 150, "Min pixel size must be an integer between 5 and 150\n"},
        {dir, "", "", "", 0, "*.png", 0, 150, "RunImageAnalysisTool() - Either cir_params or epi_params must be specified."},
        {dir, "", epi, "", 0, "*.png", -3001, 150, "upper_magnet must be >= -3000"},
        {dir, "", epi, "", 0, "*.png", -3000, 150, ""},
        {dir, "", epi, "", 0, "*.png", 0, -1, "lower_magnet must be >= 0"},
        {dir, "", epi, "", 0, "*.png", 10, 0, ""},
        {dir, "", epi, "", 0, "*.png", 70, 70, "upper_magnet and lower_magnet must not be equal"},
        {dir, "", epi, lp, 0.001, "*.png", 0, 150, "Gd_conc must be between 0.001 and 1000 mM"},
        {dir, "", epi, lp, 1000, "*.png", 0, 150, "Gd_conc must be between 0.001 and 1000 mM"},
        {dir, "", epi, lp, 0.0011, "*.png", 0, 150, ""},
        {dir, "", epi, "", 5000, "*.png", 0, 150, ""},  // Gd_conc only matters with a curve
        {dir, "", epi, "/no/x.LP_curve_params", 1, "*.png", 0, 150, "Missing file: /no/x.LP_curve_params\n"},
    };
    // The job count before, to show that checking alone adds no job.
    const int jobs = g_ImageAnalysisJobs.Count();
    for (const auto& c : cases) {
        // A value the call should leave alone: a check-only call never writes the handle, whether
        // it accepts or refuses.
        int32_t handle = -7;
        CString error = "earlier";
        // The last argument asks only for the checks, not a run.
        const bool ok = RunImageAnalysisTool(c.dir.c_str(), c.cir.c_str(), c.epi.c_str(), c.lp.c_str(), c.gd,
                                             c.pattern.c_str(), c.upper, c.lower, handle, error, true);
        EXPECT_EQ(ok, c.error.empty()) << c.error;
        if (!c.error.empty()) {
            EXPECT_EQ(error.str(), c.error);
        }
        EXPECT_EQ(handle, -7);
    }
    // Check-only made no job and no run folder.
    EXPECT_EQ(g_ImageAnalysisJobs.Count(), jobs);
    EXPECT_TRUE(folder.RunFolder().empty());
}

TEST(ImageAnalysisRun, SummaryWithAMissingImage)
{
    Folder folder("exp", {{"s_Ex474_0001.png", {{60, 60}, {120, 90}}}, {"s_Ex474_0003.png", {{60, 120}}}});
    auto run = folder.Run({"s_Ex474_0001.png", "s_Ex474_0002.png", "s_Ex474_0003.png"});
    // Run directly on the test's thread, so the files are complete when it returns 0.
    ASSERT_EQ(ImageAnalysisThread(run), 0);

    const ImageAnalysisRun::State state = run->Snapshot();
    EXPECT_TRUE(state.finished);
    EXPECT_EQ(state.statusText, "Finished");
    const fs::path runFolder = folder.RunFolder();
    ASSERT_FALSE(runFolder.empty());
    // Every output takes its name from the first listed image.
    EXPECT_EQ(state.analysisFile, (runFolder / "s_Ex474_0001.Analysis.txt").string());
    EXPECT_EQ(state.vertProjFile, (runFolder / "s_Ex474_0001.[vert_proj].txt").string());
    EXPECT_EQ(state.horzProjFile, (runFolder / "s_Ex474_0001.[horz_proj].txt").string());
    // The capture log is found in the image folder, not in the run folder.
    EXPECT_EQ(state.imageLogFile, (folder.dir / "20260101-1200-00.log").string());

    const std::vector<std::string> lines = Lines(state.analysisFile);
    const std::string computer = "# ComputerName=" + platform::GetComputerName();
    // The computer-name line appears twice, first and third.
    const std::vector<std::string> head{computer,
                                        "#" + theApp.m_strDisplayName.str() + "_Version=" + theApp.m_strFileVersion.str(),
                                        computer,
                                        "#image_directory=" + folder.dir.string(),
                                        "#image_log_used=" + state.imageLogFile,
                                        "# **** Magnet elevations in vertical pixels ****",
                                        "#lower_magnet=150",
                                        "#upper_magnet=0",
                                        "# ******** Circular cell detection algo is not enabled. ********",
                                        "# ******** EpiCellCountingAlgo params ********"};
    ASSERT_GT(lines.size(), head.size() + 13);
    for (size_t i = 0; i < head.size(); ++i)
        EXPECT_EQ(lines[i], head[i]) << i;

    // After the parameter block: the column header, image 1, the missing
    // image's line, image 3.
    const size_t at = lines.size() - 4;
    EXPECT_EQ(lines[at].substr(0, 41), "image\tElapsedMin\tImageModifyTime\tframe_id");
    // 26 columns, in groups of 4, 15 and 7.
    EXPECT_EQ(Fields(lines[at]).size(), 4u + 15u + 7u);
    EXPECT_EQ(lines[at + 2], "Image does not exist\t" + (folder.dir / "s_Ex474_0002.png").string());
    const std::vector<std::string> first = Fields(lines[at + 1]), third = Fields(lines[at + 3]);
    ASSERT_EQ(first.size(), 26u);
    EXPECT_EQ(first[0], "s_Ex474_0001.png");
    EXPECT_EQ(first[1], "0.00");
    // frame_idx counts only the images that were analysed: the missing second image takes no
    // number, so the third gets 2.
    EXPECT_EQ(first[3], "1");                   // frame_idx
    EXPECT_EQ(first[4], "0");                   // count[cir_1]
    EXPECT_EQ(first[14], "2");                  // count[epi_1]
    // (150 - 60) / 150 = 0.6 and (150 - 90) / 150 = 0.4, whose mean is 0.5.
    EXPECT_EQ(first[15], "0.5000");             // mean height of rows 60 and 90 between 150 and 0
    EXPECT_EQ(first[16], "0.1414");             // their stdev
    EXPECT_EQ(first[22], "1.5");                // pump 1 speed from the log
    // The volume of 20 from the log, written with two decimals.
    EXPECT_EQ(first[25], "20.00");              // pump 2 volume
    // The missing image has no log row, so the third image takes the log's second row, minute 1.
    EXPECT_EQ(third[1], "1.00");                // the log's next row, a minute later
    EXPECT_EQ(third[3], "2");
    EXPECT_EQ(third[14], "1");
    // One ring at row 120: (150 - 120) / 150 = 0.2.
    EXPECT_EQ(third[15], "0.2000");

    // Low-level files for the analysed images only.
    EXPECT_TRUE(fs::exists(runFolder / "s_Ex474_0001.txt"));
    EXPECT_FALSE(fs::exists(runFolder / "s_Ex474_0002.txt"));
    EXPECT_TRUE(fs::exists(runFolder / "s_Ex474_0003.txt"));

    // Projection tables name all three images; the skipped one's column stays
    // empty so the others keep their places.
    const std::vector<std::string> vert = Lines(state.vertProjFile);
    // Three header lines, then one line per row of the region, rows 10 to 139.
    ASSERT_EQ(vert.size(), 3u + 130u);
    EXPECT_EQ(vert[2], "iy_row\ty_fract\ty_mm\ty_ROI_fract\tLP\ts_Ex474_0001.png\ts_Ex474_0002.png\ts_Ex474_0003.png");
    const std::vector<std::string> row10 = Fields(vert[3]);
    // Five fixed columns plus one for each of the three listed images.
    ASSERT_EQ(row10.size(), 8u);
    EXPECT_EQ(row10[0], "10");
    EXPECT_EQ(row10[1], "0.9333");  // (150 - 10) / 150
    // Row 10 is the region's top, so its fraction of the region is 0.
    EXPECT_EQ(row10[3], "0.0000");
    EXPECT_EQ(row10[5], "5000");
    EXPECT_EQ(row10[6], "");
    EXPECT_EQ(row10[7], "5000");
    const std::vector<std::string> horz = Lines(state.horzProjFile);
    // One line per column of the region, columns 10 to 189.
    ASSERT_EQ(horz.size(), 3u + 180u);
    EXPECT_EQ(horz[2], "ix\ts_Ex474_0001.png\ts_Ex474_0002.png\ts_Ex474_0003.png");
    EXPECT_EQ(Fields(horz[3]).size(), 4u);
    EXPECT_EQ(Fields(horz[3])[0], "10");
}

TEST(ImageAnalysisRun, FirstImageMissingStillNamesTheOutputs)
{
    // No capture log, so the summary reports the failed log load where the log would be named.
    Folder folder("exp2", {{"b_Ex474_0002.png", {{60, 60}}}}, false);
    auto run = folder.Run({"a_Ex474_0001.png", "b_Ex474_0002.png"});
    ImageAnalysisThread(run);
    const fs::path runFolder = folder.RunFolder();
    // Outputs are still named after the first listed image, even though it does not exist.
    EXPECT_EQ(run->Snapshot().analysisFile, (runFolder / "a_Ex474_0001.Analysis.txt").string());
    const std::vector<std::string> lines = Lines(runFolder / "a_Ex474_0001.Analysis.txt");
    EXPECT_EQ(lines[4].rfind("#error_loading_image_log_file_data=", 0), 0u);
    EXPECT_EQ(lines[lines.size() - 3].rfind("Image does not exist\t", 0), 0u);
    // The only analysed image is frame 1.
    EXPECT_EQ(Fields(lines.back())[3], "1");
}

TEST(ImageAnalysisRun, StoppedPartWayKeepsWhatWasDone)
{
    Folder folder("exp3", {{"s_Ex474_0001.png", {{60, 60}}},
                           {"s_Ex474_0002.png", {{60, 60}}},
                           {"s_Ex474_0003.png", {{60, 60}}},
                           {"s_Ex474_0004.png", {{60, 60}}}});
    // The same stop must give the same summary with one worker or three.
    for (const int workers : {1, 3}) {
        // A new clock each time gives the same folder name, so the previous run's folder is
        // removed first. Otherwise making it would fail, as the test below shows.
        FixedWallClock clock;
        SetImageAnalysisWorkerCount(workers);
        fs::remove_all(folder.RunFolder());
        RecordingOwner owner;
        // Two images pass the stop check and the third is stopped, so the summary ends with images
        // 1 and 2.
        owner.stopAfter = 2;
        auto run = folder.Run({"s_Ex474_0001.png", "s_Ex474_0002.png", "s_Ex474_0003.png", "s_Ex474_0004.png"});
        run->ownerDialog = &owner;
        ImageAnalysisThread(run);
        // Back to the default, so that later tests are not affected.
        SetImageAnalysisWorkerCount(0);

        const ImageAnalysisRun::State state = run->Snapshot();
        EXPECT_TRUE(state.finished);
        const std::vector<std::string> lines = Lines(state.analysisFile);
        EXPECT_EQ(Fields(lines[lines.size() - 1])[0], "s_Ex474_0002.png");
        EXPECT_EQ(Fields(lines[lines.size() - 1])[3], "2");
        EXPECT_EQ(Fields(lines[lines.size() - 2])[0], "s_Ex474_0001.png");
        EXPECT_NE(std::find(lines.begin(), lines.end(), "#epi_params=set"), lines.end());
        // Both tables still have a column for every listed image.
        EXPECT_EQ(Fields(Lines(state.vertProjFile)[3]).size(), 5u + 4u);
        EXPECT_EQ(Fields(Lines(state.vertProjFile)[3])[8], "");
        EXPECT_EQ(owner.progress.front(), "Processing 1 of 4");
        // The owner's progress text is emptied when the run ends.
        EXPECT_EQ(owner.progress.back(), "");  // cleared at the end
        EXPECT_TRUE(owner.enabled);
    }
}

TEST(ImageAnalysisRun, RunFolderThatCannotBeMadeEndsTheRun)
{
    Folder folder("exp4", {{"s_Ex474_0001.png", {{60, 60}}}});
    FixedWallClock clock;
    SYSTEMTIME now{};
    // With the clock fixed, this is the time the run will name its folder after, formatted the
    // same way.
    GetLocalTime(&now);
    const fs::path taken = folder.dir / CString::Formatted("%04u%02u%02u-%02u%02u-%02u", now.wYear, now.wMonth,
                                                           now.wDay, now.wHour, now.wMinute, now.wSecond)
                                            .str();
    // Made in advance, so the run's attempt to create its folder fails.
    fs::create_directories(taken);
    // Records message boxes instead of showing them, so the test can read their text.
    platform::ScriptedUiBridge bridge;
    platform::ScopedUiBridge scoped(bridge);
    RecordingOwner owner;
    auto run = folder.Run({"s_Ex474_0001.png"});
    run->ownerDialog = &owner;
    ImageAnalysisThread(run);
    ASSERT_EQ(bridge.ShownBoxes().size(), 1u);
    EXPECT_EQ(bridge.ShownBoxes()[0].text, "Unable to create directory: " + taken.string());
    EXPECT_TRUE(run->Snapshot().finished);
    EXPECT_TRUE(run->Snapshot().analysisFile.empty());
    EXPECT_TRUE(owner.enabled);
    // The run wrote nothing into the folder that was in its way.
    EXPECT_TRUE(fs::is_empty(taken));
}

// A background image that the image library refuses (a picture declaring
// more pixels than it reads) ends the run with the library's message; a summary
// that cannot be written is named in a box, and the run still ends.
TEST(ImageAnalysisRun, BackgroundThatDoesNotLoadAndSummaryThatCannotBeWritten)
{
    Folder folder("exp5", {{"s_Ex474_0001.png", {{60, 60}}}});
    FixedWallClock clock;
    platform::ScriptedUiBridge bridge;
    platform::ScopedUiBridge scoped(bridge);
    // A deliberately broken image file for the library to refuse.
    const unsigned char tooLarge[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                                      0x49, 0x48, 0x44, 0x52, 0x00, 0x0f, 0x42, 0x40, 0x00, 0x0f, 0x42, 0x40,
                                      0x10, 0x00, 0x00, 0x00, 0x00, 0x29, 0x96, 0xbb, 0xe2, 0x00, 0x00, 0x00,
                                      0x00, 0x49, 0x44, 0x41, 0x54, 0x35, 0xaf, 0x06, 0x1e};
    // Named for the Ex474 images, so it is loaded as their background.
    const fs::path background = folder.dir / "Ex474.bg.tif";
    std::ofstream(background, std::ios::binary).write(reinterpret_cast<const char*>(tooLarge), sizeof tooLarge);
    RecordingOwner owner;
    auto run = folder.Run({"s_Ex474_0001.png"});
    run->ownerDialog = &owner;
    ImageAnalysisThread(run);
    ASSERT_EQ(bridge.ShownBoxes().size(), 1u);
    EXPECT_EQ(bridge.ShownBoxes()[0].text.rfind("LoadBGImages() - Problem trying to open image: ", 0), 0u);
    EXPECT_NE(bridge.ShownBoxes()[0].text.find("Ex474.bg.tif"), std::string::npos);
    EXPECT_TRUE(run->Snapshot().finished);
    EXPECT_TRUE(run->Snapshot().analysisFile.empty());
    EXPECT_TRUE(owner.enabled);
    // Removed so that the second part of the test loads without a background.
    fs::remove(background);

    // The outputs are named after the first listed image; a name that long
    // leaves no room for ".Analysis.txt" in the folder.
    clock.NextSecond();
    fs::remove_all(folder.RunFolder());
    // 245 characters plus ".Analysis.txt" make 258, longer than the 255 that common file systems
    // allow in one name. The image itself is never on disk.
    const std::string stem(245, 'n');
    RecordingOwner second;
    run = folder.Run({stem + ".png", "s_Ex474_0001.png"});
    run->ownerDialog = &second;
    ImageAnalysisThread(run);
    ASSERT_EQ(bridge.ShownBoxes().size(), 2u);
    EXPECT_EQ(bridge.ShownBoxes()[1].text,
              "Can't create ouput file for analysis run: " + (folder.RunFolder() / (stem + ".Analysis.txt")).string());
    EXPECT_TRUE(run->Snapshot().finished);
    EXPECT_TRUE(run->Snapshot().analysisFile.empty());
    EXPECT_TRUE(second.enabled);
}

TEST(ImageAnalysisRun, ParallelWorkersWriteTheSameFiles)
{
    std::vector<std::pair<std::string, std::vector<cv::Point>>> images;
    for (int i = 1; i <= 6; ++i)
        images.push_back({"s_Ex474_000" + std::to_string(i) + ".png", {{40 + 10 * i, 60}, {150, 30 + 5 * i}}});
    Folder folder("exp8", images);
    std::vector<std::string> names;
    for (const auto& image : images)
        names.push_back(image.first);

    FixedWallClock clock;
    std::vector<std::string> outputs[2];
    for (const int workers : {1, 4}) {
        SetImageAnalysisWorkerCount(workers);
        auto run = folder.Run(names);
        ImageAnalysisThread(run);
        // The run folder is taken from the summary's path, since a fresh one is made for each
        // worker count.
        const fs::path runFolder = fs::path(run->Snapshot().analysisFile).parent_path();
        std::vector<std::string>& files = outputs[workers == 1 ? 0 : 1];
        // Includes the low-level file of a middle image as well as the three run-wide files.
        for (const char* name : {"s_Ex474_0001.Analysis.txt", "s_Ex474_0001.[vert_proj].txt",
                                 "s_Ex474_0001.[horz_proj].txt", "s_Ex474_0004.txt"})
            files.push_back(ReadText(runFolder / name));
        // The second run needs a folder name of its own.
        clock.NextSecond();
    }
    SetImageAnalysisWorkerCount(0);
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    for (size_t i = 0; i < outputs[0].size(); ++i) {
        EXPECT_FALSE(outputs[0][i].empty());
        EXPECT_EQ(outputs[0][i], outputs[1][i]) << i;
    }
}

// An image the counting refuses (here narrower than the counting region) is
// skipped with the counting's message but keeps its projection column, on
// one worker or several alike.
// Limited to two cores, a run of the default worker count analyses its
// images on two workers. Each image's load waits until two loads have begun,
// so both workers take an image, and a larger set would take more.
TEST(ImageAnalysisRun, PinnedToTwoCoresARunHasTwoWorkers)
{
    // Restricts the process to two cores while the object lives.
    platformtest::PinnedCores pinned(2);
    if (!pinned.Pinned())
        GTEST_SKIP() << "this process may use fewer than two cores";
    std::vector<std::pair<std::string, std::vector<cv::Point>>> images;
    std::vector<std::string> names;
    for (int i = 1; i <= 8; ++i) {
        names.push_back("s_Ex474_000" + std::to_string(i) + ".png");
        images.push_back({names.back(), {{60, 60}}});
    }
    Folder folder("pinned", images);
    std::mutex lock;
    std::condition_variable begun;
    int loads = 0;
    std::set<std::thread::id> threads;
    // Called at each step of each image. Every calling thread is recorded. At the "load" step it
    // waits until two loads have begun: with two workers both meet, while with one the wait runs
    // out after 30 seconds.
    SetImageAnalysisFaultForTests([&](const std::string&, const char* step) {
        std::unique_lock<std::mutex> held(lock);
        threads.insert(std::this_thread::get_id());
        if (std::string(step) != "load")
            return;
        ++loads;
        begun.notify_all();
        // Bounded only so that a run of one worker fails instead of hanging.
        begun.wait_for(held, std::chrono::seconds(30), [&] { return loads >= 2; });
    });
    FixedWallClock clock;
    auto run = folder.Run(names);
    ImageAnalysisThread(run);
    // The hook captures locals of this test, so it is removed before they go.
    SetImageAnalysisFaultForTests(nullptr);
    EXPECT_TRUE(run->Snapshot().finished);
    // A third worker, or a step run on another thread, would raise this count above two.
    EXPECT_EQ(threads.size(), 2u);
}

TEST(ImageAnalysisRun, ImageRefusedByCountingKeepsItsProjections)
{
    Folder folder("exp9", {{"s_Ex474_0001.png", {{60, 60}}}, {"s_Ex474_0003.png", {{60, 90}}}});
    // 150 columns wide, narrower than the region, which reaches column 189, so the counting
    // refuses it.
    cv::imwrite((folder.dir / "s_Ex474_0002.png").string(), CellImage({{60, 60}}).colRange(0, 150));
    const std::vector<std::string> names{"s_Ex474_0001.png", "s_Ex474_0002.png", "s_Ex474_0003.png"};

    FixedWallClock clock;
    std::vector<std::string> outputs[2];
    for (const int workers : {1, 3}) {
        SetImageAnalysisWorkerCount(workers);
        auto run = folder.Run(names);
        ImageAnalysisThread(run);
        const ImageAnalysisRun::State state = run->Snapshot();
        const std::vector<std::string> lines = Lines(state.analysisFile);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(Fields(lines[lines.size() - 3])[0], "s_Ex474_0001.png");
        EXPECT_EQ(lines[lines.size() - 2], "EpiCellCountingAlgo() - invalid region of interest.");
        EXPECT_EQ(Fields(lines.back())[0], "s_Ex474_0003.png");
        EXPECT_EQ(Fields(lines.back())[3], "2");
        const std::vector<std::string> rows = Lines(state.horzProjFile);
        ASSERT_GE(rows.size(), 4u);
        // The refused image still has its value at column 10 of the horizontal table.
        EXPECT_EQ(Fields(rows[3]), (std::vector<std::string>{"10", "5000", "5000", "5000"}));
        // A refusal is written in the summary only and is not added to the run's messages, unlike
        // a thrown error.
        EXPECT_TRUE(state.messages.empty());
        for (const fs::path& file : {fs::path(state.analysisFile), fs::path(state.horzProjFile),
                                     fs::path(state.vertProjFile)})
            outputs[workers == 1 ? 0 : 1].push_back(ReadText(file));
        // Removed, with the clock moved on below, so that the next worker count makes a new
        // folder.
        fs::remove_all(fs::path(state.analysisFile).parent_path());
        clock.NextSecond();
    }
    SetImageAnalysisWorkerCount(0);
    // The refused image gives the same files on one worker or three.
    EXPECT_EQ(outputs[0], outputs[1]);
}

// A frame file damaged on disk (a byte changed inside its image data) is
// skipped as an invalid image; the frames around it are analysed.
TEST(ImageAnalysisRun, DamagedFrameIsSkippedAsInvalid)
{
    Folder folder("exp10", {{"s_Ex474_0001.png", {{60, 60}}},
                            {"s_Ex474_0002.png", {{60, 60}}},
                            {"s_Ex474_0003.png", {{60, 90}, {120, 60}}}});
    const fs::path damaged = folder.dir / "s_Ex474_0002.png";
    std::string bytes = ReadText(damaged);
    // Flips one bit of the middle byte, so the file no longer decodes as a valid image.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
    std::ofstream(damaged, std::ios::binary) << bytes;

    auto run = folder.Run({"s_Ex474_0001.png", "s_Ex474_0002.png", "s_Ex474_0003.png"});
    ImageAnalysisThread(run);
    const std::vector<std::string> lines = Lines(run->Snapshot().analysisFile);
    ASSERT_GE(lines.size(), 3u);
    // Column 14 is count[epi_1]: one ring in image 1, two in image 3.
    EXPECT_EQ(Fields(lines[lines.size() - 3])[14], "1");
    EXPECT_EQ(lines[lines.size() - 2], "Invalid image: " + damaged.string());
    EXPECT_EQ(Fields(lines.back())[0], "s_Ex474_0003.png");
    EXPECT_EQ(Fields(lines.back())[14], "2");
}

// Whatever one image's work throws, in whichever step and on one worker or
// several (the counting and statistics parts run on the workers), skips that
// image with a report; the others are analysed and the outputs written.
TEST(ImageAnalysisRun, AnImageWhoseWorkThrowsIsReportedAndTheRunGoesOn)
{
    Folder folder("exp6", {{"s_Ex474_0001.png", {{60, 60}}},
                           {"s_Ex474_0002.png", {{60, 60}}},
                           {"s_Ex474_0003.png", {{60, 90}}}});
    // Circular-counting parameters, so the "circular counting" step also runs and can be hit.
    const std::string circular = (Root() / "exp6.counting_params").string();
    std::ofstream(circular, std::ios::binary)
        << "[CountingAlgorithmDlg]\r\nMFilter1=TRUE\r\nCFilter1=TRUE\r\nObjectRadius1=9\r\nObjectRadiusSweep1=2\r\n"
           "MFilterSamples1=16\r\nMFilterThreshold1=1000\r\nCFilterThreshold1=200\r\nCFilterMinSize1=1\r\n"
           "Left=10\r\nTop=10\r\nRight=189\r\nBottom=139\r\n";
    FixedWallClock clock;
    // Each step in turn, on one worker and on three: ten runs in all.
    for (const char* step : {"load", "statistics", "circular counting", "epi counting", "completion"}) {
        for (const int workers : {1, 3}) {
            SCOPED_TRACE(std::string(step) + ", workers " + std::to_string(workers));
            SetImageAnalysisWorkerCount(workers);
            std::atomic<int> met{0};
            // Throws only for the second image at the chosen step. met counts the hits, and
            // exactly one is expected.
            SetImageAnalysisFaultForTests([&met, step](const std::string& name, const char* at) {
                if (name == "s_Ex474_0002.png" && std::string(at) == step) {
                    ++met;
                    throw std::runtime_error("broken step");
                }
            });
            RecordingOwner owner;
            auto run = folder.Run({"s_Ex474_0001.png", "s_Ex474_0002.png", "s_Ex474_0003.png"});
            Tovanix::String problems;
            // problems collects what the parameter file got wrong, shown if loading fails.
            ASSERT_TRUE(run->cirOptions.LoadFromFile(circular.c_str(), problems)) << problems.c_str();
            run->cirOptions.enabled = true;
            run->ownerDialog = &owner;
            ImageAnalysisThread(run);
            SetImageAnalysisFaultForTests(nullptr);
            SetImageAnalysisWorkerCount(0);

            EXPECT_EQ(met, 1);
            const ImageAnalysisRun::State state = run->Snapshot();
            EXPECT_TRUE(state.finished);
            EXPECT_TRUE(owner.enabled);
            const std::string report =
                "Problem trying to analyse image: " + (folder.dir / "s_Ex474_0002.png").string() + " (broken step)";
            EXPECT_EQ(state.messages, std::vector<std::string>{report});
            const std::vector<std::string> lines = Lines(state.analysisFile);
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(Fields(lines[lines.size() - 3])[0], "s_Ex474_0001.png");
            EXPECT_EQ(Fields(lines[lines.size() - 3])[3], "1");
            EXPECT_EQ(lines[lines.size() - 2], report);
            EXPECT_EQ(Fields(lines.back())[0], "s_Ex474_0003.png");
            EXPECT_EQ(Fields(lines.back())[3], "2");
            // The image after the failed one still gets its low-level file.
            EXPECT_TRUE(fs::exists(fs::path(state.analysisFile).parent_path() / "s_Ex474_0003.txt"));
            // Each run's folder is removed and the clock moved on, so the next run can make its
            // own.
            fs::remove_all(fs::path(state.analysisFile).parent_path());
            clock.NextSecond();
        }
    }
}

// A projection table or low-level file that cannot be written is reported
// (and logged), not passed over; the rest of the run is written.
TEST(ImageAnalysisRun, FailedWritesAreReported)
{
    Folder folder("exp7", {{"s_Ex474_0001.png", {{60, 60}}}, {"s_Ex474_0002.png", {{60, 90}}}});
    FixedWallClock clock;
    // Directories in the way of the row table and of every name the second
    // image's low-level file may take.
    struct BlockingOwner : RecordingOwner {
        // The run calls this with its folder after making it and before writing its outputs, so
        // the directories made here block files of those names from being written.
        void GetParamFileHeaderLines(CStringArray&, const char* runFolder) override
        {
            const fs::path dir(runFolder);
            fs::create_directory(dir / "s_Ex474_0001.[vert_proj].txt");
            fs::create_directory(dir / "s_Ex474_0002.txt");
            // The low-level file's other names take a bracketed number. They are blocked up to
            // [100], the name the reported failure gives.
            for (int n = 1; n <= 100; ++n)
                fs::create_directory(dir / ("s_Ex474_0002[" + std::to_string(n) + "].txt"));
        }
    } owner;
    auto run = folder.Run({"s_Ex474_0001.png", "s_Ex474_0002.png"});
    run->ownerDialog = &owner;
    ImageAnalysisThread(run);

    const ImageAnalysisRun::State state = run->Snapshot();
    ASSERT_FALSE(state.analysisFile.empty());
    const fs::path runFolder = fs::path(state.analysisFile).parent_path();
    // A table that could not be written leaves its name empty, while the other table is still
    // named.
    EXPECT_EQ(state.vertProjFile, "");
    EXPECT_EQ(state.horzProjFile, (runFolder / "s_Ex474_0001.[horz_proj].txt").string());
    EXPECT_TRUE(fs::exists(runFolder / "s_Ex474_0001.txt"));
    const std::string prefix = "Can't create ouput file for analysis run: ";
    // The low-level file's failure is reported before the row table's.
    EXPECT_EQ(state.messages, (std::vector<std::string>{prefix + (runFolder / "s_Ex474_0002[100].txt").string(),
                                                        prefix + (runFolder / "s_Ex474_0001.[vert_proj].txt").string()}));
}

TEST(ImageAnalysisRun, CrossTypeRemovalByDistance)
{
    const struct {
        int epiY;
        float epiRadius;
        size_t left;
    } cases[] = {{108, 4, 0}, {110, 4, 1}, {109, 4, 1}, {109, 4.5f, 0}};
    // One epi detection at (100, epiY) against a circular one of radius 5 at (100, 100). The cases
    // fit removal when the centres are closer than the two radii added: 8 < 9 removes it, 9 and 10
    // against 9 keep it, and 9 < 9.5 removes it. The second list's far detection always stays.
    for (const auto& c : cases) {
        std::vector<CellDetection> epi{{100, c.epiY, 0, 0, c.epiRadius}};
        std::vector<CellDetection> cir1{{100, 100, 1, 0, 5}}, cir2{{100, 100, 1, 0, 5}, {300, 300, 1, 0, 5}};
        RemoveCrossTypeOverlaps(epi, cir1, cir2);
        EXPECT_EQ(cir1.size(), c.left) << c.epiY;
        EXPECT_EQ(cir2.size(), c.left + 1) << c.epiY;
    }
}

TEST(ImageAnalysisRun, LowLevelCountingBlocks)
{
    const fs::path runFolder = Root() / "run";
    fs::create_directories(runFolder);
    LPCurveParams lp;
    lp.loaded = true;
    lp.Gd_conc = 10;
    // The magnet rows are 150 and 50, so height is (150 - y) / 100.
    lp.rohf = 3.755;
    lp.g = 9.81;
    lp.constant = 1;
    lp.mag_gap = 2.5;
    CountingAlgoOptions cir;
    // Converts radii in pixels to micrometres: 6 px at 500 per millimetre is 12.0 um.
    cir.image_pixels_per_mm = 500;
    // Rows 150 (lower magnet) and 50 (upper magnet).
    const std::vector<std::vector<CellDetection>> detections{{{10, 150, 1, 0.375f, 6}}, {}, {{20, 50, 0, 0.5f, 3}}};
    // Written out as year, month and day, then hour and minute, then second.
    const SYSTEMTIME t{2026, 3, 0, 4, 5, 6, 7, 0};
    // Both images have the stem x, so the second write gets the name x[1].txt instead of replacing
    // x.txt.
    for (const char* image : {"/data/x.png", "/data/x.tif"})
        ASSERT_TRUE(WriteLowLevelCountingData(runFolder.c_str(), image, t, {0.0, 0.0, 1.0}, {0.0, 0.0, 0.0},
                                              {"cir_1", "cir_2", "epi_1"}, detections, 150, 50, lp, cir));
    ASSERT_TRUE(fs::exists(runFolder / "x[1].txt"));
    const std::vector<std::string> lines = Lines(runFolder / "x.txt");
    EXPECT_EQ(lines[0], "# **** Low level counting data ****");
    EXPECT_EQ(lines[3], "#image_file=/data/x.png");
    EXPECT_EQ(lines[4], "#image_timestamp=20260304-0506-07");
    EXPECT_EQ(lines[5], "# **** LP Curve Params ****");
    EXPECT_EQ(lines[6], "# Gd_conc=10");
    EXPECT_EQ(lines[17], "# mag_gap=2.5");
    EXPECT_EQ(lines[21], "# ****************");
    EXPECT_EQ(lines[22], "#particle_count[cir_1]=1");
    EXPECT_EQ(lines[28], "#particle_count[epi_1]=1");
    EXPECT_EQ(lines[29], "#particle_height_mean[epi_1]=1.000");
    EXPECT_EQ(lines[31], "#particle_count[not_used]=0");
    // The column header, with the LP column because a curve is loaded.
    EXPECT_EQ(lines[22 + 30], "type_name\tidx\tix\tiy\theight\tradius(um)\tLP");
    // The detection's fourth value is written in the LP column with one decimal.
    EXPECT_EQ(lines[53], "cir_1\t0\t10\t150\t0.000\t12.0\t0.4");  // on the lower magnet: h = 0
    EXPECT_EQ(lines[54], "epi_1\t0\t20\t50\t1.000\t6.0\t0.5");    // on the upper magnet: h = 1
    EXPECT_EQ(lines.size(), 55u);

    // Without a curve: no LP block and no LP column.
    ASSERT_TRUE(WriteLowLevelCountingData(runFolder.c_str(), "/data/y.png", t, {}, {}, {"cir_1"}, {{{1, 2, 0, 0, 5}}},
                                          150, 50, LPCurveParams(), cir));
    const std::vector<std::string> plain = Lines(runFolder / "y.txt");
    EXPECT_EQ(plain[5], "#particle_count[cir_1]=1");
    EXPECT_EQ(plain[35], "type_name\tidx\tix\tiy\theight\tradius(um)");
    // Row 2 gives (150 - 2) / 100 = 1.48. Radius 5 px at 500 per millimetre gives 10.0 um.
    EXPECT_EQ(plain[36], "cir_1\t0\t1\t2\t1.480\t10.0");
    // The folder does not exist, so the file cannot be made and the call fails.
    EXPECT_FALSE(WriteLowLevelCountingData((Root() / "nowhere").c_str(), "/data/z.png", t, {}, {}, {}, {}, 150, 50,
                                           LPCurveParams(), cir));
}

// Runs started by scripts: handles, status and removal, with two runs at
// once and removals racing the runs' ends (run this one under
// ThreadSanitizer too).
TEST(ImageAnalysisRun, ScriptRunsByHandle)
{
    Folder a("ra", {{"s_Ex474_0001.png", {{60, 60}}}, {"s_Ex474_0002.png", {{60, 80}}}});
    Folder b("rb", {{"s_Ex474_0001.png", {{60, 60}}}});
    Folder c("rc", {{"s_Ex474_0001.png", {{60, 60}}}});
    int32_t first = 0, second = 0, third = 0;
    CString error;
    // The last argument false starts the run on its own thread, and the handle is written.
    ASSERT_TRUE(RunImageAnalysisTool(a.dir.c_str(), "", a.epiParams.c_str(), "", 0, "*.png", 0, 150, first, error,
                                     false))
        << error.GetString();
    ASSERT_TRUE(RunImageAnalysisTool(b.dir.c_str(), "", b.epiParams.c_str(), "", 0, "*.png", 0, 150, second, error,
                                     false));
    // Handles are given out in order.
    EXPECT_EQ(second, first + 1);

    // Poll and remove while the runs end. The polling is bounded by time, not
    // by a count of tries, which an optimised build runs through far sooner.
    std::atomic<int> removed{0};
    // Polls both handles until both are removed. RemoveFinished removes only runs that have
    // finished, so each handle counts once.
    std::thread remover([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The 60-second bound keeps a run that never ends from hanging the test.
        while (removed < 2 && std::chrono::steady_clock::now() < giveUp)
            for (const int32_t handle : {first, second})
                if (g_ImageAnalysisJobs.RemoveFinished(handle) == ImageAnalysisJobs::RemoveResult::Removed)
                    ++removed;
    });
    // The remover may have taken the run out of the table already. The shared_ptr keeps it alive
    // if it is removed after this call.
    std::shared_ptr<ImageAnalysisRun> runA = g_ImageAnalysisJobs.Find(first);
    if (runA) {
        const ImageAnalysisRun::State state = runA->Snapshot();
        // Still waiting, part way through, or done.
        EXPECT_TRUE(state.statusText.empty() || state.statusText.rfind("Processing ", 0) == 0 ||
                    state.statusText == "Finished");
        EXPECT_TRUE(runA->WaitUntilFinished(60000));
        EXPECT_EQ(runA->Snapshot().statusText, "Finished");
        EXPECT_FALSE(runA->Snapshot().analysisFile.empty());
    }
    remover.join();
    EXPECT_EQ(removed, 2);
    // Once removed, a handle is unknown to Find and to RemoveFinished.
    EXPECT_EQ(g_ImageAnalysisJobs.Find(first), nullptr);
    EXPECT_EQ(g_ImageAnalysisJobs.RemoveFinished(first), ImageAnalysisJobs::RemoveResult::NoSuchHandle);

    // Handles are never reused.
    ASSERT_TRUE(RunImageAnalysisTool(c.dir.c_str(), "", c.epiParams.c_str(), "", 0, "*.png", 0, 150, third, error,
                                     false));
    // The next handle follows the removed ones instead of reusing one.
    EXPECT_EQ(third, second + 1);
    bool found = false;
    const int position = g_ImageAnalysisJobs.IndexOf(third, found);
    ASSERT_TRUE(found);
    std::shared_ptr<ImageAnalysisRun> run = g_ImageAnalysisJobs.Find(third);
    ASSERT_TRUE(run);
    // Checked only while the run is still going, since it may end at any moment.
    if (!run->Snapshot().finished) {
        EXPECT_EQ(g_ImageAnalysisJobs.RemoveFinished(third), ImageAnalysisJobs::RemoveResult::StillRunning);
    }
    // Removing by position while the run may still be going: the run stays
    // alive for its thread.
    EXPECT_EQ(g_ImageAnalysisJobs.RemoveAt(position - 1), 1);
    // The test's own pointer keeps the run alive after the table drops it, so it can still be
    // waited on.
    EXPECT_TRUE(run->WaitUntilFinished(60000));
}

// At exit a script's run that is still going is stopped after the images it
// has begun and its thread has ended before the program's globals go.
TEST(ImageAnalysisRun, ScriptRunsAreStoppedAndWaitedForAtExit)
{
    std::vector<std::pair<std::string, std::vector<cv::Point>>> images;
    // Twelve images on one worker, so the run is still going when the stop comes.
    for (int i = 1; i <= 12; ++i)
        images.push_back({CString::Formatted("s_Ex474_%04d.png", i).str(), {{60, 60}, {120, 80}}});
    Folder folder("exiting", images);
    SetImageAnalysisWorkerCount(1);
    int32_t handle = 0;
    CString error;
    ASSERT_TRUE(RunImageAnalysisTool(folder.dir.c_str(), "", folder.epiParams.c_str(), "", 0, "*.png", 0, 150, handle,
                                     error, false))
        << error.GetString();
    std::shared_ptr<ImageAnalysisRun> run = g_ImageAnalysisJobs.Find(handle);
    ASSERT_TRUE(run);
    // Returns once the run's thread has ended.
    StopImageAnalysisRuns();
    SetImageAnalysisWorkerCount(0);
    EXPECT_TRUE(run->Snapshot().finished);
    // Held by the table and this test only: the thread has let go of it.
    EXPECT_EQ(run.use_count(), 2);
    EXPECT_EQ(g_ImageAnalysisJobs.RemoveFinished(handle), ImageAnalysisJobs::RemoveResult::Removed);
    // Nothing is left to wait for.
    StopImageAnalysisRuns();
}

// A shutdown cannot wait for ever: a run held up inside an image is left
// to the end of the process at the deadline, and said so.
TEST(ImageAnalysisRun, TheExitsWaitForARunEndsAtItsDeadline)
{
    Folder folder("held", {{"s_Ex474_0001.png", {{60, 60}}}, {"s_Ex474_0002.png", {{60, 60}}}});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    // Holds up only the first load: exchange lets one caller through and returns at once for every
    // later one. That load waits until the test releases it.
    SetImageAnalysisFaultForTests([&](const std::string&, const char* step) {
        if (std::string(step) != "load" || held.exchange(true)) return;
        released.wait();
    });
    int32_t handle = 0;
    CString error;
    ASSERT_TRUE(RunImageAnalysisTool(folder.dir.c_str(), "", folder.epiParams.c_str(), "", 0, "*.png", 0, 150, handle,
                                     error, false))
        << error.GetString();
    std::shared_ptr<ImageAnalysisRun> run = g_ImageAnalysisJobs.Find(handle);
    ASSERT_TRUE(run);
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // The data root's error log.
    const std::filesystem::path root = folder.dir / "root";
    std::filesystem::create_directories(root / "LOG");
    CString rootText = root.string().c_str();
    CString version = "1";
    // Points the program's logs at root/LOG, where the shutdown's message is looked for.
    SetAppLogSources({&rootText, &version, nullptr, nullptr});
    // On another thread with a 200 ms deadline, so a stop that blocked for ever could still be
    // timed out by the test.
    auto stopped = std::async(std::launch::async, [] {
        return StopImageAnalysisRuns({}, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    });
    const bool returned = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Released before the assertion, so the held worker can finish even when the assertion ends
    // the test.
    release.set_value();
    ASSERT_TRUE(returned) << "the wait did not end at its deadline";
    // False: the deadline passed while a run was still going.
    EXPECT_FALSE(stopped.get());
    SetAppLogSources({});
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(root / "LOG")) {
        std::ifstream in(entry.path(), std::ios::binary);
        log += std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(log.find("StopImageAnalysisRuns() - an image analysis run did not stop in time"), std::string::npos)
        << log;
    // Let go of, the run still ends on its own thread.
    EXPECT_TRUE(run->WaitUntilFinished(60000));
    SetImageAnalysisFaultForTests(nullptr);
    // With the held run ended, a new stop has nothing to wait for and reports success.
    EXPECT_TRUE(StopImageAnalysisRuns());
}

// The folder's background image of the image's type is taken off the
// profiles; an image of another type is left as it is.
TEST(ImageAnalysisRun, ProfilesLessTheBackgroundOfTheImageType)
{
    Folder folder("exp9", {{"s_Ex474_0001.png", {{60, 60}}}, {"s_Em628_0001.png", {{60, 60}}}});
    // A flat 1000 background for the Ex474 images only.
    cv::imwrite((folder.dir / "Ex474.bg.tif").string(), cv::Mat(150, 200, CV_16UC1, cv::Scalar(1000)));
    auto run = folder.Run({"s_Ex474_0001.png", "s_Em628_0001.png"});
    ImageAnalysisThread(run);
    const ImageAnalysisRun::State state = run->Snapshot();
    const std::vector<std::string> row10 = Fields(Lines(state.vertProjFile)[3]);
    ASSERT_EQ(row10.size(), 7u);
    // The Ex474 image's 5000 less the 1000 background. The Em628 image has no background of its
    // type and keeps 5000.
    EXPECT_EQ(row10[5], "4000");
    EXPECT_EQ(row10[6], "5000");
    const std::vector<std::string> summary = Lines(state.analysisFile);
    EXPECT_EQ(Fields(summary[summary.size() - 2])[14], "1");  // the cell is found on the flattened image too
    EXPECT_EQ(Fields(summary.back())[14], "1");
}
