/*
 * Runs an image window: it draws the document's image by queuing render requests with their
 * background images, and keeps the visible part of the image as fractions of its width and height,
 * changed by zoom, scroll and the aspect-ratio lock. It also turns clicks and drags into channel
 * and magnet line rows, active ROI rectangles and pixel-per-mm heights, and handles context-menu
 * commands. Every read or change of the document's image waits for g_MatAccessLock for a bounded
 * time, skips the work when the wait runs out, and releases the lock once the image is read or
 * copied. Tool windows register hooks, which are stored under a mutex and copied before each use.
 * The four line rows, the last click and the last drawn settings path are globals that every view
 * shares.
 */
#include "imaging/ImageView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "analysis/BGImages.h"
#include "analysis/DisplayMapping.h"
#include "analysis/RowFlattening.h"
#include "app/ActiveROI.h"
#include "app/ExperimentSettingsIni.h"
#include "app/FrameHooks.h"
#include "app/ImageFiles.h"
#include "app/ImageTypes.h"
#include "app/NamedROIList.h"
#include "app/VelloraApp.h"
#include "imaging/ChannelMagnetLineSearch.h"
#include "imaging/ImageDoc.h"
#include "imaging/ImageFiling.h"
#include "imaging/ReferenceImage.h"
#include "imaging/RenderOverlays.h"
#include "imaging/RenderList.h"
#include "platform/Files.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/Profile.h"

// Four rows in image pixels: index 0 upper channel, 1 lower channel, 2 upper magnet, 3 lower
// magnet. They are -1 until a settings file or a search fills them. Each element is atomic on its
// own, but the four are never updated together as one.
std::atomic<int32_t> g_ChannelMagnetLines[4] = {-1, -1, -1, -1};
// The settings file whose rows LoadChannelMagnetLines loaded last. UpdateDefaultROI also reads it
// to compute the default channel ROI. Each new view empties it, so that view's first draw reloads
// the rows.
CString g_LastDrawnIniPath;
// The last plain click as fractions of the image width and height, not pixels. Zoom uses it as its
// centre and GetPixelReadout uses it as the pixel to read.
double g_LastClickX = 0.0;
double g_LastClickY = 0.0;

namespace {

// Every wait for g_MatAccessLock in this code lasts this long except SaveImageAs, which takes its
// own wait. When the wait runs out, the action is dropped without a message.
constexpr uint32_t kMatLockWaitMs = 1000;

std::mutex g_toolHooksMutex;
// Hooks registered by tool windows. Use them only through ToolHooks or SetImageViewToolHooks, so
// every access happens under g_toolHooksMutex.
ImageViewToolHooks g_toolHooks;

// Returns a copy made under the mutex. Callers then invoke hooks without holding the lock, and a
// later SetImageViewToolHooks cannot change a copy that is in use.
ImageViewToolHooks ToolHooks() {
    std::lock_guard<std::mutex> lock(g_toolHooksMutex);
    return g_toolHooks;
}

// Rounded half away from zero.
int32_t RoundToInt(double value) { return static_cast<int32_t>(std::lround(value)); }

// A NaN fails both comparisons and is returned unchanged.
double Clamp01(double value) { return value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value); }

// [CalibrationSettings] image_pixels_per_mm of the main settings file; 0
// when missing or unreadable.
double ReadPixelsPerMM() {
    char text[32] = {};
    double value = 0.0;
    // sscanf stops at the first character that is not part of a number, so "12.5mm" reads as 12.5.
    if (!Tovanix::E_GetPrivateProfileString("CalibrationSettings", "image_pixels_per_mm", "", text, sizeof text,
                                            g_IniPath) ||
        std::sscanf(text, "%lf", &value) != 1) {
        return 0.0;
    }
    return value;
}


// An unsigned setting read from at most 31 characters; false when missing or
// unreadable.
bool ReadUnsignedSetting(const char* section, const char* key, const char* file, unsigned* value) {
    char text[32] = {};
    return Tovanix::E_GetPrivateProfileString(section, key, "", text, sizeof text, file) &&
           std::sscanf(text, "%u", value) == 1;
}

// Falls back to defaultValue when the key is missing, empty or does not start with an integer.
// "1500px" reads as 1500.
int32_t ReadIntSetting(const char* section, const char* key, const char* file, int32_t defaultValue) {
    char text[32] = {};
    int value = 0;
    if (Tovanix::E_GetPrivateProfileString(section, key, "", text, sizeof text, file) &&
        std::sscanf(text, "%d", &value) == 1) {
        return value;
    }
    return defaultValue;
}

// The folder part of a path (before its last separator); the whole path
// when it has none.
std::string DirectoryOf(const std::string& path) {
    // Both kinds of separator count. "C:\\data\\a.tif" gives "C:\\data". A bare "a.tif" comes back
    // unchanged, and ReadBackgroundOfImageFile detects that case by comparing the result with the
    // path.
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(0, slash);
}

// "C:\\data\\a.tif" gives "a.tif". A path with no separator is returned whole.
std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Loads the channel and magnet rows of the experiment a drawn image belongs
// to, once per settings file.
void LoadChannelMagnetLines(const CString& settingsFile) {
    // The same file as last time re-reads nothing and leaves the default ROI alone. An empty path
    // also returns here right after a view's constructor has emptied the remembered one.
    if (settingsFile.Compare(g_LastDrawnIniPath) == 0) {
        return;
    }
    // When the file is missing, the four rows keep their former values, but the path is still
    // remembered and the default ROI is still recomputed.
    if (!settingsFile.IsEmpty() && platform::FileExists(platform::NativePath(settingsFile.str()))) {
        // Each key falls back to its own default on its own, so a file holding only UpperMagnet
        // still gets the other three defaults.
        g_ChannelMagnetLines[3] = ReadIntSetting("CalibrationSettings", "LowerMagnet", settingsFile, 1800);
        g_ChannelMagnetLines[2] = ReadIntSetting("CalibrationSettings", "UpperMagnet", settingsFile, 100);
        g_ChannelMagnetLines[1] = ReadIntSetting("Cartridge", "CartridgeLowerChannel", settingsFile, 1500);
        g_ChannelMagnetLines[0] = ReadIntSetting("Cartridge", "CartridgeUpperChannel", settingsFile, 400);
    }
    g_LastDrawnIniPath = settingsFile;
    // Must come after the path is stored, because UpdateDefaultROI takes the channel ROI from
    // g_LastDrawnIniPath.
    UpdateDefaultROI();
}

