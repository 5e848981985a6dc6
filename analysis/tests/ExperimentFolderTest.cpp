/*
 * Tests how an experiment folder is opened and how its capture log is parsed, using log text built
 * in memory and written to a per-test folder. `OpenExperimentFolder` finds the log, settings file
 * and images, and `ParseCaptureLog` then fills the log rows, picks the pumping run and averages
 * exposures over it. Later checks (fluorescence channels, reference frame images, settings rows)
 * work on that parsed data set, so each test calls open and parse before them. Failure cases check
 * both the false result and the exact reason text, and thrown errors are checked through
 * `RunGuardedStep`.
 */
#include "analysis/ExperimentFolder.h"
#include "analysis/tests/NamedPipeRead.h"

#include "analysis/AnalysisStepGuard.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Tab-separated column names. Bright-field rows fill all six columns, while green rows stop after
// the exposure.
const char* kHeader = "ImageFile\tDate\tTime\tExposure(us)\tPump1SpeedULpMin\tPump2SpeedULpMin";

std::string Name(const char* type, int index)
{
    char name[64];
    // The index is zero-padded to four digits, e.g. `Name("Ex474", 12)` gives
    // `Exp1_Ex474_0012.png`, matching the four-digit capture index the parser reads before the
    // extension.
    std::snprintf(name, sizeof name, "Exp1_%s_%04d.png", type, index);
    return name;
}

// A bright-field line for each frame, and a green line for each frame `hasGreen` names;
// `speed` gives pump 1's speed.
std::string LogText(int frames, const std::function<double(int)>& speed, const std::function<bool(int)>& hasGreen)
{
    std::ostringstream log;
    // A barcode line comes before the header and lines end in CRLF, so the parser has to get past
    // both. The test expects prefix QX4 from this barcode.
    log << "Cartridge barcode\tLot 7 QX4A-991\r\n" << kHeader << "\r\n";
    for (int i = 0; i < frames; ++i) {
        // Seconds are 10 + i / 10 and the fraction is (i % 10) * 100, so frames are 100 ms apart;
        // i = 12 gives 10:00:11.200. Exposure is 1000 + i and pump 2 is always 0.
        log << Name("Brightfield", i) << "\t2026/03/04\t10:00:" << (10 + i / 10) << "." << (i % 10) * 100 << "\t"
            << 1000 + i << "\t" << speed(i) << "\t0\r\n";
        // A green line has only date, time and exposure 5000 + i, so short rows must be accepted.
        if (hasGreen(i))
            log << Name("Ex474", i) << "\t2026/03/04\t10:00:10.000\t" << 5000 + i << "\r\n";
    }
    return log.str();
}

std::string LogText(int frames, const std::function<double(int)>& speed, bool green = true)
{
    // The same green choice applies to every frame.
    return LogText(frames, speed, [green](int) { return green; });
}

// Rows 12 to 40 inclusive pump, which gives the 29 frames, first index 12 and last index 40 that
// the first test expects.
double PumpsFrom12To40(int i) { return i >= 12 && i <= 40 ? 200.0 : 0.0; }

class ExperimentFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Each test gets its own folder under the root named by the environment variable, so files
        // written by one test never show up in another.
        folder = fs::path(std::getenv("VELLORA_TEST_ROOT")) / test->test_suite_name() / test->name() / "Exp1";
        fs::create_directories(folder);
    }

    // `ofstream` truncates, so a loop can rewrite the same log name for each case.
    void Write(const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; }

    // The data set after opening the folder and parsing its log.
    bool Parse(ExperimentDataSet& data)
    {
        // The open result is ignored here. Parsing uses whatever log path the open step stored.
        OpenExperimentFolder(data, folder.string());
        return ParseCaptureLog(data, data.captureLogPath);
    }

    fs::path folder;
};

}  // namespace

