/*
 * Drives one camera through the Pylon and GenICam libraries and turns each grab into a 16-bit
 * OpenCV frame. Initialize starts the runtime, opens the first device found, switches automatic
 * gain and exposure off and zeroes the offsets. It then applies the pixel depth and gain stored in
 * the camera's settings section. Most public calls pass through EnsureInitialized and then take
 * one of two paths: with no camera object they answer with fixed values, otherwise they read or
 * write named nodes and turn library exceptions into error text. The two globals are shared by
 * every object, so the gap between start attempts holds program-wide.
 */
#include "devices/Pylon_Camera.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "app/VelloraApp.h"
#include "devices/CameraFrame.h"
#include "app/CameraSettings.h"
#include "platform/Time.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/Profile.h"

// Compared against the current attempt in Initialize; because it is global, an attempt by one
// object also holds back every other object.
uint64_t g_PylonLastInitAttempt = 0;
// Nonzero tells Initialize that the runtime was started before and must be terminated before it is
// started again.
uint64_t g_PylonInitCount = 0;

namespace {

// The size that GetImageSize reports and CaptureSingleFrame draws when there is no camera object.
constexpr int kSubstituteWidth = 2448;
constexpr int kSubstituteHeight = 2048;
constexpr uint64_t kMinUnitsBetweenAttempts = 10000;  // 5 s in 0.5 ms units
// RetrieveResult waits this long for the image; because timeouts are set to throw, a missing image
// ends in the capture's catch block.
constexpr unsigned kGrabTimeoutMs = 5000;

// Joins a fixed prefix with the library's description of the exception, for the "Error : "
// messages.
CString WithDescription(const char* message, const GenICam::GenericException& e) {
    return CString(message) + e.GetDescription();
}

CString Formatted(const char* format, const char* text) {
    CString result;
    result.Format(format, text);
    return result;
}

GenApi::INodeMap& NodeMap(Pylon::CInstantCamera* camera) { return camera->GetNodeMap(); }

// The value of a text-valued parameter, written with verification.
void WriteText(Pylon::CInstantCamera* camera, const char* node, const char* value) {
    GenApi::CEnumerationPtr parameter(NodeMap(camera).GetNode(node));
    parameter->FromString(value, true);
}

// Sends the text both to the log and to a message box, so Initialize can report a settings problem
// and still finish.
void ReportInitializationProblem(const CString& error) {
    LogErrAndInfo(__FILE__, __LINE__, error, nullptr);
    platform::ShowMessageBox(error.str());
}

}  // namespace

Pylon_Camera::Pylon_Camera() = default;

Pylon_Camera::~Pylon_Camera() {
    // There is nothing to close or free without a camera object.
    if (!camera) return;
    // Close may throw; the catch keeps the exception out of the destructor so the delete below
    // still runs.
    try {
        camera->Close();
    } catch (const GenICam::GenericException&) {
        // Nothing more can be done for a camera that will not close.
    }
    delete camera;
}

