/*
 * Applies one camera's settings from the main settings file: the horizontal and vertical flips and
 * the image size. The section is named after the camera's model. A key that is missing or has an
 * unrecognised value leaves the camera's flip alone, and a size key that is missing or not a
 * number falls back to a built-in default.
 */
#include <cstdio>
#include <string>
#include <strings.h>

#include "app/VelloraApp.h"
#include "app/Camera.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/Profile.h"

namespace {

// The default returned for a missing key, which tells a missing key apart from one with an empty
// value.
constexpr const char* kAbsent = "$It does not exist";

// A flip key's decision: "TRUE" on, "FALSE" off, any other value keeps the
// decision made so far. False when the key is absent.
bool ReadFlip(const CString& section, const char* key, bool& on) {
    char probe[401] = {};
    if (!Tovanix::E_GetPrivateProfileString(section, key, kAbsent, probe, sizeof probe, g_IniPath) ||
        std::string(probe) == kAbsent) {
        return false;
    }
    char value[10] = {};
    // Read a second time into a 10-byte buffer, which still holds "FALSE" whole.
    Tovanix::E_GetPrivateProfileString(section, key, "", value, sizeof value, g_IniPath);
    if (strcasecmp(value, "TRUE") == 0) on = true;
    if (strcasecmp(value, "FALSE") == 0) on = false;
    return true;
}

int ReadInt(const CString& section, const char* key, int fallback) {
    char text[32] = {};
    int value = fallback;
    Tovanix::E_GetPrivateProfileString(section, key, "", text, sizeof text, g_IniPath);
    // A value that does not start with a number gives the fallback, so "abc" gives the fallback
    // and "12px" gives 12.
    if (std::sscanf(text, "%d", &value) != 1) value = fallback;
    return value;
}

}  // namespace

bool CVelloraApp::ApplyCameraSettings() {
    const std::shared_ptr<Camera> camera = m_pCamera.Get();
    // No camera counts as success; there is nothing to apply.
    if (!camera) return true;
    CString model;
    CString ignored;
    camera->GetModelName(&model, &ignored);
    CString section;
    section.Format("%s Settings", model.GetString());

    // One variable serves both keys, so a vertical key with any other value applies the decision
    // left by the horizontal key.
    bool flip = false;
    if (ReadFlip(section, "FlipImageHorz", flip)) camera->SetFlipHorizontal(flip);
    if (ReadFlip(section, "FlipImageVert", flip)) camera->SetFlipVertical(flip);

    CString error;
    if (!camera->SetImageSize(ReadInt(section, "CameraImageWidth", 2448), ReadInt(section, "CameraImageHeight", 2048),
                              &error)) {
        LogErrAndInfo(__FILE__, __LINE__, error);
        platform::ShowMessageBox(error.str(), m_strDisplayName.str(), platform::MB_OK | platform::MB_ICONERROR);
    }
    // True even when the size could not be set; that failure is only logged and shown.
    return true;
}
