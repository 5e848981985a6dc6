/*
 * Draws one RenderRequest into a drawing context. It resamples the request's image into a cached
 * grid of display intensities sized to the target rectangle, maps those through the display window
 * to 32-bit colours, puts them on the device, and then paints overlays over them. The grids live
 * on the request and are rebuilt only when m_bResample is set or no grid exists yet. A request
 * whose target does not start at left 0 is treated as the run screen: it draws only while that
 * screen shows, takes its display window from the screen's intensity control, and skips the
 * zoom-centre marks. RenderRequestIntoPicture wraps a cv::Mat in a painter for off-screen
 * rendering, and the two invert helpers toggle rectangle edges by drawing them twice.
 */
#include "imaging/ui/RenderImage.h"
#include "imaging/ui/MfgTestSymbolDrawing.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <QFontMetrics>
#include <QImage>
#include <QPen>

#include <opencv2/core.hpp>

#include "analysis/BGImages.h"
#include "analysis/DisplayMapping.h"
#include "analysis/IntensityControl.h"
#include "analysis/Profiles.h"
#include "analysis/Projection.h"
#include "analysis/ProjectionAnalysisParams.h"
#include "analysis/ui/DisplayBlit.h"
#include "analysis/ui/ProjectionPainter.h"
#include "app/ActiveROI.h"
#include "app/FlowSplit.h"
#include "app/VelloraApp.h"
#include "imaging/ImageView.h"
#include "imaging/ReferenceImage.h"
#include "imaging/RenderOverlays.h"
#include "platform/ui/Fonts.h"
#include "support/AppLogs.h"
#include "support/Profile.h"

// Shared label font for the brightness target, created once by CreateViewFont. While it is null,
// the label uses the painter's current font.
std::unique_ptr<QFont> g_ViewFont;