// A true result does not mean a camera is open. It is also returned while a call is already
// inside, when the last attempt failed and retry is false, and when already initialised. False
// means either that the attempt came too soon after the previous one, with error untouched, or
// that the library threw, with error set.
bool Pylon_Camera::Initialize(CString* error, bool retry) {
    // Guards against a nested call that arrives while the steps below are still running.
    if (initialising) return true;
    // A failed attempt is repeated only when the caller asks for a retry; otherwise the failed
    // state stands and the caller is told to carry on.
    if (initFailed) {
        if (!retry) return true;
        initFailed = false;
    }
    if (initialised) return true;
    initialising = true;

    SYSTEMTIME now;
    GetLocalTime(&now);
    // File time in 100 ns ticks divided by 5000 gives 0.5 ms units. For example, attempts 3 s
    // apart differ by 6000 units, which is below the 10000 minimum, so the second attempt returns
    // false without writing error.
    const uint64_t attempt = platform::SystemTimeToFileTime100ns(now) / 5000;
    if (attempt < g_PylonLastInitAttempt + kMinUnitsBetweenAttempts) {
        initialising = false;
        return false;
    }
    // Recorded before the attempt runs, so a failing attempt also starts a new wait.
    g_PylonLastInitAttempt = attempt;

    CString model;
    try {
        // A camera left from a failed attempt goes before the runtime restarts.
        delete camera;
        camera = nullptr;
        // The first start skips this, since the count is still 0.
        if (g_PylonInitCount != 0) Pylon::PylonTerminate(true);
        Pylon::PylonInitialize();
        ++g_PylonInitCount;

        // If no device can be created the library throws and the catch runs with camera still
        // null. Cleanup_Delete hands the device object to the instant camera, so deleting the
        // camera releases it.
        camera = new Pylon::CInstantCamera(Pylon::CTlFactory::GetInstance().CreateFirstDevice(Pylon::CDeviceInfo()),
                                           Pylon::Cleanup_Delete);
        // Read before Open; the model name chooses the settings section used below.
        model = ReadModelName();

        camera->MaxNumBuffer.SetValue(5);
        GenApi::INodeMap& nodes = camera->GetNodeMap();
        camera->Open();

        // Automatic modes are switched off so that gain and exposure written through this class
        // stay as written. Nodes a camera lacks or locks fail the IsWritable test and are skipped.
        for (const char* name : {"GainAuto", "ExposureTimeAuto"}) {
            GenApi::CEnumerationPtr automatic(nodes.GetNode(name));
            if (GenApi::IsWritable(automatic)) automatic->FromString("Off", true);
        }
        for (const char* name : {"OffsetX", "OffsetY"}) {
            GenApi::CIntegerPtr offset(nodes.GetNode(name));
            // Each offset is set to its minimum, so the image area starts at the first position
            // the camera permits.
            if (GenApi::IsWritable(offset)) offset->SetValue(offset->GetMin(), true);
        }
    } catch (const GenICam::GenericException& e) {
        // If the throw came after the camera object was created, the object stays set and later
        // calls use it rather than the fixed values.
        initFailed = true;
        *error = WithDescription("Pylon_Camera::Initialize () : Error : ", e);
        initialising = false;
        return false;
    }

    // Every successful start resets the flips to horizontal only; CaptureSingleFrame applies them
    // to each grabbed frame.
    flipHorizontal = true;
    flipVertical = false;

    const CString section = CameraSettingsSection(model);
    char buffer[32];
    // A missing key, a failed read or text without a leading integer all leave 12. For example,
    // "16 bits" parses as 16, while "abc" gives 12.
    int depth = 12;
    if (!Tovanix::E_GetPrivateProfileString(section, CameraSettingsKey::kPixelDepth, "", buffer, sizeof buffer, g_IniPath) ||
        std::sscanf(buffer, "%d", &depth) != 1) {
        depth = 12;
    }
    // Gain follows the same fallback rule, with 1.0 as the default.
    double gain = 1.0;
    if (!Tovanix::E_GetPrivateProfileString(section, CameraSettingsKey::kGain, "", buffer, sizeof buffer, g_IniPath) ||
        std::sscanf(buffer, "%lf", &gain) != 1) {
        gain = 1.0;
    }
    CString problem;
    // An unsupported value, such as 10 from the file, only produces a report; Initialize still
    // completes and returns true.
    if (!SetPixelDepth(depth, &problem)) ReportInitializationProblem(problem);
    // Cleared between the two calls so that each report holds only its own failure text.
    problem.Empty();
    if (!SetGain(static_cast<float>(gain), &problem)) ReportInitializationProblem(problem);

    initialised = true;
    initialising = false;
    return true;
}

// Cuts at the last "(" and drops the character before it. For example, "Cam X (123)" has "(" at 6,
// and Left(5) gives "Cam X". With no "(", or one at position 0, the whole name is returned.
CString Pylon_Camera::ReadModelName() {
    const CString name = camera->GetDeviceInfo().GetFriendlyName().c_str();
    const int open = name.ReverseFind('(');
    return open >= 1 ? name.Left(open - 1) : name;
}

// For "Cam X (123)", Mid(6) gives "(123)" and removing both kinds of parenthesis leaves "123". A
// name without "(" gives "n/a".
CString Pylon_Camera::ReadSerialNumber() {
    const CString name = camera->GetDeviceInfo().GetFriendlyName().c_str();
    const int open = name.ReverseFind('(');
    if (open < 0) return "n/a";
    CString serial = name.Mid(open);
    serial.Replace("(", "");
    serial.Replace(")", "");
    return serial;
}

// read points at one of the two name readers. Without a camera object the substitute text is
// returned as a success; otherwise a library exception becomes failure followed by its
// description.
bool Pylon_Camera::ReadNamePart(CString (Pylon_Camera::*read)(), const char* substitute, const char* failure,
                                CString* text, CString* error) {
    if (!EnsureInitialized(error)) return false;
    if (!camera) {
        *text = substitute;
        return true;
    }
    try {
        *text = (this->*read)();
        return true;
    } catch (const GenICam::GenericException& e) {
        *error = WithDescription(failure, e);
        return false;
    }
}

