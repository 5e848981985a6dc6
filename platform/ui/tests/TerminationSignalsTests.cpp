#include "platform/ui/TerminationSignals.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/testsupport/QtTestApplication.h"

namespace {

using testsupport::ProcessEventsUntil;

// A main window that may refuse to close, as the program's does while work runs.
class Window : public QWidget {
public:
    bool refuse = false;
    int closeRequests = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        ++closeRequests;
        if (refuse) {
            event->ignore();
        } else {
            event->accept();
        }
    }
};

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The test process may have been started with some of them ignored.
void DefaultHandlers() {
    for (int signal : kSignals) std::signal(signal, SIG_DFL);
}

TEST(TerminationSignals, EachSignalClosesTheWindowInsteadOfEndingTheProcess) {
    testsupport::EnsureApplication();
    DefaultHandlers();
    for (int signal : kSignals) {
        Window window;
        window.show();
        platform::TerminationSignals guard;
        ASSERT_TRUE(guard.IsInstalled());
        guard.CloseOnSignal(&window);
        ASSERT_EQ(raise(signal), 0);
        EXPECT_TRUE(ProcessEventsUntil([&] { return !window.isVisible(); })) << "signal " << signal;
        EXPECT_EQ(window.closeRequests, 1) << "signal " << signal;
    }
}

TEST(TerminationSignals, WindowThatRefusesToCloseKeepsRunningAndHandlersAreRestored) {
    testsupport::EnsureApplication();
    DefaultHandlers();
    std::signal(SIGHUP, SIG_IGN);  // as under nohup
    Window window;
    window.refuse = true;
    window.show();
    {
        platform::TerminationSignals guard;
        guard.CloseOnSignal(&window);
        struct sigaction hangup {};
        ASSERT_EQ(sigaction(SIGHUP, nullptr, &hangup), 0);
        EXPECT_EQ(hangup.sa_handler, SIG_IGN);
        ASSERT_EQ(raise(SIGTERM), 0);
        EXPECT_TRUE(ProcessEventsUntil([&] { return window.closeRequests == 1; }));
        EXPECT_TRUE(window.isVisible());
    }
    for (int signal : kSignals) {
        struct sigaction current {};
        ASSERT_EQ(sigaction(signal, nullptr, &current), 0);
        EXPECT_EQ(current.sa_handler, signal == SIGHUP ? SIG_IGN : SIG_DFL) << "signal " << signal;
    }
}

// The program's own way of ending on a signal closes a window that would
// refuse a user's close; it may wait in an event loop meanwhile, where
// further signals come, and still runs once.
TEST(TerminationSignals, TheProgramsOwnCloseRunsOnceHoweverManySignalsCome) {
    testsupport::EnsureApplication();
    DefaultHandlers();
    Window window;
    window.refuse = true;
    window.show();
    platform::TerminationSignals guard;
    int closes = 0;
    guard.CloseOnSignal(&window, [&] {
        ++closes;
        ASSERT_EQ(raise(SIGINT), 0);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        window.refuse = false;
        window.close();
    });
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(ProcessEventsUntil([&] { return !window.isVisible(); }));
    // The exit that follows serves events too, where another signal comes.
    ASSERT_EQ(raise(SIGHUP), 0);
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(closes, 1);
}

// An exit that never ends after a signal (a wait that hangs) does not hold
// a shutdown up: the process ends at the limit, with status 1 and the reason.
TEST(TerminationSignalsDeathTest, AnExitThatHangsAfterASignalEndsAtTheLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testsupport::EnsureApplication();
            DefaultHandlers();
            platform::TerminationSignals guard(std::chrono::milliseconds(300));
            guard.Watch();
            raise(SIGTERM);
            QElapsedTimer served;
            served.start();
            while (served.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::seconds(20));
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "did not end in time after a termination signal");
}

// Without a signal, or once the object is gone, nothing ends the process.
TEST(TerminationSignals, TheLimitEndsWithTheObject) {
    testsupport::EnsureApplication();
    DefaultHandlers();
    {
        // Long enough for the window to close on a loaded machine under the
        // thread checker; the wait below outlasts it.
        platform::TerminationSignals guard(std::chrono::milliseconds(2000));
        Window window;
        window.show();
        guard.CloseOnSignal(&window);
        ASSERT_EQ(raise(SIGTERM), 0);
        EXPECT_TRUE(ProcessEventsUntil([&] { return !window.isVisible(); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    SUCCEED() << "still running";
}

TEST(TerminationSignals, SignalBeforeTheWindowExistsClosesItOnceItDoes) {
    testsupport::EnsureApplication();
    DefaultHandlers();
    platform::TerminationSignals guard;
    ASSERT_EQ(raise(SIGTERM), 0);  // at start-up, before the main window
    Window window;
    window.show();
    guard.CloseOnSignal(&window);
    EXPECT_TRUE(ProcessEventsUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(window.closeRequests, 1);
}

// A box or dialog that waits for a user must not hold up a shutdown: the
// signal closes it (a question as No, the box's escape answer; a dialog as
// rejected), then the window.
TEST(TerminationSignals, SignalClosesTheOpenBoxesAndDialogsThenTheWindow) {
    testsupport::EnsureApplication();
    DefaultHandlers();
    Window window;
    window.show();
    platform::TerminationSignals guard;
    guard.CloseOnSignal(&window);
    int answer = -1;
    int dialogResult = -1;
    QTimer::singleShot(0, [&] {
        QDialog dialog(&window);
        QTimer::singleShot(0, [&] {
            QMessageBox box(QMessageBox::Question, "Vellora", "Go on?", QMessageBox::Yes | QMessageBox::No);
            QTimer::singleShot(0, [] { raise(SIGTERM); });
            answer = box.exec();
        });
        dialogResult = dialog.exec();
    });
    EXPECT_TRUE(ProcessEventsUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(answer, QMessageBox::No);
    EXPECT_EQ(dialogResult, QDialog::Rejected);
    EXPECT_EQ(window.closeRequests, 1);
}

// At start-up, before the window: the box that start-up shows is closed with
// its answer, later boxes too, and the window is closed once it exists.
TEST(TerminationSignals, SignalDuringStartUpClosesItsBoxesAndThenTheWindow) {
    testsupport::EnsureApplication();
    DefaultHandlers();
    platform::TerminationSignals guard;
    guard.Watch();
    int first = -1;
    QTimer::singleShot(0, [] { raise(SIGTERM); });
    QMessageBox created(QMessageBox::NoIcon, "Vellora", "Vellora.ini file is created with default values.",
                        QMessageBox::Ok);
    first = created.exec();
    EXPECT_EQ(first, QMessageBox::Ok);
    QMessageBox later(QMessageBox::Question, "Vellora", "Go on?", QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(later.exec(), QMessageBox::No);
    Window window;
    window.show();
    guard.CloseOnSignal(&window);
    EXPECT_TRUE(ProcessEventsUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(window.closeRequests, 1);
    // Once the window's close is done, boxes wait for the user again.
    QMessageBox afterwards(QMessageBox::NoIcon, "Vellora", "Shown", QMessageBox::Ok);
    bool stillOpen = false;
    QTimer::singleShot(200, [&] {
        stillOpen = afterwards.isVisible();
        afterwards.accept();
    });
    afterwards.exec();
    EXPECT_TRUE(stillOpen);
}

}  // namespace
