/*
 * Tests how experiment images are filed. SaveImageToExperiment and WriteExperimentImage write a
 * 16-bit PNG into the experiment's Images folder, named from the experiment prefix, an optional
 * type name and a four-digit index, tag it with XMP, and append a tab-separated row to the
 * experiment log. The log gets one header block per log per run: version, camera, computer, queued
 * script lines and a column line. The fixture writes the settings keys, camera identity and flow
 * split each test relies on, and resets the shared globals it touched afterwards. Files are read
 * back with OpenCV and Exiv2, and log lines through FlushedLog or ReadLines.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "app/FlowSplit.h"
#include "analysis/BGImages.h"
#include "app/ImageCaptureLogHeader.h"
#include "devices/TecanCentris.h"
#include "imaging/ImageFiling.h"
#include "imaging/tests/CaptureTestSupport.h"
#include "platform/Sync.h"

namespace {

using capturetest::Fields;

// Serves as the experiment folder name, the prefix of every filed image name, and the log's file
// name with .log added.
const char* kPrefix = "20240315-0942-07_Run3";

// Maps each XMP key to its text form; a key read twice keeps the later value.
std::map<std::string, std::string> ReadXmp(const std::string& path) {
    std::map<std::string, std::string> tags;
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    for (const auto& datum : image->xmpData()) tags[datum.key()] = datum.toString();
    return tags;
}

class ImageFilingTest : public capturetest::CaptureChainTest {
protected:
    // The base SetUp runs first. experiment must exist before WriteExperimentKeys, which writes
    // its path into the settings.
    void SetUp() override {
        CaptureChainTest::SetUp();
        experiment = root / "Data" / kPrefix;
        std::filesystem::create_directories(experiment / "Images");
        WriteExperimentKeys("");
        RememberCameraIdentity("acA2440-35um", "24015833");
        ResetFlowSplit();
    }
    // Deletes and nulls any background images a test planted, so no later test inherits them.
    void TearDown() override {
        ForgetCameraIdentity();
        ResetFlowSplit();
        for (cv::Mat*& image : theApp.m_pBackgroundImages) {
            delete image;
            image = nullptr;
        }
        CaptureChainTest::TearDown();
    }

    void WriteExperimentKeys(const std::string& more) {
        // The settings are CRLF-separated key=value lines. Extra keys in more go after the fixed
        // ones; the dark and saturation test passes its thresholds this way.
        WriteSettings(std::string("ExperimentImageNamePrefix=") + kPrefix + "\r\nExperimentFullName=" + kPrefix +
                      "\r\nExperimentDirectory=" + experiment.string() + "\r\nImageTypeName1=BRIGHTFIELD\r\n" + more);
    }
    std::string LogPath() const { return (experiment / (std::string(kPrefix) + ".log")).string(); }

    // A 16-bit frame with a gradient, so a wrong pixel shows.
    static cv::Mat Frame(int rows = 48, int cols = 64) {
        cv::Mat frame(rows, cols, CV_16UC1);
        for (int y = 0; y < rows; ++y) {
            // The largest value, at x=63, y=47 of the default size, is 1000+6111+14147 = 21258,
            // which fits in 16 bits. Adding 5 later makes every pixel differ.
            for (int x = 0; x < cols; ++x) frame.at<uint16_t>(y, x) = static_cast<uint16_t>(1000 + 97 * x + 301 * y);
        }
        return frame;
    }

    std::filesystem::path experiment;
};

TEST_F(ImageFilingTest, FiledImageReadsBackWithItsTagsAndLogRow) {
    const cv::Mat frame = Frame();
    CString error;
    CString logPath;
    // The frame goes in as index 3 with 20000 us exposure. The 20000 must come back both in the
    // ExposureUS tag and in the row's exposure column.
    ASSERT_TRUE(SaveImageToExperiment(frame, "BRIGHTFIELD", 3, 0, 20000, error, nullptr, &logPath))
        << error.GetString();
    EXPECT_EQ(logPath.str(), LogPath());

    const std::string file = (experiment / "Images" / "20240315-0942-07_Run3_BRIGHTFIELD_0003.png").string();
    const cv::Mat back = cv::imread(file, cv::IMREAD_ANYDEPTH);
    ASSERT_EQ(back.type(), CV_16UC1);
    EXPECT_EQ(cv::norm(back, frame, cv::NORM_INF), 0);

    const auto tags = ReadXmp(file);
    // Exactly eight tags, so any extra or missing tag fails the test.
    EXPECT_EQ(tags.size(), 8u);
    EXPECT_EQ(tags.at("Xmp.dc.CreationTime").substr(0, 19), "2024/03/15 09:42:07");
    EXPECT_EQ(tags.at("Xmp.dc.Software"), "Tessaly Vellora V1.4.2.17");
    EXPECT_FALSE(tags.at("Xmp.dc.Computer").empty());
    EXPECT_LE(tags.at("Xmp.dc.Computer").size(), 15u);
    EXPECT_EQ(tags.at("Xmp.dc.CameraModel"), "acA2440-35um");
    EXPECT_EQ(tags.at("Xmp.dc.CameraSN"), "24015833");
    EXPECT_EQ(tags.at("Xmp.dc.ImageType"), "BRIGHTFIELD");
    EXPECT_EQ(tags.at("Xmp.dc.ExposureUS"), "20000");
    EXPECT_EQ(tags.at("Xmp.dc.ImageIndex"), "3");

    // Three header lines and the column line come before the single row. The row's Split is NaN
    // because no workflow is running.
    const auto lines = FlushedLog(LogPath());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Vellora_Version=1.4.2.17");
    EXPECT_EQ(lines[1], "CameraModel=acA2440-35um\tSN=24015833");
    EXPECT_EQ(lines[2].rfind("# ComputerName=", 0), 0u);
    EXPECT_EQ(lines[3], "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tSplit");
    const auto row = Fields(lines[4]);
    ASSERT_EQ(row.size(), 8u) << lines[4];
    EXPECT_EQ(row[0], "20240315-0942-07_Run3_BRIGHTFIELD_0003.png");
    EXPECT_EQ(row[1], "2024/03/15");
    EXPECT_EQ(row[2].substr(0, 8), "09:42:07");
    EXPECT_EQ(row[3], "20000");
    EXPECT_EQ(row[4], "0");
    EXPECT_EQ(row[5], "");
    EXPECT_EQ(row[6], "0");
    EXPECT_EQ(row[7], "NaN");
    EXPECT_TRUE(g_ReferenceImageRequests.empty()) << "only index 1 is queued";
}

// The row of a filed image is in the log file itself when the save returns,
// not only in the cached log, so a crash right after it keeps the row.
TEST_F(ImageFilingTest, RowIsInTheLogFileWhenTheSaveReturns) {
    for (int index = 1; index <= 2; ++index) {
        CString error;
        ASSERT_TRUE(SaveImageToExperiment(Frame(8, 8), "BRIGHTFIELD", index, 0, 100, error, nullptr, nullptr))
            << error.GetString();
        // Reading the file without a flush proves the row reached disk before the save returned.
        // There are four header lines plus one row per image so far.
        const auto lines = capturetest::ReadLines(LogPath());  // no flush first
        ASSERT_EQ(lines.size(), 4u + index) << "after index " << index;
        EXPECT_EQ(lines[3].rfind("ImageFile\t", 0), 0u);
        EXPECT_EQ(Fields(lines.back())[0], "20240315-0942-07_Run3_BRIGHTFIELD_000" + std::to_string(index) + ".png");
    }
}

TEST_F(ImageFilingTest, FileNamesFollowPrefixTypeAndIndex) {
    struct Case {
        const char* extraPrefix;
        const char* typeName;
        int index;
        const char* expected;
    };
    // Indexes 0 and 9999 are still padded to four digits. A null type with index -1 gives the bare
    // prefix. An extra prefix goes in front and drops the index.
    const Case cases[] = {
        {nullptr, "BRIGHTFIELD", 3, "20240315-0942-07_Run3_BRIGHTFIELD_0003.png"},
        {nullptr, "BRIGHTFIELD", 0, "20240315-0942-07_Run3_BRIGHTFIELD_0000.png"},
        {nullptr, "GFP", 9999, "20240315-0942-07_Run3_GFP_9999.png"},
        {nullptr, nullptr, -1, "20240315-0942-07_Run3.png"},
        {"ManualCapture.", "GFP", 1, "ManualCapture.20240315-0942-07_Run3_GFP.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        CString error;
        ASSERT_TRUE(SaveImageToExperiment(Frame(8, 8), c.typeName, c.index, 1, 100, error, c.extraPrefix, nullptr))
            << error.GetString();
        EXPECT_TRUE(std::filesystem::exists(experiment / "Images" / c.expected));
    }
    const auto lines = FlushedLog(LogPath());
    ASSERT_EQ(lines.size(), 4u + std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Fields(lines[4 + i])[0], cases[i].expected);
    EXPECT_TRUE(g_ReferenceImageRequests.empty()) << "a manual index 1 is not queued";
}

TEST_F(ImageFilingTest, NameWithoutIndexIsNeverWrittenOver) {
    // Filed twice each, with different frames: what Save Image To Experiment
    // files and what a manual capture files.
    struct Case {
        const char* extraPrefix;
        const char* typeName;
        int index;
        const char* first;
        const char* second;
    };
    // A name without an index that is already taken gets a counter in parentheses right after the
    // experiment prefix, before any type part.
    const Case cases[] = {
        {nullptr, nullptr, -1, "20240315-0942-07_Run3.png", "20240315-0942-07_Run3(2).png"},
        {"ManualCapture.", "GFP", 1, "ManualCapture.20240315-0942-07_Run3_GFP.png",
         "ManualCapture.20240315-0942-07_Run3(2)_GFP.png"},
        {"ManualCapture.", "BRIGHTFIELD", 1, "ManualCapture.20240315-0942-07_Run3_BRIGHTFIELD.png",
         "ManualCapture.20240315-0942-07_Run3(2)_BRIGHTFIELD.png"},
    };
    const cv::Mat firstFrame = Frame(8, 8);
    const cv::Mat secondFrame = firstFrame + 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        for (const cv::Mat& frame : {firstFrame, secondFrame}) {
            CString error;
            ASSERT_TRUE(SaveImageToExperiment(frame, c.typeName, c.index, 1, 100, error, c.extraPrefix, nullptr))
                << error.GetString();
        }
        const cv::Mat first = cv::imread((experiment / "Images" / c.first).string(), cv::IMREAD_ANYDEPTH);
        const cv::Mat second = cv::imread((experiment / "Images" / c.second).string(), cv::IMREAD_ANYDEPTH);
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        EXPECT_EQ(cv::norm(second, secondFrame, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(first, firstFrame, cv::NORM_INF), 0) << "the first file is left as it was";
        // The copy reads as the first file does: same type, no index.
        Tovanix::String firstType("none");
        Tovanix::String secondType("none");
        // Both names must give the same result and the same type name, so the counter doesn't
        // change how the name is read.
        EXPECT_EQ(GetImageTypeNameFromFileName(c.first, firstType), GetImageTypeNameFromFileName(c.second, secondType));
        EXPECT_STREQ(firstType.c_str(), secondType.c_str());
    }
    // A third save takes the next mark.
    CString error;
    // A null type with index -1 again; two files of that name exist, so this one takes (3).
    ASSERT_TRUE(SaveImageToExperiment(Frame(8, 8), nullptr, -1, -1, 0, error, nullptr, nullptr));
    EXPECT_TRUE(std::filesystem::exists(experiment / "Images" / "20240315-0942-07_Run3(3).png"));

    const auto lines = FlushedLog(LogPath());
    std::vector<std::string> rows;
    for (size_t i = 4; i < lines.size(); ++i) rows.push_back(Fields(lines[i])[0]);
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.insert(expected.end(), {c.first, c.second});
    expected.emplace_back("20240315-0942-07_Run3(3).png");
    // Rows come in filing order: each case's first and second file, then the (3) file.
    EXPECT_EQ(rows, expected) << "each row names the file it filed";
}

// A frame of a series is named by its place in the series; a second frame
// for a place already taken fails and leaves the first file and the log as
// they were.
TEST_F(ImageFilingTest, AnIndexedNameIsNeverWrittenOver) {
    const cv::Mat firstFrame = Frame(8, 8);
    CString error;
    ASSERT_TRUE(SaveImageToExperiment(firstFrame, "BRIGHTFIELD", 7, 0, 100, error, nullptr, nullptr))
        << error.GetString();
    const std::filesystem::path file = experiment / "Images" / "20240315-0942-07_Run3_BRIGHTFIELD_0007.png";
    // A second frame at an index already on disk is refused with the path in the error. The file
    // keeps the first frame's pixels, and only one row is logged.
    EXPECT_FALSE(SaveImageToExperiment(firstFrame + 5, "BRIGHTFIELD", 7, 0, 100, error, nullptr, nullptr));
    EXPECT_EQ(error.str(), "Problem saving image to file: " + file.string());
    EXPECT_EQ(cv::norm(cv::imread(file.string(), cv::IMREAD_ANYDEPTH), firstFrame, cv::NORM_INF), 0);
    const auto lines = FlushedLog(LogPath());
    ASSERT_EQ(lines.size(), 5u) << "one row, for the file on disk";
    EXPECT_EQ(Fields(lines[4])[0], file.filename().string());
}

// The analyses read a frame's index from the four digits before the
// extension, so only names of that form count as the experiment's frames,
// a new recording goes on one index after the highest of them, and no frame
// is filed under an index of five digits.
TEST_F(ImageFilingTest, SeriesIndexesHaveFourDigits) {
    const struct {
        const char* name;
        int index;
    } names[] = {
        {"20240315-0942-07_Run3_BF_0042.png", 42},
        {"20240315-0942-07_Run3_Ex474-Em524_9999.png", 9999},
        {"20240315-0942-07_Run3_0007.png", 7},
        {"20240315-0942-07_Run3_BF_12345.png", -1},
        {"20240315-0942-07_Run3_BF_999999999.png", -1},
        {"20240315-0942-07_Run3_BF_042.png", -1},
        {"20240315-0942-07_Run3_BF_00a2.png", -1},
        {"20240315-0942-07_Run3_BF_0042.tif", -1},
        {"20240315-0942-07_Run4_BF_0042.png", -1},
        {"ManualCapture.20240315-0942-07_Run3_BF.png", -1},
        {"20240315-0942-07_Run3(2)_BF.png", -1},
    };
    // Only a name that starts with the prefix and ends in exactly four digits and .png gives an
    // index. That includes a name with no type part. Five or more digits, three digits, a
    // non-digit, another extension or another run give -1.
    for (const auto& n : names) EXPECT_EQ(SeriesIndexOfImageName(n.name, kPrefix), n.index) << n.name;

    // The highest on disk: planted names of other forms do not count.
    EXPECT_EQ(HighestSeriesIndexOnDisk(), -1);
    for (const char* planted : {"20240315-0942-07_Run3_BF_0041.png", "20240315-0942-07_Run3_BF_12345.png",
                                "20240315-0942-07_Run3_BF_999999999.png", "20240315-0942-07_Run3_BF_0040.png"})
        capturetest::WriteTextFile((experiment / "Images" / planted).string(), "");
    // 0041 and 0040 count, while the five- and nine-digit names do not, so the highest is 41.
    EXPECT_EQ(HighestSeriesIndexOnDisk(), 41);

    // The indexes of a new recording: first, last.
    const struct {
        int highest;
        int64_t steps;
        int64_t first;
        int64_t last;
    } series[] = {
        {-1, 1, 0, 0},       {-1, 0, 0, 0},          {-1, 10000, 0, 9999}, {-1, 10001, 0, 10000},
        {41, 3, 43, 45},     {9997, 1, 9999, 9999},  {9997, 2, 9999, 10000}, {9998, 1, 10000, 10000},
        {9999, 2147483647, 10001, 2147493647},
    };
    for (const auto& c : series) {
        // The expectations show the rule. The first index is 0 with nothing on disk, otherwise
        // highest + 2 (41 gives 43). The last is first + steps - 1, with at least one step (41, 3
        // gives 45; -1, 0 gives 0, 0). The last case needs 64-bit range: 10001 + 2147483646 =
        // 2147493647.
        const SeriesIndexRange range = IndexesOfNewSeries(c.highest, c.steps);
        EXPECT_EQ(range.first, c.first) << c.highest << " " << c.steps;
        EXPECT_EQ(range.last, c.last) << c.highest << " " << c.steps;
    }

    // Filing: index 9999 is the last a frame gets, by its capture index or
    // by where its series began; nothing of a refused frame is filed.
    CString error;
    // Index 9999 is the highest that is filed.
    ASSERT_TRUE(SaveImageToExperiment(Frame(4, 4), "BF", 9999, 0, 100, error, nullptr, nullptr)) << error.GetString();
    // Each pair is a capture index and a series start. The second pair has a small capture index,
    // so the refusal must come from where its series began.
    const std::vector<std::pair<int, int>> beyond = {{10000, 0}, {3, 9997}, {2147483647, 10001}};
    for (const auto& [captureIndex, seriesStart] : beyond) {
        FiledImage filed;
        EXPECT_FALSE(WriteExperimentImage(Frame(4, 4), "BF", captureIndex, 0, 100, error, nullptr, filed, seriesStart));
        EXPECT_EQ(error.str().rfind("Problem saving image to file: ", 0), 0u) << error.str();
        EXPECT_NE(error.str().find("its index is above 9999"), std::string::npos) << error.str();
        // saved stays false, so a caller can tell nothing was written.
        EXPECT_FALSE(filed.saved);
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(experiment / "Images"))
        files.push_back(entry.path().filename().string());
    // The 9999 frame plus the four planted names, and no five-digit file.
    EXPECT_EQ(files.size(), 5u);
    EXPECT_EQ(std::count(files.begin(), files.end(), "20240315-0942-07_Run3_BF_10000.png"), 0);
    // Four header lines and a single row, for the 9999 frame.
    EXPECT_EQ(FlushedLog(LogPath()).size(), 5u) << "one row: the frame of index 9999";
}

TEST_F(ImageFilingTest, IndexOneWritesTheBackgroundAndQueuesOneReference) {
    // Index 1 writes this slot's image next to the Images folder as BRIGHTFIELD.bg.tif. It also
    // queues the filed image's path as the single reference request.
    theApp.m_pBackgroundImages[0] = new cv::Mat(Frame(4, 4));
    CString error;
    ASSERT_TRUE(SaveImageToExperiment(Frame(), "BRIGHTFIELD", 1, 0, 100, error, nullptr, nullptr));
    EXPECT_TRUE(std::filesystem::exists(experiment / "BRIGHTFIELD.bg.tif"));
    ASSERT_EQ(g_ReferenceImageRequests.size(), 1u);
    EXPECT_EQ(std::string(g_ReferenceImageRequests[0].c_str()),
              (experiment / "Images" / "20240315-0942-07_Run3_BRIGHTFIELD_0001.png").string());
}

TEST_F(ImageFilingTest, FailedBackgroundWriteIsLoggedAndTheFrameStillFiled) {
    theApp.m_pBackgroundImages[0] = new cv::Mat(Frame(4, 4));
    // A folder in the background file's place makes its write fail.
    std::filesystem::create_directories(experiment / "BRIGHTFIELD.bg.tif");
    CString error;
    // The background failure only goes to the log; the save still returns true.
    EXPECT_TRUE(SaveImageToExperiment(Frame(), "BRIGHTFIELD", 1, 0, 100, error, nullptr, nullptr))
        << error.GetString();
    EXPECT_TRUE(std::filesystem::exists(experiment / "Images" / "20240315-0942-07_Run3_BRIGHTFIELD_0001.png"));
    EXPECT_NE(LogText().find("Problem writing the background image of BRIGHTFIELD"), std::string::npos);
}

TEST_F(ImageFilingTest, DarkAndSaturationChecksMarkTheRow) {
    struct Case {
        const char* keys;
        int darkPixels;       // pixels set to 50
        int saturatedPixels;  // pixels set to 65535
        const char* status;
        const char* errorText;
    };
    // 100 pixels per frame.
    const Case cases[] = {
        {"DarkPixelThreshold=100\r\n", 1, 0, "1", "dark"},
        {"DarkPixelThreshold=100\r\nDarkPixelsMaxFraction=0.05\r\n", 5, 0, "0", ""},
        {"DarkPixelThreshold=100\r\nDarkPixelsMaxFraction=0.05\r\n", 6, 0, "1", "dark"},
        {"SatPixelThreshold=65535\r\n", 0, 1, "0", ""},
        {"SatPixelThreshold=65535\r\n", 0, 2, "1", "saturation"},
        {"SatPixelThreshold=65535\r\nDarkPixelThreshold=100\r\n", 3, 3, "1", "dark saturation"},
        {"DarkPixelThreshold=x\r\nSatPixelThreshold=\r\n", 100, 0, "0", ""},
    };
    // Starts at 2 so no frame is index 1, which writes the background and queues a reference.
    int index = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        WriteExperimentKeys(c.keys);
        cv::Mat frame(10, 10, CV_16UC1, cv::Scalar(30000));
        for (int i = 0; i < c.darkPixels; ++i) frame.at<uint16_t>(i / 10, i % 10) = 50;
        // Dark pixels fill from the top-left and saturated ones from the bottom-right, so the two
        // sets never overlap at these counts.
        for (int i = 0; i < c.saturatedPixels; ++i) frame.at<uint16_t>(9 - i / 10, 9 - i % 10) = 65535;
        CString error;
        ASSERT_TRUE(SaveImageToExperiment(frame, "BRIGHTFIELD", index++, 0, 100, error, nullptr, nullptr));
        const auto lines = FlushedLog(LogPath());
        const auto row = Fields(lines.back());
        EXPECT_EQ(row[4], c.status);
        EXPECT_EQ(row[5], c.errorText);
        // Removes the log so each case starts a fresh one.
        std::filesystem::remove(LogPath());
    }
}

TEST_F(ImageFilingTest, SplitFollowsTheFlowSplitWhileTheWorkflowRuns) {
    struct Case {
        bool running;
        double fraction;
        const char* split;
    };
    // While running, Split is (fraction - 0.5) * 100, rounded half away from zero: 0.62 gives 12,
    // 0.375 gives -12.5 and so -13, and 0.625 gives 12.5 and so 13. When not running it is NaN.
    const Case cases[] = {{false, 0.62, "NaN"}, {true, 0.5, "0"}, {true, 0.62, "12"}, {true, 0.375, "-13"},
                          {true, 0.625, "13"}};
    int index = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        theApp.m_bWorkflowRunning = c.running;
        SetFlowSplitFraction(c.fraction);
        CString error;
        ASSERT_TRUE(SaveImageToExperiment(Frame(4, 4), "BRIGHTFIELD", index++, 0, 100, error, nullptr, nullptr));
    }
    theApp.m_bWorkflowRunning = false;
    const auto lines = FlushedLog(LogPath());
    ASSERT_EQ(lines.size(), 4u + std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Fields(lines[4 + i]).back(), cases[i].split);
}

TEST_F(ImageFilingTest, SplitTakesTheSharedFlowSplit) {
    theApp.m_bWorkflowRunning = true;
    SetFlowSplitFraction(0.7);
    CString error;
    // The flag and flow split are reset before the assertion, so a failure can't leave them set
    // for later tests.
    const bool saved = SaveImageToExperiment(Frame(4, 4), "BRIGHTFIELD", 2, 0, 100, error, nullptr, nullptr);
    theApp.m_bWorkflowRunning = false;
    ResetFlowSplit();
    ASSERT_TRUE(saved) << error.GetString();
    const auto lines = FlushedLog(LogPath());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Fields(lines.back()).back(), "20");
}

TEST_F(ImageFilingTest, PumpColumnsAppearWhenPumpsAreKnown) {
    // The header is written without pumps; then the pumps are found.
    CString error;
    ASSERT_TRUE(SaveImageToExperiment(Frame(4, 4), "BRIGHTFIELD", 0, 0, 100, error, nullptr, nullptr));
    theApp.m_nPumpComPort = 98;  // not in the port table: every query fails at once
    g_PumpValveState[0] = 'O';
    g_PumpValveState[1] = ' ';
    g_PumpTopSpeed[0] = 600;
    g_PumpTopSpeed[1] = 12.5;
    // Now that the pumps are known, this row has 14 fields while the header above keeps 8. Valve
    // states go in as characters and speeds with two decimals; volumes and Split are NaN.
    ASSERT_TRUE(SaveImageToExperiment(Frame(4, 4), "BRIGHTFIELD", 1, 0, 100, error, nullptr, nullptr));
    theApp.m_nPumpComPort = 0;
    g_PumpValveState[0] = g_PumpValveState[1] = ' ';
    g_PumpTopSpeed[0] = g_PumpTopSpeed[1] = 0;

    const auto lines = FlushedLog(LogPath());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(Fields(lines[3]).size(), 8u) << "the column line keeps the layout it was written with";
    EXPECT_EQ(Fields(lines[4]).size(), 8u);
    const auto row = Fields(lines[5]);
    ASSERT_EQ(row.size(), 14u) << lines[5];
    EXPECT_EQ(row[7], "O");
    EXPECT_EQ(row[8], " ");
    EXPECT_EQ(row[9], "600.00");
    EXPECT_EQ(row[10], "12.50");
    EXPECT_EQ(row[11], "NaN");
    EXPECT_EQ(row[12], "NaN");
    EXPECT_EQ(row[13], "NaN");

    // A new log made while the pumps are known has the 14-column line.
    std::filesystem::remove(LogPath());
    theApp.m_nPumpComPort = 98;
    ASSERT_TRUE(SaveImageToExperiment(Frame(4, 4), "BRIGHTFIELD", 2, 0, 100, error, nullptr, nullptr));
    theApp.m_nPumpComPort = 0;
    EXPECT_EQ(FlushedLog(LogPath())[3],
              "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tPump1ValvePos\tPump2ValvePos\t"
              "Pump1SpeedULpMin\tPump2SpeedULpMin\tPump1VolUL\tPump2VolUL\tSplit");
}

TEST_F(ImageFilingTest, ScriptLinesGoIntoTheHeaderAboveTheColumnLine) {
    // The semaphore is created before any script line is queued.
    CreateImageCaptureLogHeaderSemaphore();
    QueueImageCaptureLogHeaderLine("Sample=S-17");
    CString error;
    ASSERT_TRUE(SaveImageToExperiment(Frame(4, 4), "BRIGHTFIELD", 0, 0, 100, error, nullptr, nullptr));
    // This line is queued after the header was written, yet it still lands above the column line,
    // below the first script line.
    QueueImageCaptureLogHeaderLine("Flow=2 ul/min");
    ASSERT_TRUE(SaveImageToExperiment(Frame(4, 4), "BRIGHTFIELD", 1, 0, 100, error, nullptr, nullptr));

    const auto lines = FlushedLog(LogPath());
    ASSERT_EQ(lines.size(), 8u);
    // Only the text from the first tab on is compared; what comes before it is not checked.
    EXPECT_EQ(lines[3].substr(lines[3].find('\t')), "\tSample=S-17");
    EXPECT_EQ(lines[4].substr(lines[4].find('\t')), "\tFlow=2 ul/min");
    EXPECT_EQ(lines[5].rfind("ImageFile\t", 0), 0u);
    EXPECT_EQ(Fields(lines[6])[0], "20240315-0942-07_Run3_BRIGHTFIELD_0000.png");
    EXPECT_EQ(Fields(lines[7])[0], "20240315-0942-07_Run3_BRIGHTFIELD_0001.png");
}

TEST_F(ImageFilingTest, ALogOnDiskWithoutItsRecordGetsNoSecondHeader) {
    // The record of a log idle between the steps of a slow series is dropped,
    // and a resumed experiment starts with none: the next rows go on below
    // the file's own header, and script lines still go in above its column
    // line.
    CreateImageCaptureLogHeaderSemaphore();
    CString error;
    ASSERT_TRUE(SaveImageToExperiment(Frame(4, 4), "BRIGHTFIELD", 0, 0, 100, error, nullptr, nullptr));
    Tovanix::String logError;
    // Drops the cached record while the file stays on disk. The next save must continue under the
    // existing header.
    ASSERT_TRUE(CachedLogging::Release(LogPath().c_str(), &logError)) << logError.c_str();
    QueueImageCaptureLogHeaderLine("Sample=S-18");
    ASSERT_TRUE(SaveImageToExperiment(Frame(4, 4), "BRIGHTFIELD", 1, 0, 100, error, nullptr, nullptr));

    const auto lines = FlushedLog(LogPath());
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[3].substr(lines[3].find('\t')), "\tSample=S-18");
    EXPECT_EQ(lines[4].rfind("ImageFile\t", 0), 0u);
    EXPECT_EQ(Fields(lines[5])[0], "20240315-0942-07_Run3_BRIGHTFIELD_0000.png");
    EXPECT_EQ(Fields(lines[6])[0], "20240315-0942-07_Run3_BRIGHTFIELD_0001.png");
}

// A log that an earlier run of the program wrote gets this run's header
// block below its rows when this run first files into it: its version,
// camera, computer, the script lines and the column line of the pumps it has
// now. Within the run, a record dropped while idle goes on under that block,
// and script lines go in above its column line, not the earlier run's.
TEST_F(ImageFilingTest, ALogFromAnEarlierRunGetsThisRunsHeaderBlockOnce) {
    const std::vector<std::string> earlier = {
        "Vellora_Version=1.4.2.16", "CameraModel=old\tSN=1", "# ComputerName=BENCH",
        "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tSplit",
        "20240315-0942-07_Run3_BRIGHTFIELD_0000.png\t2024/03/14\t10:00:00.000\t100\t0\t\t0\tNaN"};
    std::string text;
    for (const std::string& line : earlier) text += line + "\r\n";
    capturetest::WriteTextFile(LogPath(), text);

    CreateImageCaptureLogHeaderSemaphore();
    QueueImageCaptureLogHeaderLine("Sample=S-19");
    // With pumps known, this run's column line has 14 columns while the earlier run's keeps 8.
    theApp.m_nPumpComPort = 98;  // pumps now: the new column line has 14 columns
    CString error;
    const bool filed = SaveImageToExperiment(Frame(4, 4), "BRIGHTFIELD", 2, 0, 100, error, nullptr, nullptr);
    Tovanix::String logError;
    ASSERT_TRUE(CachedLogging::Release(LogPath().c_str(), &logError)) << logError.c_str();
    QueueImageCaptureLogHeaderLine("Flow=2 ul/min");
    const bool filedAgain = SaveImageToExperiment(Frame(4, 4), "BRIGHTFIELD", 3, 0, 100, error, nullptr, nullptr);
    theApp.m_nPumpComPort = 0;
    ASSERT_TRUE(filed && filedAgain) << error.GetString();

    const auto lines = FlushedLog(LogPath());
    // The five earlier lines, then three header lines, two script lines, the new column line and
    // two rows.
    ASSERT_EQ(lines.size(), earlier.size() + 8) << text;
    for (size_t i = 0; i < earlier.size(); ++i) EXPECT_EQ(lines[i], earlier[i]) << "the earlier run's lines stay";
    EXPECT_EQ(lines[5], "Vellora_Version=1.4.2.17");
    EXPECT_EQ(lines[6], "CameraModel=acA2440-35um\tSN=24015833");
    EXPECT_EQ(lines[7].rfind("# ComputerName=", 0), 0u);
    EXPECT_EQ(lines[8].substr(lines[8].find('\t')), "\tSample=S-19");
    EXPECT_EQ(lines[9].substr(lines[9].find('\t')), "\tFlow=2 ul/min");
    EXPECT_EQ(lines[10],
              "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tPump1ValvePos\tPump2ValvePos\t"
              "Pump1SpeedULpMin\tPump2SpeedULpMin\tPump1VolUL\tPump2VolUL\tSplit");
    EXPECT_EQ(Fields(lines[11])[0], "20240315-0942-07_Run3_BRIGHTFIELD_0002.png");
    EXPECT_EQ(Fields(lines[12])[0], "20240315-0942-07_Run3_BRIGHTFIELD_0003.png");
}

// A log whose last row was cut short (a full disk, a copy broken off) keeps
// that row as it is, on a line of its own: this run's block starts on the
// next line, with the script lines above its column line.
TEST_F(ImageFilingTest, ANewHeaderBlockStartsOnTheLineAfterACutLastRow) {
    // The cut row has no line end. The new block must start on a line of its own after it.
    const std::string cutRow = "20240315-0942-07_Run3_BRIGHTFIELD_0001.png\t2024/03/14\t10:00";
    capturetest::WriteTextFile(LogPath(), "Vellora_Version=1.4.2.16\r\nCameraModel=old\tSN=1\r\n# ComputerName=BENCH\r\n"
                                          "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tSplit\r\n"
                                          "20240315-0942-07_Run3_BRIGHTFIELD_0000.png\t2024/03/14\t10:00:00.000\t100\t0\t"
                                          "\t0\tNaN\r\n" + cutRow);
    CreateImageCaptureLogHeaderSemaphore();
    QueueImageCaptureLogHeaderLine("Sample=S-20");
    CString error;
    ASSERT_TRUE(SaveImageToExperiment(Frame(4, 4), "BRIGHTFIELD", 3, 0, 100, error, nullptr, nullptr))
        << error.GetString();

    const auto lines = FlushedLog(LogPath());
    // Five whole earlier lines, the cut row, three header lines, one script line, the column line
    // and the new row.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[5], cutRow);
    EXPECT_EQ(lines[6], "Vellora_Version=1.4.2.17");
    EXPECT_EQ(lines[9].substr(lines[9].find('\t')), "\tSample=S-20");
    EXPECT_EQ(lines[10], "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tSplit");
    EXPECT_EQ(Fields(lines[11])[0], "20240315-0942-07_Run3_BRIGHTFIELD_0003.png");
    const std::string text = capturetest::ReadText(LogPath());
    EXPECT_NE(text.find(cutRow + "\r\nVellora_Version="), std::string::npos);
}

TEST_F(ImageFilingTest, ThreadsFilingTheFirstImagesTogetherWriteOneHeader) {
    for (int round = 0; round < 5; ++round) {
        std::filesystem::remove(LogPath());
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t, round] {
                CString error;
                // Each thread files a distinct index (10 + 4 * round + t), so the only thing the
                // threads share is the new log's header.
                SaveImageToExperiment(Frame(16, 16), "BRIGHTFIELD", 10 + 4 * round + t, t, 100, error, nullptr,
                                      nullptr);
            });
        }
        for (auto& thread : threads) thread.join();
        const auto lines = FlushedLog(LogPath());
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("ImageFile\t", 0) == 0; }),
                  1);
        // Three header lines, one column line and four rows.
        EXPECT_EQ(lines.size(), 8u);
    }
}

// The failure is the filing's result; the log gets no row, since every
// reader of the log takes a row for a frame on disk, and no header block.
TEST_F(ImageFilingTest, UnwritableImagesFolderFailsWithoutAPartialFileOrARow) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> breakFolder;
    };
    const Case cases[] = {
        {"missing", [](const std::filesystem::path& images) { std::filesystem::remove_all(images); }},
        {"a file in its place",
         [](const std::filesystem::path& images) {
             std::filesystem::remove_all(images);
             capturetest::WriteTextFile(images, "x");
         }},
        {"read-only", [](const std::filesystem::path& images) { chmod(images.c_str(), 0555); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Skipped when running as root.
        if (std::string(c.name) == "read-only" && geteuid() == 0) continue;  // root writes anywhere
        std::filesystem::remove_all(experiment / "Images");
        std::filesystem::create_directories(experiment / "Images");
        c.breakFolder(experiment / "Images");
        CString error;
        EXPECT_FALSE(SaveImageToExperiment(Frame(), "BRIGHTFIELD", 4, 0, 100, error, nullptr, nullptr));
        const std::string file = (experiment / "Images" / "20240315-0942-07_Run3_BRIGHTFIELD_0004.png").string();
        EXPECT_EQ(error.str(), "Problem saving image to file: " + file);
        // In the file-in-its-place case Images is not a folder, so emptiness is only checked when
        // it is one.
        if (std::filesystem::is_directory(experiment / "Images")) {
            EXPECT_TRUE(std::filesystem::is_empty(experiment / "Images")) << "no partial or temporary file";
        }
        EXPECT_TRUE(FlushedLog(LogPath()).empty()) << "no row and no header for a frame that is not on disk";
        // Restores permissions so the next case's remove_all and the teardown can clear the
        // folder.
        chmod((experiment / "Images").c_str(), 0755);
        std::filesystem::remove(LogPath());
    }
}

TEST_F(ImageFilingTest, AddXmpToAFileKeepsItsPixels) {
    const std::string file = (experiment / "Images" / "plain.png").string();
    ASSERT_TRUE(cv::imwrite(file, Frame()));
    // A null type becomes an empty ImageType tag, and index -1 is stored as written.
    EXPECT_TRUE(AddImageMetadata(file.c_str(), nullptr, 0, -1));
    const auto tags = ReadXmp(file);
    EXPECT_EQ(tags.at("Xmp.dc.ImageType"), "");
    EXPECT_EQ(tags.at("Xmp.dc.ImageIndex"), "-1");
    EXPECT_EQ(cv::norm(cv::imread(file, cv::IMREAD_ANYDEPTH), Frame(), cv::NORM_INF), 0);

    // A file that holds tags already is rewritten whole by the library; the
    // old tags stay beside the new one.
    CString error;
    // Each key in the first list is stored under Xmp.dc with the value at the same place in the
    // second list.
    ASSERT_TRUE(Add_XMP_MetaData(file.c_str(), {"Operator"}, {"JS"}, error)) << error.GetString();
    const auto again = ReadXmp(file);
    EXPECT_EQ(again.at("Xmp.dc.Operator"), "JS");
    EXPECT_EQ(again.at("Xmp.dc.ImageIndex"), "-1");
    EXPECT_EQ(cv::norm(cv::imread(file, cv::IMREAD_ANYDEPTH), Frame(), cv::NORM_INF), 0);

    // A missing file fails with the path in the error text. AddImageMetadata reports the same
    // problem only through the log.
    EXPECT_FALSE(Add_XMP_MetaData((experiment / "none.png").c_str(), {"A"}, {"1"}, error));
    EXPECT_EQ(error.str(), "Add_XMP_MetaData() - Can't open image file: " + (experiment / "none.png").string());
    EXPECT_FALSE(AddImageMetadata((experiment / "none.png").c_str(), "GFP", 1, 1));
    EXPECT_NE(LogText().find("Can't open image file"), std::string::npos);
}

}  // namespace
#pragma GCC diagnostic pop
