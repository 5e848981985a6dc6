/*
 * Adapts a CImageView to a Qt scroll area. The widget implements the view's window interface
 * (client size, scroll bars, cursors, dialogs, timers) and is registered as a render target.
 * Drawing crosses threads: Invalidate posts a single DrawNow to the user-interface thread, DrawNow
 * asks the view for a render request, the render thread hands its result to PresentPicture, and
 * ShowPicture stores it and schedules paintEvent, which only copies it to the screen and overlays
 * the rubber band. Mouse, wheel and scroll-bar input is translated into calls on the view's
 * handlers.
 */
#include "imaging/ui/ImageViewWidget.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "app/RecentFileList.h"
#include "app/ui/ComputePixelsPerMMDlg.h"
#include "imaging/ImageDoc.h"
#include "imaging/ui/AdjustBoundariesDlg.h"
#include "imaging/ui/ChooseROI.h"
#include "imaging/ui/RenderImage.h"
#include "imaging/ui/ScaleIntensitiesDlg.h"
#include "platform/UiBridge.h"
#include "platform/ui/UiThreadCalls.h"

#include <QFileDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {

// When this is empty, RunDialog runs the dialog modally with exec.
std::function<int(QDialog*)> g_dialogRunner;

// Scroll bar actions as the view knows them.
ScrollCode CodeOfAction(int action) {
    // Every other action, such as jumping to the minimum or maximum, maps to Other, and the
    // scroll-bar handler ignores it.
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub: return ScrollCode::LineUp;
        case QAbstractSlider::SliderSingleStepAdd: return ScrollCode::LineDown;
        case QAbstractSlider::SliderPageStepSub: return ScrollCode::PageUp;
        case QAbstractSlider::SliderPageStepAdd: return ScrollCode::PageDown;
        default: return ScrollCode::Other;
    }
}

// A cursor drawn for the line-placing modes: a horizontal bar with an arrow
// pointing at it from below (lower lines) or above (upper lines).
QCursor LineCursor(bool lower) {
    // A 3-pixel black bar with a 1-pixel white line over it stays visible on both dark and light
    // pictures. The hotspot at (16,16) is the middle of the bar. For a lower line, the shaft runs
    // from y=30 up to its tip at y=18, and the barbs reach back to y=23.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QPen(Qt::black, 3));
    painter.drawLine(2, 16, 30, 16);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawLine(2, 16, 30, 16);
    painter.setPen(QPen(Qt::black, 2));
    const int tip = lower ? 18 : 14;
    const int tail = lower ? 30 : 2;
    painter.drawLine(16, tip, 16, tail);
    painter.drawLine(16, tip, 12, lower ? tip + 5 : tip - 5);
    painter.drawLine(16, tip, 20, lower ? tip + 5 : tip - 5);
    painter.end();
    return QCursor(pixmap, 16, 16);
}

}  // namespace

void ImageViewWidget::SetDialogRunner(std::function<int(QDialog*)> runner) { g_dialogRunner = std::move(runner); }

ImageViewWidget::ImageViewWidget(CImageDoc* document, QWidget* parent) : QAbstractScrollArea(parent) {
    CreateViewFont();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The range is fixed; the view's visible part is mapped into it through
    // ScrollPositionOfVisiblePart.
    horizontalScrollBar()->setRange(0, 1000);
    verticalScrollBar()->setRange(0, 1000);
    // paintEvent fills the whole viewport itself, so Qt does not need to clear it first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    m_view = std::make_unique<CImageView>(document, this);
    m_handle = RegisterRenderTarget(this);
    // Tracking delivers mouseMoveEvent even with no button pressed.
    viewport()->setMouseTracking(true);
    // The right button is handled in mousePressEvent, which opens the menu itself.
    setContextMenuPolicy(Qt::NoContextMenu);
    ConnectScrollBar(true);
    ConnectScrollBar(false);
}

void ImageViewWidget::ConnectScrollBar(bool horizontal) {
    QScrollBar* bar = horizontal ? horizontalScrollBar() : verticalScrollBar();
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar, horizontal](int action) {
        if (action == QAbstractSlider::SliderMove) return;  // thumb tracking changes nothing
        const ScrollCode code = CodeOfAction(action);
        if (code == ScrollCode::Other) return;
        m_view->OnScroll(horizontal, code, bar->value());
        // The bar shows where the view is, not where the click would move it.
        QSignalBlocker block(bar);
        const int shown = horizontal ? ScrollPositionOfVisiblePart(m_view->m_dViewLeft, m_view->m_dViewRight)
                                     : ScrollPositionOfVisiblePart(m_view->m_dViewTop, m_view->m_dViewBottom);
        // QAbstractSlider applies the action's own value only after actionTriggered returns, so
        // the position is set in a queued call that runs afterwards and is not overwritten.
        QMetaObject::invokeMethod(bar, [bar, shown] { bar->setValue(shown); }, Qt::QueuedConnection);
    });
    connect(bar, &QAbstractSlider::sliderReleased, this, [this, bar, horizontal] {
        // Thumb drags are ignored while they move, so the final position is sent once, as
        // ThumbPosition, when the thumb is released.
        m_view->OnScroll(horizontal, ScrollCode::ThumbPosition, bar->value());
    });
}

