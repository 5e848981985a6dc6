/*
 * Binds the run screen's logic object to a frameless Qt window. At construction it creates one
 * hidden widget per control id, then copies the logic's control state into those widgets whenever
 * the logic asks. User input goes back to the logic: mouse, Enter and Escape, edits, combo choices
 * and clicks. Every paint draws from one snapshot the logic provides. The logic's requests may
 * come from any thread; OnOwnThread runs them on the window's thread. InstallCustomerScreen wires
 * the frame, render and toolbar hooks and creates the one screen hidden, and RemoveCustomerScreen
 * clears those hooks before deleting the screen when the application quits.
 */
#include "operator/ui/CustomerScreen.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <opencv2/core.hpp>

#include "app/FrameHooks.h"
#include "app/VelloraApp.h"
#include "app/ui/MainWindowParts.h"
#include "app/ui/ToolBarEx.h"
#include "imaging/ImageCapture.h"
#include "imaging/LiveView.h"
#include "imaging/RenderOverlays.h"
#include "operator/CustomerScreenFiles.h"
#include "operator/ui/ExposureCombo.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/UiThreadCalls.h"
#include "support/AppLogs.h"

using namespace customer_ui;

namespace {

// The colour is opaque: only its red, green and blue parts are carried over.
QColor ToQColor(COLORREF colour) { return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour)); }

// A rectangle whose right and bottom edges are exclusive, as the screen's
// layout keeps them, as a Qt rectangle.
QRect ToQRect(const RECT& rect) { return QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top); }

// CreateControls tests edit, then combo, then radio, so any id matching none of these becomes a
// check box.
bool IsEdit(int id) {
    for (int edit : kInputEdits) {
        if (edit == id) return true;
    }
    return id == IDC_PASSWORD;
}
// Combo and radio ids must form unbroken ranges, since only the first and last id of each are
// compared.
bool IsCombo(int id) { return id >= IDC_COMBO1 && id <= IDC_COMBO3; }
bool IsRadio(int id) { return id >= IDC_RADIO1 && id <= IDC_RADIO3; }

// Which shared elements a state's screen ends with: arrows (with or
// without captions), the timer box and the message line.
struct SharedElements {
    // All flags default to false, so a state with no case below draws no shared element.
    bool next = false, back = false, captions = false, timer = false, message = false;
};
// Example: state 2 gives both arrows without captions, the timer and the message; state 7 adds
// captions but drops the message; states 8 to 14 draw all five; states 1, 4, 5, 6, negatives and
// anything above 14 draw none.
SharedElements SharedElementsOf(int32_t state) {
    switch (state) {
    case 0: return {true, false, false, false, true};
    case 2: return {true, true, false, true, true};
    case 3: return {true, true, false, true, false};
    case 7: return {true, true, true, true, false};
    default:
        if (state >= 8 && state <= 14) return {true, true, true, true, true};
        return {};
    }
}

// The one screen. The frame and render hooks test it for null before reaching the window, and
// RemoveCustomerScreen deletes it and sets it back to null.
CustomerScreen* g_screen = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// Fonts

QFont FontOfHeight(const QString& family, int height) {
    // Starts at the asked pixel size and shrinks one pixel at a time until the font's line height
    // fits. Say size 40 measures 46 high: it tries 39, 38 and so on, stopping at the first size
    // whose height is at most 40, or at 1.
    QFont font(family);
    font.setWeight(QFont::Normal);
    // A height of zero or less still gives a 1-pixel font, and the loop below then never runs.
    int size = std::max(height, 1);
    font.setPixelSize(size);
    while (size > 1 && QFontMetrics(font).height() > height) {
        font.setPixelSize(--size);
    }
    return font;
}

// Heights are line heights in pixels. The Combo entry is provisional: the screen's constructor
// replaces it with the real combo height.
QtTextMetrics::QtTextMetrics() {
    const QString family = CenturyGothicFamily();
    m_fonts[Font::Text] = FontOfHeight(family, 40);
    m_fonts[Font::Small] = FontOfHeight(family, 20);
    m_fonts[Font::Combo] = FontOfHeight(family, 24);
    m_fonts[Font::Symbol] = FontOfHeight(family, 24);
    m_fonts[Font::Medium] = FontOfHeight(family, 24);
}

