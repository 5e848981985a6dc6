/*
 * Turns the panel's axis actions into one-line text commands for the stage controller and checks
 * each reply. Settings come from the [Zaber] profile section through Setting and its integer and
 * double readers. LoadSettings fills the public device, axis and steps-per-mm fields, and every
 * command reads them through DeviceAxis and StepsPerMm; until LoadSettings runs, the header
 * defaults apply. Each action formats "/<two-digit device> <axis> <verb>" and hands it to
 * Exchange. Exchange sends it through Send and requires a reply that starts "@<device> <axis> OK
 * ". ExchangeForNumber then also reads the reply's last number.
 */
#include "devices/StagePanel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "app/VelloraApp.h"
#include "support/AppLogs.h"
#include "support/Profile.h"
#include "support/SerialPort.h"

namespace {

// How long Send waits for a reply line, in milliseconds.
constexpr unsigned kReplyTimeoutMs = 500;
constexpr int32_t kXMcb2DeviceId = 30222;

// Builds a command of at most 127 characters, because snprintf cuts anything longer. Callers whose
// format has only two conversions pass 0 as the unused third value.
std::string Format(const char* format, long a, long b, long c) {
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), format, a, b, c);
    return buffer;
}

std::string Setting(const char* key, const char* fallback = "") {
    char buffer[256];
    // A failed profile read returns the fallback itself rather than the buffer.
    if (!Tovanix::E_GetPrivateProfileString("Zaber", key, fallback, buffer, sizeof(buffer), g_IniPath)) return fallback;
    return buffer;
}

int32_t IntSetting(const char* key, int32_t fallback) {
    int value = 0;
    // Setting is read with an empty fallback, so a missing key fails the scan and yields
    // `fallback`. sscanf takes only the leading number, so "12mm" gives 12 while "mm" gives the
    // fallback.
    return std::sscanf(Setting(key).c_str(), "%d", &value) == 1 ? value : fallback;
}

double DoubleSetting(const char* key, double fallback) {
    double value = 0;
    return std::sscanf(Setting(key).c_str(), "%lf", &value) == 1 ? value : fallback;
}

// The number after the reply's last blank.
bool LastNumber(const std::string& reply, long* value) {
    // A reply ending in " 41995" gives 41995. A reply with no blank, or one whose last word is not
    // a number, gives false.
    const size_t blank = reply.rfind(' ');
    if (blank == std::string::npos) return false;
    return std::sscanf(reply.c_str() + blank + 1, "%ld", value) == 1;
}

bool HasPrefix(const std::string& reply, int32_t device, int32_t axis) {
    char prefix[48];
    // Device 1, axis 2 gives "@01 2 OK ". The trailing blank stops "OK" from matching the start of
    // a longer word.
    std::snprintf(prefix, sizeof(prefix), "@%02ld %ld OK ", static_cast<long>(device), static_cast<long>(axis));
    return reply.compare(0, std::strlen(prefix), prefix) == 0;
}

// Rounds half away from zero, so 209.9738 steps become 210 and -0.5 becomes -1.
int32_t RoundSteps(double steps) { return static_cast<int32_t>(std::lround(steps)); }

}  // namespace

StagePanel::StagePanel(LogSink log) : m_log(std::move(log)) {}

void StagePanel::LoadSettings() {
    stepsPerMM_X = DoubleSetting("ZaberStepsPerMM_X", 20997.38);
    stepsPerMM_Z = DoubleSetting("ZaberStepsPerMM_Z", 20997.38);
    focusDevice = IntSetting("ZaberFocusDeviceIndex", 1);
    focusAxis = IntSetting("ZaberFocusAxisIndex", 1);
    xDevice = IntSetting("ZaberXAxisDeviceIndex", 1);
    xAxis = IntSetting("ZaberXAxisIndex", 2);
    xAxisEnabled = XAxisEnabledSetting();
}

bool StagePanel::XAxisEnabledSetting() {
    // Only the first eight characters take part, so the value must be exactly "TRUE" in some mix
    // of case. "TRUE " or "yes" leave the X axis off.
    return strcasecmp(Setting("InitializeZaberXAxisOnStartup").substr(0, 8).c_str(), "TRUE") == 0;
}