TEST_F(ExperimentFolderTest, SelectsThePumpingRunAndItsExposures)
{
    Write("20260304-1000-10.log", LogText(50, PumpsFrom12To40));
    Write("Exp1.ini", "[Cartridge]\r\nCartridgeUpperChannel=400\r\n");
    fs::create_directories(folder / "images");
    // Written in reverse order to show that the image list comes back sorted.
    std::ofstream(folder / "images" / "b.png") << "x";
    std::ofstream(folder / "images" / "a.png") << "x";

    ExperimentDataSet data;
    ASSERT_TRUE(OpenExperimentFolder(data, folder.string()));
    EXPECT_EQ(data.captureLogPath, (folder / "20260304-1000-10.log").string());
    EXPECT_EQ(data.settingsFilePath, (folder / "Exp1.ini").string());
    EXPECT_EQ(data.imageFiles,
              (std::vector<std::string>{(folder / "images" / "a.png").string(), (folder / "images" / "b.png").string()}));

    ASSERT_TRUE(ParseCaptureLog(data, data.captureLogPath));
    EXPECT_EQ(data.cartridgeCodePrefix, "QX4");
    ASSERT_EQ(data.logRows.size(), 50u);
    EXPECT_EQ(data.referenceFrame.brightFieldFile, Name("Brightfield", 1));
    ASSERT_EQ(data.frames.size(), 29u);
    EXPECT_EQ(data.frames.front().brightFieldIndex, 12);
    EXPECT_EQ(data.frames.back().brightFieldIndex, 40);
    EXPECT_EQ(data.frames.front().channel1File, Name("Ex474", 12));
    EXPECT_EQ(data.frames.front().channel1Exposure, 5012.0);
    EXPECT_TRUE(data.frames.front().channel2File.empty());
    // The mean covers only the selected frames: exposures 1012 to 1040 average to 1026. The green
    // mean 5026 follows the same way.
    EXPECT_DOUBLE_EQ(data.meanBrightFieldExposure, 1026.0);
    EXPECT_DOUBLE_EQ(data.meanChannel1Exposure, 5026.0);
    EXPECT_EQ(data.meanChannel2Exposure, 0.0);
    // 100 ms between frames, whatever the day's absolute value.
    EXPECT_EQ(data.frames[1].captureTimeMs - data.frames[0].captureTimeMs, 100u);

    bool green = true, red = true;
    // 49 is the number of rows checked, all 50 but the last. Green is set because every checked
    // row has a green image, and red is cleared because none has a second channel.
    EXPECT_EQ(CheckFluorescenceChannels(data, green, red), 49);
    EXPECT_TRUE(green);
    EXPECT_FALSE(red);
}

// The channel check looks at every log row but the last, also those recorded
// before the pumps moved.
TEST_F(ExperimentFolderTest, FluorescenceChannelNeedsEveryRowButTheLast)
{
    const struct {
        const char* what;
        // -1 matches no row, so no green line is missing.
        int missingGreen;
        bool green;
    } cases[] = {
        {"every row has it", -1, true},
        {"an early row before the pumping run lacks it", 3, false},
        {"a pumping row lacks it", 20, false},
        {"only the last row lacks it", 49, true},
    };
    for (const auto& c : cases) {
        Write("20260304-1000-10.log", LogText(50, PumpsFrom12To40, [&](int i) { return i != c.missingGreen; }));
        ExperimentDataSet data;
        ASSERT_TRUE(Parse(data)) << c.what;
        // Red starts false and green starts true, so any change in green comes from the check
        // itself.
        bool green = true, red = false;
        EXPECT_EQ(CheckFluorescenceChannels(data, green, red), 49) << c.what;
        EXPECT_EQ(green, c.green) << c.what;
        EXPECT_FALSE(red) << c.what;
    }
}