bool Pylon_Camera::GetModelName(CString* model, CString* error) {
    return ReadNamePart(&Pylon_Camera::ReadModelName, "None", "Pylon_Camera::GetModelName() : Error : ", model, error);
}

bool Pylon_Camera::GetSerialNumber(CString* serial, CString* error) {
    return ReadNamePart(&Pylon_Camera::ReadSerialNumber, "n/a", "Pylon_Camera::GetSerialNumber() : Error : ", serial,
                        error);
}

bool Pylon_Camera::GetImageSize(int* width, int* height, CString* error) {
    if (!EnsureInitialized(error)) return false;
    if (!camera) {
        *width = kSubstituteWidth;
        *height = kSubstituteHeight;
        return true;
    }
    try {
        GenApi::CIntegerPtr widthNode(NodeMap(camera).GetNode("Width"));
        GenApi::CIntegerPtr heightNode(NodeMap(camera).GetNode("Height"));
        // The nodes hold 64-bit values, which are narrowed to int for the caller.
        const int64_t w = widthNode->GetValue();
        const int64_t h = heightNode->GetValue();
        *width = static_cast<int>(w);
        *height = static_cast<int>(h);
        return true;
    } catch (const GenICam::GenericException& e) {
        *error = WithDescription("Pylon_Camera::GetImageSize() : Error : ", e);
        return false;
    }
}

// Returns at once when both nodes already match. Otherwise it checks that both are writable before
// writing either, writes width before height, and finally reads both back through GetImageSize, so
// any mismatch appears in the error with the requested and the actual size. For example, asking
// for 2448×2048 when the camera holds 2448×1024 writes only the height.
bool Pylon_Camera::SetImageSize(int width, int height, CString* error) {
    if (!EnsureInitialized(error)) return false;
    if (!camera) {
        *error = "Camera can not be instantiated.";
        return false;
    }
    try {
        GenApi::CIntegerPtr widthNode(NodeMap(camera).GetNode("Width"));
        GenApi::CIntegerPtr heightNode(NodeMap(camera).GetNode("Height"));
        if (widthNode && heightNode && widthNode->GetValue() == width && heightNode->GetValue() == height) {
            return true;
        }
        // Both checks come before any write, so a read-only height cannot leave the width changed
        // on its own.
        if (!GenApi::IsWritable(widthNode)) {
            error->Format("%s(%ld) : Can't modify camera parameter Width.", "Pylon_Camera::SetImageSize", 292L);
            return false;
        }
        if (!GenApi::IsWritable(heightNode)) {
            error->Format("%s(%ld) : Can't modify camera parameter Height.", "Pylon_Camera::SetImageSize", 299L);
            return false;
        }
        if (widthNode->GetValue() != width) {
            try {
                widthNode->SetValue(width, true);
            } catch (const GenICam::GenericException&) {
                error->Format("%s(%ld) : Error trying to set camera width to: %ld", "Pylon_Camera::SetImageSize", 311L,
                              static_cast<long>(width));
                return false;
            }
        }
        if (heightNode->GetValue() != height) {
            try {
                heightNode->SetValue(height, true);
            } catch (const GenICam::GenericException&) {
                error->Format("%s(%ld) : Error trying to set camera height to: %ld", "Pylon_Camera::SetImageSize",
                              324L, static_cast<long>(height));
                return false;
            }
        }
    } catch (const GenICam::GenericException& e) {
        *error = WithDescription("Pylon_Camera::SetImageSize() : Error : ", e);
        return false;
    }
    int newWidth = 0, newHeight = 0;
    // Reads the values back instead of relying on SetValue, and reports any difference.
    if (!GetImageSize(&newWidth, &newHeight, error)) return false;
    if (newWidth == width && newHeight == height) return true;
    error->Format("%s(%ld) : Failed to set camera [width,height] to [%ld,%ld]. The new camera [width,height] is: "
                  "[%ld,%ld].",
                  "Pylon_Camera::SetImageSize", 335L, static_cast<long>(width), static_cast<long>(height),
                  static_cast<long>(newWidth), static_cast<long>(newHeight));
    return false;
}

bool Pylon_Camera::StartStream(CString* error) {
    // There is no stream to manage, because CaptureSingleFrame starts and stops grabbing itself.
    error->Empty();
    return true;
}

