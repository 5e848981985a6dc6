// The stage commands (absolute and relative moves, homing, the position and
// the wait for a move) and the temperature read-out of the stage driver, the
// pumps and the camera. Axes are named "X" and "Z" (the focus axis) in
// scripts; moves are in millimetres.

#include <cstdio>
#include <string>

#include "app/VelloraApp.h"
#include "app/Camera.h"
#include "devices/TecanCentris.h"
#include "devices/Zaber.h"
#include "script/ArgumentReaders.h"
#include "script/BuiltInHandlers.h"
#include "script/Script.h"
#include "script/StageAxis.h"
#include "support/CachedLog.h"

namespace {

// Keys of the built-in handler table; InstallStageCommands pairs each of these numbers with one
// handler of this file.
constexpr int32_t kZB_MoveToPosition_mm = 81;
constexpr int32_t kZB_MoveRelative_mm = 82;
constexpr int32_t kZB_GetPosition_mm = 83;
constexpr int32_t kZB_WaitForMoveToFinish = 84;
constexpr int32_t kZB_Home = 123;
constexpr int32_t kGetTemperatures = 136;

// The commands accept a wider range than the driver, which refuses the rest
// with its own message.
constexpr double kMoveLimitMm = 200.0;
// The wait passed to AddALine_ToDefaultLog when GetTemperatures writes its log line.
constexpr uint32_t kDefaultLogWaitMs = 5000;

// Maps the script's axis name through ScriptStageAxis and treats any negative result as an unknown
// name; the error names the calling command, e.g. "ZB_Home() axis must have value ...".
bool AxisOf(const char* command, const Tovanix::String& name, int& axis, CString& error)
{
    axis = ScriptStageAxis(name);
    if (axis < 0) {
        error.Format("%s() axis must have value \"X\" or \"Z\"", command);
        return false;
    }
    return true;
}

// Written so that a value that is not a number fails too.
bool InRange(const char* command, double millimetres, CString& error)
{
    // Both ends are inclusive: -200.0 and 200.0 pass, while 200.001 fails.
    if (!(millimetres >= -kMoveLimitMm && millimetres <= kMoveLimitMm)) {
        error.Format("%s() position must be between -200 and +200 mm", command);
        return false;
    }
    return true;
}

}  // namespace

// Reads the axis name, then the position. The axis is validated in both passes, but the range
// test, the stage set-up and the driver call run only when the line executes, so the check pass
// calls none of them. On a driver failure, the driver's own message becomes the error.
bool Script::ZB_MoveToPosition_mm(const char* arguments, std::vector<Variable>& variables, bool check_only,
                                  CString& error)
{
    const char* cursor = arguments;
    Tovanix::String axisName;
    double position = 0;
    int axis = -1;
    if (!OpenArgumentList(cursor, error) || !ReadStringParameter(1, cursor, axisName, error, &variables, nullptr) ||
        !AxisOf("ZB_MoveToPosition_mm", axisName, axis, error) ||
        !ReadDoubleParameter(2, cursor, position, error, &variables, nullptr))
        return false;
    if (check_only)
        return true;
    if (!InRange("ZB_MoveToPosition_mm", position, error) || !InitializeStageForCommand("ZB_MoveToPosition_mm", error))
        return false;
    CString driverError;
    if (!Zaber::MoveToPosition_mm(axis, position, &driverError)) {
        error = driverError;
        return false;
    }
    return true;
}

// In the check pass only the argument list is read; the name is tested against X and Z only when
// the command runs, together with the stage set-up.
bool Script::ZB_Home(const char* arguments, std::vector<Variable>& variables, bool check_only, CString& error)
{
    const char* cursor = arguments;
    Tovanix::String axisName;
    int axis = -1;
    if (!OpenArgumentList(cursor, error) || !ReadStringParameter(1, cursor, axisName, error, &variables, nullptr))
        return false;
    if (check_only)
        return true;
    if (!AxisOf("ZB_Home", axisName, axis, error) || !InitializeStageForCommand("ZB_Home", error))
        return false;
    CString driverError;
    if (!Zaber::Home(axis, &driverError)) {
        error = driverError;
        return false;
    }
    return true;
}

// Reads both arguments before the axis test, so an unreadable distance is reported ahead of an
// unknown axis. The distance gets the same ±200 mm test as an absolute position.
bool Script::ZB_MoveRelative_mm(const char* arguments, std::vector<Variable>& variables, bool check_only,
                                CString& error)
{
    const char* cursor = arguments;
    Tovanix::String axisName;
    double distance = 0;
    int axis = -1;
    if (!OpenArgumentList(cursor, error) || !ReadStringParameter(1, cursor, axisName, error, &variables, nullptr) ||
        !ReadDoubleParameter(2, cursor, distance, error, &variables, nullptr) ||
        !AxisOf("ZB_MoveRelative_mm", axisName, axis, error))
        return false;
    if (check_only)
        return true;
    if (!InRange("ZB_MoveRelative_mm", distance, error) || !InitializeStageForCommand("ZB_MoveRelative_mm", error))
        return false;
    CString driverError;
    if (!Zaber::MoveRelative_mm(axis, distance, &driverError)) {
        error = driverError;
        return false;
    }
    return true;
}