TEST_F(ExperimentFolderTest, RunSelection)
{
    const struct {
        const char* what;
        std::function<double(int)> speed;
        bool result;
        int first, count;
    } cases[] = {
        {"equal runs: the earlier", [](int i) { return (i >= 3 && i <= 6) || (i >= 10 && i <= 13) ? 5.0 : 0.0; },
         true, 3, 4},
        {"run to the last row", [](int i) { return i >= 15 ? 999.9 : 0.0; }, true, 15, 5},
        {"0 and 1000 are not pumping", [](int i) { return i % 2 ? 1000.0 : 0.0; }, false, 0, 0},
        {"single pumping frames only", [](int i) { return i % 2 ? 10.0 : 0.0; }, false, 0, 0},
    };
    for (const auto& c : cases) {
        Write("a.log", LogText(20, c.speed, false));
        ExperimentDataSet data;
        EXPECT_EQ(Parse(data), c.result) << c.what;
        // Log rows are kept even when no run is selected.
        EXPECT_EQ(data.logRows.size(), 20u) << c.what;
        ASSERT_EQ(data.frames.size(), static_cast<size_t>(c.count)) << c.what;
        if (c.count)
            EXPECT_EQ(data.frames.front().brightFieldIndex, c.first) << c.what;
    }
}

TEST_F(ExperimentFolderTest, MissingFrameSplitsARun)
{
    std::vector<FrameRecord> rows(6);
    const int32_t indexes[] = {1, 2, 3, 5, 6, 9};
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].brightFieldIndex = indexes[i];
    const std::vector<FrameRun> runs = FindConsecutiveFrameRuns(rows);
    ASSERT_EQ(runs.size(), 3u);
    // Indexes 1, 2, 3 form a run over rows [0, 3), and 5, 6 form one over [3, 5). The lone 9 is
    // reported with first -1, end 6 and length 1.
    EXPECT_EQ(std::make_tuple(runs[0].first, runs[0].end, runs[0].length), std::make_tuple(0, 3, 3));
    EXPECT_EQ(std::make_tuple(runs[1].first, runs[1].end, runs[1].length), std::make_tuple(3, 5, 2));
    EXPECT_EQ(std::make_tuple(runs[2].first, runs[2].end, runs[2].length), std::make_tuple(-1, 6, 1));
}

TEST_F(ExperimentFolderTest, MalformedLogsFail)
{
    const std::string good = LogText(20, PumpsFrom12To40, false);
    auto replaceAll = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        // Searching resumes after the inserted text, so a replacement that contains `from` is not
        // rescanned forever.
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
        return text;
    };
    // Each failure says why, for the log line of the step that gave up.
    const struct {
        const char* what;
        std::string log;
        const char* reason;
    } cases[] = {
        {"letter in the capture index", replaceAll(Name("Brightfield", 5), "Exp1_Brightfield_00a5.png"),
         "Exp1_Brightfield_00a5.png in LOG has no four-digit capture index before its extension"},
        {"misspelt exposure column", replaceAll("Exposure(us)", "Exposure (us)"),
         "the row of Exp1_Brightfield_0000.png in LOG lacks a column (Date, Time, Exposure(us), Pump1SpeedULpMin, "
         "Pump2SpeedULpMin)"},
        {"no pump columns",
         std::string("ImageFile\tDate\tTime\tExposure(us)\n") +
             "a_Brightfield_0001.png\t2026/03/04\t10:00:00.000\t100\n" +
             "a_Brightfield_0002.png\t2026/03/04\t10:00:00.100\t100\n",
         "the row of a_Brightfield_0001.png in LOG lacks a column (Date, Time, Exposure(us), Pump1SpeedULpMin, "
         "Pump2SpeedULpMin)"},
        {"upper-case image type", replaceAll("Brightfield", "BRIGHTFIELD"),
         "LOG names fewer than two bright-field images (file names with Brightfield or BrtFld)"},
        {"one row", LogText(1, PumpsFrom12To40, false),
         "LOG names fewer than two bright-field images (file names with Brightfield or BrtFld)"},
        {"pumps never moved", LogText(20, [](int) { return 0.0; }, false),
         "LOG has no two consecutive frames recorded while the pumps moved"},
    };
    const std::string logPath = (folder / "a.log").string();
    for (const auto& c : cases) {
        Write("a.log", c.log);
        ExperimentDataSet data;
        OpenExperimentFolder(data, folder.string());
        std::string reason;
        EXPECT_FALSE(ParseCaptureLog(data, data.captureLogPath, &reason)) << c.what;
        std::string expected = c.reason;
        // The LOG placeholder stands for the log path, which the reason text includes.
        expected.replace(expected.find("LOG"), 3, logPath);
        EXPECT_EQ(reason, expected) << c.what;
    }

    ExperimentDataSet data;
    std::string reason;
    EXPECT_FALSE(ParseCaptureLog(data, (folder / "none.log").string(), &reason));
    EXPECT_EQ(reason, "can't read the capture log " + (folder / "none.log").string());
    fs::remove(folder / "a.log");
    // With the only log removed, the folder no longer opens.
    EXPECT_FALSE(OpenExperimentFolder(data, folder.string()));
}