// The background image of a drawn image file: <folder>/<type>.bg.tif for
// the image type its file name carries.
cv::Mat* ReadBackgroundOfImageFile(const std::string& imagePath) {
    // The whole file name is given: a manual capture's name carries its type
    // up to the extension.
    Tovanix::String type;
    // A file name that carries no known image type has no background.
    if (!GetImageTypeNameFromFileName(FileNameOf(imagePath).c_str(), type)) {
        return nullptr;
    }
    const std::string folder = DirectoryOf(imagePath);
    const std::string name = std::string(type.c_str()) + ".bg.tif";
    // With no folder in the image path, DirectoryOf returns the path itself, and the bare
    // background name is looked up as it stands.
    const std::string candidate =
        folder == imagePath ? name : platform::JoinPath(platform::NativePath(folder), name);
    // The case of the file name on disk does not matter here. An empty result means no such file.
    const std::string found = platform::FindFileIgnoringCase(candidate);
    if (found.empty()) {
        return nullptr;
    }
    // Allocated with new and handed to the caller, which takes over the matrix.
    auto* background = new cv::Mat;
    // A read that throws leaves the matrix empty, and the check below then treats it as absent.
    try {
        *background = ReadImageFile(found, cv::IMREAD_ANYDEPTH);
    } catch (const std::exception&) {
        background->release();
    }
    // An empty matrix, whether from a thrown or a failed read, is freed here, and the caller gets
    // nullptr.
    if (background->empty()) {
        delete background;
        return nullptr;
    }
    return background;
}

// The live preview's background: the in-memory background image of the
// image type chosen in the main window, 1..4, or 0.
int32_t BackgroundIndexOfLiveImageType() {
    // When no background image is held in memory at all, the answer is 0 without reading any
    // settings.
    bool any = false;
    for (const cv::Mat* image : theApp.m_pBackgroundImages) {
        any = any || image != nullptr;
    }
    if (!any) {
        return 0;
    }
    const CString chosen = GetImageTypeText();
    // Checks ImageTypeName1..4 of [ExperimentSettings] in order. The first non-empty name equal to
    // the chosen type, ignoring case, gives its number. Empty names are skipped, so an empty
    // choice never matches them.
    for (int k = 1; k <= 4; ++k) {
        char name[1024] = {};
        const CString key = CString::Formatted("ImageTypeName%d", k);
        Tovanix::E_GetPrivateProfileString("ExperimentSettings", key, "", name, sizeof name, g_IniPath);
        if (name[0] != '\0' && chosen.CompareNoCase(name) == 0) {
            return k;
        }
    }
    return 0;
}

}  // namespace

CString GetImageTypeText() { return CString(ImageTypeBox::Text().c_str()); }

// MaxIntensity defaults to 40000 and MinIntensity to 0. A read value keeps only its low 16 bits,
// so 70000 becomes 4464.
void ReadDisplayWindowSetting(uint16_t& displayMin, uint16_t& displayMax) {
    unsigned value = 0;
    displayMax = ReadUnsignedSetting("ScaleIntensitiesDlg", "MaxIntensity", g_IniPath, &value)
                     ? static_cast<uint16_t>(value)
                     : 40000;
    displayMin = ReadUnsignedSetting("ScaleIntensitiesDlg", "MinIntensity", g_IniPath, &value)
                     ? static_cast<uint16_t>(value)
                     : 0;
    // Equal bounds, for example both set to 500, fall back to the full 0..40000 window.
    if (displayMin == displayMax) {
        displayMin = 0;
        displayMax = 40000;
    }
}

// Worked example: a 1920x1080 area gives 1280x720. A 2048x2048 image then gets 720x720. A 200x100
// image first gets 1280x640, shrinks to 200x100 so it is never shown above 1:1, then grows to
// 320x160 to reach the minimum width.
ImageWindowSize InitialImageWindowSize(int imageWidth, int imageHeight, int areaWidth, int areaHeight) {
    constexpr int kSmallest = 320;
    const bool known = imageWidth > 0 && imageHeight > 0;
    const double aspect = known ? static_cast<double>(imageWidth) / imageHeight : 4.0 / 3.0;
    // Two thirds of the work area. The floor of 1 keeps height above zero before it is used as a
    // divisor.
    double width = std::max(areaWidth, 1) * 2.0 / 3.0;
    double height = std::max(areaHeight, 1) * 2.0 / 3.0;
    if (width / height > aspect) {
        width = height * aspect;
    } else {
        height = width / aspect;
    }
    // Both sides take the image size, which keeps the aspect ratio.
    if (known && width > imageWidth) {
        width = imageWidth;
        height = imageHeight;
    }
    // Scales both sides by the same factor, so the aspect ratio survives the minimum width.
    if (width < kSmallest) {
        height *= kSmallest / width;
        width = kSmallest;
    }
    ImageWindowSize size;
    // The final clip to the area can break the aspect ratio on very small areas.
    size.width = std::min(static_cast<int>(std::lround(width)), std::max(areaWidth, 1));
    size.height = std::min(static_cast<int>(std::lround(height)), std::max(areaHeight, 1));
    return size;
}

// Maps the visible part [start, end] of 0..1 to a scroll position 0..1000 by the share of the
// hidden part that lies before it. For 0.2..0.7, 0.2 is hidden before and 0.3 after, giving
// 0.2/0.5*1000 = 400. A fully visible axis sits at 500.
int ScrollPositionOfVisiblePart(double start, double end) {
    const double hiddenBefore = start;
    const double hiddenAfter = 1.0 - end;
    if (hiddenBefore == 0.0 && hiddenAfter == 0.0) {
        return 500;
    }
    if (hiddenAfter == 0.0) {
        return 1000;
    }
    if (hiddenBefore == 0.0) {
        return 0;
    }
    const double position = std::trunc(hiddenBefore / (hiddenAfter + hiddenBefore) * 1000.0);
    // Margins left by the aspect-ratio lock make the hidden parts negative;
    // the scroll bar stays inside its range.
    if (!(position >= 0.0)) {
        return 0;
    }
    return position > 1000.0 ? 1000 : static_cast<int>(position);
}

// Emptying g_LastDrawnIniPath makes this view's first draw reload the line rows, even when another
// view drew the same settings file just before.
CImageView::CImageView(CImageDoc* document, ImageViewWindow* window) : m_pDocument(document), m_pWindow(window) {
    g_LastDrawnIniPath.Empty();
    ReadDisplayWindowSetting(m_nDisplayMin, m_nDisplayMax);
    if (m_pDocument) {
        m_pDocument->AddView(this);
    }
}

// The view owns m_pOverlayCodes and frees it here, after leaving the document's view list.
CImageView::~CImageView() {
    if (m_pDocument) {
        m_pDocument->RemoveView(this);
    }
    delete m_pOverlayCodes;
}

void CImageView::Invalidate() {
    if (m_pWindow) {
        m_pWindow->Invalidate();
    }
}

void CImageView::SetCellDetections(std::vector<CellDetection> type1, std::vector<CellDetection> type2) {
    m_Detections1 = std::move(type1);
    m_Detections2 = std::move(type2);
}

