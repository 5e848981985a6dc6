/*
 * Tests ImageLogFileData by writing tab-separated capture logs into fresh folders, loading them
 * through Load, and checking what it reads and refuses. The tests cover the pump columns of each
 * header layout, time stamps and elapsed minutes from GetElapsedMinutes, and how SetFirstFileName
 * moves the lookup start. They also cover which file in or beside a folder is taken as the log,
 * including folders, odd names and a named pipe. Every test builds its folders with NewFolder
 * under the VELLORA_TEST_ROOT environment variable and calls Load before anything else, since
 * SetFirstFileName fails without it.
 */
#include "analysis/ImageLogFileData.h"
#include "analysis/tests/NamedPipeRead.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The three header layouts share the first seven columns and differ only in the columns after
// IllumChan, so each layout puts pump speeds and volumes at different positions.
const char kLayoutA[] =
    "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tPinchValveInput\tPinchValveOutput1\t"
    "PinchValveOutput2\tPump1ValvePos\tPump2ValvePos\tPump1SpeedULpMin\tPump2SpeedULpMin\tPump1VolUL\tPump2VolUL";
const char kLayoutB[] =
    "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tPump1ValvePos\tPump2ValvePos\t"
    "Pump1SpeedULpMin\tPump2SpeedULpMin\tPump1VolUL\tPump2VolUL";
// In the layout C case, Q1 and Q2 are read as the two speeds and VTopOutletUL and VBotOutletUL as
// the volumes, while the sample and buffer volumes, 99 and 98, are skipped.
const char kLayoutC[] =
    "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tP1\tP2\tP3\tP4\tQ1\tQ2\tVSampleUL\t"
    "VBufferUL\tVTopOutletUL\tVBotOutletUL";

// A fresh image folder under the test's temporary root.
fs::path NewFolder(const std::string& name)
{
    const fs::path folder = fs::path(std::getenv("VELLORA_TEST_ROOT")) / name;
    // Clearing the folder first means each test, and each case that reuses a name, sees only the
    // logs it writes itself.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void WriteLog(const fs::path& path, const std::string& header, const std::vector<std::string>& rows)
{
    std::ofstream out(path, std::ios::binary);
    // Two preamble lines come before the header, so Load has to search for the line starting with
    // ImageFile, Date and Time. Binary mode keeps the CRLF endings byte for byte on any platform.
    out << "Experiment: run 7\r\nOperator\tA\r\n" << header << "\r\n";
    for (const std::string& row : rows)
        out << row << "\r\n";
}

}  // namespace

