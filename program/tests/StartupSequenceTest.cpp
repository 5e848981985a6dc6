/*
 * Runs the program's start-up, theApp.InitInstance, against simulated devices (the virtual
 * instrument session, camera and digital I/O) and checks what it shows, logs, writes and creates.
 * StartupTest points the data root at the folder named by VELLORA_PUBLIC_DOCUMENTS, records
 * message boxes through a scripted UI bridge, and in TearDown stops the start-up, live-view and
 * render threads, releases the single-instance lock and drops the camera. Each test installs
 * StartupWindows callbacks that record or count window steps and clears them right after
 * InitInstance, since the callbacks capture the test's locals. Fatal and device cases are
 * tabulated and run in a loop or as parameters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "analysis/ImageAnalysisRun.h"
#include "app/SuppliedFiles.h"
#include "app/VelloraApp.h"
#include "program/StartUp.h"
#include "app/Camera.h"
#include "imaging/LiveView.h"
#include "imaging/RenderList.h"
#include "platform/Folders.h"
#include "platform/PortTable.h"
#include "platform/Sync.h"
#include "platform/UiBridge.h"
#include "sim/VirtualCamera.h"
#include "sim/VirtualDaq.h"
#include "sim/VirtualInstrumentSession.h"
#include "support/Profile.h"

namespace {

namespace fs = std::filesystem;

// The whole file as raw bytes; a file that cannot be opened reads as an empty string.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the parent folders first, then replaces the file's contents with exactly these bytes.
void Put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Paths in `folder` whose file name begins with `prefix`; empty when the folder does not exist, as
// for a LOG folder that start-up never made.
std::vector<fs::path> Files(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    if (!fs::is_directory(folder)) return found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    }
    return found;
}

// Start-up on this test's own machine folders, with scripted message boxes.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Read per test, because cases below point the variable elsewhere and set it back.
        publicDocuments = std::getenv("VELLORA_PUBLIC_DOCUMENTS");
        dataRoot = publicDocuments / "Tessaly" / "Vellora";
    }
    void TearDown() override {
        // Runs after every test, failed ones too, so no thread, instance lock or camera outlives
        // the test that made it.
        StopStartupThreads();
        StopLiveViewThread(nullptr);
        StopImageRenderThread();
        ReleaseInstanceLock();
        theApp.m_pCamera.Reset();
    }

    // The texts of the shown boxes, in the order they were shown.
    std::vector<std::string> Boxes() const {
        std::vector<std::string> texts;
        for (const auto& box : ui.ShownBoxes()) texts.push_back(box.text);
        return texts;
    }

    fs::path publicDocuments;
    fs::path dataRoot;
    platform::ScriptedUiBridge ui;
    platform::ScopedUiBridge useUi{ui};
};

// A first start on an empty data root with the virtual instrument running: start-up must make the
// settings file and folders, find the pumps and the camera on their virtual ports, and log
// discovery before the camera.
TEST_F(StartupTest, FirstStartOnTheVirtualInstrumentComesUpReady) {
    sim::VirtualInstrumentSession instrument;
    std::string error;
    ASSERT_TRUE(instrument.Start(&error)) << error;
    std::vector<std::string> steps;
    StartupWindows windows;
    windows.createDocumentTemplate = [&] { steps.push_back("template"); return true; };
    windows.createMainWindow = [&] { steps.push_back("main window"); return true; };
    windows.createModelessWindows = [&] { steps.push_back("modeless windows"); };
    windows.runUserInterface = [&] { steps.push_back("run user interface"); };
    SetStartupWindows(windows);

    ASSERT_TRUE(theApp.InitInstance());
    // Cleared at once: the callbacks capture `steps` by reference and would point at a dead local
    // in a later start.
    SetStartupWindows({});

    // Only the one note that the settings file was made; no question.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Vellora.ini file is created with default values."});
    EXPECT_EQ(steps, (std::vector<std::string>{"template", "main window", "modeless windows"}))
        << "RunOnStartup is not set in the supplied settings";
    for (const char* folder : {"LOG", "Tmp", "LIB", "Backup"}) EXPECT_TRUE(fs::is_directory(dataRoot / folder));
    EXPECT_TRUE(IsIniValid((dataRoot / "Vellora.ini").c_str(), true));
    EXPECT_TRUE(fs::exists(dataRoot / "Default.ControlPanel"));
    EXPECT_EQ(theApp.m_strFileVersion.str(), ProgramFileVersion());
    EXPECT_EQ(theApp.m_strUsersIniPath.str(), (dataRoot / "Users.ini").string());

    // The ports start-up settled on are the ones the virtual session registered for the pumps and
    // the stage.
    EXPECT_EQ(theApp.m_nPumpComPort, sim::VirtualInstrumentSession::kPumpComPort);
    EXPECT_EQ(theApp.m_nStageComPort, sim::VirtualInstrumentSession::kStageComPort);
    ASSERT_TRUE(theApp.m_pCamera);
    EXPECT_TRUE(theApp.m_pCamera.Get()->IsInitialized());

    // The run log lives in LOG and holds pump discovery, the camera model line, its temperature
    // line and the column header.
    const fs::path runLog = theApp.m_strRunLogPath.str();
    ASSERT_EQ(runLog.parent_path(), dataRoot / "LOG");
    const std::string text = Read(runLog);
    for (const char* line : {"Tecan pumps detected on COM5", "CameraModel=acA2440-35um\tSN=", "Camera TC\t41.50\r\n",
                             "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\r\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_LT(text.find("Tecan pumps detected"), text.find("CameraModel=")) << "discovery comes first";

    // Exactly one error log, so the grab line is looked for in the one file this start-up made.
    const auto errorLogs = Files(dataRoot / "LOG", "Err_And_Info_");
    ASSERT_EQ(errorLogs.size(), 1u);
    const std::string errors = Read(errorLogs[0]);
    const size_t at = errors.find("Channel 2 initial image intensity: ");
    ASSERT_NE(at, std::string::npos) << errors;
    // The label is 35 characters long, so atol reads the intensity number right after it; above
    // zero means the test grab saw light.
    EXPECT_GT(std::atol(errors.c_str() + at + 35), 0) << "the test grab saw the lit channel";
}

// Every way start-up ends the program before it reaches the instrument.
TEST_F(StartupTest, FatalStepsShowTheirMessageAndEndTheProgram) {
    // arrange prepares the machine so start-up fails at one step; message is a prefix of the last
    // box shown.
    struct Case {
        const char* name;
        std::function<void(const fs::path& publicDocuments, const fs::path& dataRoot)> arrange;
        std::string message;  // the start of the one box shown
    };
    // Each case breaks start-up at a different step: the instance lock, the data root's parent,
    // making the settings file, and an invalid settings file with no backup to restore.
    const std::vector<Case> cases = {
        {"another instance", [](const fs::path&, const fs::path&) {}, "Another instance of Vellora is already running."},
        {"no public documents folder",
         [](const fs::path& documents, const fs::path&) {
             // Points the documents folder at a path that does not exist, so the data root under
             // it cannot be made.
             setenv("VELLORA_PUBLIC_DOCUMENTS", (documents / "missing").c_str(), 1);
         },
         "Unable to create directory: "},
        {"settings file cannot be created",
         [](const fs::path&, const fs::path& root) {
             // A file where the supplied default copy's folder belongs.
             Put(root / "Default", "not a folder");
         },
         "Unable to create Vellora.ini file."},
        {"invalid settings file without a backup",
         [](const fs::path&, const fs::path& root) {
             // A non-numeric pixel scale makes the settings file invalid, and with no Backup
             // folder nothing can restore it.
             Put(root / "Vellora.ini", "[CalibrationSettings]\r\nimage_pixels_per_mm=x\r\n");
         },
         "The Vellora.ini file is corrupted. Please: \n1) Select an Vellora.ini backup in '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a data root, so one case's files cannot change another's
        // outcome.
        fs::remove_all(dataRoot);
        ui.Clear();
        c.arrange(publicDocuments, dataRoot);
        std::unique_ptr<platform::SingleInstanceLock> other;
        // Only the instance case, picked by its message, holds the lock under the program's mutex
        // name before start-up runs.
        if (c.message.rfind("Another instance", 0) == 0) {
            other = std::make_unique<platform::SingleInstanceLock>(platform::kInstanceMutexName);
            ASSERT_TRUE(other->Acquire());
        }
        bool mainWindowMade = false;
        StartupWindows windows;
        // Sets the flag and returns true; a fatal step must end start-up before this is ever
        // called.
        windows.createMainWindow = [&] { return mainWindowMade = true; };
        SetStartupWindows(windows);

        EXPECT_FALSE(theApp.InitInstance());
        SetStartupWindows({});
        const auto boxes = Boxes();
        ASSERT_FALSE(boxes.empty());
        // rfind at position 0 checks that the last box starts with the case's message.
        EXPECT_EQ(boxes.back().rfind(c.message, 0), 0u) << boxes.back();
        EXPECT_FALSE(mainWindowMade);
        EXPECT_FALSE(theApp.m_pCamera);
        // Both the other holder's lock and the program's are let go, and the documents folder
        // restored, before the next case runs.
        other.reset();
        ReleaseInstanceLock();
        setenv("VELLORA_PUBLIC_DOCUMENTS", publicDocuments.c_str(), 1);
    }
}

// The error names the full data root below the missing folder, and start-up makes none of the
// folders above it.
TEST_F(StartupTest, MissingDataRootParentNamesTheDataRoot) {
    setenv("VELLORA_PUBLIC_DOCUMENTS", (publicDocuments / "missing").c_str(), 1);
    EXPECT_FALSE(theApp.InitInstance());
    setenv("VELLORA_PUBLIC_DOCUMENTS", publicDocuments.c_str(), 1);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], "Unable to create directory: " + (publicDocuments / "missing/Tessaly/Vellora").string());
    EXPECT_EQ(ui.ShownBoxes()[0].type, platform::MB_OK | platform::MB_ICONERROR);
    EXPECT_FALSE(fs::exists(publicDocuments / "missing")) << "folders above the maker's are not made";
}

// A settings file that fails validation is replaced by Backup/Vellora.ini.bak when that copy is
// valid, with a note, and start-up goes on to return true.
TEST_F(StartupTest, CorruptSettingsFileIsRestoredFromAValidBackupAndStartUpGoesOn) {
    sim::VirtualInstrumentSession instrument;
    std::string error;
    ASSERT_TRUE(instrument.Start(&error)) << error;
    const std::string valid =
        "[CalibrationSettings]\r\nimage_pixels_per_mm=310.5\r\n[TecanCentris]\r\nPump2SyringeVolume=1250\r\n"
        "[AutoScale]\r\nLowMappingDisplayIntensity=0\r\n";
    Put(dataRoot / "Backup" / "Vellora.ini.bak", valid);
    Put(dataRoot / "Vellora.ini", "[CalibrationSettings]\r\nimage_pixels_per_mm=abc\r\n");

    ASSERT_TRUE(theApp.InitInstance());
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes()[0], "The Vellora.ini file is corrupted and is retored from the backup.");
    EXPECT_TRUE(IsIniValid((dataRoot / "Vellora.ini").c_str(), true));
    // 310.5 appears only in the backup, so finding it here shows the file came back from the
    // backup.
    EXPECT_NE(Read(dataRoot / "Vellora.ini").find("image_pixels_per_mm=310.5"), std::string::npos);
}

// The camera opened at start-up takes its model's image size from the
// settings file.
TEST_F(StartupTest, TheCameraTakesItsModelsImageSizeFromTheSettings) {
    sim::VirtualInstrumentSession instrument;
    std::string error;
    ASSERT_TRUE(instrument.Start(&error)) << error;
    // The supplied files are installed and the default settings copied first, so start-up finds a
    // settings file, shows no "created" note, and Boxes stays empty.
    ASSERT_TRUE(InstallMissingDataRootFiles(dataRoot.c_str(), &error)) << error;
    fs::copy_file(dataRoot / "Default" / "Vellora.ini", dataRoot / "Vellora.ini");
    const std::string settings = (dataRoot / "Vellora.ini").string();
    // Written in the section named after the camera model that the virtual camera reports, as the
    // run log line in the first test shows.
    ASSERT_TRUE(Tovanix::E_WritePrivateProfileString("acA2440-35um Settings", "CameraImageWidth", "1224", settings.c_str()));
    ASSERT_TRUE(Tovanix::E_WritePrivateProfileString("acA2440-35um Settings", "CameraImageHeight", "1024", settings.c_str()));

    ASSERT_TRUE(theApp.InitInstance());
    EXPECT_TRUE(Boxes().empty());
    int width = 0;
    int height = 0;
    CString cameraError;
    // The size is checked through the program's camera object and again on the simulated device,
    // so it reached the device as well.
    ASSERT_TRUE(theApp.m_pCamera.Get()->GetImageSize(&width, &height, &cameraError)) << cameraError.GetString();
    EXPECT_EQ(width, 1224);
    EXPECT_EQ(height, 1024);
    const sim::CameraParameters device = sim::VirtualCamera::Instance().Snapshot().parameters;
    EXPECT_EQ(device.width, 1224);
    EXPECT_EQ(device.height, 1024);
}

// A camera that does not open ends the program: its own text is logged, then
// what the user should do is logged and shown; start-up goes no further.
TEST_F(StartupTest, ACameraThatDoesNotOpenEndsTheProgramWithThePowerCycleAdvice) {
    sim::VirtualInstrumentSession instrument;
    std::string error;
    ASSERT_TRUE(instrument.Start(&error)) << error;
    // Reset before and after: the open fault is set under the camera's lock and must not reach
    // later tests.
    sim::VirtualCamera::Instance().Reset();
    {
        auto lock = sim::VirtualCamera::Instance().Lock();
        sim::VirtualCamera::Instance().State().faults.failOpen = true;
    }
    bool modelessWindowsMade = false;
    StartupWindows windows;
    windows.createModelessWindows = [&] { modelessWindowsMade = true; };
    SetStartupWindows(windows);

    const bool started = theApp.InitInstance();
    SetStartupWindows({});
    sim::VirtualCamera::Instance().Reset();
    EXPECT_FALSE(started);

    // kPowerCycleText is appended to the camera's failure line; the result must be the last box
    // and also appear in the error log.
    const std::string message = std::string("Failed to establish communication with QX4 camera.") + kPowerCycleText;
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back(), message);
    EXPECT_EQ(ui.ShownBoxes().back().type, platform::MB_OK) << "a plain message box";
    EXPECT_EQ(Boxes().size(), 2u) << "after the note that the settings file was made, only this one";
    EXPECT_FALSE(modelessWindowsMade);

    // at(0) makes a missing error log fail the test instead of reading past an empty list.
    const std::string errors = Read(Files(dataRoot / "LOG", "Err_And_Info_").at(0));
    const size_t cameraText = errors.find("Pylon_Camera::Initialize () : Error : ");
    const size_t advice = errors.find("Failed to establish communication with QX4 camera.");
    ASSERT_NE(cameraText, std::string::npos) << errors;
    ASSERT_NE(advice, std::string::npos) << errors;
    EXPECT_LT(cameraText, advice) << "the camera's own text comes first";
    EXPECT_EQ(errors.find("Channel 2 initial image intensity"), std::string::npos) << "no test grab";
    EXPECT_EQ(Read(theApp.m_strRunLogPath.str()).find("ImageFile\t"), std::string::npos)
        << "the run log ends where start-up ended";
}

// The customer script starts only when RunOnStartup says so and the serial
// devices and the digital I/O came up; the instrument-variant marker counts
// when its value is present, whatever it holds. One start per case: the
// virtual camera does not come up twice in one process.
struct DevicesCase {
    // Case name, also used as the parameterised test's name.
    const char* name;
    // Written as CustomerUI RunOnStartup; the table shows "TRUE" and "true" both allowing the
    // script to start.
    const char* runOnStartup;
    bool daqPresent;
    bool pumpPort;
    const char* markerFile;  // null: no file
    // Whether runUserInterface is expected to be called once or not at all.
    bool runs;
    // The expected m_bQX4Lite after start-up.
    bool variant;
};

// A value too long for the buffer the marker is read into does not count.
const std::string kLongMarker = "QX4Variant=" + std::string(1000, 'x') + "\r\n";

// Reuses StartupTest's folders, boxes and teardown, with one start per parameter.
class StartupDevicesTest : public StartupTest, public ::testing::WithParamInterface<DevicesCase> {};

TEST_P(StartupDevicesTest, RunOnStartupNeedsTheDevicesAndTheVariantMarkerNeedsItsValue) {
    const DevicesCase& c = GetParam();
    sim::VirtualInstrumentSession instrument;
    std::string error;
    ASSERT_TRUE(instrument.Start(&error)) << error;
    ASSERT_TRUE(InstallMissingDataRootFiles(dataRoot.c_str(), &error)) << error;
    fs::copy_file(dataRoot / "Default" / "Vellora.ini", dataRoot / "Vellora.ini");
    ASSERT_TRUE(Tovanix::E_WritePrivateProfileString("CustomerUI", "RunOnStartup", c.runOnStartup,
                                                     (dataRoot / "Vellora.ini").c_str()));
    // The marker file goes in the program-data folder, its lines under one fixed section; an empty
    // markerFile leaves only the section header.
    if (c.markerFile) {
        Put(fs::path(platform::ProgramDataFolder()) / "HardwareConfig.ini",
            std::string("[{6F1D3A52-8C47-4E0B-9A2D-3B5C7E41D980}]\r\n") + c.markerFile);
    }
    sim::VirtualDaq::Instance().Reset();
    // An absent DAQ makes the digital I/O start fail, which keeps the script from running.
    sim::VirtualDaq::Instance().SetPresent(c.daqPresent);
    // Removing the pump port leaves no pumps to find, another device the script needs.
    if (!c.pumpPort) platform::UnregisterComPort(sim::VirtualInstrumentSession::kPumpComPort);
    int runs = 0;
    StartupWindows windows;
    windows.runUserInterface = [&] { ++runs; };
    SetStartupWindows(windows);

    // Start-up returns true in every case; a failed device only keeps the script from starting.
    ASSERT_TRUE(theApp.InitInstance());
    SetStartupWindows({});
    sim::VirtualDaq::Instance().Reset();
    EXPECT_EQ(runs, c.runs ? 1 : 0);
    EXPECT_EQ(theApp.m_bQX4Lite, c.variant);
    // Without the digital I/O, exactly one error box appears: the device's own Initialize_DIO text
    // first and the power-cycle advice at its end, also found in the error log by its first 40
    // characters.
    if (!c.daqPresent) {
        // The device's own text, then what the user should do.
        ASSERT_EQ(Boxes().size(), 1u);
        const std::string text = Boxes()[0];
        const std::string advice = kPowerCycleText;
        EXPECT_EQ(text.rfind("Initialize_DIO", 0), 0u) << text;
        ASSERT_GT(text.size(), advice.size());
        EXPECT_EQ(text.substr(text.size() - advice.size()), advice);
        EXPECT_EQ(ui.ShownBoxes()[0].type, platform::MB_OK | platform::MB_ICONERROR);
        EXPECT_NE(Read(Files(dataRoot / "LOG", "Err_And_Info_").at(0)).find(text.substr(0, 40)), std::string::npos);
    }
}

// Through the table: only ValueTooLong and DevicesUp run, each with every device up and
// RunOnStartup TRUE or true; SetToFalse and DevicesUp set the variant, the latter with an empty
// value, while the 1000-character value and the Other key do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupDevicesTest,
    ::testing::Values(DevicesCase{"DigitalIOFails", "TRUE", false, true, nullptr, false, false},
                      DevicesCase{"NoPumpsFound", "TRUE", true, false, "", false, false},
                      DevicesCase{"SetToFalse", "FALSE", true, true, "QX4Variant=1\r\n", false, true},
                      DevicesCase{"EmptyValue", "", true, true, "Other=1\r\n", false, false},
                      DevicesCase{"ValueTooLong", "TRUE", true, true, kLongMarker.c_str(), true, false},
                      DevicesCase{"DevicesUp", "true", true, true, "QX4Variant=\r\n", true, true}),
    [](const ::testing::TestParamInfo<DevicesCase>& info) { return std::string(info.param.name); });

// The program's orderly exit (main calls StopStartupThreads once its message
// loop has ended) stops a batch analysis that a script started and left
// running, and waits for its thread.
TEST_F(StartupTest, TheOrderlyExitStopsAndWaitsForScriptStartedAnalyses) {
    // Twelve identical 200 by 150 16-bit images with a darker ring, analysed by a single worker.
    const fs::path folder = publicDocuments / "exit-run";
    fs::create_directories(folder);
    cv::Mat image(150, 200, CV_16UC1, cv::Scalar(5000));
    cv::circle(image, cv::Point(60, 60), 9, cv::Scalar(1000), 2);
    for (int i = 1; i <= 12; ++i) cv::imwrite((folder / (std::to_string(100 + i) + ".png")).string(), image);
    const fs::path params = publicDocuments / "exit.epi_counting_params";
    // The counting rectangle, 10 to 189 by 10 to 139, lies inside the 200 by 150 image.
    Put(params, "[EpiCellCountingAlgoDlg]\r\nLeft=10\r\nTop=10\r\nRight=189\r\nBottom=139\r\nMinSize=15\r\n");
    SetImageAnalysisWorkerCount(1);
    // Filled in by RunImageAnalysisTool with the job's handle in g_ImageAnalysisJobs.
    int32_t handle = 0;
    CString error;
    ASSERT_TRUE(RunImageAnalysisTool(folder.c_str(), "", params.c_str(), "", 0, "*.png", 0, 150, handle, error, false))
        << error.GetString();
    // The test keeps its own reference to the run so the run can still be read after the exit
    // step.
    std::shared_ptr<ImageAnalysisRun> run = g_ImageAnalysisJobs.Find(handle);
    ASSERT_TRUE(run);
    // The exit step under test; once it returns, the run must report finished.
    StopStartupThreads();
    SetImageAnalysisWorkerCount(0);
    EXPECT_TRUE(run->Snapshot().finished);
    EXPECT_EQ(run.use_count(), 2);  // the job table's and this test's
    // Drops this finished job from the table so it does not reach later tests.
    g_ImageAnalysisJobs.RemoveFinished(handle);
}

}  // namespace