// The width is the advance of the whole string and the height is the font's line height, not the
// tight bounds of the ink.
TextSize QtTextMetrics::Measure(Font font, const std::string& text) const {
    const QFontMetrics metrics(FontOf(font));
    return {metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
}

// map::at throws for a font never stored, but the constructor stores all five fonts used here.
const QFont& QtTextMetrics::FontOf(Font font) const { return m_fonts.at(font); }

void QtTextMetrics::SetComboHeight(int height) { m_fonts[Font::Combo] = FontOfHeight(CenturyGothicFamily(), height); }

// ---------------------------------------------------------------------------
// The window

CustomerScreen::CustomerScreen(CustomerUI& ui, int desktopWidth, int desktopHeight)
    // A dialog, as the run screen always was: a window manager keeps a
    // dialog above the window it belongs to (KeepAboveMainWindow).
    : QWidget(nullptr, Qt::Dialog | Qt::FramelessWindowHint), m_ui(ui) {
    // Paint fills the whole window on every call, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves arrive even with no button held, so the logic can track hovering over the arrows.
    setMouseTracking(true);
    // The window must take keyboard focus to receive the Enter and Escape keys handled below.
    setFocusPolicy(Qt::StrongFocus);
    CreateControls();

    // The controls must already exist: the combo's natural height becomes the combo font's height
    // and goes to the logic's layout. at() throws if AllControlIds lacks IDC_COMBO1.
    const int comboHeight = m_controls.at(IDC_COMBO1)->sizeHint().height();
    m_metrics.SetComboHeight(comboHeight);
    // Window and metrics are attached before OnInitDialog, which gets the combo height and returns
    // where the window goes and how large it is.
    m_ui.AttachWindow(this, &m_metrics);
    const WindowPlacement placement = m_ui.OnInitDialog(desktopWidth, desktopHeight, comboHeight);
    setGeometry(placement.left, placement.top, placement.width, placement.height);

    // A missing or unreadable logo leaves a null image, which PaintFrame skips.
    const std::string logo = platform::JoinPath(theApp.m_strExeDir.c_str(), "LogoDarkBackground_sm.png");
    m_imgLogo = ReadPicture(logo);

    // Every 10 ms the logic runs whichever of its timers are due, always on this window's thread.
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] { m_ui.RunDueTimers(); });
    m_timer->start(10);
    // Brings the new widgets in line with the state OnInitDialog set up; until now all of them are
    // hidden.
    SyncControls();
    // Registered last, once the window has its place. videoTarget passes this handle to the render
    // thread.
    m_renderTarget = RegisterRenderTarget(this);
}

// Unregistering first stops the render thread from targeting this window; detaching stops the
// logic from calling into it.
CustomerScreen::~CustomerScreen() {
    UnregisterRenderTarget(m_renderTarget);
    m_ui.AttachWindow(nullptr, nullptr);
}

// Called off the UI thread. Empty pictures and any type other than 8-bit four-channel are dropped
// without a word; Format_RGB32 ignores the fourth byte.
void CustomerScreen::PresentPicture(const cv::Mat& picture) {
    if (picture.empty() || picture.type() != CV_8UC4) return;
    // A deep copy: the render thread reuses its picture.
    const QImage image = QImage(picture.data, picture.cols, picture.rows, static_cast<qsizetype>(picture.step),
                                QImage::Format_RGB32)
                             .copy();
    // The copy travels by value into the posted call. Only the video panel, at the picture's size
    // from its top-left corner, is repainted.
    platform::PostToUiThread(this, [this, image] {
        m_imgVideo = image;
        const RECT panel = m_ui.GetVideoRect();
        update(QRect(panel.left, panel.top, image.width(), image.height()));
    });
}

