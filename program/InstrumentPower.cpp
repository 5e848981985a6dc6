/*
 * Checks at start-up that the instrument is powered and its camera is visible over USB, asking the
 * user for help between probes. Power is probed in mode 1; if it is off, the user is asked at most
 * twice to switch it on, each prompt followed by a one-second wait and a new probe, and may then
 * choose to go on without it. The camera is probed in mode 2 for up to about 30 seconds, then a
 * fixed settle wait follows, lengthened for one CameraType when the camera came up late.
 */
#include <chrono>
#include <string>

#include "app/VelloraApp.h"
#include "program/StartUp.h"
#include "devices/UsbProbe.h"
#include "platform/Clock.h"
#include "platform/UiBridge.h"
#include "support/Profile.h"

namespace {

constexpr int kPowerMode = 1;
constexpr int kCameraMode = 2;

void Wait(int ms) { platform::GetClock().SleepFor(std::chrono::milliseconds(ms)); }

}  // namespace

bool CheckInstrumentPower() { return CheckInstrumentPower(DetectInstrumentUsbDevices); }

bool CheckInstrumentPower(const UsbProbe& probe) {
    const std::string caption = theApp.m_strDisplayName.str();
    const bool poweredAtFirst = probe(kPowerMode, true);
    if (!poweredAtFirst) {
        const char* const askForPower =
            "The QX4 power seems to be off.  Please turn on the QX4 power and then click OK button below.";
        bool powered = false;
        // At most two prompts; the loop ends as soon as a new probe sees power.
        for (int prompt = 0; prompt < 2 && !powered; ++prompt) {
            platform::ShowMessageBox(askForPower, caption, platform::MB_OK | platform::MB_ICONWARNING);
            Wait(1000);
            powered = probe(kPowerMode, true);
        }
        if (!powered) {
            // Only a No ends start-up; any other return value of the box goes on.
            return platform::ShowMessageBox("The QX4 power was not detected.  Do you want to continue anyway?",
                                            caption, platform::MB_YESNO | platform::MB_ICONQUESTION) !=
                   platform::IDNO;
        }
    }

    // The camera registers with the computer a while after power comes on.
    bool cameraFound = probe(kCameraMode, false);
    // Late when power came only after prompting; each retry below also sets it.
    bool late = !poweredAtFirst;
    // At most 15 rounds of 2 s, about 30 s before giving up; a camera that never appears still
    // makes the function return true.
    for (int round = 0; round < 15; ++round) {
        if (cameraFound) break;
        Wait(2000);
        cameraFound = probe(kCameraMode, true);
        late = true;
    }
    Wait(2000);
    if (late && cameraFound) {
        char cameraType[1024] = {};
        Tovanix::E_GetPrivateProfileString("ExperimentSettings", "CameraType", "", cameraType, sizeof cameraType,
                                           g_IniPath);
        // This make needs longer before it answers.
        if (std::string(cameraType) == "Pixelink") Wait(15000);
    }
    return true;
}