double StagePanel::IncrementMm(int selectedItem) {
    if (selectedItem == 1) return 0.01;
    if (selectedItem == 2) return 0.1;
    return 0.001;
}

// Any axis other than Focus takes the X device and axis numbers.
void StagePanel::DeviceAxis(Axis axis, int32_t* device, int32_t* axisNumber) const {
    *device = axis == Axis::Focus ? focusDevice : xDevice;
    *axisNumber = axis == Axis::Focus ? focusAxis : xAxis;
}

// The factor is chosen by axis number alone, so an X axis that shares the focus axis number also
// gets stepsPerMM_Z.
double StagePanel::StepsPerMm(int32_t axisNumber) const {
    return axisNumber == focusAxis ? stepsPerMM_Z : stepsPerMM_X;
}

void StagePanel::Log(const std::string& message) {
    if (m_log) {
        m_log(message);
    } else {
        LogErrAndInfo(__FILE__, __LINE__, message.c_str());
    }
}

bool StagePanel::Send(const std::string& command, std::string* reply) {
    Tovanix::String answer;
    // The command goes to the stage port number held by the app, and the reply is read up to '\n'
    // for at most kReplyTimeoutMs.
    if (!SendSerialCommand(theApp.m_nStageComPort, command.c_str(), '\n', &answer, kReplyTimeoutMs, 0, nullptr)) {
        return false;
    }
    *reply = answer.c_str();
    return true;
}

bool StagePanel::Exchange(const std::string& command, int32_t device, int32_t axis, const char* name,
                          std::string* reply) {
    if (!Send(command, reply)) {
        Log(name ? "Zaber fails to respond to \"" + std::string(name) + "\" command"
                 : "Zaber fails to respond to command: " + command);
        return false;
    }
    if (!HasPrefix(*reply, device, axis)) {
        // "#1" marks a reply that fails the prefix check. ExchangeForNumber uses "#2" for a reply
        // with a good prefix but no trailing number.
        Log(name ? "Zaber provides invalid response to \"" + std::string(name) + "\" command #1"
                 : "Zaber provides invalid response to command: " + command + ", response: " + *reply);
        return false;
    }
    return true;
}

bool StagePanel::ExchangeForNumber(const std::string& command, int32_t device, int32_t axis, const char* name,
                                   long* value) {
    std::string reply;
    if (!Exchange(command, device, axis, name, &reply)) return false;
    // This runs only after the prefix check has passed, so "#2" always means an OK reply without a
    // readable last number.
    if (!LastNumber(reply, value)) {
        Log("Zaber provides invalid response to \"" + std::string(name) + "\" command #2");
        return false;
    }
    return true;
}

// The output is zeroed first, so a failed exchange returns false with 0. For example, 41995 steps
// divided by 20997.38 is about 2.000 mm.
bool StagePanel::GetPosition_mm(Axis axis, double* positionMm) {
    *positionMm = 0;
    int32_t device, number;
    DeviceAxis(axis, &device, &number);
    long steps = 0;
    // With the default settings this sends "/01 1 get pos\n" for the focus axis.
    if (!ExchangeForNumber(Format("/%02ld %ld get pos\n", device, number, 0), device, number, "get pos", &steps))
        return false;
    // A factor of 0 (a setting of "0") leaves the count unconverted.
    const double stepsPerMm = StepsPerMm(number);
    *positionMm = stepsPerMm != 0.0 ? static_cast<double>(steps) / stepsPerMm : static_cast<double>(steps);
    return true;
}

bool StagePanel::MoveRelative_mm(Axis axis, double distanceMm) {
    int32_t device, number;
    DeviceAxis(axis, &device, &number);
    // For example, 0.01 mm on the X axis with the default factor is 209.9738 steps, so the command
    // is "/01 2 move rel 210".
    const std::string command =
        Format("/%02ld %ld move rel %ld\n", device, number, RoundSteps(distanceMm * StepsPerMm(number)));
    std::string reply;
    // No name is passed, so a failure log quotes the command and, when the prefix is wrong, the
    // reply as well.
    return Exchange(command, device, number, nullptr, &reply);
}