// Builds the widget for each control id, wiring its signals to the logic. Every widget starts
// hidden; SyncControls places and shows them as the logic says.
void CustomerScreen::CreateControls() {
    const QFont& text = m_metrics.FontOf(Font::Text);
    // One group holds every radio, so checking one unchecks the others.
    auto* radios = new QButtonGroup(this);
    for (int id : AllControlIds()) {
        QWidget* control = nullptr;
        if (IsEdit(id)) {
            auto* edit = new QLineEdit(this);
            edit->setFont(text);
            edit->setFrame(false);
            if (id == IDC_PASSWORD) edit->setEchoMode(QLineEdit::Password);
            // textEdited fires only for typing, not for setText, so SyncControls writing text
            // never echoes back to the logic.
            connect(edit, &QLineEdit::textEdited, this,
                    [this, id](const QString& value) { m_ui.SetControlText(id, value.toStdString()); });
            control = edit;
        } else if (IsCombo(id)) {
            auto* combo = new ExposureCombo(this);
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            // The list's closing restarts the exposure timer, with a choice
            // or without; a choice made without the list (arrow keys, the
            // wheel) restarts it at once.
            combo->onListClosed = [this, id] { m_ui.OnCbnCloseupCombo(id); };
            // activated fires only for a user's choice. The text is stored first, so the close-up
            // handler sees the new value.
            connect(combo, &QComboBox::activated, this, [this, id, combo](int index) {
                m_ui.SetControlText(id, combo->itemText(index).toStdString());
                if (!combo->ListInvolved()) m_ui.OnCbnCloseupCombo(id);
            });
            // Typing in the combo's edit stores the text, then tells the logic of the change.
            connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this, id](const QString& value) {
                m_ui.SetControlText(id, value.toStdString());
                m_ui.OnCbnEditchangeCombo(id);
            });
            control = combo;
        } else if (IsRadio(id)) {
            auto* radio = new QRadioButton(this);
            radios->addButton(radio);
            // clicked, unlike toggled, fires only for the user, not for setChecked.
            connect(radio, &QRadioButton::clicked, this, [this, id] { m_ui.OnBnClickedRadio(id); });
            control = radio;
        } else {
            auto* check = new QCheckBox(this);
            connect(check, &QCheckBox::clicked, this, [this, id](bool checked) { m_ui.SetControlChecked(id, checked); });
            control = check;
        }
        control->hide();
        m_controls[id] = control;
    }
}

// Unknown ids give nullptr rather than inserting an entry.
QWidget* CustomerScreen::Control(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

// The last colours applied are cached, so a repeat call with unchanged colours does no restyling.
// The flag forces the first call through whatever the cache holds.
void CustomerScreen::ApplyControlColours() {
    // Edits, radios and check boxes take the screen's background and text
    // colours; the exposure combos keep their own.
    const COLORREF background = g_CustomerUIBackgroundColor.load();
    const COLORREF text = m_ui.Snapshot().content.m_crText;
    if (m_controlColoursApplied && background == m_controlBackground && text == m_controlText) return;
    m_controlColoursApplied = true;
    m_controlBackground = background;
    m_controlText = text;
    // Example: a black background with white text gives "background-color: #000000; color:
    // #ffffff;".
    const QString colours =
        QString("background-color: %1; color: %2;").arg(ToQColor(background).name(), ToQColor(text).name());
    for (const auto& [id, widget] : m_controls) {
        if (!IsCombo(id)) widget->setStyleSheet(colours);
    }
}

// Copies the logic's control state into the widgets, touching only what differs, so unchanged text
// keeps its cursor and unchanged lists keep their selection.
void CustomerScreen::SyncControls() {
    ApplyControlColours();
    for (const auto& [id, widget] : m_controls) {
        const ControlState state = m_ui.GetControl(id);
        // Blocking the widget's signals keeps clear, addItems and setChecked from reaching the
        // logic as if the user had acted.
        const QSignalBlocker block(widget);
        const QRect rect = ToQRect(state.rect);
        // An empty rectangle leaves the widget where it is. Example: left 10, top 20, right 110,
        // bottom 60 becomes a 100 by 40 rectangle at (10, 20).
        if (!rect.isEmpty() && widget->geometry() != rect) widget->setGeometry(rect);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            if (edit->text().toStdString() != state.text) edit->setText(QString::fromStdString(state.text));
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            QStringList items;
            for (const std::string& item : state.items) items << QString::fromStdString(item);
            QStringList current;
            for (int i = 0; i < combo->count(); ++i) current << combo->itemText(i);
            // clear() also empties the edit text, which the next step sets again from the logic's
            // text.
            if (current != items) {
                combo->clear();
                combo->addItems(items);
            }
            if (combo->currentText().toStdString() != state.text) combo->setEditText(QString::fromStdString(state.text));
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (button->isChecked() != state.checked) button->setChecked(state.checked);
        }
        // isVisibleTo compares the widget's own flag relative to this window, so the check holds
        // while the screen itself is hidden.
        if (widget->isVisibleTo(this) != state.visible) widget->setVisible(state.visible);
    }
}

