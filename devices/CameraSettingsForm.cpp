/*
 * Carries out the camera settings window's actions on the holder's current camera and on the
 * model's section of the settings file at g_IniPath. Load queries the camera, then reads the
 * section, using a fallback for each key the section does not give. Each Apply action sets one
 * camera value and, when the camera accepts it, saves the whole section through SaveSettings,
 * which first checks the minimum capture interval. The file-local helpers turn numbers into field
 * text and back, and read one section key. Failures go through Report, which logs them and shows
 * an error box; a missing camera in the Apply and toggle actions only gives false.
 */
#include "devices/CameraSettingsForm.h"

#include <cstdio>

#include "app/VelloraApp.h"
#include "app/Camera.h"
#include "app/CameraSettings.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/Profile.h"

namespace {

// Formats one number into at most 63 characters; longer output is cut short by snprintf rather
// than written past the buffer.
std::string Formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string FormattedInt(int value) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

// Reads one key of a camera's section from g_IniPath; when the read call returns zero the fallback
// text is returned instead of the buffer.
std::string SectionSetting(const CString& section, const char* key, const char* fallback) {
    char buffer[1024] = {};
    if (!Tovanix::E_GetPrivateProfileString(section, key, fallback, buffer, sizeof buffer, g_IniPath)) return fallback;
    return buffer;
}

// Accepts any text that begins with an integer: "150ms" gives 150 and "12.5" gives 12, while "abc"
// or an empty field fails.
bool ParseInt(const std::string& text, int* value) { return std::sscanf(text.c_str(), "%d", value) == 1; }

}  // namespace

// Logs with the caller's __LINE__ before showing the modal error box, so each failure is both
// recorded and seen.
void CameraSettingsForm::Report(int line, const std::string& message) {
    LogErrAndInfo("CameraSettingsDlg", line, message.c_str());
    platform::ShowMessageBox(message, "Vellora", platform::MB_OK | platform::MB_ICONERROR);
}

CameraSettingsForm::LoadResult CameraSettingsForm::Load(CameraSettingsFields* fields) {
    // Taken afresh for each action: a re-initialisation after failed grabs
    // may have replaced the object while the window was open.
    const std::shared_ptr<Camera> camera = m_camera.Get();
    if (camera == nullptr || !camera->IsInitialized()) {
        Report(__LINE__, kNoCameraMessage);
        return LoadResult::NoCamera;
    }
    CString error, model, serial;
    int width = 0, height = 0, depth = 0;
    float gain = 0, exposure = 0;
    bool output1 = false, output2 = false;
    // The serial number is asked twice, as the camera drivers expect it.
    const bool queried = camera->GetSerialNumber(&serial, &error) && camera->GetModelName(&model, &error) &&
                         camera->GetSerialNumber(&serial, &error) &&
                         camera->GetImageSize(&width, &height, &error) && camera->GetPixelDepth(&depth, &error) &&
                         camera->GetGain(&gain, &error) && camera->GetExposureTime(&exposure, &error) &&
                         camera->GetDigitalOutput(1, &output1, &error) &&
                         camera->GetDigitalOutput(2, &output2, &error);
    // The && chain stops at the first failing query, so error holds that query's message and
    // fields is left untouched.
    if (!queried) {
        Report(__LINE__, error.str());
        return LoadResult::QueryFailed;
    }
    // Gain shows two decimals and exposure none: a gain of 1.5 reads "1.50" and an exposure of
    // 1234.6 reads "1235".
    fields->gain = Formatted("%4.2lf", gain);
    fields->exposure = Formatted("%2.0lf", exposure);
    fields->model = model.str();
    fields->serialNumber = serial.str();
    fields->width = FormattedInt(width);
    fields->height = FormattedInt(height);
    fields->pixelDepth = FormattedInt(depth);

    // The section is picked by the model name, so each camera model keeps its own values.
    const CString section = CameraSettingsSection(model);
    // Fallbacks when the section lacks a key: 100 ms for both timings, the camera's current
    // exposure text as default exposure, and 29 to 1000000 for the exposure range.
    fields->minTimeBetweenCapturesMs = SectionSetting(section, CameraSettingsKey::kMinTimeBetweenCaptures, "100");
    fields->refreshPeriodMs = SectionSetting(section, CameraSettingsKey::kRefreshPeriodMs, "100");
    fields->defaultExposure = SectionSetting(section, CameraSettingsKey::kDefaultExposure, fields->exposure.c_str());
    fields->digitalOutput1 = output1;
    fields->digitalOutput2 = output2;
    fields->minExposureUs = SectionSetting(section, CameraSettingsKey::kMinExposureUs, "29");
    fields->maxExposureUs = SectionSetting(section, CameraSettingsKey::kMaxExposureUs, "1000000");
    return LoadResult::Loaded;
}

