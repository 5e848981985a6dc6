/*
 * Drives Pylon_Camera against the virtual instrument that the fixture sets up. Each test opens a
 * camera through Opened and then changes the simulated device state to check what the driver
 * reads, writes or reports. The tests cover initialisation with per-model settings, frame
 * orientation and the widening of samples to 16 bits. They also cover reuse of a caller's frame
 * memory, parameter round trips, refused pixel formats and the substitute answers given when no
 * camera is attached. The rest check the five-second gap between initialisations and the error
 * texts of failed opens and grabs.
 */
#include "devices/Pylon_Camera.h"

#include <chrono>
#include <memory>
#include <vector>

#include "VirtualInstrumentFixture.h"

namespace {

using std::chrono::milliseconds;

class PylonCameraTest : public VirtualInstrumentTest {
protected:
    void SetUp() override {
        VirtualInstrumentTest::SetUp();
        // The time of the last attempt is shared across camera objects. Resetting it keeps one
        // test's attempt from holding off the next test's first Initialize.
        g_PylonLastInitAttempt = 0;
        // Attaches the virtual camera with the make that this driver serves.
        sim::VirtualCamera::Instance().Attach(sim::CameraMake::Basler);
    }
    // A new camera object, initialised; attempts are kept 5 s apart.
    std::unique_ptr<Pylon_Camera> Opened() {
        // Moving the clock 6 s on places every call more than the required 5 s after any earlier
        // attempt, even when one test opens several cameras.
        clock.Advance(milliseconds(6000));
        auto camera = std::make_unique<Pylon_Camera>();
        CString error;
        EXPECT_TRUE(camera->Initialize(&error, false)) << error.GetString();
        return camera;
    }
};

TEST_F(PylonCameraTest, InitializeOpensTheCameraAndAppliesItsModelSettings) {
    // Settings are looked up in a section named after the camera model, and here they ask for
    // 8-bit samples and a gain of 2.5.
    WriteSettings("[acA2440-35um Settings]\r\nPixelDepth=8\r\nGain=2.5\r\n");
    auto camera = Opened();
    EXPECT_TRUE(camera->IsInitialized());
    const sim::CameraDeviceState state = Camera();
    EXPECT_TRUE(state.open);
    // A fixed gain and exposure can take effect only with both automatic modes switched off.
    EXPECT_FALSE(state.parameters.gainAuto);
    EXPECT_FALSE(state.parameters.exposureAuto);
    EXPECT_EQ(state.parameters.pixelBits, 8);
    EXPECT_DOUBLE_EQ(state.parameters.gain, 2.5);

    CString model, serial, error;
    EXPECT_TRUE(camera->GetModelName(&model, &error));
    EXPECT_TRUE(camera->GetSerialNumber(&serial, &error));
    EXPECT_EQ(model, "acA2440-35um");
    EXPECT_EQ(serial, "24015833");
    int width = 0, height = 0;
    EXPECT_TRUE(camera->GetImageSize(&width, &height, &error));
    EXPECT_EQ(width, 2448);
    EXPECT_EQ(height, 2048);

    camera.reset();
    EXPECT_FALSE(Camera().open) << "the destructor closes the camera";
}

TEST_F(PylonCameraTest, InitializeMirrorsColumnsOnlyAndLaterGrabsFollowTheFlags) {
    auto camera = Opened();
    {
        auto lock = sim::VirtualInstrument::Instance().Lock();
        sim::VirtualInstrument::Instance().State().sample.cells = {{200, 700, 10, 1}};
    }
    SetLed(1, true);
    CString error;
    ASSERT_TRUE(camera->SetExposureTime(5000, &error)) << error.GetString();
    // Where the glowing cell shows, and where it must not.
    auto expectCellAt = [&](int row, int column, const char* flags) {
        cv::Mat frame;
        ASSERT_TRUE(camera->CaptureSingleFrame(&frame, &error)) << error.GetString();
        EXPECT_GT(frame.at<uint16_t>(row, column), 20000) << flags;
        EXPECT_LT(frame.at<uint16_t>(2047 - row, 2447 - column), 5000) << flags;
    };
    // Once initialised, the columns are mirrored, so column 200 shows at 2447 − 200 = 2247 on the
    // 2448-wide frame.
    expectCellAt(700, 2447 - 200, "as initialised: columns mirrored");
    struct Case {
        bool vertical, horizontal;
        int row, column;
        const char* flags;
    };
    // A vertical flip alone moves row 700 to 2047 − 700 = 1347 and keeps column 200. With no
    // flags, the cell stays at row 700, column 200.
    for (const Case& c : {Case{true, false, 2047 - 700, 200, "vertical"}, Case{false, false, 700, 200, "none"}}) {
        camera->SetFlipVertical(c.vertical);
        camera->SetFlipHorizontal(c.horizontal);
        expectCellAt(c.row, c.column, c.flags);
    }
}

TEST_F(PylonCameraTest, UnusableModelSettingsAreShownButDoNotFailTheInitialisation) {
    // The camera accepts neither 10 bits nor a gain of 99.
    WriteSettings("[acA2440-35um Settings]\r\nPixelDepth=10\r\nGain=99\r\n");
    auto camera = Opened();
    EXPECT_TRUE(camera->IsInitialized());
    const auto boxes = ui.ShownBoxes();
    // Each rejected setting raises its own box, yet Initialize still succeeds and the depth stays
    // at 12 bits.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Pylon_Camera::SetPixelDepth() : Error invalid parameter value bits=10");
    EXPECT_EQ(boxes[1].text.rfind("Pylon_Camera::SetGain() : Error : ", 0), 0u) << boxes[1].text;
    EXPECT_EQ(Camera().parameters.pixelBits, 12);
}

TEST_F(PylonCameraTest, FriendlyNameGivesModelAndSerial) {
    struct Case {
        std::string model, serial;
        std::string expectedModel, expectedSerial;
    };
    // The device's friendly name is "<model> (<serial>)".
    for (const Case& c : {Case{"acA2440-35um", "24015833", "acA2440-35um", "24015833"},
                          Case{"a2A (mono)", "123", "a2A (mono)", "123"}}) {
        ChangeCamera([&](sim::CameraDeviceState& s) {
            s.identity.modelName = c.model;
            s.identity.serialNumber = c.serial;
        });
        auto camera = Opened();
        CString model, serial, error;
        ASSERT_TRUE(camera->GetModelName(&model, &error));
        ASSERT_TRUE(camera->GetSerialNumber(&serial, &error));
        EXPECT_EQ(model, c.expectedModel.c_str());
        EXPECT_EQ(serial, c.expectedSerial.c_str());
    }
}

TEST_F(PylonCameraTest, SamplesAreWidenedToSixteenBits) {
    auto camera = Opened();
    SetLed(0, true);
    CString error;
    // An exposure of 5e6 µs saturates every pixel, so the frame maximum shows how each depth is
    // widened.
    ASSERT_TRUE(camera->SetExposureTime(5e6f, &error)) << error.GetString();
    struct Case {
        int bits;
        int saturated;
    };
    // At 12 bits the maximum is 4095 × 16 = 65520, and at 8 bits it is 255 × 16 = 4080. 16-bit
    // samples pass through unchanged, giving 65535.
    for (const Case& c : {Case{12, 65520}, Case{8, 4080}, Case{16, 65535}}) {
        ASSERT_TRUE(camera->SetPixelDepth(c.bits, &error)) << error.GetString();
        cv::Mat frame;
        ASSERT_TRUE(camera->CaptureSingleFrame(&frame, &error)) << error.GetString();
        ASSERT_EQ(frame.type(), CV_16UC1);
        double maxValue = 0;
        cv::minMaxLoc(frame, nullptr, &maxValue);
        EXPECT_EQ(maxValue, c.saturated) << c.bits << " bits";
        EXPECT_EQ(frame.at<uint16_t>(1000, 1200), c.saturated) << c.bits << " bits";
    }
}

TEST_F(PylonCameraTest, FramesHoldTheCameraSamplesAtEveryDepth) {
    auto camera = Opened();
    // Mirroring is turned off so that the frame lines up with the device samples as they were
    // generated.
    camera->SetFlipHorizontal(false);
    {
        auto lock = sim::VirtualInstrument::Instance().Lock();
        sim::VirtualInstrument::Instance().State().sample.cells = {{600, 500, 12, 1}};
    }
    SetLed(1, true);
    CString error;
    ASSERT_TRUE(camera->SetExposureTime(3000, &error)) << error.GetString();
    // Samples arrive one or two bytes each (two little-endian), and all but
    // 16-bit ones are widened by four bits.
    struct Case {
        int bits;
        int shift;
    };
    for (const Case& c : {Case{8, 4}, Case{10, 4}, Case{12, 4}, Case{16, 0}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits");
        ChangeCamera([&](sim::CameraDeviceState& s) { s.parameters.pixelBits = c.bits; });
        // Giving the same seed to DeviceSamplesOfSeed regenerates exactly the samples the device
        // sent, so the frame can be compared pixel for pixel.
        SetSeed(40 + static_cast<uint64_t>(c.bits));
        cv::Mat frame;
        ASSERT_TRUE(camera->CaptureSingleFrame(&frame, &error)) << error.GetString();

        int width = 0, height = 0, bits = 0;
        const std::vector<uint16_t> samples =
            DeviceSamplesOfSeed(40 + static_cast<uint64_t>(c.bits), &width, &height, &bits);
        ASSERT_EQ(bits, c.bits);
        cv::Mat expected = cv::Mat(height, width, CV_16UC1, const_cast<uint16_t*>(samples.data())).clone();
        double lowest = 0, highest = 0;
        cv::minMaxLoc(expected, &lowest, &highest);
        if (c.bits > 8) {
            // A maximum above 255 proves that the high byte of each two-byte sample was read.
            ASSERT_GT(highest, 255) << "both bytes of a sample matter";
        }
        // Staying below the top code keeps saturation out, so the comparison tests the shift
        // rather than clipping.
        ASSERT_LT(highest, (1 << c.bits) - 1) << "below saturation";
        // For example, a 10-bit sample of 700 must appear as 11200, while a 16-bit sample is
        // unchanged.
        expected *= 1 << c.shift;
        ASSERT_EQ(frame.size(), expected.size());
        EXPECT_EQ(cv::norm(frame, expected, cv::NORM_INF), 0.0);
    }
}

// Grabbing frame after frame into one matrix keeps its memory, but a frame
// that a copy still shows (a document, a render request) is never overwritten.
TEST_F(PylonCameraTest, RepeatedGrabsReuseTheFrameButNeverOverwriteAHeldCopy) {
    auto camera = Opened();
    SetLed(0, true);
    CString error;
    cv::Mat frame;
    SetSeed(1);
    ASSERT_TRUE(camera->CaptureSingleFrame(&frame, &error)) << error.GetString();
    const uchar* memory = frame.data;
    // `held` shares the first frame's memory, so the next grab must not write into it.
    // `heldPixels` is an independent copy to compare against.
    const cv::Mat held = frame;
    const cv::Mat heldPixels = frame.clone();

    SetSeed(2);
    ASSERT_TRUE(camera->CaptureSingleFrame(&frame, &error)) << error.GetString();
    EXPECT_NE(frame.data, memory) << "the held frame's memory is not written";
    EXPECT_EQ(cv::norm(held, heldPixels, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(frame, held, cv::NORM_INF), 0.0) << "a new frame with new noise";

    const uchar* alone = frame.data;
    SetSeed(3);
    ASSERT_TRUE(camera->CaptureSingleFrame(&frame, &error)) << error.GetString();
    // Nothing else refers to the frame now, so the third grab goes into the same memory.
    EXPECT_EQ(frame.data, alone) << "a frame held by no one else is grabbed into again";
    int width = 0, height = 0, bits = 0;
    const std::vector<uint16_t> samples = DeviceSamplesOfSeed(3, &width, &height, &bits);
    // The default 12-bit samples are widened by four bits, hence the factor of 16.
    cv::Mat expected = cv::Mat(height, width, CV_16UC1, const_cast<uint16_t*>(samples.data())).clone() * 16;
    cv::flip(expected, expected, 1);  // the model's settings mirror the columns
    EXPECT_EQ(cv::norm(frame, expected, cv::NORM_INF), 0.0) << "the reused frame holds the new grab whole";
}

TEST_F(PylonCameraTest, ExposureGainAndPixelDepthAreReadFromTheCamera) {
    auto camera = Opened();
    struct Case {
        double exposureUs;
        double gain;
        int pixelBits;
    };
    // Each case sets exposure, gain and depth directly in the simulated device. The getters
    // therefore pass only if they read the camera, not a value the driver kept from earlier.
    for (const Case& c : {Case{2500, 3.5, 8}, Case{150000, 0.25, 10}, Case{35.5, 12, 12}, Case{10000, 1, 16}}) {
        SCOPED_TRACE(testing::Message() << c.exposureUs << " us, gain " << c.gain << ", " << c.pixelBits << " bits");
        ChangeCamera([&](sim::CameraDeviceState& s) {
            s.parameters.exposureUs = c.exposureUs;
            s.parameters.gain = c.gain;
            s.parameters.pixelBits = c.pixelBits;
        });
        CString error;
        float exposure = -1, gain = -1;
        int bits = -1;
        ASSERT_TRUE(camera->GetExposureTime(&exposure, &error)) << error.GetString();
        ASSERT_TRUE(camera->GetGain(&gain, &error)) << error.GetString();
        ASSERT_TRUE(camera->GetPixelDepth(&bits, &error)) << error.GetString();
        EXPECT_FLOAT_EQ(exposure, static_cast<float>(c.exposureUs));
        EXPECT_FLOAT_EQ(gain, static_cast<float>(c.gain));
        EXPECT_EQ(bits, c.pixelBits);
    }
}

TEST_F(PylonCameraTest, AFormatTheProgramCannotReadIsRefused) {
    auto camera = Opened();
    // The simulated device now sends packed 12-bit samples, a format the driver refuses.
    ChangeCamera([](sim::CameraDeviceState& s) { s.parameters.packedSamples = true; });
    CString error;
    int bits = -1;
    EXPECT_FALSE(camera->GetPixelDepth(&bits, &error));
    EXPECT_EQ(error, "Pylon_Camera::GetPixelDepth () Unknown pixel format : Mono12Packed");

    cv::Mat frame(4, 4, CV_16UC1, cv::Scalar(7));
    EXPECT_FALSE(camera->CaptureSingleFrame(&frame, &error));
    EXPECT_EQ(error, "Pylon_Camera::CaptureSingleFrame () : Error : Unsupported image time returned from camera.");
    // The refused grab returns without touching the caller's 4×4 frame.
    EXPECT_EQ(frame.cols, 4) << "the frame is left as it was";

    // Choosing a depth the program reads puts the camera right again.
    ASSERT_TRUE(camera->SetPixelDepth(12, &error)) << error.GetString();
    // Setting a supported depth moves the camera off the packed format.
    EXPECT_FALSE(Camera().parameters.packedSamples);
    ASSERT_TRUE(camera->CaptureSingleFrame(&frame, &error)) << error.GetString();
    EXPECT_EQ(frame.cols, 2448);
}

TEST_F(PylonCameraTest, WithoutACameraTheObjectAnswersAsASubstitute) {
    ChangeCamera([](sim::CameraDeviceState& s) { s.identity.attached = false; });
    Pylon_Camera camera;
    CString error;
    // With no device attached, the first Initialize fails, and its message carries the library's
    // text after the fixed prefix.
    EXPECT_FALSE(camera.Initialize(&error, false));
    EXPECT_EQ(error.Find("Pylon_Camera::Initialize () : Error : "), 0) << error.GetString();
    EXPECT_GT(error.GetLength(), 40) << "the library's own text follows";
    // A second call reports true, yet the camera stays uninitialised, and the object answers
    // queries with fixed substitute values.
    EXPECT_TRUE(camera.Initialize(&error, false));
    EXPECT_FALSE(camera.IsInitialized());

    CString model, serial;
    EXPECT_TRUE(camera.GetModelName(&model, &error));
    EXPECT_EQ(model, "None");
    EXPECT_TRUE(camera.GetSerialNumber(&serial, &error));
    EXPECT_EQ(serial, "n/a");
    int width = 0, height = 0;
    EXPECT_TRUE(camera.GetImageSize(&width, &height, &error));
    EXPECT_EQ(width, 2448);
    EXPECT_EQ(height, 2048);
    float exposure = 0;
    EXPECT_TRUE(camera.GetExposureTime(&exposure, &error));
    EXPECT_FLOAT_EQ(exposure, 1234.0f);

    cv::Mat frame;
    EXPECT_TRUE(camera.CaptureSingleFrame(&frame, &error));
    EXPECT_EQ(frame.cols, 2448);
    EXPECT_EQ(frame.rows, 2048);
    // The substitute frame holds a message drawn at 40000, which must cover more than 1000 pixels.
    EXPECT_GT(cv::countNonZero(frame == 40000), 1000) << "the message is drawn in 40000";

    // With no camera, SetDigitalOutput returns true even for channel 3, which an open camera
    // refuses. SetImageSize and GetTemperature fail instead, each with its own text.
    EXPECT_TRUE(camera.SetDigitalOutput(3, true, &error)) << "no camera answers before the channel check";
    EXPECT_FALSE(camera.SetImageSize(640, 480, &error));
    EXPECT_EQ(error, "Camera can not be instantiated.");
    double degrees = 0;
    EXPECT_FALSE(camera.GetTemperature(&degrees, &error));
    EXPECT_EQ(error, "Pylon_Camera::GetTemperatures() Camera is not initialized.");
}

TEST_F(PylonCameraTest, InitialisationsAreKeptFiveSecondsApart) {
    CString error;
    {
        auto first = Opened();
    }
    // One second after the first attempt, the second object is refused without touching `error`
    // and without asking the camera.
    clock.Advance(milliseconds(1000));
    Pylon_Camera second;
    error = "untouched";
    EXPECT_FALSE(second.Initialize(&error, false));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(Camera().counters.opens, 1) << "the camera was not asked";

    // The attempt is refused again at 4.9 s, and after a further 5 s it goes through.
    clock.Advance(milliseconds(3900));
    EXPECT_FALSE(second.Initialize(&error, false)) << "4.9 s after the first attempt";
    clock.Advance(milliseconds(5000));
    EXPECT_TRUE(second.Initialize(&error, false)) << error.GetString();
    EXPECT_TRUE(second.IsInitialized());
}

TEST_F(PylonCameraTest, ACameraThatFailedToOpenReportsErrorsInsteadOfThrowing) {
    // The simulated device now refuses to open.
    ChangeCamera([](sim::CameraDeviceState& s) { s.faults.failOpen = true; });
    clock.Advance(milliseconds(6000));
    Pylon_Camera camera;
    CString error;
    EXPECT_FALSE(camera.Initialize(&error, false));
    EXPECT_EQ(error.Find("Pylon_Camera::Initialize () : Error : "), 0);

    // The created camera stays in the object; reading its parameters fails.
    int width = 0, height = 0;
    // The object keeps the created but unopened camera. Each later call therefore comes back false
    // with a prefixed message and does not throw.
    EXPECT_FALSE(camera.GetImageSize(&width, &height, &error));
    EXPECT_EQ(error.Find("Pylon_Camera::GetImageSize() : Error : "), 0) << error.GetString();
    cv::Mat frame;
    EXPECT_FALSE(camera.CaptureSingleFrame(&frame, &error));
    EXPECT_EQ(error.Find("Pylon_Camera::CaptureSingleFrame () : Error : "), 0) << error.GetString();
    float gain = 0;
    EXPECT_FALSE(camera.GetGain(&gain, &error));
    EXPECT_EQ(error.Find("Pylon_Camera::GetGain() : Error : "), 0) << error.GetString();

    // Only a retry opens it again.
    ChangeCamera([](sim::CameraDeviceState& s) { s.faults.failOpen = false; });
    clock.Advance(milliseconds(6000));
    // With opening allowed again and 6 s later, Initialize opens the camera in the same object.
    EXPECT_TRUE(camera.Initialize(&error, true)) << error.GetString();
    EXPECT_TRUE(camera.IsInitialized());
}

TEST_F(PylonCameraTest, FailedGrabsReportTheLibraryTextAndKeepTheFrame) {
    auto camera = Opened();
    CString error;
    cv::Mat frame(4, 4, CV_16UC1, cv::Scalar(7));
    // A count of 1 makes one grab time out. Once the timeout and the failed grab below have each
    // been used up, the next grab succeeds.
    ChangeCamera([](sim::CameraDeviceState& s) { s.faults.grabTimeouts = 1; });
    EXPECT_FALSE(camera->CaptureSingleFrame(&frame, &error));
    EXPECT_EQ(error.Find("Pylon_Camera::CaptureSingleFrame () : Error : "), 0);
    EXPECT_NE(error.Find("timed out"), -1) << error.GetString();
    EXPECT_EQ(frame.cols, 4) << "a failed grab leaves the frame as it was";

    ChangeCamera([](sim::CameraDeviceState& s) { s.faults.failedGrabs = 1; });
    EXPECT_FALSE(camera->CaptureSingleFrame(&frame, &error));
    EXPECT_EQ(error, "Pylon_Camera::CaptureSingleFrame () : Error : The buffer was incompletely grabbed.");

    EXPECT_TRUE(camera->CaptureSingleFrame(&frame, &error)) << "the camera grabs again afterwards";
    EXPECT_EQ(frame.cols, 2448);
}

TEST_F(PylonCameraTest, PixelDepthTemperatureAndOutputChecks) {
    auto camera = Opened();
    CString error;
    EXPECT_FALSE(camera->SetPixelDepth(10, &error));
    EXPECT_EQ(error, "Pylon_Camera::SetPixelDepth() : Error invalid parameter value bits=10");
    // The write counter shows that asking for the depth already in use sends nothing to the
    // camera.
    const int writes = Camera().counters.parameterWrites;
    EXPECT_TRUE(camera->SetPixelDepth(12, &error)) << "the camera is already in Mono12";
    EXPECT_EQ(Camera().counters.parameterWrites, writes);

    double degrees = 0;
    EXPECT_TRUE(camera->GetTemperature(&degrees, &error));
    EXPECT_DOUBLE_EQ(degrees, 41.5);
    // A reading of 420 °C is reported as no sensor, but the value is still passed back.
    ChangeCamera([](sim::CameraDeviceState& s) { s.identity.temperatureC = 420.0; });
    EXPECT_FALSE(camera->GetTemperature(&degrees, &error));
    EXPECT_EQ(error, "No temperature sensor detected.");
    EXPECT_DOUBLE_EQ(degrees, 420.0);

    EXPECT_FALSE(camera->SetDigitalOutput(3, true, &error));
    EXPECT_EQ(error, "Pylon_Camera::SetDigitalOutput() - ichan=3 : only ichan=1 or ichan=2 are supported.");
    for (int channel : {1, 2}) {
        for (bool on : {true, false}) {
            // Starting the state at the opposite value makes the check fail if GetDigitalOutput
            // writes nothing.
            bool state = !on;
            ASSERT_TRUE(camera->SetDigitalOutput(channel, on, &error)) << error.GetString();
            ASSERT_TRUE(camera->GetDigitalOutput(channel, &state, &error)) << error.GetString();
            EXPECT_EQ(state, on) << "channel " << channel;
        }
    }
}

TEST_F(PylonCameraTest, ImageSizeIsSetAndCheckedAgainstTheCamera) {
    auto camera = Opened();
    CString error;
    ASSERT_TRUE(camera->SetImageSize(1024, 768, &error)) << error.GetString();
    cv::Mat frame;
    ASSERT_TRUE(camera->CaptureSingleFrame(&frame, &error));
    EXPECT_EQ(frame.cols, 1024);
    EXPECT_EQ(frame.rows, 768);

    // 4000 is wider than the camera's 2448 pixels, so setting the width is refused with the
    // requested value in the text.
    EXPECT_FALSE(camera->SetImageSize(4000, 768, &error));
    EXPECT_EQ(error, "Pylon_Camera::SetImageSize(311) : Error trying to set camera width to: 4000");
}

TEST_F(PylonCameraTest, OldNamingConventionLeavesGainAndExposureAlone) {
    // A naming-convention major version of 1 makes the driver leave gain and exposure alone.
    // GetGain returns true without writing `gain`, and SetExposureTime keeps the camera at 10000
    // µs.
    ChangeCamera([](sim::CameraDeviceState& s) { s.identity.sfncMajor = 1; });
    auto camera = Opened();
    CString error;
    float gain = -1;
    EXPECT_TRUE(camera->GetGain(&gain, &error));
    EXPECT_FLOAT_EQ(gain, -1) << "left as it was";
    EXPECT_TRUE(camera->SetExposureTime(777, &error));
    EXPECT_DOUBLE_EQ(Camera().parameters.exposureUs, 10000) << "not written";
}

}  // namespace