// --- What the logic asks, from any thread ----------------------------------

void CustomerScreen::ShowWindow(bool show) {
    // The owner link is set before showing, so the window manager stacks the screen above the main
    // window from the start.
    OnOwnThread([this, show] {
        if (show) {
            KeepAboveMainWindow();
            showNormal();
        } else {
            hide();
        }
    });
}

void CustomerScreen::KeepAboveMainWindow() {
    // The run screen belongs to the main window, as an owned window does: the
    // window manager keeps it above the main window, so that the main window,
    // activated when a live preview opens or closes in it, never covers the
    // operator's screen.
    QWidget* mainWindow = GetMainWindowParts().window;
    // Without a main window the screen stays without an owner.
    if (!mainWindow) return;
    // winId() makes native windows for both, so that windowHandle() is not null below.
    winId();
    mainWindow->winId();
    if (windowHandle() && windowHandle()->transientParent() != mainWindow->windowHandle()) {
        windowHandle()->setTransientParent(mainWindow->windowHandle());
    }
}

// Unlike ToQRect, this treats right and bottom as inclusive: left 10, top 10, right 19, bottom 19
// gives a 10 by 10 area.
void CustomerScreen::Invalidate(const RECT* rect, bool erase) {
    (void)erase;  // every paint fills its whole area
    const QRect area = rect ? QRect(rect->left, rect->top, rect->right - rect->left + 1, rect->bottom - rect->top + 1)
                            : QRect();
    // A null rectangle means the whole window.
    OnOwnThread([this, area, whole = rect == nullptr] {
        if (whole) {
            // A new background or text colour reaches the controls with the
            // repaint it asks for.
            ApplyControlColours();
            update();
        } else {
            update(area);
        }
    });
}

void CustomerScreen::ControlsChanged() {
    OnOwnThread([this] { SyncControls(); });
}

// On the window's thread the function runs at once; from any other thread it is queued and runs
// later, after the caller has moved on.
void CustomerScreen::OnOwnThread(std::function<void()> function) {
    if (QThread::currentThread() == thread()) {
        function();
    } else {
        platform::PostToUiThread(this, std::move(function));
    }
}

// mouseMoveEvent unsets the cursor on each move, so this lasts only until the mouse next moves.
void CustomerScreen::SetSizingCursor() { setCursor(Qt::SizeVerCursor); }

// Modal. The path is written only when the user accepts a file; cancelling returns false and
// leaves it untouched.
bool CustomerScreen::ChooseExperimentSettingsFile(std::string* path) {
    QFileDialog dialog(this, "Select Experiment Setting File", QString(), "Experiment Setting File (*.ini)");
    dialog.setDefaultSuffix("ini");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.selectFile("ExperimentSettings");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    *path = dialog.selectedFiles().first().toStdString();
    return true;
}

// --- Input -------------------------------------------------------------------

void CustomerScreen::mousePressEvent(QMouseEvent* event) {
    // Only the left button reaches the logic; every press still goes on to the base class.
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        m_ui.OnLButtonDown({p.x(), p.y()});
    }
    QWidget::mousePressEvent(event);
}

void CustomerScreen::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        m_ui.OnLButtonUp({p.x(), p.y()});
    }
    QWidget::mouseReleaseEvent(event);
}

