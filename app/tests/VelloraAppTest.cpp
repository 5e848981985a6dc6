/*
 * Tests the application object theApp and the free functions beside it: its starting values, the
 * cartridge channel region, the serial-failure hook, the settings read by camera model, and the
 * flush of cached logs at exit. Each test gets its own folder under the directory named by
 * VELLORA_TEST_ROOT, named after the test, and the main settings file is placed there. WriteIni
 * then replaces that file's bytes for each case. The cameras are InertCamera subclasses that
 * answer only a model name. theApp and the hook outlive every test, so TearDown clears the camera,
 * the main window and the hook.
 */
#include "app/VelloraApp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/Camera.h"
#include "app/tests/InertCamera.h"
#include "platform/UiBridge.h"
#include "support/CachedLog.h"
#include "support/SerialPort.h"

namespace {

// A camera that only knows its model name.
class ModelOnlyCamera : public InertCamera {
public:
    explicit ModelOnlyCamera(const char* model) : m_model(model) {}
    bool GetModelName(CString* model, CString* error) override {
        // An empty model makes the call fail with the exact error text that the refresh-period
        // test compares.
        if (m_model.IsEmpty()) {
            *error = "GetModelName () : camera not initialized.";
            return false;
        }
        *model = m_model;
        return true;
    }

private:
    CString m_model;
};

class VelloraAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder is named after the running test, so one test never reads another test's
        // settings file.
        folder = std::filesystem::path(std::getenv("VELLORA_TEST_ROOT")) / test->name();
        std::filesystem::create_directories(folder);
        // The global path and theApp's copy are set to the same file, so code that reads either
        // one sees the same settings.
        g_IniPath = (folder / "Vellora.ini").c_str();
        theApp.m_strIniPath = g_IniPath;
    }
    void TearDown() override {
        // These objects are process-wide. A camera, a fake main window or a hook left behind by
        // one test would change the results of the next.
        theApp.m_pCamera.Reset();
        theApp.m_pMainWnd = nullptr;
        g_SerialPortFailureHook = nullptr;
    }
    // The file is opened in binary mode, so the \r\n line ends reach it unchanged. An empty string
    // leaves an empty settings file.
    void WriteIni(const std::string& content) { std::ofstream(g_IniPath.str(), std::ios::binary) << content; }

    std::filesystem::path folder;
};

// Checks theApp's starting values. This is why the capture-spacing test puts the spacing back to
// 100 when it ends.
TEST_F(VelloraAppTest, StartsOutOfAdminModeWithNoCameraAndAFreeIdleQueue) {
    EXPECT_EQ(theApp.m_strDisplayName, "Vellora");
    EXPECT_EQ(theApp.m_dwRestartManagerSupportFlags, 0x3Fu);
    EXPECT_EQ(theApp.m_nMinTimeBetweenCaptureEventsMs, 100);
    EXPECT_EQ(theApp.m_nWorkflowCaptureIndex, -1);
    EXPECT_EQ(theApp.m_nLastLiveImageType, -1);
    EXPECT_FALSE(theApp.m_pCamera);
    EXPECT_FALSE(theApp.m_bAdminMode);
    EXPECT_EQ(theApp.m_nPumpComPort, 0);
    ASSERT_NE(g_IdleRequestSemaphore, nullptr);
    EXPECT_EQ(g_IdleRequestSemaphore->Count(), 1);
}

