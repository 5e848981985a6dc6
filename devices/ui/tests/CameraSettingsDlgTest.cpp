/*
 * Tests the camera settings window against the fixture's virtual Basler camera. Each test starts
 * with a newly created and initialised Pylon_Camera held both by theApp and by the fixture, a
 * minimum capture spacing of 100 ms, and no message boxes recorded. The tests set edit text
 * through control ids and call OnTimer with the id of the timer that applies each change. They
 * then read back the virtual camera's parameters, the keys of the model's ini section and the last
 * message box shown.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/FrameCommands.h"
#include "devices/Pylon_Camera.h"
#include "devices/tests/VirtualInstrumentFixture.h"
#include "devices/ui/CameraSettingsDlg.h"
#include "devices/ui/DeviceWindows.h"
#include "platform/testsupport/QtTestApplication.h"
#include "support/Profile.h"
#include "support/ui/DialogControls.h"

namespace {

// The section named after the model the virtual camera reports, as the opening test checks.
constexpr const char* kSection = "acA2440-35um Settings";

class CameraSettingsDlgTest : public VirtualInstrumentTest {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        VirtualInstrumentTest::SetUp();
        sim::VirtualCamera::Instance().Attach(sim::CameraMake::Basler);
        // The last attempt time is zeroed and the fixture's clock moved on by 6000 ms before
        // Initialize, so the time since the last attempt is at least that long.
        g_PylonLastInitAttempt = 0;
        clock.Advance(std::chrono::milliseconds(6000));
        theApp.m_pCamera.Reset(new Pylon_Camera);
        // The fixture keeps its own reference; TearDown drops it before theApp's holder is reset.
        camera = theApp.m_pCamera.Get();
        CString error;
        ASSERT_TRUE(camera->Initialize(&error, false)) << error.GetString();
        theApp.m_nMinTimeBetweenCaptureEventsMs = 100;
        // Forgets the boxes shown during setup, so each test counts only its own.
        ui.Clear();
    }
    void TearDown() override {
        camera.reset();
        theApp.m_pCamera.Reset();
    }

    QLineEdit* Edit(QWidget& dlg, int id) { return qobject_cast<QLineEdit*>(Tovanix::GetDlgItem(&dlg, id)); }
    std::string Setting(const char* key) {
        char buffer[256] = {};
        // The "<missing>" default lets a check tell an absent key from an empty one.
        Tovanix::E_GetPrivateProfileString(kSection, key, "<missing>", buffer, sizeof buffer, g_IniPath);
        return buffer;
    }
    std::string LastBox() {
        const auto boxes = ui.ShownBoxes();
        // Empty when no box has been shown, which the tests read as success.
        return boxes.empty() ? std::string() : boxes.back().text;
    }

    std::shared_ptr<::Camera> camera;  // the program's camera
};

TEST_F(CameraSettingsDlgTest, WithoutAnInitialisedCameraTheWindowDoesNotOpen) {
    theApp.m_pCamera.Reset();
    CameraSettingsDlg dlg(theApp.m_pCamera);
    // The explicit OnInitDialog and the exec each show the message, hence two boxes.
    EXPECT_FALSE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    ASSERT_EQ(ui.ShownBoxes().size(), 2u);
    EXPECT_EQ(LastBox(), "No camera initialized.");

    // The main window's command says so too, and opens nothing.
    CommandRouter commands;
    InstallDeviceWindows(commands, nullptr);
    ASSERT_TRUE(commands.Execute(cmd::CameraSettings));
    // The main window's command adds a third box.
    EXPECT_EQ(ui.ShownBoxes().size(), 3u);

    CameraHolder closed;
    closed.Reset(new Pylon_Camera);
    // A holder whose camera was never initialised is refused the same way.
    CameraSettingsDlg notInitialised(closed);
    EXPECT_FALSE(notInitialised.OnInitDialog());
}

// The capture code replaces the camera object after failed grabs while the
// window (opened by the program's command) stays open: the window's next
// action goes to the new object and never touches the freed one.
TEST_F(CameraSettingsDlgTest, ACameraReplacedWhileTheWindowIsOpenIsNotUsedAfterItWasFreed) {
    CommandRouter commands;
    InstallDeviceWindows(commands, nullptr);
    bool acted = false;
    // A zero-delay timer runs once the command's window is in its modal loop, because Execute does
    // not return until the window closes.
    QTimer::singleShot(0, [&] {
        CameraSettingsDlg* dlg = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<CameraSettingsDlg*>(widget); found && found->isVisible()) dlg = found;
        }
        ASSERT_NE(dlg, nullptr);
        // As CVelloraApp::ReInitializeCamera does on the capture thread.
        camera.reset();
        theApp.m_pCamera.Reset(new Pylon_Camera);
        g_PylonLastInitAttempt = 0;
        CString error;
        EXPECT_TRUE(theApp.m_pCamera.Get()->Initialize(&error, false)) << error.GetString();
        // Gain edit 1008 applied by timer 1001, as in the gain test below.
        Edit(*dlg, 1008)->setText("2.75");
        dlg->OnTimer(1001);
        EXPECT_DOUBLE_EQ(Camera().parameters.gain, 2.75);
        acted = true;
        // Accept ends the modal loop, so Execute returns and acted can be checked.
        dlg->accept();
    });
    ASSERT_TRUE(commands.Execute(cmd::CameraSettings));
    EXPECT_TRUE(acted);
    // Acting on the new camera showed no box.
    EXPECT_EQ(LastBox(), "");
}

TEST_F(CameraSettingsDlgTest, OpensWithTheCameraAndTheSectionsValues) {
    ChangeCamera([](sim::CameraDeviceState& state) {
        state.parameters.exposureUs = 2500.4;
        state.parameters.gain = 1.5;
    });
    // Only RefreshPeriodMs and max_exposure_us come from the section; the other fields show the
    // camera's values or defaults.
    WriteSettings(std::string("[") + kSection + "]\r\nRefreshPeriodMs=250\r\nmax_exposure_us=50000\r\n");
    CameraSettingsDlg dlg(theApp.m_pCamera);
    ASSERT_TRUE(dlg.OnInitDialog());
    const CameraSettingsFields fields = dlg.Fields();
    EXPECT_EQ(fields.model, "acA2440-35um");
    EXPECT_EQ(fields.serialNumber, "24015833");
    EXPECT_EQ(fields.width, "2448");
    EXPECT_EQ(fields.height, "2048");
    EXPECT_EQ(fields.pixelDepth, "12");
    EXPECT_EQ(fields.gain, "1.50");
    // Exposure 2500.4 is shown as 2500 and gain 1.5 as "1.50".
    EXPECT_EQ(fields.exposure, "2500");
    // The default exposure falls back to the exposure shown.
    EXPECT_EQ(fields.defaultExposure, "2500");
    EXPECT_EQ(fields.refreshPeriodMs, "250");
    // Taken from theApp's spacing, set to 100 in SetUp.
    EXPECT_EQ(fields.minTimeBetweenCapturesMs, "100");
    EXPECT_EQ(fields.minExposureUs, "29");
    EXPECT_EQ(fields.maxExposureUs, "50000");
    EXPECT_TRUE(Edit(dlg, 1003)->isReadOnly());
    EXPECT_TRUE(ui.ShownBoxes().empty());
    // Filling the edits counts as typing: the gain and exposure timers run.
    int active = 0;
    for (QTimer* timer : dlg.findChildren<QTimer*>()) active += timer->isActive() ? 1 : 0;
    EXPECT_EQ(active, 4);
    // Saves a picture of the window only when the variable names a folder.
    if (const char* folder = std::getenv("VELLORA_SCREENSHOTS")) {
        dlg.show();
        dlg.grab().save(QString(folder) + "/CameraSettings.png");
    }
}

TEST_F(CameraSettingsDlgTest, GainAndExposureAreAppliedAndEveryKeyIsSavedAsShown) {
    CameraSettingsDlg dlg(theApp.m_pCamera);
    ASSERT_TRUE(dlg.OnInitDialog());
    Edit(dlg, 1008)->setText("3.25");
    Edit(dlg, 1009)->setText("1500");
    // The default exposure is saved with its spaces, exactly as typed.
    Edit(dlg, 1011)->setText(" 1200 ");
    dlg.OnTimer(1001);
    // Timers 1001 (gain) and 1002 (exposure) write every key of the section, including the untyped
    // ones checked below.
    dlg.OnTimer(1002);
    EXPECT_DOUBLE_EQ(Camera().parameters.gain, 3.25);
    EXPECT_DOUBLE_EQ(Camera().parameters.exposureUs, 1500);
    EXPECT_EQ(Setting("Gain"), "3.25");
    EXPECT_EQ(Setting("LastExposure"), "1500");
    EXPECT_EQ(Setting("DefaultExposure"), " 1200 ");
    EXPECT_EQ(Setting("PixelDepth"), "12");
    EXPECT_EQ(Setting("RefreshPeriodMs"), "100");
    EXPECT_EQ(Setting("min_time_between_image_capture_events_ms"), "100");
    EXPECT_EQ(Setting("min_exposure_us"), "29");
    EXPECT_EQ(Setting("max_exposure_us"), "1000000");

    // Kept as the window has always done it: gain text that does not read
    // as a number applies gain 0.
    Edit(dlg, 1008)->setText("high");
    dlg.OnTimer(1001);
    EXPECT_DOUBLE_EQ(Camera().parameters.gain, 0.0);
    EXPECT_EQ(Setting("Gain"), "high");
    EXPECT_TRUE(ui.ShownBoxes().empty());
}

TEST_F(CameraSettingsDlgTest, RangeMessagesBlockTheSave) {
    CameraSettingsDlg dlg(theApp.m_pCamera);
    ASSERT_TRUE(dlg.OnInitDialog());
    struct Case {
        const char* refresh;
        bool saved;
    };
    // The bounds 25 and 10000 are accepted and 24 and 10001 refused; "fast" is not an integer.
    for (const Case& c : {Case{"24", false}, Case{"25", true}, Case{"10000", true}, Case{"10001", false},
                          Case{"fast", false}}) {
        ui.Clear();
        Edit(dlg, 1016)->setText(c.refresh);
        dlg.OnTimer(1003);
        // Saved means the ini now holds exactly the typed text.
        EXPECT_EQ(Setting("RefreshPeriodMs") == c.refresh, c.saved) << c.refresh;
        EXPECT_EQ(LastBox(), c.saved ? "" : "Refresh period (ms) must be an integer between 25 and 10000") << c.refresh;
    }

    // An invalid minimum time refuses every save, the gain's included; the
    // camera takes the gain all the same.
    for (const char* minTime : {"99", "1001"}) {
        ui.Clear();
        Edit(dlg, 1275)->setText(minTime);
        Edit(dlg, 1008)->setText("2.00");
        dlg.OnTimer(1001);
        EXPECT_DOUBLE_EQ(Camera().parameters.gain, 2.0);
        EXPECT_EQ(Setting("Gain"), "1.00") << minTime;
        EXPECT_EQ(LastBox(), "Minimum time between image capture (ms) must be an integer between 100 and 1000");
    }
}

TEST_F(CameraSettingsDlgTest, PixelDepthOutsideTheListIsAppliedOrPutBack) {
    CameraSettingsDlg dlg(theApp.m_pCamera);
    ASSERT_TRUE(dlg.OnInitDialog());
    auto* depth = qobject_cast<QComboBox*>(Tovanix::GetDlgItem(&dlg, 1006));
    depth->setEditText("16");
    // Timer 1000 applies the typed depth even though 16 is not a list item.
    dlg.OnTimer(1000);
    EXPECT_EQ(Camera().parameters.pixelBits, 16);
    EXPECT_EQ(Setting("PixelDepth"), "16");
    // The camera keeps 16 and the list shows 16 again, with no box shown.
    depth->setEditText("10");
    dlg.OnTimer(1000);
    EXPECT_EQ(Camera().parameters.pixelBits, 16);
    EXPECT_EQ(depth->currentText(), "16");
    EXPECT_TRUE(ui.ShownBoxes().empty());
}

TEST_F(CameraSettingsDlgTest, OutputBoxesToggleTheCameraLines) {
    CameraSettingsDlg dlg(theApp.m_pCamera);
    ASSERT_TRUE(dlg.OnInitDialog());
    auto* output2 = qobject_cast<QCheckBox*>(Tovanix::GetDlgItem(&dlg, 1015));
    const bool before = output2->isChecked();
    // A click toggles digital output 2 at once, without a timer, and a second click restores it.
    output2->click();
    bool state = before;
    CString error;
    ASSERT_TRUE(camera->GetDigitalOutput(2, &state, &error)) << error.GetString();
    EXPECT_NE(state, before);
    output2->click();
    ASSERT_TRUE(camera->GetDigitalOutput(2, &state, &error));
    EXPECT_EQ(state, before);
}

TEST_F(CameraSettingsDlgTest, ClosingReloadsTheCaptureSpacingAndAnUnsavedMinimumIsNotWritten) {
    {
        CameraSettingsDlg dlg(theApp.m_pCamera);
        ASSERT_TRUE(dlg.OnInitDialog());
        // Timer 1004 with nothing edited; the minimum time typed afterwards is never applied, so
        // closing writes nothing and the spacing stays 100.
        dlg.OnTimer(1004);
        // Only the minimum time edited: closing writes nothing.
        Edit(dlg, 1275)->setText("400");
        dlg.accept();
    }
    EXPECT_EQ(Setting("min_time_between_image_capture_events_ms"), "100");
    EXPECT_EQ(theApp.m_nMinTimeBetweenCaptureEventsMs, 100);

    CameraSettingsDlg dlg(theApp.m_pCamera);
    ASSERT_TRUE(dlg.OnInitDialog());
    Edit(dlg, 1275)->setText("400");
    Edit(dlg, 1276)->setText("40");
    // This time the timer writes the new minimum, but theApp keeps 100 until the window closes.
    dlg.OnTimer(1004);
    EXPECT_EQ(Setting("min_time_between_image_capture_events_ms"), "400");
    EXPECT_EQ(theApp.m_nMinTimeBetweenCaptureEventsMs, 100);
    dlg.reject();
    // Closing, by reject as well as accept, reloads theApp's spacing from the ini.
    EXPECT_EQ(theApp.m_nMinTimeBetweenCaptureEventsMs, 400);
}

}  // namespace
