#include "sim/VirtualInstrumentSession.h"

#include "sim/PumpSimulator.h"
#include "sim/SampleFlow.h"
#include "sim/StageSimulator.h"
#include "sim/UsbDevices.h"
#include "sim/VirtualInstrument.h"

namespace sim {

namespace {

// An installed instrument stands where it was last focused: the stage keeps
// its place while the program is off, and nothing moves it at start-up. The
// stage controller takes its axes' places from the instrument when it is made.
std::unique_ptr<StageSimulator> StageAtFocus() {
    {
        auto lock = VirtualInstrument::Instance().Lock();
        InstrumentState& state = VirtualInstrument::Instance().State();
        state.stageFocusMm = state.focusBestMm;
    }
    return std::make_unique<StageSimulator>();
}

}  // namespace

VirtualInstrumentSession::VirtualInstrumentSession()
    : m_pumps(std::make_unique<PumpSimulator>()), m_stage(StageAtFocus()) {}

VirtualInstrumentSession::~VirtualInstrumentSession() { Stop(); }

bool VirtualInstrumentSession::Start(std::string* error) {
    std::string reason;
    if (!m_pumps->Start(kPumpComPort, &reason)) {
        if (error) *error = "Virtual pumps: " + reason;
        return false;
    }
    if (!m_stage->Start(kStageComPort, &reason)) {
        m_pumps->Stop();
        if (error) *error = "Virtual stage: " + reason;
        return false;
    }
    if (!PublishUsbDevices()) {
        Stop();
        if (error) *error = "Virtual instrument: cannot write the USB device list " + UsbDeviceListPath();
        return false;
    }
    // The instrument's hub and devices leave the bus with its power and come
    // back with it.
    m_powerObserver = VirtualInstrument::Instance().AddPowerObserver([](bool) { PublishUsbDevices(); });
    // On request the channel holds a sample for the pumps to push, and a new
    // one whenever the last has passed, so a user can record and analyse one.
    if (VirtualSampleRequested()) {
        SampleFlow::Instance().Load(StandardSamplePlug());
        SampleFlow::Instance().SetRefill(true);
    }
    return true;
}

void VirtualInstrumentSession::Stop() {
    if (m_powerObserver != 0) {
        VirtualInstrument::Instance().RemovePowerObserver(m_powerObserver);
        m_powerObserver = 0;
    }
    m_stage->Stop();
    m_pumps->Stop();
}

}  // namespace sim