void CustomerScreen::mouseMoveEvent(QMouseEvent* event) {
    // The cursor goes back to the default on each move, so the logic must set the sizing cursor
    // again on each move where it applies.
    unsetCursor();
    const QPoint p = event->position().toPoint();
    // The flag tells the logic whether the left button is held, so a move can be treated as a
    // drag.
    m_ui.OnMouseMove({p.x(), p.y()}, (event->buttons() & Qt::LeftButton) != 0);
    QWidget::mouseMoveEvent(event);
}

void CustomerScreen::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // The logic takes characters: 13 is carriage return, 27 below is escape. Other keys go to
        // the base class.
        m_ui.OnKey(13);
        return;
    }
    if (key == Qt::Key_Escape) {
        m_ui.OnKey(27);
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- Painting ----------------------------------------------------------------

void CustomerScreen::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    Paint(painter, event->rect());
}

// Reads the whole file and lets Qt detect the format from its bytes; a read or decode failure
// gives a null image.
QImage CustomerScreen::ReadPicture(const std::string& path) {
    std::string bytes;
    if (!platform::ReadWholeFile(path, &bytes)) return QImage();
    return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
}

// Draws the whole window off screen through the same Paint path as the screen itself.
QImage CustomerScreen::Render() {
    QImage image(size(), QImage::Format_RGB32);
    QPainter painter(&image);
    Paint(painter, rect());
    return image;
}

// One snapshot serves the whole paint, so every part draws the same state. The video comes after
// the shared elements so it lies on top of them. Only states within range are recorded as painted.
void CustomerScreen::Paint(QPainter& painter, const QRect& updateRect) {
    const CustomerUISnapshot snapshot = m_ui.Snapshot();
    painter.setFont(m_metrics.FontOf(Font::Text));
    painter.setPen(ToQColor(snapshot.content.m_crText));
    PaintFrame(painter, snapshot, updateRect);
    // The painters of the single screens draw their own content; every
    // screen that draws ends with its shared elements.
    if (PaintState(painter, snapshot, updateRect)) PaintSharedElements(painter, snapshot, updateRect);
    if (snapshot.state == kStateShowVideo) PaintVideoAfterShared(painter, updateRect);
    if (snapshot.state >= 0 && snapshot.state < kNumberOfStates) m_ui.SetPaintedState(snapshot.state);
}

// Lays out the content's text lines across the whole window, up to maxLines, starting at the given
// fraction of the height. It returns how many lines were placed and optionally their bounds.
int CustomerScreen::DrawTextLines(QPainter& painter, int maxLines, RECT* bounds, double topFraction) {
    const CustomerUISnapshot snapshot = m_ui.Snapshot();
    const TextLinesLayout layout =
        LayoutTextLines(m_metrics, snapshot.content.m_vecTextLines, {0, 0, width(), height()}, maxLines, topFraction);
    painter.save();
    painter.setFont(m_metrics.FontOf(Font::Text));
    for (const PlacedText& line : layout.lines) {
        painter.drawText(QRect(line.at.x, line.at.y, line.size.cx, line.size.cy), Qt::AlignLeft | Qt::AlignTop,
                         QString::fromStdString(line.text));
    }
    painter.restore();
    if (bounds) *bounds = layout.bounds;
    return layout.count;
}