// A named pipe in the capture log's place is refused with the reason, not
// waited on for a writer that never comes.
TEST_F(ExperimentFolderTest, ACaptureLogThatIsANamedPipeIsRefusedWithoutWaiting)
{
    const std::string pipePath = (folder / "piped.log").string();
    fs::remove(pipePath);
    // Permission 0600 keeps the FIFO to the test user. Nothing opens it for writing.
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
    std::string reason;
    EXPECT_TRUE(analysistest::ReadEndsWithoutAWriter(pipePath, [&] {
            ExperimentDataSet data;
            EXPECT_FALSE(ParseCaptureLog(data, pipePath, &reason));
    })) << "the reader waits on the pipe";
    EXPECT_EQ(reason, "can't read the capture log " + pipePath +
                          ": it is a named pipe, and a capture log is only ever read from a regular file");
}

TEST_F(ExperimentFolderTest, FrameNumberIsTheFourDigitsBeforeTheExtension)
{
    // There is no barcode line here and lines end in plain LF. `BrtFld` is accepted as a
    // bright-field type.
    std::string log = std::string(kHeader) + "\n";
    for (int i = 12344; i < 12348; ++i)
        log += "Run_BrtFld_" + std::to_string(i) + ".png\t2026/03/04\t10:00:00.000\t100\t50\t0\n";
    Write("a.log", log);
    ExperimentDataSet data;
    ASSERT_TRUE(Parse(data));
    EXPECT_EQ(data.frames.front().brightFieldIndex, 2344);
    EXPECT_EQ(data.frames.size(), 4u);
}

