/*
 * Turns the two typed intensities into a checked 16-bit display window and stores the typed text
 * as defaults under [ScaleIntensitiesDlg]. ReadDisplayWindowEdits reads the maximum before the
 * minimum and stops at the first text that does not parse.
 */
#include "imaging/DisplayWindowEdits.h"

#include <cstdio>

#include "app/VelloraApp.h"
#include "support/AppLogs.h"
#include "support/Profile.h"

bool ReadIntensityEdit(const char* text, const char* label, uint16_t& value, CString& error) {
    int parsed = 0;
    if (!text || std::sscanf(text, "%d", &parsed) != 1) {
        error = CString::Formatted("%s is not a whole number", label);
        return false;
    }
    // Casting through uint32_t first gives negatives a defined wrap before the mask.
    value = static_cast<uint16_t>(static_cast<uint32_t>(parsed) & 0xFFFF);
    return true;
}

bool ReadDisplayWindowEdits(const char* maxText, const char* minText, uint16_t& maximum, uint16_t& minimum,
                            CString& error) {
    uint16_t typedMax = 0;
    uint16_t typedMin = 0;
    if (!ReadIntensityEdit(maxText, "Max Intensity", typedMax, error) ||
        !ReadIntensityEdit(minText, "Min Intensity", typedMin, error)) {
        return false;
    }
    // The masked values are compared, so a typed maximum of 70000 (4464) against a minimum of 5000
    // is refused.
    if (typedMin >= typedMax) {
        error = kMinNotBelowMax;
        return false;
    }
    // Both outputs are assigned only here, so any failure leaves them untouched.
    maximum = typedMax;
    minimum = typedMin;
    return true;
}

bool SaveDisplayWindowDefaults(const char* maxText, const char* minText) {
    // The && skips MinIntensity when the MaxIntensity write fails. A null text is written as an
    // empty value.
    const bool written =
        Tovanix::E_WritePrivateProfileString("ScaleIntensitiesDlg", "MaxIntensity", maxText ? maxText : "", g_IniPath) &&
        Tovanix::E_WritePrivateProfileString("ScaleIntensitiesDlg", "MinIntensity", minText ? minText : "", g_IniPath);
    if (!written) {
        LogErrAndInfo(__FILE__, __LINE__,
                      CString::Formatted("SaveDefaults() - could not write [ScaleIntensitiesDlg] to %s",
                                         g_IniPath.GetString()));
    }
    return written;
}