// The aspect lock runs first, so the render request below copies the view edges as the lock set
// them.
void CImageView::OnDraw() {
    if (m_bResized) {
        m_bRedraw = true;
        ApplyAspectRatioLock();
    }
    CImageDoc* document = m_pDocument;
    if (!document || !document->HasImage()) {
        return;
    }

    CString settingsFile;
    // A live preview takes its title from the live image type and its rows from the main settings.
    // A file image uses the experiment settings found from the image's folder.
    if (document->m_bPreview) {
        if (document->GetTitle() != theApp.m_strLiveImageType) {
            document->SetTitle(theApp.m_strLiveImageType);
            if (m_pWindow) {
                m_pWindow->TitleChanged();
            }
        }
        settingsFile = theApp.m_strIniPath;
    } else {
        settingsFile = FindExperimentSettingsIni(DirectoryOf(document->GetPathName().str()).c_str()).c_str();
    }
    LoadChannelMagnetLines(settingsFile);

    // The request is built from this view while the lock is held. The lock is released before the
    // background lookup and the queueing.
    if (!g_MatAccessLock || !g_MatAccessLock->Wait(kMatLockWaitMs)) {
        return;  // the next paint tries again
    }
    auto* request = new RenderRequest(*this);
    g_MatAccessLock->Release();

    // A request with an image path gets the background file stored beside that image. A live image
    // gets the number of its in-memory background instead.
    if (!request->m_strImagePath.IsEmpty()) {
        request->m_pBackground = ReadBackgroundOfImageFile(request->m_strImagePath.str());
    } else {
        request->m_nBackgroundIndex = BackgroundIndexOfLiveImageType();
    }

    // On success the render list keeps the request. On failure it is deleted here.
    if (!AddToRenderList(request)) {
        delete request;
        LogErrAndInfo("CImageView::OnDraw", 673, "AddToRenderList() returns false");
    }

    // The scroll thumbs follow the visible part on each draw.
    if (m_pWindow) {
        m_pWindow->SetScrollPositions(ScrollPositionOfVisiblePart(m_dViewLeft, m_dViewRight),
                                      ScrollPositionOfVisiblePart(m_dViewTop, m_dViewBottom));
    }
}