TEST(ImageLogFileData, ReadsEachLayoutsPumpColumns)
{
    // The expected values are in the order pump1Speed, pump2Speed, pump1Volume, pump2Volume.
    struct Case {
        const char* what;
        std::string header;
        std::string pumps;  // the fields after Time
        float expected[4];
    };
    // Rows cut short give zeros for the missing columns, as does a header without pump columns. A
    // speed that fails to parse, such as "x", zeroes all four values, not just that one.
    const Case cases[] = {
        {"layout A", kLayoutA, "100\tOK\t0\t1\t0\t1\t0\t2\t3\t1.5\t2.5\t10\t20", {1.5f, 2.5f, 10, 20}},
        {"layout B", kLayoutB, "100\tOK\t0\t1\t2\t3\t1.5\t2.5\t10\t20", {1.5f, 2.5f, 10, 20}},
        {"layout B with a Split column", std::string(kLayoutB) + "\tSplit", "100\tOK\t0\t1\t2\t3\t1.5\t2.5\t10\t20\t0.4",
         {1.5f, 2.5f, 10, 20}},
        {"layout C", kLayoutC, "100\tOK\t0\t1\t2\t3\t4\t5\t1.5\t2.5\t99\t98\t10\t20", {1.5f, 2.5f, 10, 20}},
        {"the workflow's short header: no pumps",
         "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tSplit", "100\tOK\t0\t1\t0.5", {0, 0, 0, 0}},
        {"layout B row without its pump columns", kLayoutB, "100\tOK\t0\t1\t2\t3", {0, 0, 0, 0}},
        {"layout B row without its volumes", kLayoutB, "100\tOK\t0\t1\t2\t3\t1.5\t2.5", {1.5f, 2.5f, 0, 0}},
        {"layout B speeds that do not parse keep zeros after them", kLayoutB, "100\tOK\t0\t1\t2\t3\tx\t2.5\t10\t20",
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = NewFolder("layouts");
        // Every case has one row, with the same image name, date and time, so only the pump fields
        // vary.
        WriteLog(folder / "20240105-0930-12.log", c.header, {"img_0001.png\t2024/01/05\t09:30:12.250\t" + c.pumps});
        ImageLogFileData data;
        CString error;
        ASSERT_TRUE(data.Load(folder.c_str(), error)) << error.GetString();
        EXPECT_STREQ(data.logPath.c_str(), (folder / "20240105-0930-12.log").c_str());
        ASSERT_EQ(data.imageFiles.size(), 1u);
        EXPECT_EQ(data.imageFiles[0], "img_0001.png");
        EXPECT_EQ(data.pump1Speed[0], c.expected[0]);
        EXPECT_EQ(data.pump2Speed[0], c.expected[1]);
        EXPECT_EQ(data.pump1Volume[0], c.expected[2]);
        EXPECT_EQ(data.pump2Volume[0], c.expected[3]);
    }
}

TEST(ImageLogFileData, TimeStampsAndElapsedMinutes)
{
    const fs::path folder = NewFolder("times");
    // Only img_0001, img_0004 and img_0005 survive: the 13th month, the dash-separated date and
    // the line with no tab are all dropped.
    WriteLog(folder / "20240105-0930-12.log", kLayoutB,
             {"img_0001.png\t2024/01/05\t09:30:12.250\t100\tOK\t0\t1\t2\t3\t1\t2\t3\t4",
              "img_0002.png\t2024/13/05\t09:30:13.000\t100\tOK\t0\t1\t2\t3\t1\t2\t3\t4",  // no such month
              "img_0003.png\t2024-01-05\t09:30:14.000\t100\tOK\t0\t1\t2\t3\t1\t2\t3\t4",  // malformed date
              "no tab in this line",
              "img_0004.png\t2024/01/05\t09:31:42.250\t100\tOK\t0\t1\t2\t3\t5\t6\t7\t8",
              "img_0005.png\t2024/01/05\t09:29:42.250\t100\tOK\t0\t1\t2\t3\t5\t6\t7\t8"});
    ImageLogFileData data;
    CString error;
    ASSERT_TRUE(data.Load(folder.c_str(), error)) << error.GetString();
    ASSERT_EQ(data.imageFiles, (std::vector<std::string>{"img_0001.png", "img_0004.png", "img_0005.png"}));
    // 09:30:12.250 on 2024-01-05: whole seconds and 250 ms.
    EXPECT_EQ(data.timeStamps[0] % 10000000, 2500000u);

    float pumps[4] = {-1, -1, -1, -1};
    // Minutes are measured from row 0. img_0004 is 90 s later, giving 1.5, and img_0005 is 30 s
    // earlier, giving -0.5. Name lookup ignores case, and the matching row fills pumps with its
    // speeds and then its volumes.
    EXPECT_EQ(data.GetElapsedMinutes("img_0001.png", pumps), 0.0);
    EXPECT_EQ(data.GetElapsedMinutes("IMG_0004.PNG", pumps), 1.5);
    EXPECT_EQ(pumps[0], 5.0f);
    EXPECT_EQ(pumps[3], 8.0f);
    EXPECT_EQ(data.GetElapsedMinutes("img_0005.png", pumps), -0.5);
    EXPECT_EQ(pumps[1], 0.0f);
    // For an unknown name the result is 0 and the array is left as it was, so 42 survives.
    pumps[0] = 42;
    EXPECT_EQ(data.GetElapsedMinutes("img_0099.png", pumps), 0.0);
    EXPECT_EQ(pumps[0], 42.0f);
    // A row dropped at load time cannot be found later, and the pumps argument may be left out.
    EXPECT_EQ(data.GetElapsedMinutes("img_0002.png"), 0.0);

    // The match ignores case. The start index counts only kept rows, so img_0004 is index 1.
    ASSERT_TRUE(data.SetFirstFileName("Img_0004.png", error));
    EXPECT_EQ(data.searchStart, 1);
    EXPECT_EQ(data.GetElapsedMinutes("img_0001.png", pumps), 0.0);  // before the start: not found
    EXPECT_EQ(pumps[0], 42.0f);
    EXPECT_EQ(data.GetElapsedMinutes("img_0004.png"), 1.5);  // still measured from row 0
    EXPECT_FALSE(data.SetFirstFileName("img_0099.png", error));
    EXPECT_STREQ(error, "ImageLogFileData::SetFirstFileName() - did not find file img_0099.png in the log.");
}

TEST(ImageLogFileData, FindingTheLog)
{
    CString error;
    {
        SCOPED_TRACE("the capture log beside another log without dashes");
        const fs::path folder = NewFolder("find1");
        WriteLog(folder / "notes.log", kLayoutB, {});
        WriteLog(folder / "20240105-0930-12.log", kLayoutB, {});
        // A directory is skipped even when its name looks like a log.
        fs::create_directories(folder / "20240105-0930-11.log");  // a folder is never the log
        ImageLogFileData data;
        // Trailing spaces and the line ending are trimmed from the folder argument.
        EXPECT_TRUE(data.Load((folder.string() + "  \r\n").c_str(), error)) << error.GetString();
        EXPECT_STREQ(data.logPath.c_str(), (folder / "20240105-0930-12.log").c_str());
    }
    {
        SCOPED_TRACE("the first candidate decides, even when a valid log follows");
        const fs::path folder = NewFolder("find2");
        // The badly formed name is taken as the candidate and Load fails, instead of moving on to
        // the valid name.
        WriteLog(folder / "20240105-0930-0x.log", kLayoutB, {});
        WriteLog(folder / "20240105-0930-12.log", kLayoutB, {});
        ImageLogFileData data;
        EXPECT_FALSE(data.Load(folder.c_str(), error));
        EXPECT_STREQ(error, (CString("No log file with a valid name found in directory: ") + folder.c_str()).GetString());
    }
    {
        SCOPED_TRACE("an upper-case extension is never the log");
        const fs::path folder = NewFolder("find3");
        // The extension match is case-sensitive.
        WriteLog(folder / "20240105-0930-12.LOG", kLayoutB, {});
        ImageLogFileData data;
        EXPECT_FALSE(data.Load(folder.c_str(), error));
        EXPECT_STREQ(error, (CString("No log file with a valid name found in directory: ") + folder.c_str()).GetString());
    }
    {
        SCOPED_TRACE("no log at all, or no folder");
        const fs::path folder = NewFolder("find4");
        ImageLogFileData data;
        EXPECT_FALSE(data.Load(folder.c_str(), error));
        EXPECT_STREQ(error, (CString("No log file found in directory: ") + folder.c_str()).GetString());
        // A missing folder fails too. After a failed Load, SetFirstFileName reports that Load must
        // come first.
        EXPECT_FALSE(data.Load((folder / "missing").c_str(), error));
        EXPECT_FALSE(data.SetFirstFileName("img_0001.png", error));
        EXPECT_STREQ(error, "ImageLogFileData::SetFirstFileName() - Must call Load() before calling this function.");
    }
    {
        SCOPED_TRACE("a log without its header line");
        const fs::path folder = NewFolder("find5");
        // The header uses spaces instead of tabs, so the header search fails. logPath still names
        // the file that was found.
        std::ofstream(folder / "20240105-0930-12.log") << "ImageFile Date Time\n";
        ImageLogFileData data;
        EXPECT_FALSE(data.Load(folder.c_str(), error));
        const std::string path = (folder / "20240105-0930-12.log").string();
        EXPECT_STREQ(error, ("Did not find line beginning with: \"ImageFile\tDate\tTime\t\" in file " + path).c_str());
        EXPECT_STREQ(data.logPath.c_str(), path.c_str());
    }
}

namespace {

// The program's own recordings: the images in <experiment>/Images, the
// experiment's log beside that folder, named after the experiment.
TEST(ImageLogFileData, AnExperimentsImagesFolderReadsTheExperimentLogBesideIt)
{
    CString error;
    const fs::path experiment = NewFolder("20240105-0930-12_Run-7");
    fs::create_directories(experiment / "Images");
    // notes.log sits beside the experiment log but is not chosen, because the log must carry the
    // experiment's name.
    WriteLog(experiment / "notes.log", kLayoutB, {});
    // The Error field is empty in these rows, and the later columns still land in their places.
    WriteLog(experiment / "20240105-0930-12_Run-7.log", std::string(kLayoutB) + "\tSplit",
             {"img_0001.png\t2024/01/05\t09:30:12.000\t100\tOK\t\t0\t1\t1\t12.5\t25.0\t100.0\t200.0\t0.5",
              "img_0002.png\t2024/01/05\t09:31:42.000\t100\tOK\t\t0\t1\t1\t12.5\t25.0\t90.0\t180.0\t0.5"});
    // Both the lower-case spelling and the trailing slash lead to the same experiment log.
    for (const char* images : {"Images", "images/"}) {
        SCOPED_TRACE(images);
        ImageLogFileData data;
        ASSERT_TRUE(data.Load((experiment / images).c_str(), error)) << error.GetString();
        EXPECT_STREQ(data.logPath.c_str(), (experiment / "20240105-0930-12_Run-7.log").c_str());
        float pumps[4] = {};
        // The rows are 09:30:12 and 09:31:42, 90 s apart, so 1.5 minutes. The pumps come from the
        // second row.
        EXPECT_EQ(data.GetElapsedMinutes("img_0002.png", pumps), 1.5);
        EXPECT_EQ(pumps[1], 25.0f);
        EXPECT_EQ(pumps[3], 180.0f);
    }
    // A log of the Images folder's own is its log; other folders never look
    // above themselves.
    WriteLog(experiment / "Images" / "20240105-0930-13.log", kLayoutB, {});
    ImageLogFileData own;
    ASSERT_TRUE(own.Load((experiment / "Images").c_str(), error)) << error.GetString();
    EXPECT_STREQ(own.logPath.c_str(), (experiment / "Images" / "20240105-0930-13.log").c_str());
    fs::create_directories(experiment / "Other");
    ImageLogFileData other;
    EXPECT_FALSE(other.Load((experiment / "Other").c_str(), error));
    EXPECT_STREQ(error, (CString("No log file found in directory: ") + (experiment / "Other").c_str()).GetString());
}

}  // namespace

// A named pipe in the capture log's place is refused with the reason, not
// waited on for a writer that never comes (a batch analysis would hold the
// program's exit for ever).
TEST(ImageLogFileData, ALogThatIsANamedPipeIsRefusedWithoutWaiting)
{
    const fs::path folder = NewFolder("piped_log");
    const std::string pipePath = (folder / "20260304-1000-00.log").string();
    // The pipe gets a name of the form the log search accepts, so Load reaches it as the log.
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
    CString error;
    // Load runs inside the NamedPipeRead.h helper with no writer on the pipe. The test requires
    // the helper to return true, and the message on failure says the reader is waiting.
    EXPECT_TRUE(analysistest::ReadEndsWithoutAWriter(pipePath, [&] {
            ImageLogFileData log;
            EXPECT_FALSE(log.Load(folder.string().c_str(), error));
    })) << "the reader waits on the pipe";
    // The error names the pipe's path and says that only regular files are read.
    EXPECT_EQ(error.str(), "Unable to open log file for reading: " + pipePath +
                               " : it is a named pipe, and a capture log is only ever read from a regular file");
}
