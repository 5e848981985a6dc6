#pragma once

// What the settings windows' tests share: a camera that reports a model, a
// key file loaded for the test and cleared after it, and reading one key.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "app/tests/AppTestSupport.h"
#include "app/Camera.h"
#include "app/tests/InertCamera.h"
#include "support/EncryptedProfile.h"
#include "support/Profile.h"

namespace settingstest {

// A camera that is open (or not) and names its model; nothing else works.
class ModelCamera : public InertCamera {
public:
    ModelCamera(const char* model, bool initialized) : m_model(model), m_initialized(initialized) {}
    bool Initialize(CString*, bool) override { return m_initialized; }
    bool IsInitialized() override { return m_initialized; }
    bool GetModelName(CString* model, CString*) override {
        *model = m_model;
        return true;
    }

private:
    CString m_model;
    bool m_initialized;
};

// Installs a camera (owned from now on) for one test.
class ScopedCamera {
public:
    explicit ScopedCamera(Camera* camera) { theApp.m_pCamera.Reset(camera); }
    ~ScopedCamera() { theApp.m_pCamera.Reset(); }
};

// A key file of random bytes in `folder`, loaded; the store forgets it (and
// every registration) when the object goes.
class ScopedKeyFile {
public:
    explicit ScopedKeyFile(const std::filesystem::path& folder) {
        std::mt19937 random(7);
        std::string bytes(64000, '\0');
        for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
        apptest::Put(folder / "rand.bin", bytes);
        Tovanix::String error;
        EXPECT_TRUE(Tovanix::E_LoadRandomFile((folder / "rand.bin").c_str(), error)) << error.c_str();
    }
    ~ScopedKeyFile() { Forget(); }
    static void Forget() {
        Tovanix::g_RandomFileData.clear();
        Tovanix::g_RandomFileFingerprint.clear();
        Tovanix::g_EncryptedProfileFiles.clear();
    }
};

// The key's value; "<missing>" when the file or the key is missing.
inline std::string Value(const char* section, const char* key, const std::filesystem::path& file) {
    char buffer[2048] = {};
    Tovanix::E_GetPrivateProfileString(section, key, "<missing>", buffer, sizeof buffer, file.c_str());
    return buffer;
}

}  // namespace settingstest
