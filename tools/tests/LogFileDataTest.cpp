// The tools' capture-log reader: finding the one log of a folder, its
// refusals, the case-blind image search and the channel divider.

#include <gtest/gtest.h>

#include "tools/LogFileData.h"
#include "tools/tests/ToolTestSupport.h"

#include <cmath>

using namespace tools_testing;

namespace {

// Thirteen tab-separated fields; q1 and q2 land in columns 10 and 11, which the error messages
// below call Pump1SpeedULpMin and Pump2SpeedULpMin.
std::string Row(const std::string& name, const std::string& q1, const std::string& q2) {
    return name + "\t2026-01-01\t10:00:00\t100\tOK\t0\t1\t1\t1\t" + q1 + "\t" + q2 + "\t0\t0\r\n";
}

std::string Log(const std::string& rows, const std::string& extraColumns = "\tSplit") {
    return std::string("Vellora capture log\r\nExperiment\tx\r\n") + kCaptureLogHeader + extraColumns + "\r\n" + rows;
}

}  // namespace

TEST(LogFileData, LoadsTheFoldersOnlyLog)
{
    const fs::path folder = TestRoot() / "log_ok";
    WriteFile(folder / "20260101-1000-00.log", Log(Row("a.png", "1", "2") + Row("B.png", "0", "0")));
    LogFileData data;
    std::string error;
    ASSERT_TRUE(data.Load(folder.string(), error)) << error;
    // Both rows are read, including the one named in upper case.
    EXPECT_EQ(data.Rows.count, 2);
    EXPECT_NE(std::string(data.LogPath.c_str()).find("20260101-1000-00.log"), std::string::npos);

    double d = 0;
    // The folder part plays no part; the name matches in any case.
    ASSERT_TRUE(data.GetChannelDivider("/elsewhere/A.PNG", d, error)) << error;
    // Pumps 1 and 2 give 0.387, as in the divider table at the end.
    EXPECT_NEAR(d, 0.387, 0.002);
    ASSERT_TRUE(data.GetChannelDivider("b.png", d, error));
    // Equal pumps give exactly 0.5.
    EXPECT_EQ(d, 0.5);
    EXPECT_FALSE(data.GetChannelDivider("/x/c.png", d, error));
    // The message quotes the path as it was passed in.
    EXPECT_EQ(error, "Missing log file data for image: /x/c.png");

    // An empty folder text loads nothing, reports nothing.
    error.clear();
    // An empty folder text succeeds with no rows and no message.
    EXPECT_TRUE(data.Load("", error));
    EXPECT_EQ(data.Rows.count, 0);
    EXPECT_TRUE(error.empty());
}

TEST(LogFileData, AnImagesFolderTakesTheLogOfItsExperiment)
{
    const fs::path experiment = TestRoot() / "log_experiment";
    WriteFile(experiment / "20260101-1000-00_Run.log", Log(Row("a.png", "1", "2")));
    fs::create_directories(experiment / "images");
    fs::create_directories(experiment / "Other");
    LogFileData data;
    std::string error;
    // A folder named images with no log of its own takes the single log of its parent; a trailing
    // separator is accepted.
    ASSERT_TRUE(data.Load((experiment / "images").string() + "/", error)) << error;
    EXPECT_EQ(data.Rows.count, 1);
    EXPECT_EQ(fs::path(data.LogPath.c_str()), experiment / "20260101-1000-00_Run.log");
    // Any other folder keeps to its own logs.
    EXPECT_FALSE(data.Load((experiment / "Other").string(), error));
    EXPECT_EQ(error, "No log file found in image directory: " + (experiment / "Other").string());
    // A log of the Images folder's own comes first.
    WriteFile(experiment / "images" / "own.log", Log(Row("b.png", "1", "1")));
    ASSERT_TRUE(data.Load((experiment / "images").string(), error)) << error;
    EXPECT_EQ(fs::path(data.LogPath.c_str()).filename(), "own.log");
}

// A log filed into again by a later run of the program (or a later series
// after a Stop) holds a second header block below the first rows: its lines
// are no rows, and the rows below it are read.
TEST(LogFileData, AHeaderBlockBelowTheRowsIsNoRow)
{
    const fs::path folder = TestRoot() / "log_two_blocks";
    WriteFile(folder / "run.log", Log(Row("a_0000.png", "1", "2")) + "Vellora_Version=1.4.2.17\r\n" +
                                      "CameraModel=acA2440-35um\tSN=24015833\r\n# ComputerName=BENCH\r\n" +
                                      "10:00:00.000\tCartridge barcode 410-000-0001\r\n" + kCaptureLogHeader +
                                      "\tSplit\r\n" + Row("a_0002.png", "2", "1"));
    LogFileData data;
    std::string error;
    ASSERT_TRUE(data.Load(folder.string(), error)) << error;
    // One row from each block; the lines between the blocks are skipped, not rejected.
    EXPECT_EQ(data.Rows.count, 2);
    double d = 0;
    ASSERT_TRUE(data.GetChannelDivider("a_0002.png", d, error)) << error;
    // The second block's row (pumps 2 and 1) is found: 0.613.
    EXPECT_NEAR(d, 0.613, 0.002);
}