// Only a hidden combo gets the box: the "OFF" label takes its place in the same rectangle.
void CustomerScreen::DrawExposureOffBox(QPainter& painter, int combo) {
    const ControlState control = m_ui.GetControl(combo);
    if (control.visible) return;
    const QRect box = ToQRect(control.rect);
    painter.save();
    painter.setFont(m_metrics.FontOf(Font::Small));
    painter.setPen(QPen(ToQColor(kOffBoxColour), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, "OFF");
    // Shrinking by one pixel keeps a 1-pixel pen's right and bottom edges inside the box.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.restore();
}

// The fill covers the whole window regardless of the update area, as the opaque-paint attribute
// requires.
void CustomerScreen::PaintFrame(QPainter& painter, const CustomerUISnapshot& snapshot, const QRect& updateRect) {
    painter.fillRect(rect(), ToQColor(snapshot.background));
    DrawGroupBoxes(painter, snapshot, updateRect);
    if (!m_imgLogo.isNull()) {
        const Point at = LogoPosition(width(), height());
        painter.drawImage(QPoint(at.x, at.y), m_imgLogo);
    }
    if (!snapshot.content.m_strTitle.empty()) {
        const Point at = TitlePosition(m_metrics, snapshot.content.m_strTitle, width(), height());
        painter.save();
        painter.setPen(ToQColor(kTitleColour));
        // A rectangle twice the window's width keeps a long title from wrapping or being clipped
        // by its own rectangle.
        painter.drawText(QRect(at.x, at.y, width() * 2, height()), Qt::AlignLeft | Qt::AlignTop,
                         QString::fromStdString(snapshot.content.m_strTitle));
        painter.restore();
    }
}

// The border, fill, thickness and radius vectors are indexed in step with the rectangles. Only
// boxes meeting the update area are drawn, and their count is returned.
int CustomerScreen::DrawGroupBoxes(QPainter& painter, const CustomerUISnapshot& snapshot, const QRect& updateRect) {
    const CustomerUIContent& c = snapshot.content;
    const RECT update{updateRect.left(), updateRect.top(), updateRect.right(), updateRect.bottom()};
    int drawn = 0;
    for (size_t i = 0; i < c.m_vecGroupBoxRects.size(); ++i) {
        if (!RectsIntersect(c.m_vecGroupBoxRects[i], update)) continue;
        painter.save();
        painter.setPen(QPen(ToQColor(c.m_vecGroupBoxBorder[i]), c.m_vecGroupBoxThickness[i]));
        painter.setBrush(ToQColor(c.m_vecGroupBoxFill[i]));
        // The radius is the corner ellipse's width and height.
        const double r = c.m_vecGroupBoxRadius[i] / 2.0;
        painter.drawRoundedRect(ToQRect(c.m_vecGroupBoxRects[i]), r, r);
        painter.restore();
        ++drawn;
    }
    return drawn;
}

void CustomerScreen::PaintSharedElements(QPainter& painter, const CustomerUISnapshot& snapshot,
                                         const QRect& updateRect) {
    const SharedElements shared = SharedElementsOf(snapshot.state);
    if (shared.next) DrawArrow(painter, true, snapshot, shared.captions ? snapshot.content.m_strNextText.c_str() : "");
    if (shared.back) DrawArrow(painter, false, snapshot, shared.captions ? snapshot.content.m_strBackText.c_str() : "");
    if (shared.timer) DrawTimerBox(painter, snapshot, updateRect);
    if (shared.message) DrawMessageLine(painter, snapshot);
}

// A state outside the hover list counts as not hovered. PlanArrow decides whether and where the
// arrow is drawn, and can size image arrows through the reader passed to it. Look 0 is a filled
// polygon; any other look is an image.
void CustomerScreen::DrawArrow(QPainter& painter, bool next, const CustomerUISnapshot& snapshot, const char* caption) {
    const int32_t state = snapshot.state;
    const std::vector<bool>& hovers = next ? snapshot.content.m_vecNextHover : snapshot.content.m_vecBackHover;
    const bool hover = state >= 0 && static_cast<size_t>(state) < hovers.size() && hovers[state];
    auto imageSize = [](const std::string& path, int32_t* w, int32_t* h) {
        const QImage picture = ReadPicture(path);
        if (picture.isNull()) return false;
        const QSize size = picture.size();
        *w = size.width();
        *h = size.height();
        return true;
    };
    const ArrowPlan plan = m_ui.PlanArrow(next, {0, 0, width(), height()}, hover, caption ? caption : "", imageSize);
    if (!plan.drawn) return;
    painter.save();
    const QRect rect = ToQRect(plan.rect);
    if (plan.look == 0) {
        QPolygon polygon;
        for (const Point& p : plan.polygon) polygon << QPoint(p.x, p.y);
        painter.setPen(QPen(ToQColor(plan.colour), 1));
        painter.setBrush(ToQColor(plan.colour));
        painter.drawPolygon(polygon);
    } else {
        // The arrow image is read from disk again on each paint and scaled into the planned
        // rectangle.
        const QImage image = ReadPicture(plan.imagePath);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect, image);
    }
    if (!plan.caption.empty()) {
        painter.setPen(ToQColor(plan.captionColour));
        painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(plan.caption));
    }
    painter.restore();
}

