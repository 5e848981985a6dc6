/*
 * Checks the operator's run screen, CustomerScreen, against the fixture's shared `ui` logic
 * object. Each test changes state, content or input through `ui`, then either paints the screen
 * offscreen and tests pixel colours at fixed points, or inspects the child controls that the
 * screen keeps in step with `ui`. Shot can also save every frame for inspection by eye. The second
 * group installs the program-wide screen and checks the hooks it answers for the other windows,
 * and that the main window owns it. Tests that change process-wide values (the background colour,
 * theApp's folders) set them back before they end, so later tests start from the defaults.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QRadioButton>
#include <QTest>
#include <QWindow>

#include <cstdlib>
#include <memory>

#include "app/FrameHooks.h"
#include "app/ui/MainWindowParts.h"
#include "imaging/RenderOverlays.h"
#include "operator/CustomerScreenFiles.h"
#include "platform/Files.h"
#include "operator/tests/CustomerUITestSupport.h"
#include "operator/ui/CustomerScreen.h"
#include "platform/testsupport/QtTestApplication.h"

namespace {

using namespace customer_ui;

// Builds a 1920x1080 screen over `*ui` for each test, and lets a test rebuild it when the screen
// must be made after some other setting has changed.
class CustomerScreenTest : public customer_ui_testing::CustomerUIFixture {
protected:
    // The application object must exist before any widget is made. The base fixture must create
    // `ui` before the screen takes a reference to it.
    void SetUp() override {
        testsupport::EnsureApplication();
        CustomerUIFixture::SetUp();
        ui->AttachWindow(nullptr, nullptr);
        screen = std::make_unique<CustomerScreen>(*ui, 1920, 1080);
        PretendCustomerScriptRuns();
    }
    void TearDown() override {
        // The screen refers to `*ui`, so it is destroyed before the base fixture tears `ui` down.
        screen.reset();
        CustomerUIFixture::TearDown();
    }

    // A failed ASSERT in this void helper returns only from the helper, so callers carry on after
    // a refused state change with the failure recorded.
    void Enter(int32_t state) {
        CString error;
        ASSERT_TRUE(ui->SetState(state, error)) << error.GetString();
    }

    // Paints offscreen; keeps a copy when VELLORA_SCREENSHOTS names a folder.
    QImage Shot(const char* name) {
        QImage image = screen->Render();
        // With VELLORA_SCREENSHOTS unset, nothing is written. Otherwise Shot("arrows") saves
        // "<folder>/arrows.png".
        if (const char* folder = std::getenv("VELLORA_SCREENSHOTS")) {
            image.save(QString("%1/%2.png").arg(folder, name));
        }
        return image;
    }

    // Lets pixel checks compare against the program's COLORREF constants by rebuilding the colour
    // from its red, green and blue parts.
    static QColor Colour(COLORREF c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

    // How many pixels of the area have exactly this colour.
    static int CountColour(const QImage& image, const QRect& area, const QColor& colour) {
        int count = 0;
        // QRect's right() and bottom() are inclusive (left + width − 1), so `<=` visits exactly
        // width × height pixels. Comparing with the full image area therefore means every pixel
        // matched.
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (image.pixelColor(x, y) == colour) ++count;
            }
        }
        return count;
    }

    // Tests may replace the screen, for example after pointing theApp at a folder with a logo.
    std::unique_ptr<CustomerScreen> screen;
};

TEST_F(CustomerScreenTest, WindowTakesItsSizeAndStartsHidden) {
    EXPECT_EQ(screen->size(), QSize(1920, 1080));
    EXPECT_FALSE(screen->isVisible());
    // Building the screen records its size in theApp, although the screen is not shown.
    EXPECT_EQ(theApp.m_nCustomerUIWidth, 1920);
    EXPECT_EQ(theApp.m_nCustomerUIHeight, 1080);
    // For a 1680x1050 screen the expected 1600x900 area has equal margins: (1680−1600)/2 = 40 and
    // (1050−900)/2 = 75.
    CustomerScreen small(*ui, 1680, 1050);
    EXPECT_EQ(small.geometry(), QRect(40, 75, 1600, 900));
}

TEST_F(CustomerScreenTest, EmptyFrameIsTheBackgroundOnly) {
    ui->ResetForNewScript();
    const QImage image = Shot("empty-frame");
    const QColor background = Colour(kDefaultBackground);
    // After ResetForNewScript nothing but the background is painted, so the count must equal every
    // pixel of the image.
    EXPECT_EQ(CountColour(image, image.rect(), background), image.width() * image.height());

    // The background colour is a global read at paint time, so it is set back to the default
    // before the test ends.
    g_CustomerUIBackgroundColor = Rgb(10, 20, 30);
    EXPECT_EQ(Shot("other-background").pixelColor(5, 5), QColor(10, 20, 30));
    g_CustomerUIBackgroundColor = kDefaultBackground;
}

// The colour commands change the content and repaint the whole screen; the
// edits, radios and check boxes follow at once, the exposure combos keep theirs.
TEST_F(CustomerScreenTest, ControlsTakeNewTextAndBackgroundColoursWithTheRepaint) {
    // The first step changes only the text colour and the second also changes the background, so
    // each sheet is checked for both kinds of change.
    const struct {
        COLORREF background, text;
    } steps[] = {{kDefaultBackground, Rgb(250, 10, 10)}, {Rgb(10, 20, 30), Rgb(250, 10, 10)}};
    for (const auto& step : steps) {
        g_CustomerUIBackgroundColor = step.background;
        ui->EditContent([&](CustomerUIContent& c) { c.m_crText = step.text; });
        // The checks follow directly after Invalidate with no Render, so this repaint call itself
        // is what updates the controls' style sheets.
        ui->Invalidate(nullptr, true);
        for (int id : {static_cast<int>(IDC_INPUT1), static_cast<int>(IDC_PASSWORD), static_cast<int>(IDC_RADIO2),
                       static_cast<int>(IDC_CHECK1) + 5}) {
            const QString sheet = screen->Control(id)->styleSheet();
            EXPECT_TRUE(sheet.contains(Colour(step.background).name())) << id << " " << sheet.toStdString();
            EXPECT_TRUE(sheet.contains(Colour(step.text).name())) << id << " " << sheet.toStdString();
        }
        // An empty sheet means the exposure combo keeps the default widget look whatever the
        // colour commands do.
        EXPECT_TRUE(screen->Control(IDC_COMBO1)->styleSheet().isEmpty());
    }
    // What the operator sees: an edit filled with the new background.
    QWidget* edit = screen->Control(IDC_INPUT1);
    edit->resize(200, 50);
    // After resizing the edit to 200x50, the point (190, 45) lies near its lower right corner,
    // away from any text at the left. It must show the background of the last step.
    EXPECT_EQ(edit->grab().toImage().pixelColor(190, 45), QColor(10, 20, 30));
    g_CustomerUIBackgroundColor = kDefaultBackground;
}

// The screen draws in the face the rest of the program uses for Century Gothic.
TEST_F(CustomerScreenTest, TextsUseTheStandInForCenturyGothic) {
    // FontOf names the requested family, while QFontInfo reports the face the font system actually
    // resolved. rfind(..., 0) == 0 is a prefix test, so any foundry suffix after the expected name
    // is accepted.
    QtTextMetrics metrics;
    for (Font font : {Font::Text, Font::Small, Font::Medium}) {
        EXPECT_EQ(metrics.FontOf(font).family().toStdString(), "Century Gothic");
        // The face drawn, whatever foundry the font system names with it.
        EXPECT_EQ(QFontInfo(metrics.FontOf(font)).family().toStdString().rfind("URW Gothic", 0), 0u)
            << QFontInfo(metrics.FontOf(font)).family().toStdString();
    }
}

TEST_F(CustomerScreenTest, ArrowsAreDrawnWhereTheStateHasThem) {
    Enter(2);
    QImage image = Shot("arrows");
    const QColor teal = Colour(kArrowTeal);
    EXPECT_EQ(image.pixelColor(1738, 999), teal);  // Next shaft
    EXPECT_EQ(image.pixelColor(1800, 999), teal);  // near its tip
    EXPECT_EQ(image.pixelColor(182, 999), teal);   // Back shaft
    EXPECT_EQ(image.pixelColor(1817, 999), Colour(kDefaultBackground));
    // The Next arrow's area runs from x 1661 to 1815. The probes at 1738 and 1800 fall inside it,
    // while 1817 lies two pixels past its right edge and must stay background.
    EXPECT_EQ(ui->Snapshot().content.m_rcNext[0], (RECT{1661, 959, 1815, 1039}));

    // Under the mouse the arrow turns white.
    screen->Render();
    // Moving the mouse onto the Next shaft must turn only that arrow white; the Back shaft at x
    // 182 stays teal.
    ui->OnMouseMove({1738, 999}, false);
    image = Shot("arrow-hover");
    EXPECT_EQ(image.pixelColor(1738, 999), Colour(kArrowWhite));
    EXPECT_EQ(image.pixelColor(182, 999), teal);

    // The login screen has no Back arrow.
    Enter(kStateLogin);
    // In the login state the Back shaft's point shows background.
    image = Shot("login-frame");
    EXPECT_EQ(image.pixelColor(182, 999), Colour(kDefaultBackground));
    // State 1 covers the opposite case: the Next shaft's point shows background there.
    Enter(1);
    image = Shot("select-action-frame");
    EXPECT_EQ(image.pixelColor(1738, 999), Colour(kDefaultBackground));
}

TEST_F(CustomerScreenTest, TimerBoxShowsItsDirectionByColour) {
    Enter(9);
    // The same 65000 ms timer is started counting down here and counting up below. Only the box
    // colour at (100, 540) tells the two apart.
    ui->StartScriptTimer(65000, true);
    QImage image = Shot("timer-countdown");
    EXPECT_EQ(image.pixelColor(100, 540), Colour(kTimerCountDownColour));
    // The text is white in the middle of the box.
    EXPECT_GT(CountColour(image, QRect(106, 500, 100, 80), QColor(255, 255, 255)), 20);

    ui->StartScriptTimer(65000, false);
    image = Shot("timer-countup");
    EXPECT_EQ(image.pixelColor(100, 540), Colour(kTimerCountUpColour));

    // Run out: the box is gone.
    clock.Advance(std::chrono::milliseconds(66000));
    // The fixture's clock is advanced 66000 ms, 1000 ms past the timer's 65000 ms, and the box is
    // no longer painted.
    image = Shot("timer-gone");
    EXPECT_EQ(image.pixelColor(100, 540), Colour(kDefaultBackground));
}

TEST_F(CustomerScreenTest, MessageLineStartsRedOrangeAndFades) {
    Enter(9);
    ui->ShowMessage("Please close the clamp lever.", 2);
    const RECT r = ui->Snapshot().message.m_rcMessage;
    // The message RECT is treated as inclusive on the right and bottom, hence the +1. For example,
    // left 100 and right 399 give a width of 300.
    const QRect area(r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1);
    EXPECT_GT(area.width(), 200);
    QImage image = Shot("message");
    EXPECT_GT(CountColour(image, area, Colour(kMessageColour)), 50);
    // After Elapse(2100, 100) the message area holds no pixel of the message colour, and every
    // pixel is background.
    Elapse(2100, 100);
    image = Shot("message-faded");
    EXPECT_EQ(CountColour(image, area, Colour(kMessageColour)), 0);
    EXPECT_EQ(CountColour(image, area, Colour(kDefaultBackground)), area.width() * area.height());
}

TEST_F(CustomerScreenTest, GroupBoxesAndTitleAreDrawnOnTheFrame) {
    CString error;
    ASSERT_TRUE(ui->DefineGroupBox({200, 200, 600, 400}, Rgb(50, 80, 90), Rgb(200, 200, 0), 4, 40, error));
    ui->EditContent([](CustomerUIContent& c) { c.m_strTitle = "Sample 12"; });
    const QImage image = Shot("group-box-title");
    // (400, 300) lies inside the box {200, 200, 600, 400} and shows its fill. (400, 201) lies just
    // inside the top edge and shows the border colour.
    EXPECT_EQ(image.pixelColor(400, 300), QColor(50, 80, 90));
    EXPECT_EQ(image.pixelColor(400, 201), QColor(200, 200, 0));
    // (201, 201) is at the box's corner, which is rounded, so it shows the screen background
    // rather than the box.
    EXPECT_EQ(image.pixelColor(201, 201), Colour(kDefaultBackground));  // rounded corner
    EXPECT_GT(CountColour(image, QRect(1500, 75, 382, 45), Colour(kTitleColour)), 20);
}

TEST_F(CustomerScreenTest, LogoFromTheProgramFolderSitsTopLeft) {
    const std::string program = dataRoot + "/Program";
    // Copies the screen files into a Program folder under the test data root. The screen is then
    // rebuilt after m_strExeDir points there, so the new screen is the one that finds the logo.
    ASSERT_TRUE(InstallCustomerScreenFiles(program, customerDir, nullptr));
    theApp.m_strExeDir = program.c_str();
    screen = std::make_unique<CustomerScreen>(*ui, 1920, 1080);
    const QImage image = Shot("logo");
    // The logo's ring, 35 pixels right of its centre at (45, 45) of the picture.
    const Point at = LogoPosition(1920, 1080);
    // The ring lies 35 pixels right of the picture's centre at (45, 45), so 45 + 35 = 80 across
    // and 45 down from LogoPosition. Two pixels left of the picture there is only background.
    EXPECT_EQ(image.pixelColor(at.x + 80, at.y + 45), Colour(kArrowTeal));
    EXPECT_EQ(image.pixelColor(at.x - 2, at.y + 45), Colour(kDefaultBackground));
    // theApp is process-wide, so the program folder is cleared for the tests that follow.
    theApp.m_strExeDir = "";
}

// Paints straight into an image with its own painter instead of Render, so only DrawTextLines and
// DrawExposureOffBox contribute pixels.
TEST_F(CustomerScreenTest, TextLinesAndTheOffBoxOfAHiddenCombo) {
    ui->EditContent([](CustomerUIContent& c) { c.m_vecTextLines = {"Sample is flowing", "Second line", "Third"}; });
    ui->MoveControl(IDC_COMBO2, {1500, 400, 1600, 430});
    ui->ShowControl(IDC_COMBO2, false);
    QImage image(screen->size(), QImage::Format_RGB32);
    image.fill(Colour(kDefaultBackground));
    {
        // The painter lives in this block so that it has finished with the image before the image
        // is saved or read.
        QPainter painter(&image);
        painter.setPen(Qt::white);
        RECT bounds;
        // Three lines are set, but the call reports 2 drawn. The returned bounds start at y 756
        // and reach past 756 + 60.
        EXPECT_EQ(screen->DrawTextLines(painter, 2, &bounds, 0.7), 2);
        EXPECT_EQ(bounds.top, 756);
        EXPECT_GT(bounds.bottom, 756 + 2 * 30);
        screen->DrawExposureOffBox(painter, IDC_COMBO2);
        ui->ShowControl(IDC_COMBO1, true);
        ui->MoveControl(IDC_COMBO1, {1500, 300, 1600, 330});
        // COMBO1 is shown, so this call must leave its area untouched; (1500, 315) inside it stays
        // background.
        screen->DrawExposureOffBox(painter, IDC_COMBO1);  // shown: no box
    }
    if (const char* folder = std::getenv("VELLORA_SCREENSHOTS")) image.save(QString(folder) + "/text-off-box.png");
    const QColor grey = Colour(kOffBoxColour);
    // The hidden COMBO2 at {1500, 400, 1600, 430} gets a grey frame on its left and top edges and
    // grey text inside.
    EXPECT_EQ(image.pixelColor(1500, 415), grey);  // frame
    EXPECT_EQ(image.pixelColor(1550, 400), grey);
    EXPECT_GT(CountColour(image, QRect(1510, 404, 80, 22), grey), 10);  // "OFF"
    EXPECT_EQ(image.pixelColor(1500, 315), Colour(kDefaultBackground));
    EXPECT_GT(CountColour(image, QRect(0, 756, 1920, 100), QColor(Qt::white)), 100);
}

TEST_F(CustomerScreenTest, ControlsFollowTheLogicAndReportTyping) {
    ui->ShowEditControls(IDC_INPUT1, IDC_PASSWORD, 0);
    ui->MoveControl(IDC_INPUT1, {800, 500, 1200, 540});
    // SyncControls copies the logic's visibility, placement and texts onto the widgets. The later
    // SetInput also needs a second call before the edit shows "Preset".
    screen->SyncControls();
    auto* user = qobject_cast<QLineEdit*>(screen->Control(IDC_INPUT1));
    auto* password = qobject_cast<QLineEdit*>(screen->Control(IDC_PASSWORD));
    ASSERT_TRUE(user && password);
    EXPECT_TRUE(user->isVisibleTo(screen.get()));
    EXPECT_TRUE(password->isVisibleTo(screen.get()));
    EXPECT_FALSE(screen->Control(IDC_INPUT2)->isVisibleTo(screen.get()));
    // Here the width is right − left: 1200 − 800 = 400 and 540 − 500 = 40, with no +1 as in the
    // message test.
    EXPECT_EQ(user->geometry(), QRect(800, 500, 400, 40));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_NE(user->styleSheet().indexOf("#21323f"), -1);  // the screen's background

    QTest::keyClicks(user, "oper");
    // Keys typed into the widget reach the logic at once; GetControlText returns them with no sync
    // call.
    EXPECT_EQ(ui->GetControlText(IDC_INPUT1), "oper");
    ASSERT_TRUE(ui->SetInput(0, "Name", "Preset", 10));
    screen->SyncControls();
    EXPECT_EQ(user->text(), "Preset");

    auto* combo = qobject_cast<QComboBox*>(screen->Control(IDC_COMBO1));
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->count(), 14);
    auto* radio = qobject_cast<QRadioButton*>(screen->Control(IDC_RADIO3));
    ASSERT_TRUE(radio);
    radio->click();
    // Clicking the third radio makes intensity control 2 the active one and arms the radio timer.
    EXPECT_EQ(ui->ActiveIntensityControl(), 2);
    EXPECT_TRUE(ui->Timers().IsArmed(kTimerRadio));
}

// Closing an exposure combo's list writes its row and restarts its timer,
// whether an entry was chosen or not; a choice made in the list writes one
// row, not two.
TEST_F(CustomerScreenTest, AComboListClosedWithOrWithoutAChoiceRestartsItsTimer) {
    // The combo is placed, shown and synced, and the screen shown, so that its popup list can
    // actually open.
    ui->MoveControl(IDC_COMBO1, {1500, 300, 1600, 330});
    ui->ShowControl(IDC_COMBO1, true);
    screen->SyncControls();
    screen->show();
    auto* combo = qobject_cast<QComboBox*>(screen->Control(IDC_COMBO1));
    ASSERT_TRUE(combo && combo->isVisible());
    // Counts the tab-delimited close-up rows in the action log. Each search restarts one character
    // past the last hit, so every row is counted once.
    auto rows = [&] {
        const std::string log = ActionLog();
        size_t count = 0;
        for (size_t at = log.find("\tOnCbnCloseupCombo1\t"); at != std::string::npos;
             at = log.find("\tOnCbnCloseupCombo1\t", at + 1))
            ++count;
        return count;
    };

    // Closed with Escape, nothing chosen.
    ui->Timers().Kill(kTimerExposure1);
    // The timer is killed before each case, so IsArmed afterwards proves that this close-up
    // restarted it.
    combo->showPopup();
    ASSERT_TRUE(combo->view()->isVisible());
    QTest::keyClick(combo->view(), Qt::Key_Escape);
    EXPECT_FALSE(combo->view()->isVisible());
    // Pending events are processed before counting, so the close-up handling has run by the time
    // the row count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(rows(), 1u);
    EXPECT_TRUE(ui->Timers().IsArmed(kTimerExposure1));
    EXPECT_EQ(ui->Timers().Period(kTimerExposure1), 100u);

    // Closed by a choice: the entry is in place and one row is written.
    ui->Timers().Kill(kTimerExposure1);
    // Clicks the centre of row 3 in the open list. The combo text must then be that entry's text,
    // and only one more row may be logged.
    combo->showPopup();
    ASSERT_TRUE(combo->view()->isVisible());
    const QModelIndex entry = combo->model()->index(3, 0);
    const QRect place = combo->view()->visualRect(entry);
    QTest::mouseClick(combo->view()->viewport(), Qt::LeftButton, {}, place.center());
    QCoreApplication::processEvents();
    EXPECT_FALSE(combo->view()->isVisible());
    EXPECT_EQ(ui->GetControlText(IDC_COMBO1), combo->itemText(3).toStdString());
    EXPECT_EQ(rows(), 2u);
    EXPECT_TRUE(ui->Timers().IsArmed(kTimerExposure1));

    // A choice made with the arrow keys, the list closed, restarts it at once.
    ui->Timers().Kill(kTimerExposure1);
    // Down on the closed combo changes the entry without any list. It must still log a row and arm
    // the timer straight away, with no event processing.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(rows(), 3u);
    EXPECT_TRUE(ui->Timers().IsArmed(kTimerExposure1));
}

TEST_F(CustomerScreenTest, EnterIsSwallowedAndEscapeAsksFirst) {
    // Bridge answers are queued before each Escape. An IDNO answer keeps the screen, and IDYES
    // hides both the logic's view and the widget.
    Enter(2);
    bridge.QueueAnswer(platform::IDNO);
    QTest::keyClick(screen.get(), Qt::Key_Escape);
    EXPECT_TRUE(ui->IsVisible());
    QTest::keyClick(screen.get(), Qt::Key_Return);
    // Only the first Escape's box has been shown, so the Return key in between opened no question
    // of its own.
    EXPECT_EQ(bridge.ShownBoxes().size(), 1u);
    bridge.QueueAnswer(platform::IDYES);
    QTest::keyClick(screen.get(), Qt::Key_Escape);
    EXPECT_FALSE(ui->IsVisible());
    EXPECT_FALSE(screen->isVisible());
}

}  // namespace

namespace {

TEST(CustomerScreenInstallTest, TheProgramsScreenAnswersTheHooksOfTheOtherWindows) {
    testsupport::EnsureApplication();
    // Both folders are emptied first, so the install fills in the customer screen folder itself;
    // the PipetteSample.png check then looks there.
    theApp.m_strExeDir = "";
    theApp.m_strCustomerUIDir = "";
    InstallCustomerScreen();
    ASSERT_NE(GetCustomerScreen(), nullptr);
    EXPECT_FALSE(GetCustomerScreen()->isVisible());
    EXPECT_TRUE(platform::FileExists(platform::JoinPath(theApp.m_strCustomerUIDir.c_str(), "PipetteSample.png")));
    const FrameHooks hooks = GetFrameHooks();
    // The hooks are plain callables that may be empty, so all three are asserted present before
    // any is called.
    ASSERT_TRUE(hooks.customerUiExists && hooks.customerUiVisible && hooks.showCustomerUi);
    EXPECT_TRUE(hooks.customerUiExists());
    EXPECT_FALSE(hooks.customerUiVisible());
    EXPECT_FALSE(GetRunScreenRenderHooks().isVisible());
    hooks.showCustomerUi(true);
    EXPECT_TRUE(hooks.customerUiVisible());
    EXPECT_TRUE(GetRunScreenRenderHooks().isVisible());
    // Right after installation, the render hooks point at the first intensity control of the
    // global logic.
    EXPECT_EQ(GetRunScreenRenderHooks().activeIntensityControl(), &g_CustomerUI.m_IntensityControls[0]);

    // A missing script starts nothing and is no failure.
    CString error;
    // A script path that does not exist is reported as success and leaves the logic in its
    // undefined state.
    EXPECT_TRUE(hooks.startCustomerScript("/nowhere/DefaultCustomerUI.scr", &error));
    EXPECT_EQ(g_CustomerUI.GetState(), kUndefinedState);

    // Removal clears the screen and empties the frame and render hooks again, which the following
    // checks confirm.
    RemoveCustomerScreen();
    EXPECT_EQ(GetCustomerScreen(), nullptr);
    EXPECT_FALSE(GetFrameHooks().customerUiExists);
    EXPECT_FALSE(GetRunScreenRenderHooks().isVisible);
    theApp.m_strExeDir = "";
    theApp.m_strCustomerUIDir = "";
}

// The run screen belongs to the main window, which the window manager keeps
// beneath it: opening or closing the live preview in the main window (which
// activates the main window) must not cover the operator's screen.
TEST(CustomerScreenInstallTest, TheShownRunScreenStaysAboveTheMainWindow) {
    // Each window handle exists only after show(), so the main window is shown and registered
    // before InstallCustomerScreen. The screen then gets it as its transient parent.
    testsupport::EnsureApplication();
    theApp.m_strExeDir = "";
    theApp.m_strCustomerUIDir = "";
    // A main window of its own in place of the program's (whose wiring
    // program/ui/tests/ProgramWiringTest checks).
    auto frame = std::make_unique<QMainWindow>();
    frame->show();
    SetMainWindowParts({frame.get(), nullptr, nullptr});
    InstallCustomerScreen();
    ASSERT_NE(GetCustomerScreen(), nullptr);
    GetFrameHooks().showCustomerUi(true);
    ASSERT_TRUE(GetCustomerScreen()->isVisible());
    ASSERT_NE(GetCustomerScreen()->windowHandle(), nullptr);
    EXPECT_EQ(GetCustomerScreen()->windowHandle()->transientParent(), frame->windowHandle());
    // Only a window of a dialog's kind carries its owner to the X window
    // manager (WM_TRANSIENT_FOR).
    EXPECT_EQ(GetCustomerScreen()->windowType(), Qt::Dialog);

    RemoveCustomerScreen();
    // The parts are cleared before the window is destroyed, so no pointer to it outlives it.
    SetMainWindowParts({});
    frame.reset();
    theApp.m_strExeDir = "";
    theApp.m_strCustomerUIDir = "";
}

}  // namespace