bool StagePanel::MoveVelocity(Axis axis, const std::string& velocityText, int sign) {
    double velocity = 0;
    if (std::sscanf(velocityText.c_str(), "%lf", &velocity) != 1) {
        Log("Invalid velocity: " + velocityText);
        return false;
    }
    // The range test is negated so that NaN, which fails both comparisons, is refused as well.
    if (!(velocity >= 0.0001 && velocity <= 5)) {
        Log("Invalid velocity: " + velocityText + " must be between 0.0001 and 5 mm/s");
        return false;
    }
    int32_t device, number;
    DeviceAxis(axis, &device, &number);
    // The magnitude is rounded before the sign is applied. For example, "0.5" with the default
    // factor is 10498.69, rounded to 10499 and sent as -10499 for sign -1. Any negative sign
    // counts as -1, and anything else counts as +1.
    const long steps = (sign < 0 ? -1 : 1) * static_cast<long>(RoundSteps(velocity * StepsPerMm(number)));
    std::string reply;
    return Exchange(Format("/%02ld %ld move vel %ld\n", device, number, steps), device, number, nullptr, &reply);
}

bool StagePanel::MoveAbsolute(Axis axis, const std::string& targetText) {
    double target = 0;
    if (std::sscanf(targetText.c_str(), "%lf", &target) != 1) {
        Log("Invalid position: " + targetText);
        return false;
    }
    // The same negated form refuses NaN and anything beyond ±100 mm before any command is sent.
    if (!(target >= -100.0 && target <= 100.0)) {
        Log("Zaber absolute position setting must be betwen -100.0 and 100.0 mm");
        return false;
    }
    int32_t device, number;
    DeviceAxis(axis, &device, &number);
    // Focus always uses stepsPerMM_Z, and the X axis goes through StepsPerMm. For example, 12.5 mm
    // × 20997.38 = 262467.25, which is sent as 262467.
    const double factor = axis == Axis::Focus ? stepsPerMM_Z : StepsPerMm(number);
    std::string reply;
    return Exchange(Format("/%02ld %ld move abs %ld\n", device, number, RoundSteps(target * factor)), device, number,
                    "move abs", &reply);
}

bool StagePanel::Home(Axis axis) {
    int32_t device, number;
    DeviceAxis(axis, &device, &number);
    std::string reply;
    return Exchange(Format("/%02ld %ld home\n", device, number, 0), device, number, "home", &reply);
}

bool StagePanel::Stop(Axis axis) {
    int32_t device, number;
    DeviceAxis(axis, &device, &number);
    std::string reply;
    return Exchange(Format("/%02ld %ld stop\n", device, number, 0), device, number, "stop", &reply);
}

bool StagePanel::GetDeviceId(std::string* identity) {
    long id = 0;
    // The command carries no device or axis, so the reply is checked against device 1, axis 0,
    // that is the prefix "@01 0 OK ".
    if (!ExchangeForNumber("/get deviceid\n", 1, 0, "get deviceid", &id)) return false;
    *identity = id == kXMcb2DeviceId ? "X-MCB2 Controller" : "DeviceID " + std::to_string(static_cast<unsigned long>(id));
    return true;
}

bool StagePanel::GetSerialNumber(std::string* serial) {
    long number = 0;
    if (!ExchangeForNumber("/get system.serial\n", 1, 0, "get system.serial", &number)) return false;
    *serial = "S/N " + std::to_string(static_cast<unsigned long>(number));
    return true;
}

bool StagePanel::SaveEdits(const std::string& absFocus, const std::string& absX, const std::string& velocityFocus,
                           const std::string& velocityX) {
    // Each write is called before `&& ok` is evaluated, so one failed key never skips the later
    // writes. The result is false if any of the four writes failed.
    bool ok = Tovanix::E_WritePrivateProfileString("Zaber", kMoveAbsPosFocusKey, absFocus.c_str(), g_IniPath);
    ok = Tovanix::E_WritePrivateProfileString("Zaber", kMoveAbsPosXAxisKey, absX.c_str(), g_IniPath) && ok;
    ok = Tovanix::E_WritePrivateProfileString("Zaber", kMoveVelocityFocusKey, velocityFocus.c_str(), g_IniPath) && ok;
    ok = Tovanix::E_WritePrivateProfileString("Zaber", kMoveVelocityXAxisKey, velocityX.c_str(), g_IniPath) && ok;
    return ok;
}