bool Pylon_Camera::StopStream(CString* error) {
    error->Empty();
    return true;
}

// Grabs one image, widens it to 16 bits per sample and applies the flips. Without a camera object
// it returns a zeroed frame of the substitute size with a notice centred on it, and reports
// success.
bool Pylon_Camera::CaptureSingleFrame(cv::Mat* frame, CString* error) {
    if (!EnsureInitialized(error)) return false;
    if (!camera) {
        int width = kSubstituteWidth, height = kSubstituteHeight;
        // With no camera this call fills in the substitute size; its result is not checked.
        GetImageSize(&width, &height, error);
        PrepareFrameBuffer(*frame, height, width);
        frame->setTo(0);
        const char* text = "The camera is not connected.";
        int baseline = 0;
        const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 2.0, 4, &baseline);
        // The text is centred by subtracting its measured size: with 2448 columns and text 1200
        // pixels wide, x is 624. The value 40000 is written in every channel.
        cv::putText(*frame, text, cv::Point((frame->cols - size.width) / 2, (frame->rows - size.height) / 2),
                    cv::FONT_HERSHEY_SIMPLEX, 2.0, cv::Scalar(40000, 40000, 40000, 0), 4, 8);
        return true;
    }

    const char* prefix = "Pylon_Camera::CaptureSingleFrame () : Error : ";
    try {
        // A count of 1 makes the library stop grabbing after one result, so a successful grab
        // passes through the loop once. Because the grab loop is provided by the user, results are
        // pulled here by RetrieveResult.
        camera->StartGrabbing(1, Pylon::GrabStrategy_OneByOne, Pylon::GrabLoop_ProvidedByUser);
        Pylon::CGrabResultPtr result;
        while (camera->IsGrabbing()) {
            camera->RetrieveResult(kGrabTimeoutMs, result, Pylon::TimeoutHandling_ThrowException);
            if (!result->GrabSucceeded()) {
                // Every failure path stops grabbing before it returns, so that the next capture
                // can start again.
                camera->StopGrabbing();
                *error = CString(prefix) + result->GetErrorDescription().c_str();
                return false;
            }
            const Pylon::EPixelType type = result->GetPixelType();
            // Mono10 and Mono12 are read unpacked, two bytes per sample.
            const size_t bytesPerSample = type == Pylon::PixelType_Mono8 ? 1 : 2;
            if (type != Pylon::PixelType_Mono8 && type != Pylon::PixelType_Mono10 &&
                type != Pylon::PixelType_Mono12 && type != Pylon::PixelType_Mono16) {
                camera->StopGrabbing();
                *error = CString(prefix) + "Unsupported image time returned from camera.";
                return false;
            }
            const int width = static_cast<int>(result->GetWidth());
            const int height = static_cast<int>(result->GetHeight());
            const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(height);
            // Never read past the delivered buffer.
            if (samples * bytesPerSample > result->GetBufferSize()) {
                camera->StopGrabbing();
                *error = CString(prefix) + "The image buffer is smaller than the image.";
                return false;
            }
            PrepareFrameBuffer(*frame, height, width);
            const auto* in = static_cast<const uint8_t*>(result->GetBuffer());
            // Samples arrive little-endian; 8-, 10- and 12-bit ones are
            // moved up to the top of the 16 bits.
            const int shift = type == Pylon::PixelType_Mono16 ? 0 : 4;
            for (int y = 0; y < height; ++y) {
                uint16_t* row = frame->ptr<uint16_t>(y);
                // Source rows are taken back to back, y × width × bytesPerSample from the start,
                // with no padding between them.
                const uint8_t* src = in + static_cast<size_t>(y) * static_cast<size_t>(width) * bytesPerSample;
                if (type == Pylon::PixelType_Mono8) {
                    for (int x = 0; x < width; ++x) row[x] = static_cast<uint16_t>(src[x] << 4);
                    continue;
                }
                // The choice is made at compile time: little-endian hosts copy each row as it is,
                // and others build each sample from its low byte first.
                if constexpr (std::endian::native == std::endian::little) {
                    std::memcpy(row, src, static_cast<size_t>(width) * 2);
                } else {
                    for (int x = 0; x < width; ++x) row[x] = static_cast<uint16_t>(src[2 * x] | (src[2 * x + 1] << 8));
                }
                if (shift != 0) {
                    for (int x = 0; x < width; ++x) row[x] = static_cast<uint16_t>(row[x] << shift);
                }
            }
        }
        camera->StopGrabbing();
    } catch (const GenICam::GenericException& e) {
        // The nested try keeps a second exception from StopGrabbing from replacing the message of
        // the first one.
        try {
            camera->StopGrabbing();
        } catch (const GenICam::GenericException&) {
        }
        *error = WithDescription(prefix, e);
        return false;
    }
    // Reached only for grabbed frames; the substitute notice returns earlier without flips.
    ApplyFrameFlips(*frame, flipVertical, flipHorizontal);
    return true;
}