TEST(LogFileData, RefusesFoldersWithoutOneLog)
{
    const fs::path none = TestRoot() / "log_none";
    // A directory named dir.log does not count as a log file.
    fs::create_directories(none / "dir.log");
    const fs::path two = TestRoot() / "log_two";
    WriteFile(two / "a.log", Log(""));
    WriteFile(two / "b.log", Log(""));
    LogFileData data;
    std::string error;
    EXPECT_FALSE(data.Load(none.string(), error));
    EXPECT_EQ(error, "No log file found in image directory: " + none.string());
    EXPECT_FALSE(data.Load(two.string(), error));
    EXPECT_EQ(error, "Expect only 1 log file, found 2 log files in the image directory: " + two.string());
    // A refused load leaves LogPath empty.
    EXPECT_TRUE(std::string(data.LogPath.c_str()).empty());
}

TEST(LogFileData, RefusesBadContentWithLineNumbers)
{
    struct Case {
        std::string text;
        std::string error;
        int rowsKept;
    } cases[] = {
        {"ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tPump1ValvePos\r\na.png\t1\r\n",
         std::string("Did not find expected header line in the log file: ") + kCaptureLogHeader, 0},
        {Log(Row("a.png", "1", "1") + "\r\n"),
         "Error at line 5 : LogFileData::LoadFromText() - invalid line, expected 13 items, found 0 items", 1},
        {Log(Row("a.png", "1", "1") + "b.png\t1\r\n" + Row("c.png", "1", "1")),
         "Error at line 5 : LogFileData::LoadFromText() - invalid line, expected 13 items, found 2 items", 1},
        {Log(Row("a.png", "x1", "1")),
         "Error at line 4 : LogFileData::LoadFromText() - invalid line, expected floating point value for column 10 "
         "(Pump1SpeedULpMin): x1",
         0},
        {Log(Row("a.png", "1", "-2")),
         "Error at line 4 : LogFileData::LoadFromText() - invalid line, expected floating point value for column 11 "
         "(Pump2SpeedULpMin): -2",
         0},
        {Log(Row("a.png", "nan", "1")),
         "Error at line 4 : LogFileData::LoadFromText() - invalid line, expected floating point value for column 10 "
         "(Pump1SpeedULpMin): nan",
         0},
        {Log(Row("a.png", "1", "1") + Row("b.png", "1", "1") + Row("A.PNG", "1", "1")),
         "Log file error at line 6, repeated file name: A.PNG", 2},
    };
    // Each case gets its own folder, so no log is read by a later case.
    int i = 0;
    for (const Case& c : cases) {
        const fs::path folder = TestRoot() / ("log_bad" + std::to_string(i++));
        WriteFile(folder / "run.log", c.text);
        LogFileData data;
        std::string error;
        // Line numbers count from 1 and include the preamble; rowsKept shows that rows read before
        // the bad line stay counted. A negative speed and "nan" are refused like non-numbers, and
        // a repeated name is caught without regard to case.
        EXPECT_FALSE(data.Load(folder.string(), error)) << c.error;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(data.Rows.count, c.rowsKept) << c.error;
        EXPECT_TRUE(std::string(data.LogPath.c_str()).empty());
    }

    LogFileData data;
    std::string error;
    // LoadFromText reads the file named by LogPath, here one that does not exist.
    data.LogPath = (TestRoot() / "log_missing" / "x.log").c_str();
    EXPECT_FALSE(data.LoadFromText(error));
    EXPECT_EQ(error.rfind("Unable to open log file for reading, make sure that it is not open in Excel: ", 0), 0u);
}

TEST(LogFileData, DividerPositionFollowsThePumpRatio)
{
    const struct {
        float q1, q2, expected, tolerance;
    } cases[] = {
        {1, 2, 0.387f, 0.002f}, {2, 1, 0.613f, 0.002f},  {1, 3, 0.327f, 0.002f}, {10, 1, 0.814f, 0.002f},
        {1, 100, 0.059f, 0.002f}, {3, 3, 0.5f, 0.0f},    {0, 5, 0.0f, 0.0f},     {5, 0, 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        // A zero pump maps exactly to 0 or 1, and equal pumps exactly to 0.5.
        const float x = ComputeFlowDividerPosition(c.q1, c.q2);
        EXPECT_NEAR(x, c.expected, c.tolerance) << c.q1 << "," << c.q2;
        if (c.q1 > 0 && c.q2 > 0) {
            // The share of the height carries pump 1's share of a parabolic flow.
            EXPECT_NEAR(3 * x * x - 2 * x * x * x, c.q1 / (c.q1 + c.q2), 0.002) << c.q1 << "," << c.q2;
        }
    }
}