TEST_F(VelloraAppTest, CartridgeChannelRegionFromTheChannelWalls) {
    struct Case {
        const char* ini;
        bool band;
        CartridgeChannelROI expected;
    };
    // Traced from the cases: top is the upper wall plus 100 and bottom is the lower wall minus
    // 100, so 500 and 1500 give 600 and 1400. A missing or non-numeric wall counts as 0, which
    // gives 100 and -100. The band flag changes only the columns: 1844 to 2444 with it, 824 to
    // 1624 without it.
    const Case cases[] = {
        {"", true, {1844, 100, 2444, -100}},
        {"[Cartridge]\r\nCartridgeUpperChannel=500\r\nCartridgeLowerChannel=1500\r\n", true, {1844, 600, 2444, 1400}},
        {"[Cartridge]\r\nCartridgeUpperChannel=500\r\nCartridgeLowerChannel=1500\r\n", false, {824, 600, 1624, 1400}},
        {"[Cartridge]\r\nCartridgeUpperChannel=top\r\nCartridgeLowerChannel=1500\r\n", false, {824, 100, 1624, 1400}},
    };
    for (const Case& c : cases) {
        WriteIni(c.ini);
        CartridgeChannelROI roi;
        theApp.GetCartridgeChannelROI(c.band, "", roi);
        EXPECT_EQ(roi.left, c.expected.left) << c.ini;
        EXPECT_EQ(roi.top, c.expected.top) << c.ini;
        EXPECT_EQ(roi.right, c.expected.right) << c.ini;
        EXPECT_EQ(roi.bottom, c.expected.bottom) << c.ini;
    }
    // Another settings file than the main one.
    const std::string other = (folder / "Experiment.ini").string();
    std::ofstream(other, std::ios::binary) << "[Cartridge]\r\nCartridgeUpperChannel=200\r\n";
    CartridgeChannelROI roi;
    // When a file name is given, the walls are read from that file instead of the main one. An
    // upper wall of 200 gives top 300, and the missing lower wall gives bottom -100.
    theApp.GetCartridgeChannelROI(true, other.c_str(), roi);
    EXPECT_EQ(roi.top, 300);
    EXPECT_EQ(roi.bottom, -100);
}

TEST_F(VelloraAppTest, SerialFailureHookAsksTheMainWindowOnceForRecovery) {
    platform::ScriptedUiBridge bridge;
    platform::ScopedUiBridge scoped(bridge);

    g_SerialPortFailureHook = OnSerialPortFailure;
    // Even with no main window to notify, the call clears the hook, so the hook is used up.
    g_SerialPortFailureHook.load()(5);  // no main window yet: nothing posted
    EXPECT_EQ(g_SerialPortFailureHook.load(), nullptr);
    EXPECT_TRUE(bridge.PostedCommands().empty());

    int window = 0;
    // The test only needs a non-null main window pointer; the int supplies an address for it.
    theApp.m_pMainWnd = reinterpret_cast<CMainFrame*>(&window);
    // The hook is installed again because the first call cleared it.
    g_SerialPortFailureHook = OnSerialPortFailure;
    Tovanix::String reply;
    int code = 0;
    // Port 9 is not set up: no transaction, so no hook call.
    EXPECT_FALSE(SendSerialCommand(9, "/1Q\r", '\r', &reply, 10, '\n', &code));
    EXPECT_TRUE(bridge.PostedCommands().empty());
    // With a window present, the hook posts one command carrying the failed port and then clears
    // itself, so later failures post nothing.
    g_SerialPortFailureHook.load()(5);
    EXPECT_EQ(bridge.PostedCommands(), std::vector<int>{1364});
    EXPECT_EQ(bridge.PostedArguments(), std::vector<intptr_t>{5});  // the failed port
    EXPECT_EQ(g_SerialPortFailureHook.load(), nullptr);
}

TEST_F(VelloraAppTest, CameraRefreshPeriodFromTheModelSection) {
    CString error;
    EXPECT_EQ(GetCameraRefreshPeriodMs(error), 0);  // no camera

    theApp.m_pCamera.Reset(new ModelOnlyCamera(""));
    EXPECT_EQ(GetCameraRefreshPeriodMs(error), 0);
    EXPECT_EQ(error, "GetModelName () : camera not initialized.");

    theApp.m_pCamera.Reset(new ModelOnlyCamera("acA2440-20gm"));
    struct Case {
        const char* value;
        int period;
    };
    // A missing key or a non-numeric value gives 100. An explicit 0 is kept, so 0 is both the
    // no-camera answer and a valid setting.
    for (const Case& c : {Case{nullptr, 100}, Case{"250", 250}, Case{"0", 0}, Case{"fast", 100}}) {
        // The section name is the camera's model followed by " Settings".
        WriteIni(c.value ? std::string("[acA2440-20gm Settings]\r\nRefreshPeriodMs=") + c.value + "\r\n" : "");
        EXPECT_EQ(GetCameraRefreshPeriodMs(error), c.period) << (c.value ? c.value : "missing");
    }
}