// Searches the whole image for the four line rows from its row-median profile. On success it
// stores them in g_ChannelMagnetLines, redraws, and starts a one-second timer whose handler asks
// whether to keep them. On failure it logs and shows the search's error, and the rows stay
// unchanged.
void CImageView::OnChannelAndMagnetPositions() {
    CImageDoc* document = m_pDocument;
    if (!document || !document->HasImage()) {
        return;
    }
    if (!g_MatAccessLock || !g_MatAccessLock->Wait(kMatLockWaitMs)) {
        return;
    }
    // A second header keeps the pixels while the live view may replace the
    // document's image.
    const cv::Mat image = document->m_pImage ? *document->m_pImage : cv::Mat();
    g_MatAccessLock->Release();
    if (image.empty()) {
        return;
    }

    // The wait cursor covers only the profile and the search, and it is gone again before any
    // error box appears.
    if (m_pWindow) m_pWindow->ShowWaitCursor(true);
    std::vector<int32_t> profile;
    // ROIRect corners are inclusive, so the profile spans columns 0..cols-1 and rows 0..rows-1.
    ComputeRowMedianProfile(image, ROIRect{0, 0, image.cols - 1, image.rows - 1}, profile);
    ChannelMagnetLines found;
    CString error;
    const bool ok = FindChannelAndMagnetLines(profile, ReadChannelMagnetLineParams(), found, error);
    if (m_pWindow) m_pWindow->ShowWaitCursor(false);
    if (!ok) {
        LogErrAndInfo(__FILE__, __LINE__, error);
        platform::ShowMessageBox(error.str(), "Vellora", platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    // Until the question is answered, the found rows exist only in memory.
    g_ChannelMagnetLines[0] = found.upperChannel;
    g_ChannelMagnetLines[1] = found.lowerChannel;
    g_ChannelMagnetLines[2] = found.upperMagnet;
    g_ChannelMagnetLines[3] = found.lowerMagnet;
    m_bRedraw = true;
    Invalidate();
    if (m_pWindow) m_pWindow->StartOneShotTimer(kKeepLinesTimer, 1000);
}

// Yes writes the four rows to [CalibrationSettings] of the main settings. A failed key is logged
// and the rest are still written. Any other answer reloads the rows from that file, and a missing
// key keeps the found row because the current value is the default.
void CImageView::OnTimer(int id) {
    if (id != kKeepLinesTimer) {
        return;
    }
    // Same order as the indices of g_ChannelMagnetLines.
    static const char* const kKeys[4] = {"UpperChannel", "LowerChannel", "UpperMagnet", "LowerMagnet"};
    const int answer = platform::ShowMessageBox("Do you want to keep the Channel and Magnet Lines?", "Vellora",
                                                platform::MB_YESNO | platform::MB_ICONQUESTION);
    if (answer == platform::IDYES) {
        for (int k = 0; k < 4; ++k) {
            const CString value = CString::Formatted("%d", static_cast<int>(g_ChannelMagnetLines[k]));
            if (!Tovanix::E_WritePrivateProfileString("CalibrationSettings", kKeys[k], value, g_IniPath)) {
                LogErrAndInfo(__FILE__, __LINE__,
                              CString::Formatted("CImageView::OnTimer() - could not write [CalibrationSettings] %s "
                                                 "to %s",
                                                 kKeys[k], g_IniPath.GetString()));
            }
        }
        return;
    }
    for (int k = 0; k < 4; ++k) {
        g_ChannelMagnetLines[k] = ReadIntSetting("CalibrationSettings", kKeys[k], g_IniPath, g_ChannelMagnetLines[k]);
    }
    m_bRedraw = true;
    Invalidate();
}

// All hooks are replaced at once under the mutex. Copies that callers took earlier keep the old
// hooks.
void SetImageViewToolHooks(ImageViewToolHooks hooks) {
    std::lock_guard<std::mutex> lock(g_toolHooksMutex);
    g_toolHooks = std::move(hooks);
}

ImageViewToolHooks GetImageViewToolHooks() { return ToolHooks(); }

// Halves the visible width and centres it on click, then shifts it back inside 0..1. For 0..1 and
// a click at 0.9: width 0.5, 0.65..1.15, moved to 0.5..1. A click at 0.1 gives 0..0.5.
VisibleRange ZoomInRange(VisibleRange range, double click) {
    const double w = (range.farEdge - range.nearEdge) * 0.5;
    VisibleRange result;
    result.nearEdge = click - w / 2.0;
    if (result.nearEdge < 0.0) result.nearEdge = 0.0;
    result.farEdge = result.nearEdge + w;
    if (result.farEdge > 1.0) {
        result.farEdge = 1.0;
        result.nearEdge = 1.0 - w;
    }
    return result;
}

// Doubles the visible width up to 1 and centres it on click inside 0..1. For 0.4..0.6 and a click
// at 0.5 the result is 0.3..0.7. A full width with a click at 0.7 gives 0.2..1.2, moved back to
// 0..1.
VisibleRange ZoomOutRange(VisibleRange range, double click) {
    const double w = std::min(1.0, 2.0 * (range.farEdge - range.nearEdge));
    VisibleRange result;
    result.nearEdge = Clamp01(click - w / 2.0);
    result.farEdge = result.nearEdge + w;
    if (result.farEdge > 1.0) {
        result.farEdge = 1.0;
        result.nearEdge = 1.0 - w;
    }
    return result;
}

VisibleRange ScrollRange(VisibleRange range, ScrollCode code, int position) {
    const double e = range.farEdge - range.nearEdge;
    VisibleRange result = range;
    switch (code) {
        case ScrollCode::LineUp:
        case ScrollCode::PageUp: {
            // An edge exactly at 0 (up) or 1 (down) returns the range unchanged, so OnScroll sees
            // no change and skips the redraw.
            if (range.nearEdge == 0.0) return range;
            const double step = (code == ScrollCode::LineUp ? 0.1 : 0.9) * e;
            result.nearEdge = std::max(0.0, range.nearEdge - step);
            result.farEdge = std::min(1.0, result.nearEdge + e);
            return result;
        }
        case ScrollCode::LineDown:
        case ScrollCode::PageDown: {
            if (range.farEdge == 1.0) return range;
            const double step = (code == ScrollCode::LineDown ? 0.1 : 0.9) * e;
            result.farEdge = std::min(1.0, range.farEdge + step);
            result.nearEdge = Clamp01(result.farEdge - e);
            return result;
        }
        case ScrollCode::ThumbPosition: {
            if (position <= 0) {
                result.nearEdge = 0.0;
                result.farEdge = std::min(1.0, e);
            } else if (position >= 1000) {
                result.nearEdge = std::max(0.0, 1.0 - e);
                result.farEdge = 1.0;
            } else {
                const double start = position / 1000.0 * (1.0 - e);
                result.nearEdge = Clamp01(start);
                result.farEdge = std::min(1.0, start + e);
            }
            return result;
        }
        case ScrollCode::Other:
            break;
    }
    return range;
}

// The preview passes the type text itself, and a file passes its name, from which the type is
// taken. No type, or BRIGHTFIELD in any case, gives 0.95. Every other type gives 1.0.
// OnAutoScaleIntensities passes the result on as the high fraction.
double AutoScaleHighFraction(const char* name, bool isPreview) {
    CString type;
    if (isPreview) {
        type = name ? name : "";
    } else {
        Tovanix::String found;
        if (name && GetImageTypeNameFromFileName(name, found)) type = found.c_str();
    }
    if (type.IsEmpty() || type.CompareNoCase("BRIGHTFIELD") == 0) return 0.95;
    return 1.0;
}

// Offers the row to the projection tool's store, then to the fractionation tool's store. The first
// store that returns true decides the result through its stored flag. The main settings are
// written only when neither tool registered a store, and a failed write is logged but still
// returns true.
bool SetCalibrationLine(const char* key, int row) {
    const ImageViewToolHooks hooks = ToolHooks();
    bool toolWindowExists = false;
    for (const auto& store : {hooks.projectionToolStore, hooks.fractionationToolStore}) {
        if (!store) continue;
        toolWindowExists = true;
        bool stored = false;
        if (store(key, row, &stored)) return stored;
    }
    // While a folder tool's window exists, the main settings file is not
    // changed by lines meant for a folder.
    if (toolWindowExists) return true;
    const CString value = CString::Formatted("%d", row);
    if (!Tovanix::E_WritePrivateProfileString("CalibrationSettings", key, value, g_IniPath)) {
        LogErrAndInfo(__FILE__, __LINE__,
                      CString::Formatted("SetCalibrationLine() - could not write [CalibrationSettings] %s to %s", key,
                                         g_IniPath.GetString()));
    }
    return true;
}

// Writes the channel ROI of the last drawn settings as the active ROI, even when no frame hook
// exists to show it. False means only that showCurrentROI is missing.
bool UpdateDefaultROI() {
    CartridgeChannelROI channel;
    theApp.GetCartridgeChannelROI(true, g_LastDrawnIniPath, channel);
    WriteActiveROI(ROIRect{channel.left, channel.top, channel.right, channel.bottom});
    const FrameHooks hooks = GetFrameHooks();
    if (!hooks.showCurrentROI) return false;
    hooks.showCurrentROI();
    return true;
}

// A view without a document reports 0 rows, and the return value of GetImageSize is not checked.
int CImageView::ImageRows() const {
    int rows = 0;
    int columns = 0;
    if (m_pDocument) m_pDocument->GetImageSize(rows, columns);
    return rows;
}

int CImageView::ImageColumns() const {
    int rows = 0;
    int columns = 0;
    if (m_pDocument) m_pDocument->GetImageSize(rows, columns);
    return columns;
}

double CImageView::ClientToFractionX(double x) const {
    const RECT client = m_pWindow ? m_pWindow->GetClientRect() : RECT();
    const double width = client.right - client.left;
    if (width == 0.0) return m_dViewLeft;
    return m_dViewLeft + (x - client.left) / width * (m_dViewRight - m_dViewLeft);
}

// Same mapping as ClientToFractionX on the vertical axis. A zero-height or absent window gives the
// top edge.
double CImageView::ClientToFractionY(double y) const {
    const RECT client = m_pWindow ? m_pWindow->GetClientRect() : RECT();
    const double height = client.bottom - client.top;
    if (height == 0.0) return m_dViewTop;
    return m_dViewTop + (y - client.top) / height * (m_dViewBottom - m_dViewTop);
}

// True for every command handled here. False leaves the id to other handlers.
bool CImageView::OnCommand(int id) {
    switch (id) {
        case viewcmd::ScaleIntensities: OnScaleIntensities(); return true;
        case viewcmd::AutoScaleIntensities: OnAutoScaleIntensities(); return true;
        case viewcmd::ZoomIn: OnZoomIn(); return true;
        case viewcmd::ZoomOut: OnZoomOut(); return true;
        case viewcmd::FullScale: OnFullScale(); return true;
        case viewcmd::SaveAs: OnFileSaveAs(); return true;
        case viewcmd::SaveImageToExperiment: OnSaveImageToExperiment(); return true;
        case viewcmd::SaveReferenceImage: OnSaveReferenceImage(); return true;
        case viewcmd::ChannelAndMagnetPositions: OnChannelAndMagnetPositions(); return true;
        case viewcmd::FlattenRows: OnFlattenRows(); return true;
        case viewcmd::HideROI:
        case viewcmd::ShowROI: {
            const bool hide = id == viewcmd::HideROI;
            // exchange returns the former state, so only an actual change invalidates the views.
            if (g_HideROIOverlays.exchange(hide) != hide) theApp.InvalidateAllImageViews();
            return true;
        }
        case viewcmd::EditActiveROI: EnterDragMode(true); return true;
        case viewcmd::DefinePixelsPerMM: EnterDragMode(false); return true;
        case viewcmd::ChooseDefaultROI: UpdateDefaultROI(); return true;
        case viewcmd::ChooseROIByName:
            if (m_pWindow) m_pWindow->RunChooseROIDialog();
            return true;
        case viewcmd::PlaceUpperMagnet: EnterLineMode(&m_bPlaceUpperMagnet); return true;
        case viewcmd::PlaceLowerMagnet: EnterLineMode(&m_bPlaceLowerMagnet); return true;
        case viewcmd::PlaceUpperChannel: EnterLineMode(&m_bPlaceUpperChannel); return true;
        case viewcmd::PlaceLowerChannel: EnterLineMode(&m_bPlaceLowerChannel); return true;
        case viewcmd::AdjustBoundaries: OnAdjustBoundaries(); return true;
        case viewcmd::DrawProjectionBelow:
        case viewcmd::DrawProjectionRight: {
            // The flag is shared by all views, but only this view is told to redraw.
            std::atomic<bool>& flag =
                id == viewcmd::DrawProjectionBelow ? g_ShowProjectionBelow : g_ShowProjectionRightSide;
            flag = !flag;
            m_bRedraw = true;
            Invalidate();
            return true;
        }
        default:
            return false;
    }
}

// The six mouse modes are exclusive, because each entry point clears all of them first.
void CImageView::ClearModes() {
    m_bEditROI = false;
    m_bMeasurePixelsPerMM = false;
    m_bPlaceLowerMagnet = m_bPlaceUpperMagnet = m_bPlaceLowerChannel = m_bPlaceUpperChannel = false;
}

void CImageView::EnterDragMode(bool editROI) {
    ClearModes();
    if (editROI) {
        m_bEditROI = true;
    } else {
        m_bMeasurePixelsPerMM = true;
    }
    // Clearing the rectangle removes any old rubber band before the next drag.
    m_rcDrag = RECT();
    Invalidate();
}

// Nothing is redrawn here. The matching cursor appears at the next mouse move.
void CImageView::EnterLineMode(bool* mode) {
    ClearModes();
    *mode = true;
}

// ROI entries appear only while ROI overlays are shown. The by-name choice also needs a named list
// that loads with at least one entry. Each empty entry sits between groups.
std::vector<ViewMenuEntry> CImageView::BuildContextMenu() const {
    std::vector<ViewMenuEntry> menu;
    const bool hidden = g_HideROIOverlays;
    menu.push_back(hidden ? ViewMenuEntry{viewcmd::ShowROI, "Show ROI"} : ViewMenuEntry{viewcmd::HideROI, "Hide ROI"});
    if (!hidden) {
        menu.push_back({viewcmd::EditActiveROI, "Edit Active Region Of Interest"});
        menu.push_back({viewcmd::ChooseDefaultROI, "Choose Default ROI"});
        NamedROIList named;
        if (named.LoadFromIni(g_IniPath) && named.count > 0) {
            menu.push_back({viewcmd::ChooseROIByName, "Choose Active Region Of Interest By Name"});
        }
    }
    menu.push_back({});
    menu.push_back({viewcmd::PlaceUpperMagnet, "Place Upper Magnet Line"});
    menu.push_back({viewcmd::PlaceLowerMagnet, "Place Lower Magnet Line"});
    menu.push_back({});
    menu.push_back({viewcmd::PlaceUpperChannel, "Place Upper Channel Line"});
    menu.push_back({viewcmd::PlaceLowerChannel, "Place Lower Channel Line"});
    menu.push_back({});
    menu.push_back({viewcmd::DefinePixelsPerMM, "Define pixels per mm"});
    menu.push_back({viewcmd::AdjustBoundaries, "Adjust Boundaries"});
    // The automatic search sits with the manual line placing.
    menu.push_back({viewcmd::ChannelAndMagnetPositions, "Channel and Magnet Positions"});
    menu.push_back({});
    if (!hidden) {
        // The third value is the current state of the shared projection flag.
        menu.push_back({viewcmd::DrawProjectionBelow, "Draw Projection Below ROI", g_ShowProjectionBelow});
        menu.push_back({viewcmd::DrawProjectionRight, "Draw Projection Right of ROI", g_ShowProjectionRightSide});
    }
    return menu;
}

// The dialog edits copies. A cancelled dialog leaves the display window and the picture as they
// were.
void CImageView::OnScaleIntensities() {
    if (!m_pWindow) return;
    uint16_t maximum = m_nDisplayMax;
    uint16_t minimum = m_nDisplayMin;
    if (!m_pWindow->RunScaleIntensitiesDialog(maximum, minimum)) return;
    m_nDisplayMax = maximum;
    m_nDisplayMin = minimum;
    m_bRedraw = true;
    Invalidate();
}

// Takes the 0.99 profile of the rows in the active ROI and flattens those rows in the document's
// own image, all under the lock. Returns false, with no redraw, when there is no ROI, no image, no
// lock or a failed step.
bool CImageView::OnFlattenRows() {
    // Scripts may move the active region meanwhile: use one copy of it.
    ROIRect active;
    if (!ReadActiveROI(active)) return false;
    const Tovanix::Roi roi{active.left, active.top, active.right, active.bottom};
    CImageDoc* document = m_pDocument;
    if (!document || !document->HasImage()) return false;
    if (!g_MatAccessLock || !g_MatAccessLock->Wait(kMatLockWaitMs)) return false;
    std::vector<uint16_t> profile;
    cv::Mat* image = document->m_pImage;  // the live view may have replaced it while we waited
    const bool flattened =
        image && ComputeRowPercentileProfile(*image, roi, 0.99, profile) && FlattenRows(*image, roi, profile);
    g_MatAccessLock->Release();
    if (!flattened) return false;
    m_bRedraw = true;
    Invalidate();
    return true;
}

// A document without a path is the live preview, whose type comes from the type box. Otherwise the
// type comes from the file name. A failed range computation keeps the old window, but the view is
// redrawn either way.
void CImageView::OnAutoScaleIntensities() {
    CImageDoc* document = m_pDocument;
    if (!document || !document->HasImage()) return;
    if (!g_MatAccessLock || !g_MatAccessLock->Wait(kMatLockWaitMs)) return;
    const double high = document->GetPathName().IsEmpty()
                            ? AutoScaleHighFraction(GetImageTypeText(), true)
                            : AutoScaleHighFraction(FileNameOf(document->GetPathName().str()).c_str(), false);
    uint16_t low = m_nDisplayMin;
    uint16_t top = m_nDisplayMax;
    if (document->m_pImage && !document->m_pImage->empty() &&
        Tovanix::ComputeSampledPercentileRange(*document->m_pImage, 10, 0.05, high, low, top)) {
        m_nDisplayMin = low;
        // A computed top of 0 is stored as 10.
        m_nDisplayMax = top == 0 ? 10 : top;
    }
    g_MatAccessLock->Release();
    m_bRedraw = true;
    Invalidate();
}

// Both axes zoom around the last plain click, and scroll bars are shown, since part of the image
// is now hidden.
void CImageView::OnZoomIn() {
    const VisibleRange h = ZoomInRange({m_dViewLeft, m_dViewRight}, g_LastClickX);
    const VisibleRange v = ZoomInRange({m_dViewTop, m_dViewBottom}, g_LastClickY);
    m_dViewLeft = h.nearEdge;
    m_dViewRight = h.farEdge;
    m_dViewTop = v.nearEdge;
    m_dViewBottom = v.farEdge;
    if (m_pWindow) m_pWindow->ShowScrollBars(true);
    Invalidate();
    m_bRedraw = true;
}

void CImageView::OnZoomOut() {
    // Exact comparison: a view that is already full does nothing.
    if (m_dViewRight - m_dViewLeft == 1.0 && m_dViewBottom - m_dViewTop == 1.0) return;
    const VisibleRange h = ZoomOutRange({m_dViewLeft, m_dViewRight}, g_LastClickX);
    const VisibleRange v = ZoomOutRange({m_dViewTop, m_dViewBottom}, g_LastClickY);
    m_dViewLeft = h.nearEdge;
    m_dViewRight = h.farEdge;
    m_dViewTop = v.nearEdge;
    m_dViewBottom = v.farEdge;
    Invalidate();
    m_bRedraw = true;
    // Only the horizontal extent is checked before the scroll bars are hidden.
    if (m_dViewLeft == 0.0 && m_dViewRight == 1.0 && m_pWindow) m_pWindow->ShowScrollBars(false);
}

void CImageView::OnFullScale() {
    m_dViewLeft = 0.0;
    m_dViewRight = 1.0;
    m_dViewTop = 0.0;
    m_dViewBottom = 1.0;
    Invalidate();
    m_bRedraw = true;
    if (m_pWindow) m_pWindow->ShowScrollBars(false);
}

// Any failure yields the same message naming the path. The lock is released on every path, because
// exceptions are caught inside.
bool CImageView::SaveImageAs(const char* path, CString& error, uint32_t lockWaitMs) {
    const CString message = CString::Formatted("Problem saving image to file: %s", path);
    CImageDoc* document = m_pDocument;
    if (!document || !document->HasImage()) {
        error = message;
        return false;
    }
    if (!g_MatAccessLock || !g_MatAccessLock->Wait(lockWaitMs)) {
        error = message;
        return false;
    }
    bool written = false;
    try {
        // Encoded in memory and written beside the target first, so a failed
        // save leaves an existing file whole.
        const std::string native = platform::NativePath(path);
        const size_t dot = native.find_last_of('.');
        const size_t slash = native.find_last_of('/');
        // The format follows the path's extension. With none, or a dot that is only in a folder
        // name as in "/out.d/img", the data is encoded as PNG while the file keeps the given name.
        const std::string extension =
            dot == std::string::npos || (slash != std::string::npos && dot < slash) ? ".png" : native.substr(dot);
        std::vector<uchar> encoded;
        written = document->m_pImage && cv::imencode(extension, *document->m_pImage, encoded) &&
                  platform::WriteFileAtomically(native, encoded.data(), encoded.size());
    } catch (const std::exception&) {
        written = false;
    }
    g_MatAccessLock->Release();
    if (!written) error = message;
    return written;
}

void CImageView::OnFileSaveAs() {
    // On success the document takes the new path, and the title and recent-file list follow it.
    if (!m_pDocument || !m_pDocument->HasImage() || !m_pWindow) return;
    CString path;
    if (!m_pWindow->AskSaveAsPath(path)) return;
    CString error;
    if (!SaveImageAs(path, error)) {
        // The document keeps its former path: nothing was saved under the new one.
        LogErrAndInfo(__FILE__, __LINE__, error);
        platform::ShowMessageBox(error.str(), "Vellora", platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    m_pDocument->SetPathName(path);
    m_pWindow->TitleChanged();
    m_pWindow->AddToRecentFileList(path);
}

void CImageView::OnSaveImageToExperiment() {
    CImageDoc* document = m_pDocument;
    if (!document || !document->HasImage()) return;
    if (!g_MatAccessLock || !g_MatAccessLock->Wait(kMatLockWaitMs)) return;
    // A second header is taken under the lock, so the save below runs without holding the lock.
    const cv::Mat image = document->m_pImage ? *document->m_pImage : cv::Mat();
    g_MatAccessLock->Release();
    CString error;
    // No type name and no index: the file is <prefix>.png. A save that
    // files nothing (no current experiment, a folder that refuses the file)
    // says why.
    if (!SaveImageToExperiment(image, nullptr, -1, -1, 0, error, nullptr, nullptr)) {
        LogErrAndInfo(__FILE__, __LINE__, error);
        platform::ShowMessageBox(error.str(), "Vellora", platform::MB_OK | platform::MB_ICONERROR);
    }
}

void CImageView::OnSaveReferenceImage() {
    if (!m_pDocument) return;
    CString error;
    if (!SaveReferenceImage(m_pDocument->GetPathName(), error, false)) {
        LogErrAndInfo(__FILE__, __LINE__, error);
        platform::ShowMessageBox(error.str(), "Vellora", platform::MB_OK | platform::MB_ICONERROR);
    }
}

// Zero means the scale is missing, unreadable or set to 0, and the dialog is not offered.
void CImageView::OnAdjustBoundaries() {
    const double pixelsPerMM = ReadPixelsPerMM();
    if (pixelsPerMM == 0.0) {
        platform::ShowMessageBox(
            "[CalibrationSettings] image_pixels_per_mm has not been assigned.\nRight click on an image and select "
            "\"Define pixels per mm\"",
            "Vellora", platform::MB_OK);
        return;
    }
    if (m_pWindow) m_pWindow->ShowAdjustBoundariesDialog();
}

// In ROI or measure mode the press only sets the drag anchor. In a line mode the first active mode
// places its row at round(rows * fraction): 2000 rows at 0.4 gives row 800. That mode then ends
// after one placement. Otherwise the press records the click fractions. All views are invalidated
// in both of the last two cases.
void CImageView::OnLButtonDown(int x, int y) {
    if (m_bEditROI) {
        m_ptEditROIAnchor[0] = x;
        m_ptEditROIAnchor[1] = y;
        m_rcDrag = RECT();
        return;
    }
    if (m_bMeasurePixelsPerMM) {
        m_ptMeasureAnchor[0] = x;
        m_ptMeasureAnchor[1] = y;
        m_rcDrag = RECT();
        return;
    }
    struct LineMode {
        bool* mode;
        int index;  // into g_ChannelMagnetLines
        const char* key;
        int magnet;  // 1 lower magnet, 2 upper magnet, 0 a channel line
    };
    // Order matters only if several modes were on, and ClearModes leaves at most one.
    const LineMode modes[] = {
        {&m_bPlaceLowerMagnet, 3, "LowerMagnet", 1},
        {&m_bPlaceUpperMagnet, 2, "UpperMagnet", 2},
        {&m_bPlaceLowerChannel, 1, "LowerChannel", 0},
        {&m_bPlaceUpperChannel, 0, "UpperChannel", 0},
    };
    bool placed = false;
    for (const LineMode& line : modes) {
        if (!*line.mode) continue;
        const int row = RoundToInt(ImageRows() * ClientToFractionY(y));
        g_ChannelMagnetLines[line.index] = row;
        SetCalibrationLine(line.key, row);
        // Only magnet lines call the hook, with true for the lower magnet.
        if (line.magnet != 0) {
            const ImageViewToolHooks hooks = ToolHooks();
            if (hooks.magnetLinePlaced) hooks.magnetLinePlaced(line.magnet == 1);
        }
        *line.mode = false;
        placed = true;
        break;
    }
    // Placing a line leaves the zoom centre where it was.
    if (!placed) {
        g_LastClickX = ClientToFractionX(x);
        g_LastClickY = ClientToFractionY(y);
    }
    theApp.InvalidateAllImageViews();
}

// A non-negative anchor means a drag has begun. Moving with the button up after that ends the
// mode, so a drag finished by OnLButtonUp ends at the next move. The cursor is set only when it
// changes. The rubber band is the normalised rectangle from the anchor to the pointer.
void CImageView::OnMouseMove(int x, int y, bool leftHeld) {
    if (m_bEditROI && m_ptEditROIAnchor[0] >= 0 && m_ptEditROIAnchor[1] >= 0 && !leftHeld) {
        m_bEditROI = false;
        m_ptEditROIAnchor[0] = m_ptEditROIAnchor[1] = -1;
    }
    if (m_bMeasurePixelsPerMM && m_ptMeasureAnchor[0] >= 0 && m_ptMeasureAnchor[1] >= 0 && !leftHeld) {
        m_bMeasurePixelsPerMM = false;
        m_ptMeasureAnchor[0] = m_ptMeasureAnchor[1] = -1;
    }

    ImageViewWindow::Cursor cursor = ImageViewWindow::Cursor::Arrow;
    if (m_bEditROI || m_bMeasurePixelsPerMM) {
        cursor = ImageViewWindow::Cursor::Hand;
    } else if (m_bPlaceLowerMagnet || m_bPlaceLowerChannel) {
        cursor = ImageViewWindow::Cursor::LowerLine;
    } else if (m_bPlaceUpperMagnet || m_bPlaceUpperChannel) {
        cursor = ImageViewWindow::Cursor::UpperLine;
    }
    if (cursor != m_cursor) {
        m_cursor = cursor;
        if (m_pWindow) m_pWindow->SetViewCursor(cursor);
    }

    const int32_t* anchor = nullptr;
    if (m_bEditROI && m_ptEditROIAnchor[0] >= 0 && m_ptEditROIAnchor[1] >= 0) {
        anchor = m_ptEditROIAnchor;
    } else if (m_bMeasurePixelsPerMM && m_ptMeasureAnchor[0] >= 0 && m_ptMeasureAnchor[1] >= 0) {
        anchor = m_ptMeasureAnchor;
    }
    if (anchor) {
        m_rcDrag.left = std::min(anchor[0], x);
        m_rcDrag.right = std::max(anchor[0], x);
        m_rcDrag.top = std::min(anchor[1], y);
        m_rcDrag.bottom = std::max(anchor[1], y);
        if (m_pWindow) m_pWindow->RubberBandChanged();
    }
}

// For an ROI, each corner of the rubber band becomes image pixels and is written, shown and passed
// to the tool hook. For a measurement, the dragged height in image rows goes to the dialog: 2000
// rows, a full view 1000 pixels high, and a drag from 100 to 350 give 200..700, which is 500. The
// mode itself ends at the next mouse move.
void CImageView::OnLButtonUp(int, int) {
    if (m_bEditROI) {
        const int cols = ImageColumns();
        const int rows = ImageRows();
        ROIRect dragged;
        dragged.left = RoundToInt(cols * ClientToFractionX(m_rcDrag.left));
        dragged.right = RoundToInt(cols * ClientToFractionX(m_rcDrag.right));
        dragged.top = RoundToInt(rows * ClientToFractionY(m_rcDrag.top));
        dragged.bottom = RoundToInt(rows * ClientToFractionY(m_rcDrag.bottom));
        WriteActiveROI(dragged);
        const FrameHooks frameHooks = GetFrameHooks();
        if (frameHooks.showCurrentROI) frameHooks.showCurrentROI();
        const ImageViewToolHooks hooks = ToolHooks();
        if (hooks.activeROIDragged) hooks.activeROIDragged(dragged);
        m_rcDrag = RECT();
        if (m_pWindow) m_pWindow->RubberBandChanged();
        Invalidate();
    } else if (m_bMeasurePixelsPerMM) {
        const int rows = ImageRows();
        // A drag upwards spans the same rows as one downwards: the height is
        // never negative, so the scale written from it cannot be either.
        const double height = std::fabs(rows * ClientToFractionY(m_rcDrag.bottom) -
                                        rows * ClientToFractionY(m_rcDrag.top));
        if (m_pWindow) m_pWindow->RunPixelsPerMMDialog(height);
        m_rcDrag = RECT();
        if (m_pWindow) m_pWindow->RubberBandChanged();
        Invalidate();
    }
}

// Edits whichever pair of edges belongs to the axis. An unchanged range causes no redraw.
void CImageView::OnScroll(bool horizontal, ScrollCode code, int position) {
    double& nearEdge = horizontal ? m_dViewLeft : m_dViewTop;
    double& farEdge = horizontal ? m_dViewRight : m_dViewBottom;
    const VisibleRange before{nearEdge, farEdge};
    const VisibleRange after = ScrollRange(before, code, position);
    if (after.nearEdge == before.nearEdge && after.farEdge == before.farEdge) return;
    nearEdge = after.nearEdge;
    farEdge = after.farEdge;
    Invalidate();
    m_bRedraw = true;
}

// Vertical notches are handled first, then horizontal ones. Each notch is one line step, 10% of
// the current extent, and positive counts move toward the near edge. Three notches make three
// LineUp steps.
void CImageView::OnMouseWheel(int verticalNotches, int horizontalNotches) {
    for (const auto& [horizontal, notches] : {std::pair{false, verticalNotches}, std::pair{true, horizontalNotches}}) {
        const ScrollCode code = notches > 0 ? ScrollCode::LineUp : ScrollCode::LineDown;
        for (int n = std::abs(notches); n > 0; --n) OnScroll(horizontal, code, 0);
    }
}

// Scroll bars are hidden when the whole image is visible, including aspect-lock margins, hence <=
// and >=. An all-zero active ROI is replaced by the default one.
void CImageView::OnShowWindow() {
    if (m_pWindow && m_dViewLeft <= 0.0 && m_dViewRight >= 1.0 && m_dViewTop <= 0.0 && m_dViewBottom >= 1.0) {
        m_pWindow->ShowScrollBars(false);
    }
    AllocateActiveROI();
    ROIRect active;
    ReadActiveROI(active);
    if (active.left == 0 && active.top == 0 && active.right == 0 && active.bottom == 0) UpdateDefaultROI();
}

// Handles only the user message whose wParam selects the maximum or the minimum. The value is the
// low 16 bits of lParam, so 0x12345 gives 0x2345 = 9029. Every other message returns false and
// passes on.
bool CImageView::PreTranslateMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (message != kViewUserMessage || (wParam != kSetDisplayMax && wParam != kSetDisplayMin)) return false;
    const auto value = static_cast<uint16_t>(static_cast<uintptr_t>(lParam) & 0xFFFF);
    if (wParam == kSetDisplayMax) {
        m_nDisplayMax = value;
    } else {
        m_nDisplayMin = value;
    }
    m_bRedraw = true;
    Invalidate();
    return true;
}

// Reads the first channel of the pixel at the last click. With 1024 columns, a click at 0.5 gives
// x = 512. A position outside the image, or a lock wait that runs out, returns false. Depths not
// listed below read as 0, and float pixels are truncated toward zero.
bool CImageView::GetPixelReadout(CString& text) const {
    CImageDoc* document = m_pDocument;
    int rows = 0;
    int cols = 0;
    if (!document || !document->GetImageSize(rows, cols)) return false;
    if (rows == 0 || cols == 0) return false;
    // Truncated toward zero, so a click less than a pixel left of or above
    // the image still reads pixel 0.
    const auto x = static_cast<int32_t>(cols * g_LastClickX);
    const auto y = static_cast<int32_t>(rows * g_LastClickY);
    if (x < 0 || x >= cols || y < 0 || y >= rows) return false;
    if (!g_MatAccessLock || !g_MatAccessLock->Wait(kMatLockWaitMs)) return false;
    int32_t value = 0;
    const cv::Mat held = document->m_pImage ? *document->m_pImage : cv::Mat();
    // Checked again against the copy, because the size above was read before the lock was taken.
    if (x < held.cols && y < held.rows) {
        switch (held.depth()) {
            case CV_8U: value = held.ptr<uint8_t>(y)[x * held.channels()]; break;
            case CV_8S: value = held.ptr<int8_t>(y)[x * held.channels()]; break;
            case CV_16U: value = held.ptr<uint16_t>(y)[x * held.channels()]; break;
            case CV_16S: value = held.ptr<int16_t>(y)[x * held.channels()]; break;
            case CV_32S: value = held.ptr<int32_t>(y)[x * held.channels()]; break;
            case CV_32F: value = static_cast<int32_t>(held.ptr<float>(y)[x * held.channels()]); break;
            case CV_64F: value = static_cast<int32_t>(held.ptr<double>(y)[x * held.channels()]); break;
            default: break;
        }
    }
    g_MatAccessLock->Release();
    text = CString::Formatted("pix[%ld,%ld]=%ld", static_cast<long>(x), static_cast<long>(y), static_cast<long>(value));
    return true;
}

// Acts only when LockAspectRatio reads TRUE in any case. It makes image pixels per client pixel
// equal on both axes by widening the sparser axis around 0.5. Image 1000x1000 in an 800x400
// client: sx 1.25, sy 2.5, so the horizontal extent is 800*2.5/1000 = 2, giving -0.5..1.5. Any
// earlier scroll on the widened axis is lost.
void CImageView::ApplyAspectRatioLock() {
    char text[9] = {};
    Tovanix::E_GetPrivateProfileString("ExperimentSettings", "LockAspectRatio", "", text, sizeof text, g_IniPath);
    if (CString(text).CompareNoCase("TRUE") != 0) return;
    const int rows = ImageRows();
    const int cols = ImageColumns();
    if (rows == 0 || cols == 0 || !m_pWindow) return;
    const RECT client = m_pWindow->GetClientRect();
    const double W = client.right - client.left + 1;
    const double H = client.bottom - client.top + 1;
    const double sx = (m_dViewRight - m_dViewLeft) * cols / W;
    const double sy = (m_dViewBottom - m_dViewTop) * rows / H;
    if (std::fabs(sy - sx) > 0.001) {
        if (sx > sy) {
            const double extent = H * sx / rows;
            m_dViewTop = 0.5 - extent / 2.0;
            m_dViewBottom = 0.5 + extent / 2.0;
        } else {
            const double extent = W * sy / cols;
            m_dViewLeft = 0.5 - extent / 2.0;
            m_dViewRight = 0.5 + extent / 2.0;
        }
    }
    // When both extents exceed 1, the shorter one is reset to 0..1 and the longer one keeps their
    // ratio. Extents 2 and 1.2 become 0..1 vertically and -0.333..1.333 horizontally.
    const double eh = m_dViewRight - m_dViewLeft;
    const double ev = m_dViewBottom - m_dViewTop;
    if (eh > 1.001 && ev > 1.001) {
        if (ev > eh) {
            m_dViewLeft = 0.0;
            m_dViewRight = 1.0;
            m_dViewTop = -(ev / eh - 1.0) / 2.0;
            m_dViewBottom = 1.0 + (ev / eh - 1.0) / 2.0;
        } else {
            m_dViewTop = 0.0;
            m_dViewBottom = 1.0;
            m_dViewLeft = -(eh / ev - 1.0) / 2.0;
            m_dViewRight = 1.0 + (eh / ev - 1.0) / 2.0;
        }
    }
}
