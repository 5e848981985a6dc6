// The camera's flips and image size from its model's settings section, as
// start-up applies them to the camera it opened.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/Camera.h"
#include "app/tests/InertCamera.h"
#include "app/VelloraApp.h"
#include "app/tests/AppTestSupport.h"
#include "platform/UiBridge.h"

namespace {

namespace fs = std::filesystem;

// A camera of one model that writes down what it is told; its image size
// can be refused.
class RecordingCamera : public InertCamera {
public:
    // Every call is appended to the caller's vector, which must outlive the camera because only a
    // reference is kept; a non-null refusal makes SetImageSize fail with that text as its error.
    explicit RecordingCamera(std::vector<std::string>& calls, const char* refusal = nullptr)
        : m_calls(calls), m_refusal(refusal) {}
    bool Initialize(CString*, bool) override { return true; }
    bool IsInitialized() override { return true; }
    // A fixed model name, so ApplyCameraSettings reads one model's section only, as the last case
    // checks.
    bool GetModelName(CString* model, CString*) override {
        *model = "acA2440-35um";
        return true;
    }
    // The request is recorded before the refusal, so a refused size still appears in calls.
    bool SetImageSize(int width, int height, CString* error) override {
        m_calls.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
        if (m_refusal) *error = m_refusal;
        return m_refusal == nullptr;
    }
    void SetFlipHorizontal(bool on) override { m_calls.push_back(on ? "horizontal on" : "horizontal off"); }
    void SetFlipVertical(bool on) override { m_calls.push_back(on ? "vertical on" : "vertical off"); }

private:
    std::vector<std::string>& m_calls;
    const char* m_refusal;
};

class CameraSettingsApplyTest : public apptest::DataRootTest {
protected:
    void SetUp() override {
        DataRootTest::SetUp();
        fs::create_directories(dataRoot / "LOG");
        theApp.m_strDisplayName = "Vellora";
    }
    void TearDown() override {
        theApp.m_pCamera.Reset();
        DataRootTest::TearDown();
    }

    std::string ErrorLog() const {
        for (const auto& entry : fs::directory_iterator(dataRoot / "LOG")) {
            // Returns the first file whose name begins with Err_And_Info_, or an empty string when
            // none was written.
            if (entry.path().filename().string().rfind("Err_And_Info_", 0) == 0) return apptest::Bytes(entry.path());
        }
        return {};
    }

    platform::ScriptedUiBridge ui;
    platform::ScopedUiBridge useUi{ui};
};

TEST_F(CameraSettingsApplyTest, FlipsAndImageSizeComeFromTheModelsSection) {
    struct Case {
        const char* name;
        std::string settings;  // lines of the settings file
        std::vector<std::string> calls;
    };
    const std::string section = "[acA2440-35um Settings]\r\n";
    // Expected calls list the flips first and the size last; an absent flip key leaves that flip
    // untouched, and the size falls back per dimension to 2448x2048, so width "wide" with height
    // 1024 gives 2448x1024.
    const std::vector<Case> cases = {
        {"no keys: no flip is touched, the default size", section + "Gain=1\r\n", {"size 2448x2048"}},
        {"both flips on, either case",
         section + "FlipImageHorz=true\r\nFlipImageVert=TRUE\r\n",
         {"horizontal on", "vertical on", "size 2448x2048"}},
        {"both flips off", section + "FlipImageHorz=FALSE\r\nFlipImageVert=false\r\n",
         {"horizontal off", "vertical off", "size 2448x2048"}},
        {"only the vertical key", section + "FlipImageVert=TRUE\r\n", {"vertical on", "size 2448x2048"}},
        {"an empty value is a present key", section + "FlipImageHorz=\r\n", {"horizontal off", "size 2448x2048"}},
        {"another value keeps the decision made so far",
         section + "FlipImageHorz=TRUE\r\nFlipImageVert=sideways\r\n",
         {"horizontal on", "vertical on", "size 2448x2048"}},
        {"the model's size", section + "CameraImageWidth=1224\r\nCameraImageHeight=1024\r\n", {"size 1224x1024"}},
        {"a size that is no number", section + "CameraImageWidth=wide\r\nCameraImageHeight=1024\r\n",
         {"size 2448x1024"}},
        {"another model's section is not read",
         "[PL-D7512MU Settings]\r\nFlipImageHorz=TRUE\r\nCameraImageWidth=1224\r\n", {"size 2448x2048"}},
    };
    // Each case rewrites the settings file and installs a fresh camera, so no call carries over
    // from the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        apptest::Put(IniPath(), c.settings);
        std::vector<std::string> calls;
        theApp.m_pCamera.Reset(new RecordingCamera(calls));
        // True in every case, including those whose values cannot be used.
        EXPECT_TRUE(theApp.ApplyCameraSettings());
        EXPECT_EQ(calls, c.calls);
    }
    // None of these values makes a message box appear.
    EXPECT_TRUE(ui.ShownBoxes().empty());
}

// A size the camera refuses is reported with the camera's own text; the
// settings still count as applied.
TEST_F(CameraSettingsApplyTest, ARefusedImageSizeIsLoggedAndShown) {
    // The code under test passes 9000x9000 to the camera unchanged; the refusal comes from the
    // camera.
    apptest::Put(IniPath(), "[acA2440-35um Settings]\r\nCameraImageWidth=9000\r\nCameraImageHeight=9000\r\n");
    std::vector<std::string> calls;
    const char* refusal = "Pylon_Camera::SetImageSize(311) : Error trying to set camera width to: 9000";
    theApp.m_pCamera.Reset(new RecordingCamera(calls, refusal));

    // Start-up stores this result as cameraOk, so a refused size does not stop the customer script
    // at start-up.
    EXPECT_TRUE(theApp.ApplyCameraSettings());
    EXPECT_EQ(calls, std::vector<std::string>{"size 9000x9000"});
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    EXPECT_EQ(ui.ShownBoxes()[0].text, refusal);
    EXPECT_EQ(ui.ShownBoxes()[0].type, platform::MB_OK | platform::MB_ICONERROR);
    // The refusal text is found in the error log as well as in the box.
    EXPECT_NE(ErrorLog().find(refusal), std::string::npos) << ErrorLog();
}

}  // namespace
