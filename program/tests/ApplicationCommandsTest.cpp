/*
 * Drives the command router filled by InstallApplicationCommands through its background-image and
 * digital I/O reset commands, checking enabled and checked states, the message boxes a scripted UI
 * bridge records, and the effects on theApp and the simulated DAQ. Each fixture owns its router
 * and a scoped bridge. The digital I/O fixture builds a data root, holding the shipped default
 * settings, below the folder named by VELLORA_PUBLIC_DOCUMENTS. Both fixtures reset the global
 * state they touch in TearDown, so each test starts alike.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <opencv2/core.hpp>

#include "app/FrameCommands.h"
#include "app/SuppliedFiles.h"
#include "app/VelloraApp.h"
#include "devices/DigitalIO.h"
#include "program/ApplicationCommands.h"
#include "platform/UiBridge.h"
#include "sim/VirtualDaq.h"
#include "sim/VirtualInstrument.h"

namespace {

class BackgroundCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallApplicationCommands(router);
        // A small 16-bit image in slot 1 gives unload something to free and makes capture read as
        // checked.
        theApp.m_pBackgroundImages[1] = new cv::Mat(4, 4, CV_16UC1, cv::Scalar(7));
    }
    void TearDown() override {
        // Frees whatever a test left loaded, including the image SetUp allocated.
        OnUnloadBackgroundImages();
        theApp.m_bWorkflowRunning = false;
    }

    CommandRouter router;
    platform::ScriptedUiBridge ui;
    // Declared after ui, so ui is built before it is installed and is destroyed only after this
    // member has been.
    platform::ScopedUiBridge useUi{ui};
};

TEST_F(BackgroundCommandsTest, CaptureIsRefusedWhileTheWorkflowRunsAndKeepsTheImages) {
    // A running workflow disables both commands, while capture stays checked because an image is
    // loaded.
    theApp.m_bWorkflowRunning = true;
    EXPECT_FALSE(router.State(cmd::CaptureBackgroundImages).enabled);
    EXPECT_TRUE(router.State(cmd::CaptureBackgroundImages).checked);
    EXPECT_FALSE(router.State(cmd::UnloadBackgroundImages).enabled);

    // Executing the disabled command still returns true; it shows one plain OK box instead of
    // capturing.
    ASSERT_TRUE(router.Execute(cmd::CaptureBackgroundImages));
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    EXPECT_EQ(ui.ShownBoxes()[0].text,
              "CMainFrame::CaptureBackgroundImages() - Can't capture background images while the image capture "
              "workflow is running.");
    EXPECT_EQ(ui.ShownBoxes()[0].type, platform::MB_OK);
    ASSERT_NE(theApp.m_pBackgroundImages[1], nullptr);
}

TEST_F(BackgroundCommandsTest, UnloadFreesEveryImageAndThenHasNothingToDo) {
    EXPECT_TRUE(router.State(cmd::UnloadBackgroundImages).enabled);
    ASSERT_TRUE(router.Execute(cmd::UnloadBackgroundImages));
    // Every slot is checked, not only the one SetUp filled.
    for (const cv::Mat* image : theApp.m_pBackgroundImages) EXPECT_EQ(image, nullptr);
    // With nothing loaded, unload is disabled and capture becomes enabled and unchecked.
    EXPECT_FALSE(router.State(cmd::UnloadBackgroundImages).enabled);
    EXPECT_FALSE(router.State(cmd::CaptureBackgroundImages).checked);
    EXPECT_TRUE(router.State(cmd::CaptureBackgroundImages).enabled);
}

// D I/O Reset on the virtual device: a forced reset, then the four LEDs off.
class DioResetCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::VirtualDaq::Instance().Reset();
        dataRoot = std::filesystem::path(std::getenv("VELLORA_PUBLIC_DOCUMENTS")) / "dio-reset";
        std::filesystem::create_directories(dataRoot / "LOG");
        // The shipped settings: their line mapping is the instrument's.
        std::string error;
        // Copying the default over any existing Vellora.ini makes each test start from the shipped
        // line mapping, even when an earlier run left a changed file.
        ASSERT_TRUE(InstallMissingDataRootFiles(dataRoot.c_str(), &error)) << error;
        std::filesystem::copy_file(dataRoot / "Default" / "Vellora.ini", dataRoot / "Vellora.ini",
                                   std::filesystem::copy_options::overwrite_existing);
        theApp.m_strDataRoot = dataRoot.c_str();
        g_IniPath = (dataRoot / "Vellora.ini").c_str();
        InstallApplicationCommands(router);
    }
    void TearDown() override {
        sim::VirtualDaq::Instance().Reset();
        theApp.m_strDataRoot = "";
        g_IniPath = "";
    }
    // Reads one line of the simulated instrument while holding its lock.
    static bool LedOn(int line) {
        auto lock = sim::VirtualInstrument::Instance().Lock();
        return sim::VirtualInstrument::Instance().State().digitalLines[static_cast<size_t>(line)];
    }
    // Joins every file in LOG, so the test needs no log file name.
    std::string ErrorLog() const {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(dataRoot / "LOG")) {
            std::ifstream in(entry.path(), std::ios::binary);
            all += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }

    std::filesystem::path dataRoot;
    CommandRouter router;
    platform::ScriptedUiBridge ui;
    platform::ScopedUiBridge useUi{ui};
};

TEST_F(DioResetCommandTest, ResetsTheDeviceAndSwitchesTheLedsOff) {
    CString error;
    ASSERT_TRUE(Initialize_DIO(&error, false)) << error.GetString();
    ASSERT_TRUE(LoadDIOMapping(&error)) << error.GetString();
    for (int line = 3; line <= 6; ++line) ASSERT_TRUE(SetDIOLine(line, &error)) << error.GetString();
    for (int line = 3; line <= 6; ++line) ASSERT_TRUE(LedOn(line)) << line;
    // The count before the command, so the check below needs only an increase, not an exact number
    // of resets.
    const int resets = sim::VirtualDaq::Instance().CallCount("DAQmxResetDevice");

    ASSERT_TRUE(router.Execute(cmd::DioReset));
    EXPECT_GT(sim::VirtualDaq::Instance().CallCount("DAQmxResetDevice"), resets);
    for (int line = 3; line <= 6; ++line) EXPECT_FALSE(LedOn(line)) << line;
    EXPECT_TRUE(ui.ShownBoxes().empty());
}

TEST_F(DioResetCommandTest, AFailedResetIsLoggedAndShownWithTheErrorIcon) {
    // With the device absent the reset fails; the test asserts that a message exists, not its
    // wording, and that the same text reached the log.
    sim::VirtualDaq::Instance().SetPresent(false);
    ASSERT_TRUE(router.Execute(cmd::DioReset));
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    const std::string text = ui.ShownBoxes()[0].text;
    EXPECT_EQ(ui.ShownBoxes()[0].type, platform::MB_OK | platform::MB_ICONERROR);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(ErrorLog().find(text), std::string::npos) << ErrorLog();
}

}  // namespace