// Draws nothing outside the update area, or when TimerShownMs finds nothing to show. The corner
// radius is half the width of a "W" in the text font.
void CustomerScreen::DrawTimerBox(QPainter& painter, const CustomerUISnapshot& snapshot, const QRect& updateRect) {
    const QRect box = ToQRect(snapshot.rcTimer);
    if (!box.intersects(updateRect)) return;
    uint64_t shownMs = 0;
    const ScriptTimer& timer = snapshot.timer;
    if (!TimerShownMs(static_cast<uint64_t>(CustomerUI::SystemTimeMs()), timer.m_nTimerStartMs,
                      timer.m_nTimerDurationMs, timer.m_bTimerCountDown, &shownMs)) {
        return;
    }
    painter.save();
    const QColor colour = ToQColor(TimerBoxColour(timer.m_bTimerCountDown));
    painter.setPen(QPen(colour, 1));
    painter.setBrush(colour);
    const double corner = m_metrics.Measure(Font::Text, "W").cx / 2.0;
    painter.drawRoundedRect(box, corner, corner);
    painter.setPen(QColor(255, 255, 255));
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(TimerText(shownMs)));
    painter.restore();
}

void CustomerScreen::DrawMessageLine(QPainter& painter, const CustomerUISnapshot& snapshot) {
    const MessageLine& message = snapshot.message;
    // A message with no ticks left or no text draws nothing. Otherwise its colour comes from the
    // ticks left, the total ticks and the background.
    if (message.m_nMessageTicksLeft == 0 || message.m_strMessage.empty()) return;
    painter.save();
    painter.setPen(ToQColor(MessageColour(message.m_nMessageTicksLeft, message.m_nMessageTicks, snapshot.background)));
    const RECT& r = message.m_rcMessage;
    // Here right and bottom are inclusive, as in Invalidate.
    const QRect area(r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QString::fromStdString(message.m_strMessage));
    painter.restore();
}

// ---------------------------------------------------------------------------
// The program's run screen

CustomerScreen* GetCustomerScreen() { return g_screen; }

