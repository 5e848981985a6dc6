/*
 * Tests how VirtualInstrumentSession drives shared process-wide state. Start registers the pump
 * and stage serial ports, and Stop removes them. While running, the session rewrites the USB
 * device list file to follow the instrument's power switch. Start moves the stage to the best
 * focus, and it loads a sample only when the environment variable reads "1". The VirtualInstrument
 * and SampleFlow singletons outlive each session, so tests reset or restore what they change.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/PortTable.h"
#include "sim/StageSimulator.h"
#include "sim/SampleFlow.h"
#include "sim/UsbDevices.h"
#include "sim/VirtualInstrument.h"
#include "sim/VirtualInstrumentSession.h"

namespace {

// Reports whether the hub entry is in the written list; an unreadable list fails the test and
// leaves the vector empty, so this returns false.
bool ListedHub() {
    std::vector<sim::UsbDevice> devices;
    EXPECT_TRUE(sim::ReadUsbDeviceList(sim::UsbDeviceListPath(), &devices));
    for (const auto& device : devices) {
        if (device.description == "Generic SuperSpeed USB Hub") return true;
    }
    return false;
}

}  // namespace

TEST(VirtualInstrumentSession, RegistersBothSerialLinesAndTheUsbDevicesUntilStopped) {
    sim::VirtualInstrumentSession session;
    std::string error;
    ASSERT_TRUE(session.Start(&error)) << error;
    EXPECT_FALSE(platform::ComPortDevicePath(sim::VirtualInstrumentSession::kPumpComPort).empty());
    EXPECT_FALSE(platform::ComPortDevicePath(sim::VirtualInstrumentSession::kStageComPort).empty());

    std::vector<sim::UsbDevice> devices;
    ASSERT_TRUE(sim::ReadUsbDeviceList(sim::UsbDeviceListPath(), &devices));
    // While powered, the file holds exactly as many entries as CurrentUsbDevices returns.
    EXPECT_EQ(devices.size(), sim::CurrentUsbDevices().size());

    session.Stop();
    EXPECT_TRUE(platform::ComPortDevicePath(sim::VirtualInstrumentSession::kPumpComPort).empty());
    EXPECT_TRUE(platform::ComPortDevicePath(sim::VirtualInstrumentSession::kStageComPort).empty());
}

TEST(VirtualInstrumentSession, UsbDeviceListFollowsThePowerSwitch) {
    sim::VirtualInstrumentSession session;
    std::string error;
    ASSERT_TRUE(session.Start(&error)) << error;
    EXPECT_TRUE(ListedHub());

    sim::VirtualInstrument::Instance().SetPowered(false);
    EXPECT_FALSE(ListedHub());
    std::vector<sim::UsbDevice> devices;
    ASSERT_TRUE(sim::ReadUsbDeviceList(sim::UsbDeviceListPath(), &devices));
    // Powered off, only the computer's own devices remain listed.
    EXPECT_EQ(devices.size(), sim::ComputerUsbDevices().size());

    sim::VirtualInstrument::Instance().SetPowered(true);
    EXPECT_TRUE(ListedHub());

    // A stopped session no longer writes the list.
    session.Stop();
    sim::VirtualInstrument::Instance().SetPowered(false);
    // The session is stopped, so nothing rewrites the file and the hub entry from the last powered
    // write stays.
    EXPECT_TRUE(ListedHub());
    // Restores power so later tests start from a powered instrument.
    sim::VirtualInstrument::Instance().SetPowered(true);
}

// The program's instrument stands at its focus, so a user who records without
// focusing first still gets sharp cells; the stage reports that place.
TEST(VirtualInstrumentSession, TheStageStartsAtTheFocus) {
    {
        auto lock = sim::VirtualInstrument::Instance().Lock();
        // A zero focus makes the check below show that Start moved the stage.
        sim::VirtualInstrument::Instance().State().stageFocusMm = 0;  // as a fresh process has it
    }
    sim::VirtualInstrumentSession session;
    std::string error;
    ASSERT_TRUE(session.Start(&error)) << error;
    const sim::InstrumentState state = sim::VirtualInstrument::Instance().Snapshot();
    EXPECT_NEAR(state.stageFocusMm, state.focusBestMm, 1e-4);
    // The stage axis 1 position in steps is the best focus converted with kStepsPerMm and rounded.
    EXPECT_EQ(session.Stage().Position(1), std::lround(state.focusBestMm * sim::StageSimulator::kStepsPerMm));
    session.Stop();
}

// The program's instrument holds a sample only when the user asks for one.
TEST(VirtualInstrumentSession, ASampleWaitsAtTheInletOnlyWhenAskedFor) {
    for (const char* value : {"", "0", "1"}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(setenv(sim::kVirtualSampleVariable, value, 1), 0);
        sim::VirtualInstrumentSession session;
        std::string error;
        ASSERT_TRUE(session.Start(&error)) << error;
        EXPECT_EQ(sim::SampleFlow::Instance().Loaded(), std::string(value) == "1");
        session.Stop();
        // SampleFlow outlives the session, so a plug loaded in one pass would otherwise carry into
        // the next.
        sim::SampleFlow::Instance().Unload();
    }
    unsetenv(sim::kVirtualSampleVariable);
}
