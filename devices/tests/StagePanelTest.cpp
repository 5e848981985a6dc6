/*
 * Tests StagePanel against a simulated stage reached through the fixture's serial lines, checking
 * the exact command bytes the panel sends and the messages it logs. Each test starts with the
 * stage port open, the panel's settings loaded and the simulator's received bytes cleared. The
 * cases cover relative moves built from increments, velocity and absolute targets with their range
 * checks, and identity and position reads. They also cover failures on a closed port, axis and
 * factor choices made by settings, and a script thread sharing the port with the panel's polling.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "devices/StagePanel.h"
#include "devices/tests/InstrumentLines.h"

namespace {

using devices_testing::kStagePort;
using Axis = StagePanel::Axis;

class StagePanelTest : public devices_testing::InstrumentLines {
protected:
    // The stage must be open before LoadSettings runs, and ClearReceived comes last so each test's
    // ReceivedBytes holds only what the test itself caused.
    void SetUp() override {
        InstrumentLines::SetUp();
        OpenStage();
        panel.LoadSettings();
        stage->ClearReceived();
    }
    std::vector<std::string> logged;
    // The panel reports every refusal or failed exchange through this callback, so tests check
    // logged for exactly one message or none.
    StagePanel panel{[this](const std::string& message) { logged.push_back(message); }};
};

TEST_F(StagePanelTest, JogsSendTheExactCommand) {
    struct Case {
        Axis axis;
        int item;
        double factor;
        const char* bytes;
    };
    // Worked numbers at the default 20997.38 steps per mm: item 1 with factor 100 gives 1.0 mm,
    // which is 20997 steps. Item 7 is unknown and counts as 0.001 mm, so factor 10 gives 0.01 mm,
    // which is 209.97 steps and rounds to 210. Focus maps to axis 1 and X to axis 2.
    const Case cases[] = {
        {Axis::Focus, 1, 100, "/01 1 move rel 20997\n"},  // "0.010" and ">>>": 1.0 mm
        {Axis::Focus, 0, -1, "/01 1 move rel -21\n"},     // rounded half away from zero
        {Axis::X, 2, -10, "/01 2 move rel -20997\n"},
        {Axis::X, 7, 10, "/01 2 move rel 210\n"},         // an unknown item counts as 0.001 mm
    };
    for (const Case& c : cases) {
        // Both axes start from the same mid-travel position on every pass, so earlier cases never
        // shift the starting point.
        stage->SetPosition(1, 50 * 20997);
        stage->SetPosition(2, 50 * 20997);
        stage->ClearReceived();
        EXPECT_TRUE(panel.MoveRelative_mm(c.axis, StagePanel::IncrementMm(c.item) * c.factor)) << c.bytes;
        EXPECT_EQ(stage->ReceivedBytes(), c.bytes);
    }
    EXPECT_TRUE(logged.empty());
}

TEST_F(StagePanelTest, VelocityAndAbsoluteTargetsOutOfRangeAreRefusedAndLogged) {
    struct Case {
        std::function<bool()> action;
        const char* bytes;      // sent, or "" when refused
        const char* message;    // logged, or "" when sent
    };
    // The velocity range is 0.0001 to 5 mm/s: "5" sends 5 × 20997.38 ≈ 104987 steps, while "5.01"
    // and "0.00005" are refused. An empty string logs "Invalid velocity: " with nothing after it.
    // Absolute "100" sends 100 × 20997.38 = 2099738, and 100.5 lies past the ±100 mm limit.
    const Case cases[] = {
        {[&] { return panel.MoveVelocity(Axis::Focus, "5", +1); }, "/01 1 move vel 104987\n", ""},
        {[&] { return panel.MoveVelocity(Axis::X, "1", -1); }, "/01 2 move vel -20997\n", ""},
        {[&] { return panel.MoveVelocity(Axis::Focus, "5.01", +1); }, "",
         "Invalid velocity: 5.01 must be between 0.0001 and 5 mm/s"},
        {[&] { return panel.MoveVelocity(Axis::Focus, "0.00005", +1); }, "",
         "Invalid velocity: 0.00005 must be between 0.0001 and 5 mm/s"},
        {[&] { return panel.MoveVelocity(Axis::Focus, "", +1); }, "", "Invalid velocity: "},
        {[&] { return panel.MoveAbsolute(Axis::Focus, "100"); }, "/01 1 move abs 2099738\n", ""},
        {[&] { return panel.MoveAbsolute(Axis::Focus, "100.5"); }, "",
         "Zaber absolute position setting must be betwen -100.0 and 100.0 mm"},
        {[&] { return panel.MoveAbsolute(Axis::X, "abc"); }, "", "Invalid position: abc"},
    };
    for (const Case& c : cases) {
        stage->ClearReceived();
        logged.clear();
        // An empty expected byte string marks a refused case: nothing may then reach the port, and
        // exactly one message must be logged.
        const bool sent = *c.bytes != '\0';
        EXPECT_EQ(c.action(), sent) << c.bytes << c.message;
        EXPECT_EQ(stage->ReceivedBytes(), c.bytes);
        if (sent) {
            EXPECT_TRUE(logged.empty()) << logged.front();
        } else {
            ASSERT_EQ(logged.size(), 1u) << c.message;
            EXPECT_EQ(logged[0], c.message);
        }
        // Stopping both axes after each case keeps a velocity move from running into the next one;
        // the stop bytes are cleared at the top of the loop.
        panel.Stop(Axis::Focus);
        panel.Stop(Axis::X);
    }
}

TEST_F(StagePanelTest, IdentityPositionAndASilentPort) {
    std::string identity, serial;
    ASSERT_TRUE(panel.GetDeviceId(&identity));
    EXPECT_EQ(identity, "DeviceID " + std::to_string(sim::StageSimulator::kDeviceId));
    ASSERT_TRUE(panel.GetSerialNumber(&serial));
    EXPECT_EQ(serial, "S/N " + std::to_string(sim::StageSimulator::kSerialNumber));
    // 2 × 20997 steps reads back as 2.0 mm within 0.001 at the default factor.
    stage->SetPosition(1, 20997 * 2);
    double mm = -1;
    ASSERT_TRUE(panel.GetPosition_mm(Axis::Focus, &mm));
    EXPECT_NEAR(mm, 2.0, 1e-3);
    // A factor of 0 leaves the step count as it is, not infinite.
    panel.stepsPerMM_Z = 0;
    ASSERT_TRUE(panel.GetPosition_mm(Axis::Focus, &mm));
    EXPECT_EQ(mm, 20997 * 2);
    // Reloading restores the real Z factor that was zeroed above.
    panel.LoadSettings();

    // A panel left open after the stage was lost: every read fails at once, logged.
    theApp.m_nStageComPort = 0;
    // A failed read also sets the output to 0, overwriting the earlier value.
    EXPECT_FALSE(panel.GetPosition_mm(Axis::Focus, &mm));
    EXPECT_EQ(mm, 0);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), "Zaber fails to respond to \"get pos\" command");
}

// Every exchange names itself in the log when the port stays silent: the
// moves quote the command they sent, the others name it.
TEST_F(StagePanelTest, EachExchangeLogsItsOwnFailure) {
    theApp.m_nStageComPort = 0;
    std::string text;
    double mm = 0;
    // The relative move still converts 0.01 mm to 210 steps before its send fails, so the log
    // shows the same bytes a live port would receive.
    const std::pair<std::function<bool()>, const char*> cases[] = {
        {[&] { return panel.GetPosition_mm(Axis::X, &mm); }, "Zaber fails to respond to \"get pos\" command"},
        {[&] { return panel.MoveRelative_mm(Axis::X, 0.01); },
         "Zaber fails to respond to command: /01 2 move rel 210\n"},
        {[&] { return panel.MoveVelocity(Axis::Focus, "1", -1); },
         "Zaber fails to respond to command: /01 1 move vel -20997\n"},
        {[&] { return panel.MoveAbsolute(Axis::Focus, "1"); }, "Zaber fails to respond to \"move abs\" command"},
        {[&] { return panel.Home(Axis::X); }, "Zaber fails to respond to \"home\" command"},
        {[&] { return panel.Stop(Axis::Focus); }, "Zaber fails to respond to \"stop\" command"},
        {[&] { return panel.GetDeviceId(&text); }, "Zaber fails to respond to \"get deviceid\" command"},
        {[&] { return panel.GetSerialNumber(&text); }, "Zaber fails to respond to \"get system.serial\" command"},
    };
    for (const auto& [action, message] : cases) {
        logged.clear();
        EXPECT_FALSE(action()) << message;
        ASSERT_EQ(logged.size(), 1u) << message;
        EXPECT_EQ(logged[0], message);
    }
    // Failed identity reads leave the caller's string untouched, here empty.
    EXPECT_TRUE(text.empty());
}

TEST_F(StagePanelTest, SettingsChooseDevicesAxesAndFactors) {
    stage->SetPosition(1, 50 * 20997);
    stage->SetPosition(2, 50 * 20997);
    // These settings swap the axes, putting focus on axis 2 and X on axis 1. A Z factor of 1000
    // turns 1 mm into 1000 steps. "x" is not a number, so the X factor falls back to 20997.38 and
    // 1 mm becomes 20997 steps.
    WriteSettings("[Zaber]\nZaberFocusAxisIndex=2\nZaberXAxisIndex=1\nZaberStepsPerMM_Z=1000\nZaberStepsPerMM_X=x\n"
                  "InitializeZaberXAxisOnStartup=true\n");
    panel.LoadSettings();
    EXPECT_TRUE(panel.xAxisEnabled);
    EXPECT_EQ(panel.focusAxis, 2);
    EXPECT_DOUBLE_EQ(panel.stepsPerMM_X, 20997.38);
    stage->ClearReceived();
    EXPECT_TRUE(panel.MoveRelative_mm(Axis::Focus, 1.0));
    EXPECT_TRUE(panel.MoveRelative_mm(Axis::X, 1.0));
    EXPECT_EQ(stage->ReceivedBytes(), "/01 2 move rel 1000\n/01 1 move rel 20997\n");

    // SaveEdits is static; it writes all four texts to Vellora.ini under the data root, including
    // an empty one as a bare key.
    ASSERT_TRUE(StagePanel::SaveEdits("1.5", "", "0.2", "3"));
    const std::string saved = ReadFile(dataRoot + "/Vellora.ini");
    for (const char* line : {"MoveAbsPos_Focus=1.5", "MoveAbsPos_XAxis=", "MoveVelocity_Focus=0.2", "MoveVelocity_XAxis=3"}) {
        EXPECT_NE(saved.find(line), std::string::npos) << line;
    }
}

// A script thread drives the stage through the driver while the panel polls
// the positions: every reply reaches the thread that asked for it.
TEST_F(StagePanelTest, ScriptThreadAndPanelPollingNeverSwapReplies) {
    std::atomic<bool> done{false};
    std::atomic<int> scriptFailures{0};
    // Both threads share the stage port: the script sends raw "get pos" for axis 2 with a 500 ms
    // timeout while the panel polls the focus axis.
    std::thread script([&] {
        for (int i = 0; i < 40; ++i) {
            Tovanix::String reply;
            if (!SendSerialCommand(kStagePort, "/01 2 get pos\n", '\n', &reply, 500, 0, nullptr) ||
                std::strncmp(reply.c_str(), "@01 2 OK ", 9) != 0) {
                ++scriptFailures;
            }
        }
        done = true;
    });
    int polls = 0;
    // The loop runs until the script has finished and at least 40 polls have been made; the break
    // ends it after 401 polls even if the script never finishes.
    while (!done || polls < 40) {
        double mm = 0;
        EXPECT_TRUE(panel.GetPosition_mm(Axis::Focus, &mm));
        ++polls;
        if (polls > 400) break;
    }
    script.join();
    EXPECT_EQ(scriptFailures, 0);
    EXPECT_TRUE(logged.empty()) << logged.front();
}

}  // namespace