// Fills in the program folder and the screen's folder when they are empty, then installs the
// screen's files and wires every hook.
void InstallCustomerScreen() {
    if (theApp.m_strExeDir.GetLength() == 0) theApp.m_strExeDir = platform::ProgramFolder().c_str();
    if (theApp.m_strCustomerUIDir.GetLength() == 0) {
        theApp.m_strCustomerUIDir = platform::JoinPath(theApp.m_strExeDir.c_str(), "CustomerUI").c_str();
    }
    std::string error;
    // A failed install is logged, and setup goes on regardless.
    if (!InstallCustomerScreenFiles(theApp.m_strExeDir.c_str(), theApp.m_strCustomerUIDir.c_str(), &error)) {
        LogErrAndInfo("CustomerUI", __LINE__, error.c_str());
    }
    // The hooks are read, changed and written back, so hooks set elsewhere survive.
    FrameHooks hooks = GetFrameHooks();
    hooks.customerUiExists = [] { return g_screen != nullptr; };
    hooks.customerUiVisible = [] { return g_screen != nullptr && g_CustomerUI.IsVisible(); };
    hooks.createCustomerUi = [] {
        if (g_screen) return;
        // Without a primary screen, a 1920 by 1080 desktop is assumed.
        const QRect desktop = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                               : QRect(0, 0, 1920, 1080);
        g_screen = new CustomerScreen(g_CustomerUI, desktop.width(), desktop.height());
    };
    hooks.showCustomerUi = [](bool show) {
        if (g_screen) g_CustomerUI.ShowWindow(show);
    };
    // A null error pointer sends the message into a local that is thrown away.
    hooks.startCustomerScript = [](const char* path, CString* error) {
        CString ignored;
        return g_CustomerUI.StartScript(path, error ? *error : ignored);
    };
    hooks.checkCustomerUiFirstImageType = [] {
        if (g_screen) g_CustomerUI.CheckRadioButton(IDC_RADIO1, IDC_RADIO3, IDC_RADIO1);
    };
    SetFrameHooks(hooks);
    SetCustomerScreenVisibleQuery([] { return g_screen != nullptr && g_CustomerUI.IsVisible(); });

    // The render thread draws the live video and the split line, and fills
    // the histogram of the image type chosen on the screen.
    RunScreenRenderHooks render;
    render.isVisible = [] { return g_screen != nullptr && g_CustomerUI.IsVisible(); };
    render.activeIntensityControl = [] {
        // Returns a pointer into the array, at the index of the active control.
        return &g_CustomerUI.m_IntensityControls[g_CustomerUI.ActiveIntensityControl()];
    };
    render.invalidate = [](const RECT& area) { g_CustomerUI.Invalidate(&area, true); };
    render.updateFlowSplitText = [](bool redraw) {
        if (g_screen) g_CustomerUI.UpdateFlowSplitText(redraw);
    };
    // Fills nothing and returns false unless the screen exists, is visible and shows the video
    // state. Zoom comes in the order left, right, top, bottom.
    render.videoTarget = [](uintptr_t* window, RECT* panel, double zoom[4]) {
        CustomerScreen* screen = g_screen;
        if (!screen || !g_CustomerUI.IsVisible() || g_CustomerUI.GetState() != kStateShowVideo) return false;
        *window = screen->RenderTargetHandle();
        *panel = g_CustomerUI.GetVideoRect();
        const CustomerUIContent c = g_CustomerUI.Snapshot().content;
        zoom[0] = c.m_dZoomLeft;
        zoom[1] = c.m_dZoomRight;
        zoom[2] = c.m_dZoomTop;
        zoom[3] = c.m_dZoomBottom;
        return true;
    };
    SetRunScreenRenderHooks(render);
    // The live view tells the video screen which image type it shows.
    SetLiveChannelChangeHandler([](int typeIndex) {
        // Changes outside the visible video state are ignored.
        if (!g_CustomerUI.IsVisible() || g_CustomerUI.GetState() != kStateShowVideo) return;
        g_CustomerUI.Invalidate(nullptr, true);
        g_CustomerUI.m_nLiveImageType = typeIndex;
    });

    // Without a toolbar, index 0 is reported and showing an image type fails.
    ToolbarAccess toolbar;
    toolbar.getImageTypeIndex = [] {
        CToolBarEx* bar = GetMainWindowParts().toolBar;
        return bar ? static_cast<int>(bar->GetSelectedImageTypeIndex()) : 0;
    };
    toolbar.showImageType = [](int index) {
        CToolBarEx* bar = GetMainWindowParts().toolBar;
        return bar != nullptr && bar->ShowImageType(index);
    };
    g_CustomerUI.SetToolbarAccess(toolbar);

    // Start-up makes the window, hidden; the script's first screen shows it.
    GetFrameHooks().createCustomerUi();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, RemoveCustomerScreen);
}

// Every hook is cleared before the screen is deleted, so no callback can reach a deleted window.
// g_screen goes back to null last.
void RemoveCustomerScreen() {
    SetRunScreenRenderHooks({});
    SetLiveChannelChangeHandler(nullptr);
    SetCustomerScreenVisibleQuery(nullptr);
    FrameHooks hooks = GetFrameHooks();
    hooks.customerUiExists = nullptr;
    hooks.customerUiVisible = nullptr;
    hooks.createCustomerUi = nullptr;
    hooks.showCustomerUi = nullptr;
    hooks.startCustomerScript = nullptr;
    hooks.checkCustomerUiFirstImageType = nullptr;
    SetFrameHooks(hooks);
    g_CustomerUI.SetToolbarAccess({});
    delete g_screen;
    g_screen = nullptr;
}