namespace {

// Reads an integer from the settings file at g_IniPath. An absent key, an empty value or text with
// no leading number yields defaultValue, while a value such as "12px" reads as 12.
int ReadIntSetting(const char* section, const char* key, int defaultValue) {
    char text[32] = {};
    int value = 0;
    if (Tovanix::E_GetPrivateProfileString(section, key, "", text, sizeof text, g_IniPath) &&
        std::sscanf(text, "%d", &value) == 1) {
        return value;
    }
    return defaultValue;
}

// The image type a request shows: from its file name, or the live image
// type chosen in the main window for the live preview. False when none.
bool ImageTypeOfRequest(const RenderRequest& request, CString& type) {
    if (request.m_strImagePath.IsEmpty()) {
        type = GetImageTypeText();
        return !type.IsEmpty();
    }
    const std::string& path = request.m_strImagePath.str();
    // Both slash kinds count as separators, so the file name is found in paths written either way.
    const size_t slash = path.find_last_of("\\/");
    // The whole file name: a manual capture's name carries its type up to
    // the extension.
    Tovanix::String name;
    if (!GetImageTypeNameFromFileName(slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1, name)) {
        return false;
    }
    type = name.c_str();
    return true;
}

// The output levels the display window maps into.
void ReadOutputLevels(const RenderRequest& request, int& low, int& high) {
    low = ReadIntSetting("AutoScale", "LowMappingDisplayIntensity", 25);
    high = ReadIntSetting("AutoScale", "BrightFieldHighMappingDisplayIntensity", 200);
    CString type;
    // With the defaults, low is 25 and high is 200 for bright field. Any type other than
    // BRIGHTFIELD, compared without case, takes the fluorescence high, which defaults to 255. A
    // request whose type cannot be found keeps the bright-field high.
    if (ImageTypeOfRequest(request, type) && type.CompareNoCase("BRIGHTFIELD") != 0) {
        high = ReadIntSetting("AutoScale", "FluorescenceHighMappingDisplayIntensity", 255);
    }
}

// Clamps to the int16_t range before the cast, so 40000 becomes 32767 and -40000 becomes -32768
// instead of wrapping.
int16_t ToLevel(int value) {
    return static_cast<int16_t>(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
}

// Zero or negative sizes draw nothing. Under the raster operation WithInvertingPainter sets, the
// fill colour is ignored and the destination is inverted.
void InvertArea(QPainter& painter, int x, int y, int width, int height) {
    if (width > 0 && height > 0) {
        painter.fillRect(x, y, width, height, Qt::white);
    }
}

// Runs `draw` with the painter set to invert what it fills.
template <typename Draw>
void WithInvertingPainter(CDC* dc, Draw draw) {
    QPainter& painter = dc->Painter();
    // save and restore keep the inverting mode and empty pen from carrying over into later
    // drawing.
    painter.save();
    painter.setCompositionMode(QPainter::RasterOp_NotDestination);
    // With no pen, each fill inverts exactly its rectangle and adds no outline pixels that would
    // be inverted twice.
    painter.setPen(Qt::NoPen);
    draw(painter);
    painter.restore();
}

enum class PenStyle { Solid, Dot, DashDot };

// A pen as the overlays name it: width 0 is one device pixel; a dash or dot
// pen wider than one pixel draws solid.
QPen MakePen(PenStyle style, int width, int red, int green, int blue) {
    QPen pen(QColor(red, green, blue));
    pen.setWidth(width);
    Qt::PenStyle qtStyle = Qt::SolidLine;
    // For example, (Dot, 3) gives the solid 3-pixel pen used for the split line, and (Dot, 0)
    // gives a dotted one-pixel cosmetic pen.
    if (width <= 1 && style == PenStyle::Dot) qtStyle = Qt::DotLine;
    if (width <= 1 && style == PenStyle::DashDot) qtStyle = Qt::DashDotLine;
    pen.setStyle(qtStyle);
    return pen;
}

void DrawHorizontalLine(QPainter& painter, const QPen& pen, int x0, int x1, int y) {
    painter.setPen(pen);
    painter.drawLine(x0, y, x1, y);
}

// g_drawerMutex guards g_symbolDrawer between SetMfgTestSymbolDrawer and the copy taken in
// DrawMfgTestSymbols.
std::mutex g_drawerMutex;
MfgTestSymbolDrawer g_symbolDrawer;
// exchange returns the previous flag, so only the first histogram failure in the process is
// logged.
std::atomic<bool> g_histogramFailureLogged{false};

// Hands the sampled values to the run screen's intensity control and takes
// the display window from its markers.
void UpdateRunScreenHistogram(const RunScreenRenderHooks& hooks, RenderRequest& request, int count) {
    Tovanix::IntensityControl* control = hooks.activeIntensityControl ? hooks.activeIntensityControl() : nullptr;
    if (!control) {
        return;
    }
    CString error;
    // count is the display grid's size, width times height of the target.
    if (control->SetHistogramFromValues(request.m_pDisplayGrid->data(), count, error)) {
        if (hooks.invalidate) hooks.invalidate(HistogramRepaintArea(control->m_rect));
    } else if (!g_histogramFailureLogged.exchange(true)) {
        LogErrAndInfo(__FILE__, __LINE__, error);
    }
    // The display window is taken from the control's markers even when the histogram update
    // failed.
    request.m_nDisplayMin = control->m_lower_intensity;
    request.m_nDisplayMax = control->m_upper_intensity;
}

void DrawChannelMagnetAndSplitLines(QPainter& painter, const ScreenMapping& mapping, const RECT& target,
                                    const RunScreenRenderHooks& hooks) {
    // One copy of the four g_ChannelMagnetLines values feeds both the overlay and the split-line
    // placement.
    int32_t lines[4];
    for (int k = 0; k < 4; ++k) lines[k] = g_ChannelMagnetLines[k];
    const ChannelMagnetOverlay overlay = ComputeChannelMagnetOverlay(mapping, lines);
    struct Styled {
        const OverlayLine& line;
        QPen pen;
    };
    const Styled styled[] = {
        {overlay.upperMagnet, MakePen(PenStyle::DashDot, 2, 255, 0, 0)},
        {overlay.lowerMagnet, MakePen(PenStyle::DashDot, 2, 0, 0, 255)},
        {overlay.upperChannel, MakePen(PenStyle::DashDot, 1, 255, 128, 128)},
        {overlay.lowerChannel, MakePen(PenStyle::DashDot, 1, 128, 128, 255)},
    };
    // The magnet lines are 2 pixels wide, so MakePen draws them solid. The 1-pixel channel lines
    // stay dash-dot.
    for (const Styled& s : styled) {
        if (s.line.draw) DrawHorizontalLine(painter, s.pen, target.left, target.right, s.line.y);
    }

    SplitLineOverlay split;
    // The split line is placed inside UpdateFlowSplit's callback, using the flow-split values that
    // it passes in.
    UpdateFlowSplit([&](FlowSplitValues& values) { split = PlaceChannelAndSplitLine(mapping, lines, overlay, values); });
    if (split.draw) {
        DrawHorizontalLine(painter, MakePen(PenStyle::Dot, 3, 100, 255, 100), split.x0, split.x1, split.y);
    }
    // The run screen's flow-split text is asked to update on every render, whether or not a split
    // line was drawn.
    if (hooks.updateFlowSplitText) hooks.updateFlowSplitText(true);
}

void DrawDetections(QPainter& painter, const ScreenMapping& mapping, const RenderRequest& request) {
    struct List {
        const std::vector<CellDetection>& detections;
        QPen pen;
    };
    // Detections are drawn in red, cyan and yellow for the three lists, and an empty list sets no
    // pen.
    const List lists[] = {
        {request.m_Detections1, MakePen(PenStyle::Solid, 2, 255, 0, 0)},
        {request.m_Detections2, MakePen(PenStyle::Solid, 2, 0, 255, 255)},
        {request.m_EpiDetections, MakePen(PenStyle::Solid, 2, 255, 255, 0)},
    };
    for (const List& list : lists) {
        if (list.detections.empty()) continue;
        painter.setPen(list.pen);
        for (const CellDetection& detection : list.detections) {
            const int32_t sx = mapping.SX(detection.x);
            const int32_t sy = mapping.SY(detection.y);
            // Crosses whose centre fails DetectionCrossVisible for the target rectangle are
            // skipped.
            if (!DetectionCrossVisible(request.m_rcTarget, sx, sy)) continue;
            // Each arm reaches 4 pixels left or up and 3 right or down, an 8-pixel span including
            // the centre.
            painter.drawLine(sx - 4, sy, sx + 3, sy);
            painter.drawLine(sx, sy - 4, sx, sy + 3);
        }
    }
}

// Draws the region as a closed five-point polyline in screen coordinates, or nothing when
// ComputeRoiOutline reports it outside.
void DrawRoiOutline(QPainter& painter, const ScreenMapping& mapping, const ROIRect& roi, const QPen& pen) {
    const RoiOutline outline = ComputeRoiOutline(mapping, roi);
    if (!outline.inside) return;
    painter.save();
    painter.setPen(pen);
    const QPoint points[] = {{outline.left, outline.top},
                             {outline.left, outline.bottom},
                             {outline.right, outline.bottom},
                             {outline.right, outline.top},
                             {outline.left, outline.top}};
    painter.drawPolyline(points, 5);
    painter.restore();
}

void DrawProjectionBelow(QPainter& painter, const ScreenMapping& mapping, const cv::Mat& image, const ROIRect& roi,
                         const RenderRequest& request) {
    const cv::Mat* background = request.m_pBackground;
    // An index from 1 to 4 picks one of the application's background images in place of the
    // request's own, so index 2 uses m_pBackgroundImages[1]. Any other index keeps m_pBackground.
    if (request.m_nBackgroundIndex >= 1 && request.m_nBackgroundIndex <= 4) {
        background = theApp.m_pBackgroundImages[request.m_nBackgroundIndex - 1];
    }
    std::vector<int32_t> profile;
    // When the column profile fails, neither the frame nor the points are drawn.
    if (!ComputeColumnProfile(image, Tovanix::Roi{roi.left, roi.top, roi.right, roi.bottom}, profile, background)) {
        return;
    }
    const ProjectionBelowOverlay overlay = ComputeProjectionBelow(mapping, roi, profile);
    if (overlay.frameInside) {
        painter.save();
        painter.setPen(MakePen(PenStyle::Solid, 0, 192, 192, 0));
        const QPoint frame[] = {{overlay.frameLeft, overlay.frameTop},
                                {overlay.frameLeft, overlay.frameBottom},
                                {overlay.frameRight, overlay.frameBottom},
                                {overlay.frameRight, overlay.frameTop},
                                {overlay.frameLeft, overlay.frameTop}};
        painter.drawPolyline(frame, 5);
        painter.restore();
    }
    painter.save();
    painter.setPen(MakePen(PenStyle::Solid, 0, 255, 0, 0));
    // Each profile sample is a single red pixel.
    for (const cv::Point& point : overlay.points) painter.drawPoint(point.x, point.y);
    painter.restore();
}

// Plots the projection of the region straight onto the painter, through a canvas that maps the
// view window onto the mapping's screen rectangle. The peaks it finds are released afterwards.
void DrawProjectionRightSide(QPainter& painter, const ScreenMapping& mapping, const cv::Mat& image,
                             const ROIRect& roi, const RenderRequest& request) {
    ProjectionAnalysisParams params;
    ChooseRightSideProjectionParams(roi, params);
    // g_EpiOverlayROI is reset before plotting, and DrawRegionsOfInterest reads it after this call
    // for the blue outline.
    g_EpiOverlayROI = ROIRect{};
    PainterProjectionCanvas canvas(painter);
    ProjectionDrawTarget drawTarget;
    drawTarget.canvas = &canvas;
    drawTarget.left = mapping.L;
    drawTarget.top = mapping.T;
    drawTarget.right = mapping.R;
    drawTarget.bottom = mapping.B;
    drawTarget.vx0 = request.m_dViewLeft;
    drawTarget.vx1 = request.m_dViewRight;
    drawTarget.vy0 = request.m_dViewTop;
    drawTarget.vy1 = request.m_dViewBottom;
    std::vector<ProjectionPeak> peaks;
    int32_t elapsedMs = 0;
    CString error;
    ComputeAndPlotProjection(image, params, peaks, elapsedMs, error, &drawTarget, nullptr);
    DeleteProjectionResults(peaks);
}

// Draws up to three outlines: the active region in red with its projections, g_ActiveROI (the ROI
// Manager's preview) in green, and g_EpiOverlayROI in blue. The blue one is read only after the
// right-side projection has run.
void DrawRegionsOfInterest(QPainter& painter, const ScreenMapping& mapping, const RenderRequest& request) {
    const cv::Mat& image = *request.m_pImage;
    if (ROIRect roi; ReadActiveROI(roi)) {
        DrawRoiOutline(painter, mapping, roi, MakePen(PenStyle::Dot, 0, 255, 0, 0));
        // The profiles read the image under the region: only a region inside
        // the image has one.
        if (RoiInsideImage(roi, image.cols, image.rows)) {
            if (g_ShowProjectionBelow) DrawProjectionBelow(painter, mapping, image, roi, request);
            if (g_ShowProjectionRightSide) DrawProjectionRightSide(painter, mapping, image, roi, request);
        }
    }
    const ROIRect preview = g_ActiveROI;
    if (!RoiRecordEmpty(preview)) DrawRoiOutline(painter, mapping, preview, MakePen(PenStyle::Dot, 0, 0, 255, 0));
    const ROIRect epi = g_EpiOverlayROI;
    if (!RoiRecordEmpty(epi)) DrawRoiOutline(painter, mapping, epi, MakePen(PenStyle::Dot, 0, 0, 0, 255));
}

void DrawZoomCentre(QPainter& painter, const ZoomBox& box) {
    painter.save();
    painter.setPen(MakePen(PenStyle::Dot, 0, 255, 0, 0));
    // A hand-drawn dotted crosshair: a 3-pixel segment every 4 pixels, so with left 10 the
    // segments cover 10 to 12, 14 to 16, and so on.
    for (int x = box.left; x <= box.right; x += 4) painter.drawLine(x, box.cy, x + 2, box.cy);
    for (int y = box.top; y <= box.bottom; y += 4) painter.drawLine(box.cx, y, box.cx, y + 2);
    painter.restore();
}

void DrawBrightnessTarget(QPainter& painter, const ScreenMapping& mapping, const cv::Mat& image,
                          const MfgTestBrightnessTarget& target) {
    // Frames a square of side sz centred on image point (ix, iy). With sz 20 or 21, half is 10 and
    // the frame spans ix-10 to ix+10 before mapping.
    const int32_t half = target.sz / 2;
    const int32_t xl = mapping.SX(target.ix - half);
    const int32_t xr = mapping.SX(target.ix + half);
    const int32_t yt = mapping.SY(target.iy - half);
    const int32_t yb = mapping.SY(target.iy + half);
    painter.setPen(MakePen(PenStyle::Solid, 3, 255, 128, 128));
    const QPoint frame[] = {{xl, yt}, {xr, yt}, {xr, yb}, {xl, yb}, {xl, yt}};
    painter.drawPolyline(frame, 5);

    int32_t median = 0;
    // The label and the report need a measured median, so a failed measurement leaves only the
    // frame.
    if (!MeasureBrightnessWindow(image, target, median)) {
        return;
    }
    painter.save();
    if (g_ViewFont) painter.setFont(*g_ViewFont);
    const QFontMetrics metrics(painter.font());
    const QString text = QString::number(median);
    const OverlayColour colour = BrightnessTextColour(median, target.low, target.high);
    painter.setPen(QColor(colour.red, colour.green, colour.blue));
    // The text starts half a "W" width right of the frame and is centred vertically on it.
    // drawText takes a baseline, hence the added ascent.
    const int x = xr + metrics.horizontalAdvance(QStringLiteral("W")) / 2;
    const int y = (yt + yb) / 2 - metrics.height() / 2;
    painter.drawText(x, y + metrics.ascent(), text);
    painter.restore();
    ReportMfgTestBrightness(median, target);
}

void DrawMfgTestSymbols(QPainter& painter, const ScreenMapping& mapping, const RenderRequest* request, CDC* dc) {
    MfgTestSymbolDrawer drawer;
    {
        std::lock_guard<std::mutex> lock(g_drawerMutex);
        // The drawer is copied under the lock so that drawing runs without holding it; when none
        // is installed, DrawMfgTestSymbol is used.
        drawer = g_symbolDrawer;
    }
    if (!drawer) drawer = &DrawMfgTestSymbol;
    // imageRect holds the screen positions of the image's first and last pixels.
    const RECT imageRect{mapping.SX(0), mapping.SY(0), mapping.SX(mapping.cols - 1), mapping.SY(mapping.rows - 1)};
    size_t index = 0;
    MfgTestSymbol symbol;
    while (NextShownMfgTestSymbol(index, symbol)) {
        // dx and dy are the symbol's screen offset from the image's top-left corner.
        const int dx = mapping.SX(symbol.x) - imageRect.left;
        const int dy = mapping.SY(symbol.y) - imageRect.top;
        painter.save();
        // The pen is set before and restored after each symbol, so every drawer call starts with
        // that symbol's width and colour.
        painter.setPen(MakePen(PenStyle::Solid, symbol.lineWidth, symbol.red, symbol.green, symbol.blue));
        drawer(symbol, dc, request->m_rcTarget, request->m_dViewLeft, request->m_dViewRight, request->m_dViewTop,
               request->m_dViewBottom, imageRect, mapping.cols, mapping.rows, dx, dy);
        painter.restore();
    }
}

}  // namespace

// Installs the drawer that later renders use; a drawer that tests false makes rendering fall back
// to DrawMfgTestSymbol.
void SetMfgTestSymbolDrawer(MfgTestSymbolDrawer drawer) {
    std::lock_guard<std::mutex> lock(g_drawerMutex);
    g_symbolDrawer = std::move(drawer);
}

void CreateViewFont() {
    // Only the first call builds the font, which is bold, 40 pixels high, in the family
    // CenturyGothicFamily returns.
    if (g_ViewFont) {
        return;
    }
    g_ViewFont = std::make_unique<QFont>(CenturyGothicFamily());
    g_ViewFont->setPixelSize(40);
    g_ViewFont->setWeight(QFont::Bold);
}

// Returns false when the request, context or image is null, when a run-screen request arrives
// while that screen is hidden, when the target is empty, or when sampling or colour mapping fails.
// A failed blit also returns false, after the colours were mapped.
bool RenderImage(RenderRequest* request, CDC* dc) {
    if (!request || !dc || !request->m_pImage) {
        return false;
    }
    const RECT& target = request->m_rcTarget;
    // A target starting at x 0 is an ordinary view, and any other left edge marks the run screen.
    const bool runScreen = target.left != 0;
    const RunScreenRenderHooks runScreenHooks = GetRunScreenRenderHooks();
    // A request redirected to the run screen is drawn only while it shows.
    if (runScreen && !(runScreenHooks.isVisible && runScreenHooks.isVisible())) {
        return false;
    }
    // The bounds are inclusive, so left 0 and right 639 give a width of 640.
    const int width = target.right - target.left + 1;
    const int height = target.bottom - target.top + 1;
    if (width <= 0 || height <= 0) {
        return false;
    }

    // Resampling drops the cached display grid, and the overlay grid is dropped with it below.
    if (request->m_bResample) {
        delete request->m_pDisplayGrid;
        request->m_pDisplayGrid = nullptr;
    }
    if (!request->m_pDisplayGrid) {
        delete request->m_pOverlayGrid;
        request->m_pOverlayGrid = nullptr;
        auto grid = std::make_unique<std::vector<uint16_t>>();
        // An overlay grid is sampled only when the request carries overlay codes.
        auto overlayGrid = request->m_pOverlayCodes ? std::make_unique<std::vector<uint8_t>>() : nullptr;
        if (!Tovanix::SampleImageToDisplayGrid(*request->m_pImage, *grid, request->m_dViewLeft,
                                                request->m_dViewRight, request->m_dViewTop,
                                                request->m_dViewBottom, width, height, request->m_pOverlayCodes,
                                                overlayGrid.get())) {
            // On failure the request is left with no grids, and the local ones are freed by their
            // unique_ptr.
            return false;
        }
        request->m_pDisplayGrid = grid.release();
        // An empty overlay grid is stored as null, so colour mapping sees no overlay.
        request->m_pOverlayGrid = overlayGrid && !overlayGrid->empty() ? overlayGrid.release() : nullptr;
    }
    // Cleared so that later renders reuse the grid until a caller sets the flag again.
    request->m_bResample = false;

    const int count = width * height;
    if (runScreen) {
        // This runs before colour mapping because it replaces m_nDisplayMin and m_nDisplayMax.
        UpdateRunScreenHistogram(runScreenHooks, *request, count);
    }

    int low = 0;
    int high = 0;
    ReadOutputLevels(*request, low, high);

    // A picture of exactly the target's size takes the display pixels
    // directly (its bytes are laid out as they are); any other device gets
    // them through a blit.
    cv::Mat* picture = dc->Picture();
    const bool direct = picture && picture->type() == CV_8UC4 && picture->isContinuous() &&
                        picture->cols == width && picture->rows == height;
    std::vector<uint32_t> buffer;
    if (!direct) {
        buffer.resize(static_cast<size_t>(count));
    }
    // In the direct case the colours are written straight into the picture's bytes.
    uint32_t* pixels = direct ? reinterpret_cast<uint32_t*>(picture->data) : buffer.data();
    if (!Tovanix::MapIntensitiesToDisplayColours(
            request->m_pDisplayGrid->data(), count, pixels, request->m_nDisplayMax, request->m_nDisplayMin,
            request->m_pOverlayGrid ? request->m_pOverlayGrid->data() : nullptr, ToLevel(low), ToLevel(high))) {
        return false;
    }
    // A blit is needed only when the colours went into the side buffer.
    if (!direct && !Tovanix::BlitPixelsToDC(dc->Painter(), width, height, pixels, target.left, target.top)) {
        return false;
    }

    const cv::Mat& image = *request->m_pImage;
    const ScreenMapping mapping(target, request->m_dViewLeft, request->m_dViewRight, request->m_dViewTop,
                                request->m_dViewBottom, image.cols, image.rows);
    QPainter& painter = dc->Painter();
    // The painter state is saved so that the overlays' antialiasing and brush settings end with
    // the restore below.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);

    DrawChannelMagnetAndSplitLines(painter, mapping, target, runScreenHooks);
    DrawDetections(painter, mapping, *request);
    // The zoom box is computed on every render but drawn only off the run screen.
    const ZoomBox zoom = ComputeZoomBox(target, request->m_dViewLeft, request->m_dViewRight, request->m_dViewTop,
                                        request->m_dViewBottom, request->m_dLastClickX, request->m_dLastClickY);
    // g_HideROIOverlays hides all three region outlines and both projections.
    if (!g_HideROIOverlays) {
        DrawRegionsOfInterest(painter, mapping, *request);
    }
    if (!runScreen) {
        DrawZoomCentre(painter, zoom);
    }
    if (request->m_pBrightnessTarget) {
        DrawBrightnessTarget(painter, mapping, image, *request->m_pBrightnessTarget);
    }
    DrawMfgTestSymbols(painter, mapping, request, dc);
    painter.restore();

    // The reference bitmap is saved after the overlays, from the picture the context holds.
    if (request->m_bSaveReference && dc->Picture()) {
        SaveReferenceBitmap(*request, *dc->Picture());
    }
    return true;
}

bool RenderRequestIntoPicture(RenderRequest* request, cv::Mat& picture) {
    // Only four-channel 8-bit pictures are accepted. QImage wraps the Mat's bytes without copying,
    // so drawing lands in picture.
    if (picture.empty() || picture.type() != CV_8UC4) {
        return false;
    }
    QImage image(picture.data, picture.cols, picture.rows, static_cast<qsizetype>(picture.step),
                 QImage::Format_RGB32);
    QPainter painter(&image);
    // The picture starts at the target's top-left corner; drawing uses the
    // target window's coordinates.
    painter.translate(-request->m_rcTarget.left, -request->m_rcTarget.top);
    // When the picture has the target's size, RenderImage writes its pixels directly; otherwise it
    // blits through this translated painter.
    CDC dc(painter, &picture);
    // m_pDC points at this stack context only during RenderImage and is reset to null before the
    // context goes out of scope.
    request->m_pDC = &dc;
    const bool drawn = RenderImage(request, &dc);
    request->m_pDC = nullptr;
    return drawn;
}

void InvertRectOutline(CDC* dc, const RECT* rect) {
    if (!dc || !rect) {
        return;
    }
    WithInvertingPainter(dc, [rect](QPainter& painter) {
        const int height = rect->bottom - rect->top + 1;
        const int width = rect->right - rect->left + 1;
        // Every outline pixel once, corners included, so that a second call
        // restores the pixels.
        InvertArea(painter, rect->left, rect->top, 1, height);
        // A one-column rectangle has no separate right edge, and inverting that column twice would
        // undo it.
        if (rect->right != rect->left) {
            InvertArea(painter, rect->right, rect->top, 1, height);
        }
        // The top and bottom edges skip the two corner columns already inverted by the sides. A
        // width of 1 or 2 leaves a non-positive width, and InvertArea draws nothing for it.
        InvertArea(painter, rect->left + 1, rect->top, width - 2, 1);
        if (rect->bottom != rect->top) {
            InvertArea(painter, rect->left + 1, rect->bottom, width - 2, 1);
        }
    });
}

// Inverts only the full-width top and bottom rows, so a one-row rectangle has its row inverted
// once.
void InvertRectTopBottom(CDC* dc, const RECT* rect) {
    if (!dc || !rect) {
        return;
    }
    WithInvertingPainter(dc, [rect](QPainter& painter) {
        const int width = rect->right - rect->left + 1;
        InvertArea(painter, rect->left, rect->top, width, 1);
        if (rect->bottom != rect->top) {
            InvertArea(painter, rect->left, rect->bottom, width, 1);
        }
    });
}
