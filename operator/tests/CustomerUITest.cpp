/*
 * Tests of the customer run window driven through the test fixture's `ui` object: state changes,
 * timers, arrow and action clicks, login checks, messages, inputs, group boxes, exposure combos
 * and intensity markers. Each test sets state with `SetState` or `EditContent`, drives time with
 * `Elapse` and input with mouse, key or control calls. It then checks the result through
 * `Snapshot`, the `Timers` table, the fake `window` and `bridge`, the action log and the stored
 * settings. Waits the script would block on are polled with `WaitForEvent` at timeout 0, so a
 * pending hand-back is consumed by the check that reads it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "operator/tests/CustomerUITestSupport.h"
#include "app/FrameHooks.h"
#include "script/ScriptRun.h"

namespace {

using namespace customer_ui;
using customer_ui_testing::CustomerUIFixture;

// Fixture helpers shared by the `CustomerUITest` cases below; each case starts from the state
// `CustomerUIFixture` sets up, which is Login.
class CustomerUITest : public CustomerUIFixture {
protected:
    // Sets a state the way a screen command does.
    void Enter(int32_t state) {
        CString error;
        // A refused state fails the test at once, so later steps never run against the previous
        // state.
        ASSERT_TRUE(ui->SetState(state, error)) << error.GetString();
    }
    // Places the Next and Back arrows as the first paint does.
    void PlaceArrows() {
        // The client rectangle matches the 1920 x 1080 window that `DefineGroupBox` checks
        // against; with no sizer the arrows fall back to their drawn shapes.
        const RECT client{0, 0, 1920, 1080};
        ui->PlanArrow(true, client, false, "", nullptr);
        ui->PlanArrow(false, client, false, "", nullptr);
    }
    // A zero timeout polls: it returns true only if an event is already signalled, and consumes
    // that signal.
    bool EventPending(CString* name = nullptr) { return ui->WaitForEvent(name, 0); }

    // Both points share y = 999, the vertical centre of the drawn Next arrow rectangle {1661, 959,
    // 1815, 1039} planned in `ArrowPlanFallsBackToTheDrawnArrow`.
    static constexpr Point kOnNext{1700, 999};
    static constexpr Point kOnBack{200, 999};
};

// Valid states run from 0 to 14; -1 and 15 lie just outside that range.
TEST_F(CustomerUITest, SetStateRefusesNumbersOutsideTheTable) {
    ui->ShowWindow(false);
    window.shows.clear();
    // Each refused number must leave the state, the visibility and the record of show calls as
    // they were.
    for (int32_t bad : {-1, 15}) {
        CString error;
        EXPECT_FALSE(ui->SetState(bad, error));
        EXPECT_EQ(error, CString::Formatted("CustomerUI::SetState() - Invalid state: %d", bad));
    }
    // The fixture starts in Login, so an unchanged state still reads as `kStateLogin`.
    EXPECT_EQ(ui->GetState(), kStateLogin);
    EXPECT_FALSE(ui->IsVisible());
    EXPECT_TRUE(window.shows.empty());
}

// Entering any screen state shows the window once and arms the repaint and script-end watch
// timers.
TEST_F(CustomerUITest, SetStateShowsTheWindowAndArmsItsTimers) {
    Enter(2);
    EXPECT_TRUE(ui->IsVisible());
    EXPECT_EQ(window.shows, std::vector<bool>({true}));
    EXPECT_EQ(ui->Timers().Period(kTimerRepaint), 100u);
    EXPECT_EQ(ui->Timers().Period(kTimerScriptEndWatch), 1000u);
    EXPECT_FALSE(ui->Timers().IsArmed(kTimerLiveOff));

    // Only leaving the video screen switches live view off a second later.
    Enter(7);
    // Entering the video screen again while already on it must not arm the live-off timer; only
    // the switch from 7 to 8 does.
    Enter(7);
    EXPECT_FALSE(ui->Timers().IsArmed(kTimerLiveOff));
    Enter(8);
    EXPECT_EQ(ui->Timers().Period(kTimerLiveOff), 1000u);

    // The repaint timer fires once and invalidates the whole window.
    window.invalidated.clear();
    // 300 ms covers the 100 ms repaint period, yet the timer must be disarmed after its first
    // tick.
    Elapse(300);
    EXPECT_FALSE(ui->Timers().IsArmed(kTimerRepaint));
    ASSERT_FALSE(window.invalidated.empty());
    EXPECT_EQ(window.invalidated.front().left, -1);
}

// The browse boxes of the file-name screen are sized by the number of input labels, not by
// leftover hover entries.
TEST_F(CustomerUITest, FileNameScreenGetsOneBrowseBoxPerLabel) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ui->SetInput(i, "Label", "", 10));
    // Five hover flags against three inputs: entering the state must trim them to three and clear
    // them all.
    ui->EditContent([](CustomerUIContent& c) { c.m_vecBrowseHover = {true, true, true, true, true}; });
    Enter(kStatePromptForFilename);
    const CustomerUISnapshot snapshot = ui->Snapshot();
    EXPECT_EQ(snapshot.content.m_vecBrowseRects.size(), 3u);
    EXPECT_EQ(snapshot.content.m_vecBrowseHover, std::vector<bool>(3, false));
}

// State names as written to the action log; 15 is the count of states, and every number outside -1
// to 15 gets the same invalid name.
TEST_F(CustomerUITest, StateNamesOfTheActionLog) {
    EXPECT_STREQ(StateName(-1), "UndefinedState");
    EXPECT_STREQ(StateName(0), "Login");
    EXPECT_STREQ(StateName(7), "ShowVideo");
    EXPECT_STREQ(StateName(14), "PromptForMontageReport");
    EXPECT_STREQ(StateName(15), "NumberOfStates");
    // Both sides of the range, 16 and -2, are expected to give the identical text.
    EXPECT_STREQ(StateName(16), "InvalidStat0e");
    EXPECT_STREQ(StateName(-2), "InvalidStat0e");

    // A null info pointer still writes an empty Info column, as the expected "\t\r\n" ending
    // shows.
    ui->LogAction("ActionSelected", 1, "Image Analysis");
    ui->LogAction("NextClicked", 15, nullptr);
    const std::string log = ActionLog();
    EXPECT_NE(log.find("version\ttime\tAction\tStateName\tInfo"), std::string::npos) << log;
    EXPECT_NE(log.find("\tActionSelected\tSelectAction\tImage Analysis"), std::string::npos) << log;
    // State 15 in a log line is written by its table name rather than refused.
    EXPECT_NE(log.find("\tNextClicked\tNumberOfStates\t\r\n"), std::string::npos) << log;
}

// A click on the Next arrow wakes a thread blocked in `WaitForEvent` and hands it the arrow's
// name.
TEST_F(CustomerUITest, NextAndBackHandTheirNamesToAWaitingThread) {
    PretendCustomerScriptRuns();
    Enter(3);
    PlaceArrows();
    std::atomic<bool> done{false};
    CString name;
    // Stands in for the script thread; `join` below hangs the test if the click never signals.
    std::thread script([&] {
        ui->WaitForEvent(&name);
        done = true;
    });
    ui->SetTimer(kTimerScript, 1000);
    ui->SetTimer(kTimerPumpWatch, 500);
    // kOnNext falls inside the planned Next arrow, so this goes through hit testing rather than
    // `OnNextClicked`.
    ui->OnLButtonDown(kOnNext);
    script.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(name, "Next");
    // Next ends the script timer and the pump watch with it.
    EXPECT_FALSE(ui->Timers().IsArmed(kTimerScript));
    EXPECT_FALSE(ui->Timers().IsArmed(kTimerPumpWatch));
    EXPECT_TRUE(ui->Snapshot().content.m_bFullRepaint);

    // No thread waits now, so the Back event stays signalled until the poll below consumes it.
    ui->OnLButtonDown(kOnBack);
    EXPECT_TRUE(EventPending(&name));
    EXPECT_EQ(name, "Back");
    const std::string log = ActionLog();
    EXPECT_NE(log.find("\tNextClicked\tPipetteSample\t"), std::string::npos);
    EXPECT_NE(log.find("\tBackClicked\tPipetteSample\t"), std::string::npos);
}

// Hand-backs use an auto-reset signal: one set releases exactly one wait, and a set with no waiter
// is kept for the next wait.
TEST_F(CustomerUITest, AStaleSignalReturnsTheNextWaitAtOnceUntilAResetClearsIt) {
    ui->HandBack("SplitChanged", false);
    Enter(9);  // SetState does not clear it
    CString name;
    EXPECT_TRUE(EventPending(&name));
    EXPECT_EQ(name, "SplitChanged");
    // The first poll took the signal, so a second poll right after finds nothing.
    EXPECT_FALSE(EventPending());  // auto-reset: one set releases one wait

    ui->HandBack("SplitChanged", false);
    // `ResetForNewScript` drops a pending signal, the event name and the state together.
    ui->ResetForNewScript();
    EXPECT_FALSE(EventPending());
    EXPECT_EQ(ui->GetEventName(), "");
    EXPECT_EQ(ui->GetState(), kUndefinedState);
}

// In states 1, 4, 5 and 6 neither `OnNextClicked` nor clicks on the arrow points produce an event.
TEST_F(CustomerUITest, ArrowsThatDoNotBelongToTheStateOrAreHiddenDoNothing) {
    PretendCustomerScriptRuns();
    PlaceArrows();
    // The arrows were placed before the loop, so each click hits an arrow rectangle the state does
    // not use.
    for (int32_t state : {1, 4, 5, 6}) {
        Enter(state);
        ui->OnNextClicked();
        ui->OnLButtonDown(kOnNext);
        ui->OnLButtonDown(kOnBack);
        EXPECT_FALSE(EventPending()) << state;
    }
    const std::string log = ActionLog();
    EXPECT_NE(log.find("\tNextClicked\tRunSummary\t"), std::string::npos);

    // State 2 does answer Next, which isolates the hidden flag as the reason the next click is
    // ignored.
    Enter(2);
    ui->EditContent([](CustomerUIContent& c) { c.m_bNextHidden = true; });
    ui->OnLButtonDown(kOnNext);
    EXPECT_FALSE(EventPending());
    // The re-show timer brings it back.
    ui->SetTimer(kTimerShowNext, 1000);
    Elapse(1000, 100);
    EXPECT_FALSE(ui->Snapshot().content.m_bNextHidden);
    ui->OnLButtonDown(kOnNext);
    EXPECT_TRUE(EventPending());
}

// Builds a string of `times` copies of `text`, used to reach exact length limits with multi-byte
// characters.
std::string Repeated(const std::string& text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) repeated += text;
    return repeated;
}

// Limits are 4 to 20 characters for the user name and 4 to 64 for the password; each row gives the
// expected message, or null when the login must pass.
TEST_F(CustomerUITest, LoginRules) {
    struct Case {
        std::string user, password;
        const char* message;  // null: a valid login
    } cases[] = {
        {"abc", "secret", "User name must be at least 4 characters."},
        {std::string(21, 'u'), "secret", "User name must be no more than 20 characters."},
        {"abcd", "abc", "Password must be at least 4 characters."},
        {"abcd", std::string(65, 'p'), "Password must be no more than 64 characters."},
        {std::string(20, 'u'), std::string(64, 'p'), nullptr},
        {"abcd", "abcd", nullptr},
        // Characters are counted, not bytes: two accented letters are two.
        {"\xc3\xa9\xc3\xa8", "secret", "User name must be at least 4 characters."},
        {"J\xc3\xb6rg", "secret", nullptr},
        {Repeated("\xc3\xa9", 20), "secret", nullptr},
        {Repeated("\xc3\xa9", 21), "secret", "User name must be no more than 20 characters."},
        {"abcd", "\xc3\xa9t\xc3\xa9", "Password must be at least 4 characters."},
        {"abcd", Repeated("\xe6\xbc\xa2", 64), nullptr},
        {"abcd", Repeated("\xe6\xbc\xa2", 65), "Password must be no more than 64 characters."},
    };
    // The same controls are refilled for each row, so no earlier row's text carries over.
    for (const Case& c : cases) {
        ui->SetControlText(IDC_INPUT1, c.user);
        ui->SetControlText(IDC_PASSWORD, c.password);
        CString error;
        // The result must be true exactly when no message is expected; the message is compared
        // only for refused rows.
        EXPECT_EQ(ui->ValidateLogin(error), c.message == nullptr) << c.user << "/" << c.password;
        if (c.message) {
            EXPECT_EQ(error, c.message);
        }
    }
}

// A refused login leaves the screen waiting with no event; a valid one hands back "Login Success".
TEST_F(CustomerUITest, LoginScreenShowsTheErrorForFiveSecondsAndKeepsWaiting) {
    Enter(kStateLogin);
    ui->SetControlText(IDC_INPUT1, "abc");
    ui->SetControlText(IDC_PASSWORD, "secret");
    ui->OnNextClicked();
    // The too-short user name keeps the waiting script blocked.
    EXPECT_FALSE(EventPending());
    const CustomerUISnapshot snapshot = ui->Snapshot();
    EXPECT_EQ(snapshot.message.m_strMessage, "User name must be at least 4 characters.");
    EXPECT_EQ(ui->Timers().Period(kTimerMessage), 250u);  // 5 s over twenty ticks

    // Only the user name changes, and "operator" has 8 characters, so the second Next passes and
    // signals.
    ui->SetControlText(IDC_INPUT1, "operator");
    ui->OnNextClicked();
    CString name;
    EXPECT_TRUE(EventPending(&name));
    EXPECT_EQ(name, "Login Success");
}

// `ShowMessage(text, seconds)` counts down twenty ticks spread over the given seconds.
TEST_F(CustomerUITest, MessageLineTicksTwentyTimesThenStops) {
    ui->ShowMessage("Check the clamp", 2);
    CustomerUISnapshot snapshot = ui->Snapshot();
    // 2 s over twenty ticks gives a period of 2000 / 20 = 100 ms.
    EXPECT_EQ(ui->Timers().Period(kTimerMessage), 100u);
    EXPECT_EQ(snapshot.message.m_nMessageTicksLeft, 20);
    // Centred with the fixed metrics: 15 characters of 20 pixels.
    EXPECT_EQ(snapshot.message.m_rcMessage.left, 960 - 150);
    EXPECT_EQ(snapshot.message.m_rcMessage.top, 972);
    // Ten ticks of 100 ms take 10 of the 20 remaining ticks away.
    Elapse(1000, 100);
    EXPECT_EQ(ui->Snapshot().message.m_nMessageTicksLeft, 10);
    Elapse(1000, 100);
    EXPECT_EQ(ui->Snapshot().message.m_nMessageTicksLeft, 0);
    // At zero ticks the timer is still armed; one more tick is needed before it disarms.
    EXPECT_TRUE(ui->Timers().IsArmed(kTimerMessage));
    Elapse(100, 100);
    EXPECT_FALSE(ui->Timers().IsArmed(kTimerMessage));

    // A message from the script thread waits for timer 1007.
    ui->ShowMessageDeferred("Pump error", 3);
    EXPECT_EQ(ui->Snapshot().message.m_strMessage, "Check the clamp");
    Elapse(10);
    snapshot = ui->Snapshot();
    EXPECT_EQ(snapshot.message.m_strMessage, "Pump error");
    EXPECT_TRUE(snapshot.message.m_strDeferredMessage.empty());
    // The deferred message lasts 3 s, so its period is 3000 / 20 = 150 ms.
    EXPECT_EQ(ui->Timers().Period(kTimerMessage), 150u);
}

// `StartScriptTimer` counts down on the screen and hands "TimerExpired" to the waiting command
// when it runs out.
TEST_F(CustomerUITest, ScriptTimerExpiresIntoTheWaitingCommand) {
    PretendCustomerScriptRuns();
    Enter(9);
    ui->StartScriptTimer(2000, true);
    // Ticks each second; the box is redrawn each time.
    window.invalidated.clear();
    // No expiry is reported in the first 2000 ms of elapsed time, though the window is invalidated
    // three times.
    Elapse(2000, 500);
    EXPECT_FALSE(EventPending());
    EXPECT_EQ(window.invalidated.size(), 3u);  // the repaint, then two timer ticks
    Elapse(1000, 500);
    CString name;
    EXPECT_TRUE(EventPending(&name));
    EXPECT_EQ(name, "TimerExpired");
    EXPECT_FALSE(ui->Timers().IsArmed(kTimerScript));
}

// On the action screen a click hands back the text of the line under it.
TEST_F(CustomerUITest, ActionButtonsHandBackTheirLine) {
    PretendCustomerScriptRuns();
    Enter(kStateSelectAction);
    // Without lines only the first default button answers.
    ui->EditContent([](CustomerUIContent& c) {
        c.m_rcDefaultActions = {RECT{800, 500, 1100, 540}, RECT{800, 560, 1100, 600}, RECT{800, 620, 1100, 660}};
    });
    // This point lies in the second default rectangle, which does not answer while no action lines
    // exist.
    ui->OnLButtonDown({900, 580});
    EXPECT_FALSE(EventPending());
    ui->OnMouseMove({900, 580}, false);
    EXPECT_EQ(ui->Snapshot().content.m_nHoverAction, 2);
    // A click in the first default rectangle answers with the built-in name "Live Cell
    // Enrichment".
    ui->OnLButtonDown({900, 520});
    CString name;
    EXPECT_TRUE(EventPending(&name));
    EXPECT_EQ(name, "Live Cell Enrichment");

    // With lines set, each action rectangle answers with the line at the same index.
    ui->EditContent([](CustomerUIContent& c) {
        c.m_vecActionLines = {"Enrich", "Analyse"};
        c.m_vecActionRects = {RECT{800, 500, 1100, 540}, RECT{800, 560, 1100, 600}};
    });
    ui->OnLButtonDown({900, 580});
    EXPECT_TRUE(EventPending(&name));
    EXPECT_EQ(name, "Analyse");
    EXPECT_NE(ActionLog().find("\tActionSelected\tSelectAction\tAnalyse"), std::string::npos);
}

// Moving over an arrow marks its hover entry and switches the look index straight away.
TEST_F(CustomerUITest, HoverSwapsTheArrowImageLooksAndMarksTheState) {
    Enter(2);
    PlaceArrows();
    ui->EditContent([](CustomerUIContent& c) {
        c.m_nNextLook = 1;
        c.m_rcNext[1] = RECT{1700, 970, 1780, 1030};
        c.m_rcNext[2] = RECT{1690, 960, 1790, 1040};
    });
    // This point lies inside both `m_rcNext[1]` and `m_rcNext[2]`, and the expected result is look
    // 2 with hover entry 2 set.
    ui->OnMouseMove({1710, 990}, false);
    CustomerUISnapshot snapshot = ui->Snapshot();
    EXPECT_EQ(snapshot.content.m_nNextLook, 2);
    EXPECT_TRUE(snapshot.content.m_vecNextHover[2]);
    EXPECT_FALSE(snapshot.content.m_vecNextHover[3]);
    ui->OnMouseMove({10, 10}, false);
    snapshot = ui->Snapshot();
    EXPECT_FALSE(snapshot.content.m_vecNextHover[2]);
    // Leaving the arrow clears the hover flag but keeps the look at 2 until a paint recomputes it.
    EXPECT_EQ(snapshot.content.m_nNextLook, 2);  // the next paint picks the look
}

// `PlanArrow` uses an image only when the sizer can measure it; otherwise it plans the teal drawn
// arrow.
TEST_F(CustomerUITest, ArrowPlanFallsBackToTheDrawnArrow) {
    const RECT client{0, 0, 1920, 1080};
    WriteFile(customerDir + "/NextHover.png", "x");
    CString error;
    // Only a hover image is set; the normal image stays empty.
    ASSERT_TRUE(ui->SetNextImages("", "NextHover.png", error)) << error.GetString();
    // A fake sizer: it reports 100 x 60 for the hover image and fails for every other path.
    auto sizer = [](const std::string& path, int32_t* w, int32_t* h) {
        if (path.find("NextHover.png") == std::string::npos) return false;
        *w = 100;
        *h = 60;
        return true;
    };
    ArrowPlan plan = ui->PlanArrow(true, client, false, "Go", sizer);
    EXPECT_TRUE(plan.drawn);
    EXPECT_EQ(plan.look, 0);  // no normal image: the polygon
    EXPECT_EQ(plan.colour, kArrowTeal);
    // The drawn arrow is 154 x 80 with its centre at (1738, 999).
    EXPECT_EQ(plan.rect, (RECT{1661, 959, 1815, 1039}));
    EXPECT_EQ(plan.captionColour, kArrowWhite);
    plan = ui->PlanArrow(true, client, true, "Go", sizer);
    EXPECT_EQ(plan.look, 2);
    // The 100 x 60 hover image is centred on the same point: (1688 + 1788) / 2 = 1738 and (969 +
    // 1029) / 2 = 999.
    EXPECT_EQ(plan.rect, (RECT{1688, 969, 1788, 1029}));
    EXPECT_EQ(plan.captionColour, kArrowTeal);
    EXPECT_NE(plan.imagePath.find("NextHover.png"), std::string::npos);

    // A missing image is refused with the joined path; nothing is stored.
    EXPECT_FALSE(ui->SetNextImages("Missing.png", "", error));
    EXPECT_EQ(error, CString::Formatted("File does not exist: %s/Missing.png", customerDir.c_str()));
    EXPECT_EQ(ui->Snapshot().content.m_strNextHoverImage, "NextHover.png");

    ui->EditContent([](CustomerUIContent& c) { c.m_bBackHidden = true; });
    EXPECT_FALSE(ui->PlanArrow(false, client, false, "", sizer).drawn);
}

// Image slots are numbered 1 to 6 by the script and stored from index 0.
TEST_F(CustomerUITest, SetImageChecksIndexAndFile) {
    CString error;
    EXPECT_FALSE(ui->SetImage(7, "a.png", error));
    // Index 7 is refused, and so is 0 just below, with no slot changed.
    EXPECT_EQ(error, "CustomerUI_SetImage() - image index must be between 1 and 6.");
    EXPECT_FALSE(ui->SetImage(0, "a.png", error));

    WriteFile(customerDir + "/Cells.png", "x");
    // A relative name is joined to the customer folder and must exist there; slot 3 becomes index
    // 2, and the list grows to three entries.
    ASSERT_TRUE(ui->SetImage(3, "Cells.png", error));
    std::vector<std::string> images = ui->Snapshot().content.m_vecImages;
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[2], customerDir + "/Cells.png");

    const std::string missing = dataRoot + "/nowhere/x.png";
    // A missing absolute path is refused and leaves the stored path of the slot in place.
    EXPECT_FALSE(ui->SetImage(3, missing.c_str(), error));
    EXPECT_EQ(error, CString::Formatted("CustomerUI_SetImage() - file does not exist: %s", missing.c_str()));
    EXPECT_EQ(ui->Snapshot().content.m_vecImages[2], customerDir + "/Cells.png");

    // An empty name or a null pointer clears the slot without any file check.
    ASSERT_TRUE(ui->SetImage(1, "", error));
    images = ui->Snapshot().content.m_vecImages;
    EXPECT_EQ(images[0], "");
    ASSERT_TRUE(ui->SetImage(3, nullptr, error));
    EXPECT_EQ(ui->Snapshot().content.m_vecImages[2], "");
}

// Input indexes run from 0 to 5; out-of-range calls return false and add no label.
TEST_F(CustomerUITest, InputsAndCheckBoxesKeepTheirIndexRange) {
    EXPECT_FALSE(ui->SetInput(6, "Too far", "x", 5));
    EXPECT_FALSE(ui->SetCheckboxInput(-1, "Too near", 1));
    EXPECT_TRUE(ui->Snapshot().content.m_vecInputLabels.empty());

    ASSERT_TRUE(ui->SetInput(2, "Sample name", "S-01", 12));
    const CustomerUISnapshot snapshot = ui->Snapshot();
    // Setting index 2 first pads the lists, with empty labels and 0 maximum lengths, for the slots
    // before it.
    EXPECT_EQ(snapshot.content.m_vecInputLabels, std::vector<std::string>({"", "", "Sample name"}));
    EXPECT_EQ(snapshot.content.m_vecInputMaxLengths, std::vector<int32_t>({0, 0, 12}));
    EXPECT_EQ(ui->GetControlText(IDC_INPUT3), "S-01");

    // Check box 5 maps to control `IDC_CHECK1 + 5` and extends the label list to six entries.
    ASSERT_TRUE(ui->SetCheckboxInput(5, "Red channel", 1));
    EXPECT_TRUE(ui->GetControl(IDC_CHECK1 + 5).checked);
    EXPECT_EQ(ui->Snapshot().content.m_vecInputLabels.size(), 6u);
}

// Group boxes must fit in the 1920 x 1080 window, have a border of 0 to 10, a corner radius of 0
// to half the smaller side, and there may be no more than 10 of them.
TEST_F(CustomerUITest, GroupBoxRules) {
    CString error;
    // Half the smaller side is the largest corner radius.
    EXPECT_TRUE(ui->DefineGroupBox({100, 100, 300, 200}, 1, 2, 3, 50, error)) << error.GetString();
    // The rectangle is 200 x 100, so the largest radius is 100 / 2 = 50, and 51 is refused.
    EXPECT_FALSE(ui->DefineGroupBox({100, 100, 300, 200}, 1, 2, 3, 51, error));
    EXPECT_EQ(error, "Corner radius must not be less than 0 or greater than half the minumum of the height or width "
                     "of the group box rectangle.");
    EXPECT_FALSE(ui->DefineGroupBox({100, 100, 300, 200}, 1, 2, 3, -1, error));
    EXPECT_FALSE(ui->DefineGroupBox({100, 100, 300, 200}, 1, 2, 11, 5, error));
    EXPECT_EQ(error, "Border thickness must not be more than 10 or less than 0");
    // A right edge of 1921 goes one pixel past the window width.
    EXPECT_FALSE(ui->DefineGroupBox({0, 0, 1921, 100}, 1, 2, 3, 5, error));
    EXPECT_EQ(error, "The group box rectangle must be inside the CustomerUI window: width=1920 and height=1080");
    EXPECT_TRUE(ui->DefineGroupBox({0, 0, 1920, 1080}, 1, 2, 0, 0, error));
    // Two boxes were accepted above; eight more from this loop reach the limit of 10, so the next
    // call fails.
    for (int i = 2; i < 10; ++i) ASSERT_TRUE(ui->DefineGroupBox({10, 10, 20, 20}, 1, 2, 1, 1, error));
    EXPECT_FALSE(ui->DefineGroupBox({10, 10, 20, 20}, 1, 2, 1, 1, error));
    EXPECT_EQ(error, "No more than 10 group boxes may be defined.");
    const CustomerUISnapshot snapshot = ui->Snapshot();
    EXPECT_EQ(snapshot.content.m_vecGroupBoxRects.size(), 10u);
    EXPECT_EQ(snapshot.content.m_vecGroupBoxRadius.size(), 10u);
    EXPECT_EQ(snapshot.content.m_vecGroupBoxRadius[0], 50);
}

// `ClearInputs` empties what the script set and restores the display defaults.
TEST_F(CustomerUITest, ClearInputsEmptiesScriptContentButKeepsDefaultsAndCaptions) {
    CString error;
    ui->SetInput(0, "Name", "Jo", 5);
    ui->DefineGroupBox({10, 10, 20, 20}, 1, 2, 1, 1, error);
    ui->EditContent([](CustomerUIContent& c) {
        c.m_strTitle = "Run 7";
        c.m_vecImageCaptions = {"red"};
        c.m_bShowSplitLine = false;
        c.m_bNextHidden = true;
        c.m_dTopLinePos = 0.3;
        c.m_crActionBack = 5;
        c.m_strActionTitle = "Pick one";
    });
    // Title, labels and group boxes are emptied; the split line, the Next arrow, the top line
    // position and the action background return to their defaults.
    EXPECT_TRUE(ui->ClearInputs());
    const CustomerUIContent c = ui->Snapshot().content;
    EXPECT_TRUE(c.m_strTitle.empty());
    EXPECT_TRUE(c.m_vecInputLabels.empty());
    EXPECT_TRUE(c.m_vecGroupBoxRects.empty());
    EXPECT_TRUE(c.m_bShowSplitLine);
    EXPECT_FALSE(c.m_bNextHidden);
    EXPECT_DOUBLE_EQ(c.m_dTopLinePos, 0.01);
    EXPECT_EQ(c.m_crActionBack, -1);
    // Input defaults, image captions and the action title are expected to survive the clear.
    EXPECT_EQ(c.m_vecInputDefaults, std::vector<std::string>({"Jo"}));
    EXPECT_EQ(c.m_vecImageCaptions, std::vector<std::string>({"red"}));
    EXPECT_EQ(c.m_strActionTitle, "Pick one");
}

// A script that is missing, or that holds only comments and blank lines, returns true but reports
// started = false and shows nothing.
TEST_F(CustomerUITest, StartScriptWithNothingToRunReportsNotStarted) {
    bool started = true;
    CString error;
    const std::string missing = customerDir + "/Scripts/Missing.scr";
    // A missing file is not an error for the call; the test expects it to be written to the daily
    // log instead.
    EXPECT_TRUE(ui->StartScript(missing.c_str(), error, &started));
    EXPECT_FALSE(started);
    const std::string comments = customerDir + "/Scripts/Comments.scr";
    WriteFile(comments, "// nothing to do\r\n\r\n   \r\n");
    // Lines with only a comment or whitespace count as nothing to run.
    EXPECT_TRUE(ui->StartScript(comments.c_str(), error, &started));
    EXPECT_FALSE(started);
    EXPECT_EQ(ui->GetState(), kUndefinedState);
    EXPECT_FALSE(ui->IsVisible());
    EXPECT_FALSE(ScriptInstanceExists(1));

    // The log file name carries the local date, so it is rebuilt from `GetLocalTime` when the test
    // runs.
    std::ifstream log(dataRoot + "/LOG/" + [] {
        SYSTEMTIME now;
        GetLocalTime(&now);
        char name[64];
        std::snprintf(name, sizeof name, "Err_And_Info_%04u_%02u_%02u.log", now.wYear, now.wMonth, now.wDay);
        return std::string(name);
    }());
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("script file does not exist: " + missing), std::string::npos) << text.str();
}

// The script-end watch ticks each 1000 ms and releases a waiting screen once the script instance
// is gone.
TEST_F(CustomerUITest, AStoppedScriptReleasesAWaitingScreenWithinASecond) {
    PretendCustomerScriptRuns();
    Enter(9);
    std::atomic<bool> released{false};
    std::thread script([&] {
        ui->WaitForEvent(nullptr);
        released = true;
    });
    // While the run goes on the watch does nothing.
    Elapse(2000, 100);
    EXPECT_FALSE(released);
    EXPECT_TRUE(ui->IsVisible());

    // After the stop, one more watch period must pass before the waiting thread is released, the
    // window is hidden and the watch is disarmed.
    Script::StopScript(1);
    Elapse(1000, 100);
    script.join();
    EXPECT_TRUE(released);
    EXPECT_FALSE(ui->IsVisible());
    EXPECT_FALSE(ui->Timers().IsArmed(kTimerScriptEndWatch));
}

// From the video screen, `OnScriptEnded` resets the state and the painted state, disarms the
// script timers and drops a pending hand-back.
TEST_F(CustomerUITest, EndOfRunHookResetsTheScreenAndStopsLiveCapture) {
    PretendCustomerScriptRuns();
    Enter(7);
    ui->SetPaintedState(7);
    ui->SetTimer(kTimerScript, 1000);
    ui->SetTimer(kTimerShowBack, 5000);
    ui->HandBack("Next", false);
    // A "Next" is already signalled here, and it must not survive the end of the run.
    ui->OnScriptEnded();
    EXPECT_EQ(ui->GetState(), kUndefinedState);
    EXPECT_EQ(ui->GetPaintedState(), kUndefinedState);
    EXPECT_FALSE(ui->Timers().IsArmed(kTimerScript));
    EXPECT_FALSE(ui->Timers().IsArmed(kTimerShowBack));
    EXPECT_FALSE(EventPending());
    // Exactly one command is posted to the bridge at the end of the run.
    EXPECT_EQ(bridge.PostedCommands(), std::vector<int>({32861}));
}

// Enter is swallowed, and Escape asks for confirmation before it closes the window.
TEST_F(CustomerUITest, EscapeAsksBeforeItStopsTheRunAndEnterIsSwallowed) {
    Enter(2);
    // Key 13 is Enter; it returns true as handled, while an ordinary letter is passed on.
    EXPECT_TRUE(ui->OnKey(13));
    EXPECT_FALSE(ui->OnKey('a'));
    bridge.QueueAnswer(platform::IDNO);
    // Key 27 is Escape; answering No keeps the window open, and the key still counts as handled.
    EXPECT_TRUE(ui->OnKey(27));
    EXPECT_TRUE(ui->IsVisible());
    bridge.QueueAnswer(platform::IDYES);
    // Answering Yes hides the window, and `OnKey` then returns false.
    EXPECT_FALSE(ui->OnKey(27));
    EXPECT_FALSE(ui->IsVisible());
    ASSERT_EQ(bridge.ShownBoxes().size(), 2u);
    EXPECT_EQ(bridge.ShownBoxes()[0].text, "Are you sure that you want to close this window?");
}

// `ShowEditControls` shows only the ids it is given, with 0 standing for none; the two hide
// helpers leave different sets visible.
TEST_F(CustomerUITest, ControlHelpersShowAndHideTheRightControls) {
    for (int id : AllControlIds()) ui->ShowControl(id, true);
    // Every control is shown first, so the check proves the helper hides all the others.
    ui->ShowEditControls(IDC_INPUT1, IDC_PASSWORD, 0);
    for (int id : AllControlIds()) {
        EXPECT_EQ(ui->GetControl(id).visible, id == IDC_INPUT1 || id == IDC_PASSWORD) << id;
    }
    ui->ShowEditControls(IDC_RADIO1, IDC_RADIO2, IDC_RADIO3);
    for (int id : AllControlIds()) {
        EXPECT_EQ(ui->GetControl(id).visible, id >= IDC_RADIO1 && id <= IDC_RADIO3) << id;
    }
    for (int id : AllControlIds()) ui->ShowControl(id, true);
    ui->HideInputEdits();
    // `HideInputEdits` hides only ids below `IDC_CHECK1`, which leaves the check boxes and the
    // controls after them visible.
    for (int id : AllControlIds()) EXPECT_EQ(ui->GetControl(id).visible, id >= IDC_CHECK1) << id;
    for (int id : AllControlIds()) ui->ShowControl(id, true);
    // `HideStateControls` leaves just the six input edits visible.
    ui->HideStateControls();
    for (int id : AllControlIds()) {
        const bool edit = id == IDC_INPUT1 || id == IDC_INPUT2 || (id >= IDC_INPUT3 && id <= IDC_INPUT6);
        EXPECT_EQ(ui->GetControl(id).visible, edit) << id;
    }
}

// A click on a browse box opens one file dialog and writes the chosen path into the input at the
// same index, with no event handed back.
TEST_F(CustomerUITest, BrowseBoxPutsTheChosenFileIntoItsInput) {
    for (int i = 0; i < 2; ++i) ui->SetInput(i, "Settings", "", 30);
    Enter(kStatePromptForFilename);
    ui->EditContent([](CustomerUIContent& c) { c.m_vecBrowseRects = {RECT{100, 100, 200, 140}, RECT{100, 200, 200, 240}}; });
    // A point outside every browse rectangle is not handled.
    EXPECT_FALSE(ui->OnBrowseClicked({50, 50}));
    window.chosenFile = "/data/ExperimentSettings.ini";
    // Timers and repaints go on while the dialog is open.
    window.duringDialog = [this] {
        ui->SetTimer(kTimerRepaint, 100);
        Elapse(100);
        ui->Snapshot();
    };
    // This point lies in the second rectangle, so the path goes to `IDC_INPUT2`.
    ui->OnLButtonDown({150, 220});
    EXPECT_EQ(window.browseDialogs, 1);
    EXPECT_EQ(ui->GetControlText(IDC_INPUT2), "/data/ExperimentSettings.ini");
    EXPECT_FALSE(EventPending());
    ui->OnMouseMove({150, 120}, false);
    EXPECT_EQ(ui->Snapshot().content.m_vecBrowseHover, std::vector<bool>({true, false}));
}

// --- Exposure panel -----------------------------------------------------

TEST_F(CustomerUITest, ExposureComboListsTheChoicesAndTheStoredValue) {
    // The exposure combo shows the stored value as text and lists the fixed choices.
    WriteSetting("ImageTypeExposure2", "750");
    ui->FillExposureCombo(IDC_COMBO2);
    const ControlState combo = ui->GetControl(IDC_COMBO2);
    EXPECT_EQ(combo.text, "750");
    ASSERT_EQ(combo.items.size(), 14u);
    EXPECT_EQ(combo.items[0], "OFF");
    // Fourteen items are "OFF" and then thirteen values from 100 to 10000, with values under 1000
    // padded with a space to four characters.
    EXPECT_EQ(combo.items[1], " 100");
    EXPECT_EQ(combo.items[7], "1000");
    EXPECT_EQ(combo.items[13], "10000");
    WriteSetting("ImageTypeExposure2", "abc");
    ui->FillExposureCombo(IDC_COMBO2);
    // A stored value that is not a number shows as "0".
    EXPECT_EQ(ui->GetControlText(IDC_COMBO2), "0");
}

// Each image type takes its on/off state from `IsActiveN` and its exposure from
// `ImageTypeExposureN`; the Lite variant hides the combos of types 2 and 3.
TEST_F(CustomerUITest, ImageTypeSettingsFillTheCombosAndTheLiteVariantHidesTwoAndThree) {
    WriteSetting("IsActive1", "true");
    WriteSetting("ImageTypeExposure1", "x");
    WriteSetting("IsActive2", "FALSE");
    WriteSetting("ImageTypeExposure2", "300");
    WriteSetting("IsActive3", "maybe");  // follows type 2
    ui->ShowControl(IDC_COMBO2, true);
    ui->LoadImageTypeSettings();
    // Type 1 is active but its exposure is unreadable, and its combo is expected to show "100".
    EXPECT_EQ(ui->GetControlText(IDC_COMBO1), "100");
    EXPECT_EQ(ui->GetControlText(IDC_COMBO2), "OFF");
    EXPECT_EQ(ui->GetControlText(IDC_COMBO3), "OFF");
    EXPECT_TRUE(ui->GetControl(IDC_COMBO2).visible);
    EXPECT_EQ(Setting("IsActive3"), "maybe");  // nothing written

    // With the Lite flag, reloading hides the type 2 and type 3 combos even when they were shown.
    theApp.m_bQX4Lite = true;
    ui->LoadImageTypeSettings();
    EXPECT_FALSE(ui->GetControl(IDC_COMBO2).visible);
    EXPECT_FALSE(ui->GetControl(IDC_COMBO3).visible);

    ui->ShowControl(IDC_COMBO1, false);
    // The combo of type 1 is shown again whatever its earlier visibility; type 2 stays hidden
    // under Lite.
    ui->UpdateExposureComboVisibility(IDC_COMBO1);
    EXPECT_TRUE(ui->GetControl(IDC_COMBO1).visible);
    ui->UpdateExposureComboVisibility(IDC_COMBO2);
    EXPECT_FALSE(ui->GetControl(IDC_COMBO2).visible);
}

// Choosing "OFF" turns the type off after a 100 ms timer and hides its combo; a click where the
// combo was turns the type back on with its old exposure.
TEST_F(CustomerUITest, ChoosingOffHidesTheComboAndAClickOnTheBoxTurnsTheTypeBackOn) {
    PretendCustomerScriptRuns();
    WriteSetting("IsActive2", "TRUE");
    WriteSetting("ImageTypeExposure2", "500");
    Enter(kStateShowVideo);
    ui->MoveControl(IDC_COMBO2, {1500, 400, 1600, 430});
    ui->ShowControl(IDC_COMBO2, true);
    ui->SetControlText(IDC_COMBO2, "OFF");
    // The exposure timers are numbered from `kTimerExposure1`, so type 2 uses `kTimerExposure1 +
    // 1`.
    ui->OnCbnCloseupCombo(IDC_COMBO2);
    EXPECT_EQ(ui->Timers().Period(kTimerExposure1 + 1), 100u);
    Elapse(100);
    EXPECT_EQ(Setting("IsActive2"), "FALSE");
    EXPECT_FALSE(ui->GetControl(IDC_COMBO2).visible);
    // The combo text returns to the stored 500, so the exposure survives the switch off.
    EXPECT_EQ(ui->GetControlText(IDC_COMBO2), "500");
    EXPECT_NE(ActionLog().find("\tOnChangeExposure2\tShowVideo\tOFF"), std::string::npos);

    // The point lies inside the rectangle given to the hidden combo above.
    ui->OnLButtonDown({1550, 415});
    EXPECT_EQ(Setting("IsActive2"), "TRUE");
    EXPECT_EQ(Setting("ImageTypeExposure2"), "500");
    EXPECT_TRUE(ui->GetControl(IDC_COMBO2).visible);
}

// Typed text is stored one second after the last edit, and only if it is an integer within the
// camera's limits; a refused value keeps the last stored one and logs an empty info field.
TEST_F(CustomerUITest, TypedExposureIsStoredOnlyWhenItIsAnIntegerWithinTheLimits) {
    WriteSetting("ImageTypeExposure1", "200");
    struct Case {
        const char* typed;
        const char* stored;
        const char* info;
    } cases[] = {
        {"1500", "1500", "1500"},
        {"fast", "1500", ""},
        {"12x", "1500", ""},
        {"5", "1500", ""},          // below the camera's minimum
        {"2000000", "1500", ""},    // above its maximum
        {" 750", "750", "750"},
    };
    for (const Case& c : cases) {
        ui->SetControlText(IDC_COMBO1, c.typed);
        ui->OnCbnEditchangeCombo(IDC_COMBO1);
        // At 990 ms the timer is still armed; the last 10 ms make it fire.
        Elapse(990, 10);
        EXPECT_TRUE(ui->Timers().IsArmed(kTimerExposure1)) << c.typed;
        Elapse(10);
        EXPECT_EQ(Setting("ImageTypeExposure1"), c.stored) << c.typed;
        EXPECT_EQ(Setting("IsActive1"), "TRUE");
        // Each fired timer marks the type active and logs the stored value; refused text logs an
        // empty info field.
        EXPECT_NE(ActionLog().find(std::string("\tOnChangeExposure1\tLogin\t") + c.info + "\r\n"), std::string::npos)
            << c.typed;
    }
}

// A radio choice selects the intensity control at once and switches the toolbar's image type on a
// 10 ms timer, only when another type is shown.
TEST_F(CustomerUITest, RadioChoiceSwitchesTheToolbarsImageType) {
    int shown = 0;
    std::vector<int> switched;
    ui->SetToolbarAccess({[&] { return shown; }, [&](int index) {
                              switched.push_back(index);
                              shown = index;
                              return true;
                          }});
    // `IDC_RADIO2` selects intensity control 1; the switch arrives after the timer.
    ui->OnBnClickedRadio(IDC_RADIO2);
    EXPECT_EQ(ui->ActiveIntensityControl(), 1);
    Elapse(10);
    EXPECT_EQ(switched, std::vector<int>({1}));
    EXPECT_TRUE(ui->Snapshot().content.m_bFullRepaint);
    // Choosing the type already shown posts no second switch.
    ui->OnBnClickedRadio(IDC_RADIO2);
    Elapse(10);
    EXPECT_EQ(switched.size(), 1u);  // already shown
    EXPECT_NE(ActionLog().find("\tOnBnClickedRadio2\t"), std::string::npos);

    // A recording started by a script checks the first radio without a click.
    ui->CheckRadioButton(IDC_RADIO1, IDC_RADIO3, IDC_RADIO1);
    EXPECT_EQ(ui->ActiveIntensityControl(), 0);
    Elapse(10);
    EXPECT_EQ(switched.size(), 1u);
}

// The live-on timer posts the live image command only while the preview is closed, and live-off
// only while it is open; both disarm after firing.
TEST_F(CustomerUITest, LiveViewTimersToggleOnlyWhenNeeded) {
    bool live = false;
    FrameHooks hooks = GetFrameHooks();
    hooks.livePreviewOpen = [&] { return live; };
    SetFrameHooks(hooks);
    ui->SetTimer(kTimerLiveOff, 1000);
    // The preview is closed here, so live-off has nothing to switch off.
    Elapse(1000, 100);
    EXPECT_TRUE(bridge.PostedCommands().empty());
    ui->SetTimer(kTimerLiveOn, 10);
    Elapse(10);
    // Now live is set, so live-on will do nothing and only live-off posts the second command.
    EXPECT_EQ(bridge.PostedCommands(), std::vector<int>({kLiveImageCommand}));
    live = true;
    ui->SetTimer(kTimerLiveOn, 10);
    ui->SetTimer(kTimerLiveOff, 1000);
    Elapse(1000, 100);
    EXPECT_EQ(bridge.PostedCommands(), std::vector<int>({kLiveImageCommand, kLiveImageCommand}));
    EXPECT_FALSE(ui->Timers().IsArmed(kTimerLiveOn));
    EXPECT_FALSE(ui->Timers().IsArmed(kTimerLiveOff));
    // Empty hooks replace the test's lambda, which captures the local `live`.
    SetFrameHooks({});
}

}  // namespace

namespace {

using namespace customer_ui;

// Cases that reach the intensity controls of `ui` directly, through `m_IntensityControls`.
class CustomerUIIntensityTest : public customer_ui_testing::CustomerUIFixture {};

// On the video screen a press on a marker of the checked type's control starts a drag; moving
// redraws the marker strip, and release redraws the whole control.
TEST_F(CustomerUIIntensityTest, MarkersOfTheCheckedTypesControlAreDraggedOnTheVideoScreen) {
    CString error;
    ASSERT_TRUE(ui->SetState(kStateShowVideo, error));
    ui->OnBnClickedRadio(IDC_RADIO2);
    // Index 1 is the control selected by `IDC_RADIO2`; its rectangles are placed by hand so the
    // clicks below hit them.
    Tovanix::IntensityControl& control = ui->m_IntensityControls[1];
    control.m_rect = {1500, 500, 1800, 524};
    control.m_lower_marker_rect = {1495, 525, 1505, 535};
    control.m_upper_marker_rect = {1795, 525, 1805, 535};

    // This point lies in the lower marker rectangle, so only that marker of control 1 starts
    // dragging.
    ui->OnLButtonDown({1500, 530});
    EXPECT_TRUE(control.m_dragging_lower);
    EXPECT_FALSE(ui->m_IntensityControls[0].m_dragging_lower);
    window.invalidated.clear();
    ui->OnMouseMove({1600, 530}, true);
    const uint16_t moved = control.m_lower_intensity;
    EXPECT_GT(moved, 0);
    // The strip of the markers under the control is redrawn: h = 12.
    ASSERT_FALSE(window.invalidated.empty());
    EXPECT_EQ(window.invalidated.back(), (RECT{1494, 525, 1807, 538}));

    window.invalidated.clear();
    // Releasing further right ends the drag and moves the lower intensity past the value reached
    // during the move.
    ui->OnLButtonUp({1650, 530});
    EXPECT_FALSE(control.m_dragging_lower);
    EXPECT_GT(control.m_lower_intensity, moved);
    ASSERT_FALSE(window.invalidated.empty());
    EXPECT_EQ(window.invalidated.back(), (RECT{1494, 500, 1806, 537}));
    const std::string log = ActionLog();
    EXPECT_NE(log.find("\tClickOnIntensityControl1\tShowVideo\t"), std::string::npos);
    EXPECT_NE(log.find("\tFinishContrastAdjust1\tShowVideo\t"), std::string::npos);

    // Elsewhere than the video screen the markers stay put.
    ASSERT_TRUE(ui->SetState(8, error));
    // On state 8 the same press on the marker starts no drag.
    ui->OnLButtonDown({1500, 530});
    EXPECT_FALSE(control.m_dragging_lower);
}

}  // namespace