TEST_F(VelloraAppTest, CaptureSpacingIsClampedToItsRange) {
    theApp.m_nMinTimeBetweenCaptureEventsMs = 321;
    LoadMinTimeBetweenImageCaptureEvents();  // no camera: unchanged
    EXPECT_EQ(theApp.m_nMinTimeBetweenCaptureEventsMs, 321);

    theApp.m_pCamera.Reset(new ModelOnlyCamera("PL-D755MU"));
    struct Case {
        const char* value;
        int spacing;
    };
    // The loaded value is clamped to the range 100 to 1000: 50 becomes 100 and 5000 becomes 1000.
    // A non-numeric or missing value gives 100.
    for (const Case& c : {Case{"50", 100}, Case{"300", 300}, Case{"5000", 1000}, Case{"soon", 100}, Case{nullptr, 100}}) {
        // Setting 321 before each case shows that the load wrote the result rather than leaving an
        // earlier value.
        theApp.m_nMinTimeBetweenCaptureEventsMs = 321;
        WriteIni(c.value ? std::string("[PL-D755MU Settings]\r\nmin_time_between_image_capture_events_ms=") + c.value + "\r\n"
                         : "");
        LoadMinTimeBetweenImageCaptureEvents();
        EXPECT_EQ(theApp.m_nMinTimeBetweenCaptureEventsMs, c.spacing) << (c.value ? c.value : "missing");
    }
    // Puts back the starting value that the defaults test expects, since theApp outlives this
    // test.
    theApp.m_nMinTimeBetweenCaptureEventsMs = 100;
}

}  // namespace

namespace {

TEST_F(VelloraAppTest, AnOrderlyExitWritesTheLinesTheCachedLogsStillHold) {
    Tovanix::String error;
    // Lines are held in memory until the 30-second interval passes or the program exits.
    ASSERT_TRUE(InitializeCachedLogging(30, &error)) << error.c_str();
    const std::string first = (folder / "first.log").string();
    const std::string second = (folder / "sub" / "second.log").string();
    ASSERT_TRUE(AddALine(first.c_str(), "one", &error));
    ASSERT_TRUE(AddALine(second.c_str(), "two", &error));
    ASSERT_TRUE(AddALine(first.c_str(), "three", &error));
    // Well inside the 30 s save interval: nothing is on disk yet.
    EXPECT_FALSE(std::filesystem::exists(first));

    // ExitInstance writes every cached line in order, including into the sub folder that did not
    // yet exist, and still returns 0.
    EXPECT_EQ(theApp.ExitInstance(), 0);
    auto read = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    EXPECT_EQ(read(first), "one\r\nthree\r\n");
    EXPECT_EQ(read(second), "two\r\n");

    // Lines that cannot be written at the end are not lost without a word.
    std::ofstream(folder / "plain") << "a file, not a folder";
    // A plain file sits where a folder is needed, so creating the directory fails with ENOTDIR.
    const std::string lost = (folder / "plain" / "lost.log").string();
    ASSERT_TRUE(AddALine(lost.c_str(), "four", &error));
    platform::ScriptedUiBridge ui;
    platform::ScopedUiBridge useUi(ui);
    // The failure is reported in one message box through the UI bridge, while ExitInstance still
    // returns 0.
    EXPECT_EQ(theApp.ExitInstance(), 0);
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    EXPECT_EQ(ui.ShownBoxes()[0].text,
              "The last lines of these logs could not be written:\nCan't create directory: " + (folder / "plain").string() +
                  " : " + std::strerror(ENOTDIR));
    // Removes the blocking file and releases the lost log so that its line does not carry into
    // later tests.
    std::filesystem::remove(folder / "plain");
    CachedLogging::Release(lost.c_str(), &error);
}

}  // namespace