// Accepts only 8, 12 and 16 bits, so 10 is refused even though GetPixelDepth can report it.
// Without a camera object it succeeds and does nothing. If the format already matches, nothing is
// written.
bool Pylon_Camera::SetPixelDepth(int bits, CString* error) {
    if (!EnsureInitialized(error)) return false;
    if (!camera) return true;
    const char* name = bits == 8 ? "Mono8" : bits == 12 ? "Mono12" : bits == 16 ? "Mono16" : nullptr;
    if (!name) {
        error->Format("Pylon_Camera::SetPixelDepth() : Error invalid parameter value bits=%ld", static_cast<long>(bits));
        return false;
    }
    try {
        GenApi::CEnumerationPtr format(NodeMap(camera).GetNode("PixelFormat"));
        if (format->ToString() == name) return true;
        GenApi::CEnumEntryPtr entry(format->GetEntryByName(name));
        // An entry the camera lacks or cannot switch to now gives the same invalid-value error as
        // an unknown depth.
        if (!GenApi::IsAvailable(entry)) {
            error->Format("Pylon_Camera::SetPixelDepth() : Error invalid parameter value bits=%ld",
                          static_cast<long>(bits));
            return false;
        }
        format->FromString(name, true);
        return true;
    } catch (const GenICam::GenericException& e) {
        *error = Formatted("Pylon_Camera::SetPixelDepth() : Error : %s", e.GetDescription());
        return false;
    }
}

bool Pylon_Camera::GetPixelDepth(int* bits, CString* error) {
    if (!EnsureInitialized(error)) return false;
    if (!camera) {
        *bits = 12;
        return true;
    }
    try {
        GenApi::CEnumerationPtr format(NodeMap(camera).GetNode("PixelFormat"));
        const std::string value = format->ToString();
        if (value == "Mono8") *bits = 8;
        else if (value == "Mono10") *bits = 10;
        else if (value == "Mono12") *bits = 12;
        else if (value == "Mono16") *bits = 16;
        else {
            *error = Formatted("Pylon_Camera::GetPixelDepth () Unknown pixel format : %s", value.c_str());
            return false;
        }
        return true;
    } catch (const GenICam::GenericException& e) {
        *error = Formatted("Pylon_Camera::GetPixelDepth() : Error : %s", e.GetDescription());
        return false;
    }
}

// Dereferences camera, so each caller checks for a camera object first.
bool Pylon_Camera::HasSfnc2() { return camera->GetSfncVersion() >= Pylon::Sfnc_2_0_0; }

bool Pylon_Camera::ReadFloatFeature(const char* node, float substitute, const char* failure, float* value,
                                    CString* error) {
    if (!EnsureInitialized(error)) return false;
    if (!camera) {
        *value = substitute;
        return true;
    }
    try {
        // Cameras with the older feature names are left alone.
        if (!HasSfnc2()) return true;
        GenApi::CFloatPtr parameter(NodeMap(camera).GetNode(node));
        *value = static_cast<float>(parameter->GetValue());
        return true;
    } catch (const GenICam::GenericException& e) {
        *error = Formatted(failure, e.GetDescription());
        return false;
    }
}

bool Pylon_Camera::WriteFloatFeature(const char* node, const char* failure, float value, CString* error) {
    if (!EnsureInitialized(error)) return false;
    if (!camera) return true;
    try {
        // On older cameras this returns true without writing anything.
        if (!HasSfnc2()) return true;
        GenApi::CFloatPtr parameter(NodeMap(camera).GetNode(node));
        parameter->SetValue(value, true);
        return true;
    } catch (const GenICam::GenericException& e) {
        *error = Formatted(failure, e.GetDescription());
        return false;
    }
}

bool Pylon_Camera::GetGain(float* gain, CString* error) {
    return ReadFloatFeature("Gain", 1.0f, "Pylon_Camera::GetGain() : Error : %s", gain, error);
}