void ImageViewWidget::scrollContentsBy(int, int) {
    // The view is redrawn by the render thread; nothing to move here.
}

ImageViewWidget::~ImageViewWidget() {
    // The document stops reaching the view first; then the render thread
    // finds no window for requests still pending.
    m_view.reset();
    UnregisterRenderTarget(m_handle);
}

RECT ImageViewWidget::GetClientRect() const {
    RECT rect;
    rect.right = viewport()->width();
    rect.bottom = viewport()->height();
    return rect;
}

void ImageViewWidget::Invalidate() {
    // Any thread may ask; many asks before the next drawing make one request.
    if (m_drawQueued.exchange(true)) {
        return;
    }
    platform::PostToUiThread(this, [this]() { DrawNow(); });
}

void ImageViewWidget::DrawNow() {
    // The flag is cleared before OnDraw, so asks made during or after it queue a new drawing
    // instead of being dropped.
    m_drawQueued = false;
    m_view->OnDraw();
}

void ImageViewWidget::SetScrollPositions(int horizontal, int vertical) {
    // Signals are blocked so that positions set by the view do not come back to it as changes.
    QSignalBlocker blockH(horizontalScrollBar());
    QSignalBlocker blockV(verticalScrollBar());
    horizontalScrollBar()->setValue(horizontal);
    verticalScrollBar()->setValue(vertical);
}

void ImageViewWidget::ShowScrollBars(bool shown) {
    const Qt::ScrollBarPolicy policy = shown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    setHorizontalScrollBarPolicy(policy);
    setVerticalScrollBarPolicy(policy);
}

void ImageViewWidget::SetViewCursor(Cursor cursor) {
    switch (cursor) {
        case Cursor::Arrow: viewport()->setCursor(Qt::ArrowCursor); break;
        case Cursor::Hand: viewport()->setCursor(Qt::PointingHandCursor); break;
        case Cursor::LowerLine: viewport()->setCursor(LineCursor(true)); break;
        case Cursor::UpperLine: viewport()->setCursor(LineCursor(false)); break;
    }
}

void ImageViewWidget::RubberBandChanged() { viewport()->update(); }

int ImageViewWidget::RunDialog(QDialog* dialog) {
    if (g_dialogRunner) return g_dialogRunner(dialog);
    // Without a runner, only accept versus anything else is reported; with a runner, its int is
    // returned as it is.
    return dialog->exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL;
}

bool ImageViewWidget::AskSaveAsPath(CString& path) {
    QFileDialog dialog(this, "Save As");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("png");
    // Turning this option off means the dialog asks before overwriting an existing file.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    path = dialog.selectedFiles().front().toLocal8Bit().constData();
    return true;
}

bool ImageViewWidget::RunScaleIntensitiesDialog(uint16_t& maximum, uint16_t& minimum) {
    // The outputs change only on IDOK; on any other result, maximum and minimum keep the values
    // passed in.
    ScaleIntensitiesDlg dialog(maximum, minimum, this, this);
    if (RunDialog(&dialog) != platform::IDOK) return false;
    maximum = dialog.m_nMax;
    minimum = dialog.m_nMin;
    return true;
}

void ImageViewWidget::RunPixelsPerMMDialog(double heightPixels) {
    ComputePixelsPerMMDlg dialog(this);
    dialog.m_dObjectHeightPixels = heightPixels;
    // OnInitDialog is called here by hand after the height is set, so initialization sees that
    // height.
    dialog.OnInitDialog();
    RunDialog(&dialog);
}

void ImageViewWidget::RunChooseROIDialog() {
    ChooseROI dialog(this);
    RunDialog(&dialog);
}

void ImageViewWidget::ShowAdjustBoundariesDialog() {
    // One dialog serves the top-level window. It is shown if hidden and then pointed at this view.
    AdjustBoundariesDlg* dialog = GetAdjustBoundariesDlg(window());
    if (dialog->isHidden()) dialog->show();
    dialog->ShowForView(this);
}

void ImageViewWidget::AddToRecentFileList(const char* path) { ::AddToRecentFileList(path); }

void ImageViewWidget::PostUserMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
    // The message is handled on the user-interface thread in a later turn of the event loop, not
    // during the caller's call.
    platform::PostToUiThread(
        this, [this, message, wParam, lParam] { m_view->PreTranslateMessage(message, wParam, lParam); });
}

