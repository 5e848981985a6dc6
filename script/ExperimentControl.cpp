/*
 * Carries out the experiment operations behind the script commands, working on the
 * [ExperimentSettings] section of the settings file at g_IniPath through two local private-profile
 * helpers. Each operation validates its arguments (names, type numbers, periods, exposures,
 * intervals) before its first write, so a refused call changes nothing. Failed writes are turned
 * into an error message that begins with the operation's name. Control is then handed to the
 * experiment workflow, the capture code or the image-type box. Live-view intervals go into a map
 * shared under g_LiveIntervalLock, together with a changed flag.
 */
#include "script/ExperimentControl.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <strings.h>

#include "app/ExperimentSettingsIni.h"
#include "app/ExperimentWorkflow.h"
#include "app/FrameHooks.h"
#include "app/ImageTypes.h"
#include "app/VelloraApp.h"
#include "imaging/ImageCaptureWorkflow.h"
#include "imaging/LiveView.h"
#include "platform/Files.h"
#include "platform/UiBridge.h"
#include "support/Profile.h"
#include "support/String.h"

namespace {

// The section holding every key these functions read and write.
constexpr char kSection[] = "ExperimentSettings";
// One hour in milliseconds, the largest capture period accepted.
constexpr int32_t kMaxCapturePeriodMs = 3600000;

std::string ReadSettingFrom(const char* file, const char* key, size_t characters, const char* fallback = "")
{
    // The buffer holds characters + 1 bytes so that a value of full length still has room for its
    // terminator.
    std::string buffer(characters + 1, '\0');
    Tovanix::E_GetPrivateProfileString(kSection, key, fallback, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                       file);
    // The result is trimmed at the first NUL. For example, a limit of 7 with the value "TRUE"
    // gives an 8-byte buffer resized to 4.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// A setting the command could not write fails the command: the experiment
// would otherwise run with a value other than the one the script set.
bool WriteSettingTo(const char* file, const char* key, const std::string& value, const char* operation,
                    CString& error)
{
    if (Tovanix::E_WritePrivateProfileString(kSection, key, value.c_str(), file))
        return true;
    error.Format("%s : unable to write [%s] %s to %s", operation, kSection, key, file);
    return false;
}

std::string KeyOf(const char* key, int32_t itype)
{
    // The per-type key, for example KeyOf("IsActive", 2) gives "IsActive2".
    return key + std::to_string(itype);
}

}  // namespace

bool IsValidFileNameText(const std::string& text)
{
    // Text over the limit returns true unexamined. Empty text also returns true, because the loop
    // finds nothing to reject.
    if (text.size() > kMaxExaminedFileNameLength)
        return true;
    for (const char& c : text) {
        if (!Tovanix::IsValidFileNameChar(&c))
            return false;
    }
    return true;
}

std::string ReadExperimentSetting(const char* key)
{
    // Values are capped at 1023 characters, and a missing key reads as "".
    return ReadSettingFrom(g_IniPath, key, 1023);
}

bool WriteExperimentSetting(const char* key, const std::string& value, const char* operation, CString& error)
{
    return WriteSettingTo(g_IniPath, key, value, operation, error);
}

bool StartRecordingWorkflow(const std::string& experimentName, CString& error)
{
    // Name problems are reported before the running and camera tests, so a bad name gives a name
    // error even while a workflow runs.
    switch (FindExperimentNameProblem(experimentName)) {
    case ExperimentNameProblem::Empty:
        error = "StartRecordingWorkflow() - exp_name may not be empty.";
        return false;
    case ExperimentNameProblem::TooLong:
        error = "StartRecordingWorkflow() - exp_name may not be longer than 32 characers.";
        return false;
    case ExperimentNameProblem::InvalidCharacters:
        error = "StartRecordingWorkflow() - exp_name contains invalid characters. Only valid Windows file name "
                "characters are allowed.";
        return false;
    case ExperimentNameProblem::DotsOnly:
        error = "StartRecordingWorkflow() - exp_name may not be made of dots only.";
        return false;
    // The command makes no folder: the name goes to the settings, and from
    // there to the name prompt, which cleans a blank at the end.
    case ExperimentNameProblem::EndsInBlank:
    case ExperimentNameProblem::None:
        break;
    }
    // This test comes before the write, so a running workflow's ExperimentName in the settings is
    // not replaced.
    if (theApp.m_bWorkflowRunning) {
        error = "StartRecordingWorkflow() - Experiment recording workflow is already running.";
        return false;
    }
    if (!theApp.m_pCamera) {
        error = "StartRecordingWorkflow() - no camera found.";
        return false;
    }
    // The name is written before the workflow starts, so the start finds the new name in the
    // settings. A failed write stops the call before anything starts.
    if (!WriteExperimentSetting("ExperimentName", experimentName, "StartRecordingWorkflow()", error))
        return false;
    // Reports its own problems (disk space, period) to the operator.
    StartExperimentWorkflow();

    const FrameHooks hooks = GetFrameHooks();
    // The hook is queued to the user-interface thread only when both hooks are set and
    // customerUiExists returns true.
    if (hooks.customerUiExists && hooks.customerUiExists() && hooks.checkCustomerUiFirstImageType)
        platform::RunOnUiThread(hooks.checkCustomerUiFirstImageType);
    ImageTypeBox::ShowImageType(0);
    return true;
}

bool SingleWorkflowImageCapture(const std::string& imageType, CString& error)
{
    if (!theApp.m_pCamera) {
        error = "SingleWorkflowImageCapture() - no camera";
        return false;
    }
    // An empty type skips the name checks and passes nullptr, which captures every active type.
    if (!imageType.empty()) {
        // The limit is compared against size(), which counts bytes.
        if (imageType.size() > kMaxImageTypeNameLength) {
            error = "SingleWorkflowImageCapture() - image type must not be longer than 32 characters";
            return false;
        }
        if (!IsValidFileNameText(imageType)) {
            error = "SingleWorkflowImageCapture() - image type must be a valid Windows file name string";
            return false;
        }
        // The type must match one of the names read from the settings file; a negative index means
        // none matched.
        if (ImageTypeIndexOfName(ReadImageTypeNames(g_IniPath), imageType) < 0) {
            error = "SingleWorkflowImageCapture() - the given image type not found in ExperimentSettings.ini";
            return false;
        }
    }
    if (theApp.m_bWorkflowRunning) {
        error = "SingleWorkflowImageCapture() - Can't capture image while image workflow is active.";
        return false;
    }
    CString captureError;
    if (!CaptureActiveImages(captureError, imageType.empty() ? nullptr : imageType.c_str(), nullptr)) {
        // The capture's own message is kept and prefixed with the command's name.
        error.Format("SingleWorkflowImageCapture() - %s", captureError.GetString());
        return false;
    }
    return true;
}

bool SetImageCapturePeriodMS(int32_t periodMs, CString& error)
{
    // 0 is accepted and 3600001 is refused.
    if (periodMs < 0 || periodMs > kMaxCapturePeriodMs) {
        error = "SetImageCapturePeriodMS () : value must be between 0 and 3600000, where zero indicates that only a "
                "single image will be captured";
        return false;
    }
    if (!WriteExperimentSetting("ImageCapturePeriod", std::to_string(periodMs), "SetImageCapturePeriodMS ()", error))
        return false;
    // The timer is restarted only for a running workflow. Otherwise the new period exists only in
    // the settings.
    if (theApp.m_bWorkflowRunning)
        RestartExperimentWorkflowTimer(static_cast<uint32_t>(periodMs));
    return true;
}

bool SetDataDirectory(const std::string& folder, CString& error)
{
    if (!platform::DirectoryExists(platform::NativePath(folder))) {
        error.Format("SetExperimentName() : %s is not an existing directory.", folder.c_str());
        return false;
    }
    return WriteExperimentSetting("DataDirectory", folder, "SetDataDirectory()", error);
}

bool GetImageTypeDescription(int32_t itype, ImageTypeDescription& description, CString& error)
{
    // For example, 0 and 5 are both refused.
    if (itype < 1 || itype > 4) {
        error = "GetImageTypeDescription() : itype must be an integer between 1 and 4";
        return false;
    }
    // The activity is true only when the stored value reads "TRUE" ignoring case, such as "true".
    // A missing key or any other text gives false. At most 7 characters are read.
    description.active = strcasecmp(ReadSettingFrom(g_IniPath, KeyOf("IsActive", itype).c_str(), 7).c_str(),
                                    "TRUE") == 0;
    description.name = ReadSettingFrom(g_IniPath, KeyOf("ImageTypeName", itype).c_str(), 1023);
    const std::string exposure = ReadSettingFrom(g_IniPath, KeyOf("ImageTypeExposure", itype).c_str(), 31);
    int value = 0;
    // sscanf takes a leading integer, so "250us" gives 250. A missing or non-numeric value gives
    // 100.
    description.exposureUs = std::sscanf(exposure.c_str(), "%d", &value) == 1 ? value : 100;
    return true;
}

bool SetImageTypeDescription(int32_t itype, int32_t active, const std::string& name, int32_t exposureUs,
                             bool alsoExperiment, CString& error)
{
    // Every test runs before the first write, so a refused call writes nothing.
    if (itype < 1 || itype > 4) {
        error = "SetImageTypeDescription() : itype must be an integer between 1 and 4";
        return false;
    }
    if (name.size() > kMaxImageTypeNameLength) {
        error = "SetImageTypeDescription() : name may not be more than 32 characters";
        return false;
    }
    if (!IsValidFileNameText(name)) {
        error = "SetImageTypeDescription() : name may only contain valid Windows file name chacters";
        return false;
    }
    // For example, 28 is refused and 29 is accepted.
    if (exposureUs < 29 || exposureUs > 1000000) {
        error = "SetImageTypeDescription() exp_us must be between 29 and 1000000.";
        return false;
    }
    const std::string activeKey = KeyOf("IsActive", itype);
    // Only exactly 1 gives "TRUE"; for example, 2 gives "FALSE".
    const std::string activeValue = active == 1 ? "TRUE" : "FALSE";
    constexpr char kOperation[] = "SetImageTypeDescription()";
    // IsActive is written first. If a later write fails, the writes already made stay in the file.
    if (!WriteExperimentSetting(activeKey.c_str(), activeValue, kOperation, error))
        return false;
    if (alsoExperiment) {
        // Without a current experiment there is no copy to write.
        const std::string directory = ReadExperimentSetting("ExperimentDirectory");
        // The copy is written only when ExperimentDirectory is set and its settings file is found
        // and exists. A missing copy is not an error, but a failed write to an existing copy is.
        const Tovanix::String copy = directory.empty() ? Tovanix::String() : FindExperimentSettingsIni(directory.c_str());
        if (copy.HasText() && platform::FileExists(platform::NativePath(copy.c_str())) &&
            !WriteSettingTo(copy.c_str(), activeKey.c_str(), activeValue, kOperation, error))
            return false;
    }
    // The name is written before the exposure, and && stops at the first failed write.
    return WriteExperimentSetting(KeyOf("ImageTypeName", itype).c_str(), name, kOperation, error) &&
           WriteExperimentSetting(KeyOf("ImageTypeExposure", itype).c_str(), std::to_string(exposureUs), kOperation,
                                  error);
}

bool SetWorkflowLiveImageIntervalByImageType(const std::string& imageType, int32_t intervalMs, CString& error)
{
    // For example, 9 is refused and 10 is accepted.
    if (intervalMs < 10 || intervalMs > 100000) {
        error = "CustomerUI_SetWorkflowLiveImageIntervalByImageType () : interval must be between 10ms and 100000ms";
        return false;
    }
    // The map entry and the changed flag are set under one lock, so a reader holding
    // g_LiveIntervalLock sees both together. A repeated type name replaces its earlier interval.
    std::lock_guard<std::mutex> lock(g_LiveIntervalLock);
    g_LiveIntervalByImageType[imageType] = intervalMs;
    g_LiveIntervalChanged = true;
    return true;
}