bool Pylon_Camera::SetGain(float gain, CString* error) {
    return WriteFloatFeature("Gain", "Pylon_Camera::SetGain() : Error : %s", gain, error);
}

bool Pylon_Camera::GetExposureTime(float* exposure, CString* error) {
    return ReadFloatFeature("ExposureTime", 1234.0f, "Pylon_Camera::GetExposureTime() : Error : %s", exposure, error);
}

bool Pylon_Camera::SetExposureTime(float exposure, CString* error) {
    return WriteFloatFeature("ExposureTime", "Pylon_Camera::SetExposureTime() : Error : %s", exposure, error);
}

// The order matters: the line is selected before its mode and source are written, and the
// user-output selector is set last so that a following UserOutputValue access targets it.
void Pylon_Camera::SelectOutputLine(const char* line, const char* userOutput) {
    WriteText(camera, "LineSelector", line);
    WriteText(camera, "LineMode", "Output");
    WriteText(camera, "LineSource", userOutput);
    WriteText(camera, "UserOutputSelector", userOutput);
}

bool Pylon_Camera::GetDigitalOutput(int channel, bool* state, CString* error) {
    // The camera check comes before the channel check and before EnsureInitialized, so with no
    // camera object any channel reads as true without an initialisation attempt.
    if (!camera) {
        *state = true;
        return true;
    }
    if (channel != 1 && channel != 2) {
        error->Format("Pylon_Camera::GetDigitalOutput() - ichan=%ld : only ichan=1 or ichan=2 are supported.",
                      static_cast<long>(channel));
        return false;
    }
    if (!EnsureInitialized(error)) return false;
    try {
        // Channel 1 maps to Line3 and UserOutput2 and tests mask 4; channel 2 maps to Line4 and
        // UserOutput3 and tests mask 8. A read also configures the line as an output. For example,
        // LineStatusAll 12 reads true on both channels.
        SelectOutputLine(channel == 1 ? "Line3" : "Line4", channel == 1 ? "UserOutput2" : "UserOutput3");
        GenApi::CIntegerPtr status(NodeMap(camera).GetNode("LineStatusAll"));
        *state = (status->GetValue() & (channel == 1 ? 4 : 8)) != 0;
        return true;
    } catch (const GenICam::GenericException& e) {
        *error = Formatted("Pylon_Camera::GetDigitalOutput() : Error : %s", e.GetDescription());
        return false;
    }
}

bool Pylon_Camera::SetDigitalOutput(int channel, bool state, CString* error) {
    // With no camera object, any channel returns true and nothing is written.
    if (!camera) return true;
    if (channel != 1 && channel != 2) {
        error->Format("Pylon_Camera::SetDigitalOutput() - ichan=%ld : only ichan=1 or ichan=2 are supported.",
                      static_cast<long>(channel));
        return false;
    }
    if (!EnsureInitialized(error)) return false;
    try {
        SelectOutputLine(channel == 1 ? "Line3" : "Line4", channel == 1 ? "UserOutput2" : "UserOutput3");
        // The output stage inverts: the line is high while the user output is low.
        GenApi::CBooleanPtr value(NodeMap(camera).GetNode("UserOutputValue"));
        value->SetValue(!state, true);
        return true;
    } catch (const GenICam::GenericException& e) {
        *error = Formatted("Pylon_Camera::SetDigitalOutput() : Error : %s", e.GetDescription());
        return false;
    }
}

bool Pylon_Camera::GetTemperature(double* degrees, CString* error) {
    // Initialize is tried at most twice. After a failed start with retry false, it returns true
    // but leaves initialised false, so both passes run and the error below follows. An attempt
    // made too early returns false at once.
    for (int attempt = 0; attempt < 2 && !initialised; ++attempt) {
        if (!Initialize(error, false)) return false;
    }
    if (!initialised) {
        *error = "Pylon_Camera::GetTemperatures() Camera is not initialized.";
        return false;
    }
    try {
        // On older cameras this returns true with degrees untouched.
        if (!HasSfnc2()) return true;
        GenApi::CFloatPtr node(NodeMap(camera).GetNode("DeviceTemperature"));
        *degrees = static_cast<double>(static_cast<float>(node->GetValue()));
    } catch (const GenICam::GenericException& e) {
        *error = Formatted("Pylon_Camera::GetTemperature() : Error : %s", e.GetDescription());
        return false;
    }
    // A reading of 420 or more is reported as having no sensor.
    if (*degrees >= 420.0) {
        *error = "No temperature sensor detected.";
        return false;
    }
    return true;
}