bool CameraSettingsForm::SaveSettings(const CameraSettingsFields& fields) {
    int minTime = 0;
    // Only this field is range-checked here; the refresh period is checked by
    // CheckRefreshPeriodAndSave before it calls this.
    if (!ParseInt(fields.minTimeBetweenCapturesMs, &minTime) || minTime < 100 || minTime > 1000) {
        Report(__LINE__, kMinTimeMessage);
        return false;
    }
    const CString section = CameraSettingsSection(fields.model.c_str());
    // These eight keys are the ones written; model, serial, size and the output states are not
    // stored in the section.
    const std::pair<const char*, const std::string*> values[] = {
        {CameraSettingsKey::kPixelDepth, &fields.pixelDepth},
        {CameraSettingsKey::kGain, &fields.gain},
        {CameraSettingsKey::kLastExposure, &fields.exposure},
        {CameraSettingsKey::kDefaultExposure, &fields.defaultExposure},
        {CameraSettingsKey::kRefreshPeriodMs, &fields.refreshPeriodMs},
        {CameraSettingsKey::kMinTimeBetweenCaptures, &fields.minTimeBetweenCapturesMs},
        {CameraSettingsKey::kMinExposureUs, &fields.minExposureUs},
        {CameraSettingsKey::kMaxExposureUs, &fields.maxExposureUs},
    };
    bool written = true;
    for (const auto& [key, value] : values) {
        // The write sits before && written so that one failed key does not skip the keys after it;
        // written ends false if any write failed.
        written = Tovanix::E_WritePrivateProfileString(section, key, value->c_str(), g_IniPath) && written;
    }
    // A write the user believes done must not fail unnoticed.
    if (!written) {
        Report(__LINE__, "CameraSettingsDlg::SaveSettings () : unable to write the camera settings to " +
                             g_IniPath.str());
    }
    return written;
}

bool CameraSettingsForm::ApplyPixelDepth(CameraSettingsFields* fields) {
    const std::shared_ptr<Camera> camera = m_camera.Get();
    // A missing camera gives false with no report, unlike Load.
    if (camera == nullptr) return false;
    CString error;
    int bits = 0;
    // A depth other than 8, 12 or 16 is not reported and falls through to the read-back below;
    // when the camera accepts the depth, the method gives the result of saving the section.
    if (ParseInt(fields->pixelDepth, &bits) && (bits == 8 || bits == 12 || bits == 16)) {
        if (camera->SetPixelDepth(bits, &error)) return SaveSettings(*fields);
        Report(__LINE__, error.str());
    }
    // Show the depth the camera really uses.
    if (camera->GetPixelDepth(&bits, &error)) fields->pixelDepth = FormattedInt(bits);
    // Every path reaching here failed, so the result is false even when the field was corrected.
    return false;
}

bool CameraSettingsForm::ApplyGain(const CameraSettingsFields& fields) {
    const std::shared_ptr<Camera> camera = m_camera.Get();
    if (camera == nullptr) return false;
    double gain = 0;
    // Text that does not begin with a number sends a gain of 0 to the camera.
    if (std::sscanf(fields.gain.c_str(), "%lf", &gain) != 1) gain = 0;
    CString error;
    if (!camera->SetGain(static_cast<float>(gain), &error)) {
        Report(__LINE__, error.str());
        return false;
    }
    return SaveSettings(fields);
}

bool CameraSettingsForm::ApplyExposure(const CameraSettingsFields& fields) {
    const std::shared_ptr<Camera> camera = m_camera.Get();
    if (camera == nullptr) return false;
    double exposure = 0;
    // As with gain, text that is not a number sends an exposure of 0.
    if (std::sscanf(fields.exposure.c_str(), "%lf", &exposure) != 1) exposure = 0;
    CString error;
    if (!camera->SetExposureTime(static_cast<float>(exposure), &error)) {
        Report(__LINE__, error.str());
        return false;
    }
    return SaveSettings(fields);
}

bool CameraSettingsForm::CheckRefreshPeriodAndSave(const CameraSettingsFields& fields) {
    int period = 0;
    // "20" or "abc" is refused with the message; "25" and "10000" pass.
    if (!ParseInt(fields.refreshPeriodMs, &period) || period < 25 || period > 10000) {
        Report(__LINE__, kRefreshPeriodMessage);
        return false;
    }
    return SaveSettings(fields);
}

bool CameraSettingsForm::ToggleDigitalOutput(int channel) {
    const std::shared_ptr<Camera> camera = m_camera.Get();
    if (camera == nullptr) return false;
    CString error;
    bool state = false;
    // The write runs only after a successful read, so a failed read changes nothing; a successful
    // toggle is not saved to the section.
    if (!camera->GetDigitalOutput(channel, &state, &error) || !camera->SetDigitalOutput(channel, !state, &error)) {
        Report(__LINE__, error.str());
        return false;
    }
    return true;
}