// ReadDoubleParameter fills target for the second argument. The read position is written there
// only when target is non-null and of double type; otherwise the position is read and dropped
// without an error.
bool Script::ZB_GetPosition_mm(const char* arguments, std::vector<Variable>& variables, bool check_only,
                               CString& error)
{
    const char* cursor = arguments;
    Tovanix::String axisName;
    double ignored = 0;
    Variable* target = nullptr;
    int axis = -1;
    if (!OpenArgumentList(cursor, error) || !ReadStringParameter(1, cursor, axisName, error, &variables, nullptr) ||
        !AxisOf("ZB_GetPosition_mm", axisName, axis, error) ||
        !ReadDoubleParameter(2, cursor, ignored, error, &variables, &target))
        return false;
    if (check_only)
        return true;
    if (!InitializeStageForCommand("ZB_GetPosition_mm", error))
        return false;
    double position = 0;
    CString driverError;
    if (!Zaber::GetPosition_mm_s(axis, &position, &driverError)) {
        error = driverError;
        return false;
    }
    if (target && target->type == kVariableDouble)
        target->dValue = position;
    return true;
}

// Reads and checks the axis in both passes, then, in the run pass, waits in the driver until that
// axis stops. Zaber::Initialize takes the place of the stage set-up step that the other commands
// make.
bool Script::ZB_WaitForMoveToFinish(const char* arguments, std::vector<Variable>& variables, bool check_only,
                                    CString& error)
{
    const char* cursor = arguments;
    Tovanix::String axisName;
    int axis = -1;
    if (!OpenArgumentList(cursor, error) || !ReadStringParameter(1, cursor, axisName, error, &variables, nullptr) ||
        !AxisOf("ZB_WaitForMoveToFinish", axisName, axis, error))
        return false;
    // A script that waits for the stage cannot start without one.
    CString initError;
    if (!Zaber::Initialize(&initError)) {
        // The driver's own message in initError is replaced by this fixed text.
        error = "ZB_WaitForMoveToFinish() Zaber is not initialized.";
        return false;
    }
    if (check_only)
        return true;
    CString driverError;
    if (!Zaber::WaitForMoveToFinish(axis, &driverError)) {
        error = driverError;
        return false;
    }
    return true;
}

// Takes five arguments: four doubles, each paired with the variable ReadDoubleParameter resolves
// for it, then an int log flag. The devices are read only outside the check pass, and their
// failures are never reported; the command fails only when an argument cannot be read.
bool Script::GetTemperatures(const char* arguments, std::vector<Variable>& variables, bool check_only,
                             CString& error)
{
    const char* cursor = arguments;
    // Stage driver, pump 1, pump 2, camera.
    double temperature[4] = {};
    Variable* target[4] = {};
    int logFlag = 0;
    if (!OpenArgumentList(cursor, error))
        return false;
    for (int i = 0; i < 4; ++i) {
        if (!ReadDoubleParameter(i + 1, cursor, temperature[i], error, &variables, &target[i]))
            return false;
    }
    if (!ReadIntParameter(5, cursor, logFlag, error, &variables, nullptr))
        return false;
    if (check_only)
        return true;

    // A device that is missing or does not answer keeps the value its variable held.
    if (theApp.m_nStageComPort != 0) {
        // Reached only when a stage COM port is set; the driver's error text goes into ignored and
        // is dropped.
        double stage = 0;
        CString ignored;
        if (Zaber::GetTemperature(&stage, &ignored))
            temperature[0] = stage;
    }
    if (theApp.m_nPumpComPort != 0) {
        double pump1 = 0, pump2 = 0;
        Tovanix::String ignored;
        // One call returns both pump temperatures, so on success both are taken and on failure
        // neither is.
        if (TecanCentris::GetTemperature(theApp.m_nPumpComPort, &pump1, &pump2, &ignored)) {
            temperature[1] = pump1;
            temperature[2] = pump2;
        }
    }
    // The camera is held through a shared_ptr copy for the whole read; an empty pointer skips it.
    if (const std::shared_ptr<Camera> camera = theApp.m_pCamera.Get()) {
        double degrees = 0;
        CString ignored;
        if (camera->GetTemperature(&degrees, &ignored))
            temperature[3] = degrees;
    }
    // Only targets that are double variables receive a result; a literal argument or a variable of
    // another type is left alone.
    for (int i = 0; i < 4; ++i) {
        if (target[i] && target[i]->type == kVariableDouble)
            target[i]->dValue = temperature[i];
    }

    // %5.2lf prints two decimals in a field of at least five characters, so 23.456 prints as
    // 23.46; snprintf truncates anything beyond 255 characters.
    if (logFlag != 0) {
        char line[256];
        std::snprintf(line, sizeof line, "T_ZStageDriver=%5.2lf\tT_Pump1=%5.2lf\tT_Pump2=%5.2lf\tT_Camera=%5.2lf",
                      temperature[0], temperature[1], temperature[2], temperature[3]);
        // A line that finds no log is dropped; the read-out itself succeeded.
        Tovanix::String logError;
        // A failed log write leaves its message in error while the command still returns true.
        if (!AddALine_ToDefaultLog(line, &logError, kDefaultLogWaitMs))
            error = logError.c_str();
    }
    return true;
}

// Registers each handler of this file under its command number.
void InstallStageCommands(BuiltInHandlerTable& table)
{
    table.Set(kZB_MoveToPosition_mm, &Script::ZB_MoveToPosition_mm);
    table.Set(kZB_MoveRelative_mm, &Script::ZB_MoveRelative_mm);
    table.Set(kZB_GetPosition_mm, &Script::ZB_GetPosition_mm);
    table.Set(kZB_WaitForMoveToFinish, &Script::ZB_WaitForMoveToFinish);
    table.Set(kZB_Home, &Script::ZB_Home);
    table.Set(kGetTemperatures, &Script::GetTemperatures);
}
