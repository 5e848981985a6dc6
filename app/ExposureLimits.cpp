/*
 * Checks a requested exposure time, in microseconds, against the current camera's limits. The
 * limits come from the camera model's settings section when a camera is initialized and reports
 * its model name; otherwise they are 29 to 1000000 us. A failed check returns false and puts the
 * bound it broke into the error text.
 */
#include "app/ExposureLimits.h"

#include "app/ExperimentSettingsForm.h"
#include "app/VelloraApp.h"
#include "app/Camera.h"
#include "app/CameraSettings.h"
#include "support/Profile.h"

namespace {

constexpr int32_t kDefaultMinExposureUs = 29;
constexpr int32_t kDefaultMaxExposureUs = 1000000;

// The limits are read into 31 characters, as "%d" reads them.
int64_t ReadLimit(const CString& section, const char* key, const char* fallback) {
    char buffer[32] = {};
    Tovanix::E_GetPrivateProfileString(section, key, fallback, buffer, sizeof buffer, g_IniPath);
    return ParseSettingsInteger(buffer);
}

}  // namespace

bool CheckExposureAgainstCameraLimits(int64_t exposureUs, CString& error) {
    int64_t minimum = kDefaultMinExposureUs;
    int64_t maximum = kDefaultMaxExposureUs;
    CString model;
    CString modelError;
    const std::shared_ptr<Camera> camera = theApp.m_pCamera.Get();
    // Any missing step (no camera, not initialized, model name unreadable) leaves the defaults in
    // force, with no error of its own.
    if (camera && camera->IsInitialized() && camera->GetModelName(&model, &modelError)) {
        const CString section = CameraSettingsSection(model);
        const int64_t min = ReadLimit(section, CameraSettingsKey::kMinExposureUs, "29");
        const int64_t max = ReadLimit(section, CameraSettingsKey::kMaxExposureUs, "1000000");
        // Limits that make no sense fall back to the defaults.
        if (min >= 3 && max >= 1000 && max <= 10000000 && min < max) {
            // Both limits are replaced together or not at all. A section with min 10 and max 500
            // fails max >= 1000, so 29 and 1000000 stay, even though 10 alone would pass.
            minimum = min;
            maximum = max;
        }
    }
    // With the defaults, 20 us fails here with "exposure must be at least 29 us", and 2000000 us
    // fails the next test.
    if (exposureUs < minimum) {
        error.Format("exposure must be at least %ld us", static_cast<long>(minimum));
        return false;
    }
    if (exposureUs > maximum) {
        error.Format("exposure must be no more than %ld us", static_cast<long>(maximum));
        return false;
    }
    return true;
}