QMenu* ImageViewWidget::CreateContextMenu() {
    auto* menu = new QMenu(this);
    for (const ViewMenuEntry& entry : m_view->BuildContextMenu()) {
        // An id of 0 marks a separator, not a command.
        if (entry.id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromUtf8(entry.text));
        action->setData(entry.id);
        // Only the two projection entries are checkable and show the state the view reports.
        if (entry.id == viewcmd::DrawProjectionBelow || entry.id == viewcmd::DrawProjectionRight) {
            action->setCheckable(true);
            action->setChecked(entry.checked);
        }
        const int id = entry.id;
        connect(action, &QAction::triggered, this, [this, id] { m_view->OnCommand(id); });
    }
    return menu;
}

void ImageViewWidget::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        m_view->OnLButtonDown(p.x(), p.y());
    } else if (event->button() == Qt::RightButton) {
        QMenu* menu = CreateContextMenu();
        // popup does not block; the menu deletes itself once it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(viewport()->mapToGlobal(p));
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void ImageViewWidget::wheelEvent(QWheelEvent* event) {
    // One notch is 120; touchpads send smaller steps, which add up.
    constexpr int kNotch = 120;
    // Leftover turn adds up across events. For example, touchpad steps of 40, 40 and 50 give no
    // notch for the first two and one notch on the third (130), with 10 left over. Division
    // truncates toward zero, so -130 gives -1 notch with -10 left over.
    QPoint turn = m_wheelRemainder + event->angleDelta();
    // With Shift held the vertical wheel scrolls sideways.
    if ((event->modifiers() & Qt::ShiftModifier) && turn.x() == 0) turn = QPoint(turn.y(), 0);
    const int vertical = turn.y() / kNotch;
    const int horizontal = turn.x() / kNotch;
    m_wheelRemainder = QPoint(turn.x() - horizontal * kNotch, turn.y() - vertical * kNotch);
    m_view->OnMouseWheel(vertical, horizontal);
    event->accept();
}

void ImageViewWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // The last argument is true only while the left button is held, as during a drag.
    m_view->OnMouseMove(p.x(), p.y(), event->buttons() & Qt::LeftButton);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void ImageViewWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        m_view->OnLButtonUp(p.x(), p.y());
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void ImageViewWidget::TitleChanged() {
    if (m_titleChanged) {
        m_titleChanged();
    }
}

void ImageViewWidget::StartOneShotTimer(int id, int milliseconds) {
    // With this as the context, the timer is dropped if the widget is destroyed before it fires.
    QTimer::singleShot(milliseconds, this, [this, id] { m_view->OnTimer(id); });
}

void ImageViewWidget::ShowWaitCursor(bool on) {
    // Override cursors stack, so each call with on must be matched by one call with off.
    if (on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void ImageViewWidget::PresentPicture(const cv::Mat& picture) {
    // The render thread's picture is not touched again after this; the
    // matrix header keeps its pixels alive until it is shown.
    cv::Mat shared = picture;
    // Copying a cv::Mat shares its reference-counted pixel buffer instead of copying pixels.
    platform::PostToUiThread(this, [this, shared]() { ShowPicture(shared); });
}

void ImageViewWidget::ShowPicture(const cv::Mat& picture) {
    // Replacing m_picture releases the widget's reference to the previous buffer.
    m_picture = picture;
    viewport()->update();
}

void ImageViewWidget::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Dark));
    if (!m_picture.empty()) {
        // The QImage wraps m_picture's pixels without copying them. It reads each pixel as 32-bit
        // RGB and uses the matrix step as the line stride, and it lasts only for this paint.
        const QImage image(m_picture.data, m_picture.cols, m_picture.rows, static_cast<qsizetype>(m_picture.step),
                           QImage::Format_RGB32);
        painter.drawImage(QPoint(0, 0), image);
    }
    // The rubber band of a drag: inverted over the picture, an outline for
    // a region, two lines across the width while measuring.
    const RECT& band = m_view->m_rcDrag;
    // An all-zero rectangle means that no drag is in progress.
    if (band.left != 0 || band.top != 0 || band.right != 0 || band.bottom != 0) {
        // NotDestination inverts the pixels under each stroke, so the band shows on any picture.
        painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        if (m_view->m_bMeasurePixelsPerMM) {
            painter.fillRect(QRect(0, band.top, viewport()->width(), 1), Qt::white);
            // When bottom equals top, only one line is drawn.
            if (band.bottom != band.top) painter.fillRect(QRect(0, band.bottom, viewport()->width(), 1), Qt::white);
        } else {
            painter.setPen(QPen(Qt::white, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRect(QPoint(band.left, band.top), QPoint(band.right, band.bottom)));
        }
    }
}

void ImageViewWidget::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Both flags are set before Invalidate, so the DrawNow it queues finds them already set.
    m_view->m_bRedraw = true;
    m_view->m_bResized = true;
    Invalidate();
}

void ImageViewWidget::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // The view hears of the show before the drawing is requested.
    m_view->OnShowWindow();
    Invalidate();
}