TEST_F(ExperimentFolderTest, CellThatIsNotANumberIsReportedByTheStep)
{
    std::string log = LogText(20, PumpsFrom12To40, false);
    // This overwrites bright-field frame 5's exposure (1000 + 5).
    log.replace(log.find("\t1005\t"), 6, "\tfast\t");
    Write("a.log", log);
    ExperimentDataSet data;
    // A cell that is not a number throws `std::invalid_argument` instead of making parsing return
    // false.
    EXPECT_THROW(Parse(data), std::invalid_argument);

    std::string error;
    // The guarded step catches the throw, returns false and writes an error that starts with the
    // step's prefix.
    EXPECT_FALSE(RunGuardedStep(kCreateMontagePrefix, &error, [&] {
        ExperimentDataSet fresh;
        return Parse(fresh);
    }));
    EXPECT_EQ(error.rfind("Create Montage: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("Create Montage: ").size());

    // The split-line prefix has no separator of its own.
    EXPECT_FALSE(RunGuardedStep(kDetectSplitLineFromLogsPrefix, &error, []() -> bool {
        throw cv::Exception(-215, "bad band", "f", "file", 1);
    }));
    EXPECT_EQ(error.rfind("Function detect splitline from logs", 0), 0u);
    EXPECT_NE(error.find("bad band"), std::string::npos);
    // The character right after this prefix is not a space, unlike the montage prefix's ": ".
    EXPECT_NE(error[std::string(kDetectSplitLineFromLogsPrefix).size()], ' ');
}

TEST_F(ExperimentFolderTest, SettingsGiveChannelAndCropRows)
{
    Write("Exp1.ini",
          "[Cartridge]\r\nCartridgeUpperChannel=400\r\nCartridgeLowerChannel=1500\r\n"
          "[CalibrationSettings]\r\nimage_pixels_per_mm=312.5\r\n[ExperimentSettings]\r\nExperimentFullName=Lot 7\r\n");
    Write("Bare.ini", "[Cartridge]\r\nCartridgeUpperChannel=wide\r\n");
    ExperimentDataSet data;
    data.directory = folder.string();
    std::string error = "untouched";
    ASSERT_TRUE(ReadExperimentSettings(data, (folder / "Exp1.ini").string(), &error));
    // Upper row 400 and lower row 1500 give an exclusive end of 1501, and cropping adds 100 rows
    // on each side: 300 and 1601.
    EXPECT_EQ(std::make_tuple(data.upperChannelRow, data.lowerChannelRowEnd, data.cropStartRow, data.cropEndRow),
              std::make_tuple(400, 1501, 300, 1601));
    EXPECT_EQ(data.pixelsPerMm, 312.5);
    EXPECT_EQ(data.experimentName, "Lot 7");
    // A successful read leaves the error string alone.
    EXPECT_EQ(error, "untouched");

    ExperimentDataSet bare;
    bare.directory = folder.string();
    ASSERT_TRUE(ReadExperimentSettings(bare, (folder / "Bare.ini").string(), &error));
    // The unparseable upper row reads as 0 and the missing lower row gives end 1, so cropping
    // spans -100 to 101. Pixels per mm defaults to -1 and the name falls back to the directory.
    EXPECT_EQ(std::make_tuple(bare.upperChannelRow, bare.lowerChannelRowEnd, bare.cropStartRow, bare.cropEndRow),
              std::make_tuple(0, 1, -100, 101));
    EXPECT_EQ(bare.pixelsPerMm, -1.0);
    EXPECT_EQ(bare.experimentName, folder.string());
}

TEST_F(ExperimentFolderTest, ImagePathsAndTheReferenceFrame)
{
    EXPECT_EQ(ResolveExperimentImagePath(folder.string(), "a.png"), (folder / "a.png").string());
    fs::create_directories(folder / "Images");
    // Once an Images folder exists, paths resolve inside it, and a trailing space on the folder
    // string is dropped.
    EXPECT_EQ(ResolveExperimentImagePath(folder.string() + " ", "a.png"), (folder / "Images" / "a.png").string());

    Write("a.log", LogText(50, PumpsFrom12To40));
    ExperimentDataSet data;
    ASSERT_TRUE(Parse(data));
    std::string brightField, green, red = "old";
    // The paths are still filled when the files are missing, and red is cleared because there is
    // no second channel.
    EXPECT_FALSE(GetReferenceFrameImageFiles(data, brightField, green, red)) << "images not written yet";
    EXPECT_EQ(brightField, (folder / "Images" / Name("Brightfield", 22)).string());
    EXPECT_EQ(green, (folder / "Images" / Name("Ex474", 22)).string());
    EXPECT_EQ(red, "");
    std::ofstream(brightField) << "x";
    std::ofstream(green) << "x";
    EXPECT_TRUE(GetReferenceFrameImageFiles(data, brightField, green, red));

    // Only frames with indexes 12 to 21 remain, so the lookup fails and the bright-field path is
    // cleared.
    data.frames.resize(10);
    EXPECT_FALSE(GetReferenceFrameImageFiles(data, brightField, green, red));
    EXPECT_EQ(brightField, "");
}

TEST(ParseLogTimestamp, DifferencesSurviveTheThirtyTwoBitWrap)
{
    // Timestamps are unsigned 32-bit milliseconds. Unsigned subtraction still gives 1250 ms across
    // midnight: 0.100 s before it plus 1.150 s after.
    const uint32_t a = ParseLogTimestamp("2026/03/04", "23:59:59.900");
    const uint32_t b = ParseLogTimestamp("2026/03/05", "00:00:01.150");
    EXPECT_EQ(b - a, 1250u);
    // Some 49.7 days apart the 32-bit values coincide: only near differences count.
    const uint32_t c = ParseLogTimestamp("2026/01/01", "00:00:00.000");
    const uint32_t d = ParseLogTimestamp("2026/01/01", "00:00:00.001");
    EXPECT_EQ(d - c, 1u);
}
