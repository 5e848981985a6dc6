/*
 * Tests the bridge that carries commands, waited calls and message boxes from worker threads onto
 * the user-interface thread. Each test makes a bridge on the test's main thread and, for the free
 * functions, installs it with ScopedUiBridge. A worker then posts or waits, while the main thread
 * serves events through ProcessEventsUntil. Nothing reaches a handler or a box until the main
 * thread serves events, so the tests check both that a post returns at once and that the result
 * arrives only later, on the main thread. The message-box tests answer the real modal box from a
 * timer on the main thread.
 */
#include "platform/ui/QtUiBridge.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/QtTestApplication.h"

namespace {

using testsupport::EnsureApplication;

using testsupport::ProcessEventsUntil;

class QtUiBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApplication(); }
    // The thread the fixture is made on, which is the thread that serves the events; every check
    // that a call ran on the user-interface thread compares against this id.
    const std::thread::id m_uiThread = std::this_thread::get_id();
};

TEST_F(QtUiBridgeTest, PostedCommandsReachTheHandlerOnTheUiThreadInOrder) {
    std::vector<int> received;
    std::vector<std::thread::id> threads;
    platform::QtUiBridge bridge([&](int id) {
        received.push_back(id);
        threads.push_back(std::this_thread::get_id());
    });
    std::thread worker([&] {
        bridge.PostCommand(1364);
        bridge.PostCommand(32861);
    });
    worker.join();  // posting does not wait for the user-interface thread
    // The worker has already returned but this thread has not served events yet, so the handler
    // cannot have run.
    EXPECT_TRUE(received.empty());

    ASSERT_TRUE(ProcessEventsUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<int>{1364, 32861}));
    // Both entries were pushed by the handler, so each must carry the main thread's id.
    for (auto id : threads) EXPECT_EQ(id, m_uiThread);
}

TEST_F(QtUiBridgeTest, PostedCommandsCarryTheirArgument) {
    std::vector<std::pair<int, intptr_t>> received;
    platform::QtUiBridge bridge(
        platform::QtUiBridge::CommandHandler([&](int id, intptr_t argument) { received.emplace_back(id, argument); }));
    std::thread worker([&] {
        // Installed on the worker itself, so the free PostCommand calls made there go to this
        // bridge.
        platform::ScopedUiBridge installed(bridge);
        platform::PostCommand(1364, 7);
        platform::PostCommand(32861);
    });
    worker.join();
    ASSERT_TRUE(ProcessEventsUntil([&] { return received.size() == 2; }));
    // The command posted without an argument arrives with 0.
    EXPECT_EQ(received, (std::vector<std::pair<int, intptr_t>>{{1364, 7}, {32861, 0}}));
}

TEST_F(QtUiBridgeTest, RunOnUiThreadRunsThereAndWaitsForTheResult) {
    platform::QtUiBridge bridge;
    platform::ScopedUiBridge installed(bridge);
    int value = 0;
    int seenByWorker = 0;
    std::thread::id ranOn;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        platform::RunOnUiThread([&] {
            ranOn = std::this_thread::get_id();
            value = 42;
        });
        // Read after RunOnUiThread returns; 42 here shows the worker waited until the call had
        // run.
        seenByWorker = value;
        done = true;
    });
    // The worker blocks until this thread runs its call, so this thread must serve events first;
    // joining before this would wait forever.
    ASSERT_TRUE(ProcessEventsUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(ranOn, m_uiThread);
    EXPECT_EQ(seenByWorker, 42);

    // A failure on the user-interface thread comes back to the waiting worker.
    std::atomic<bool> caught{false};
    // Reset so the next loop waits for the second worker rather than ending at once on the old
    // true.
    done = false;
    std::thread failing([&] {
        try {
            // The exception is thrown on the main thread, and the test expects the same error to
            // be caught here on the worker.
            platform::RunOnUiThread([] { throw std::runtime_error("no window"); });
        } catch (const std::runtime_error& error) {
            caught = std::string(error.what()) == "no window";
        }
        done = true;
    });
    ASSERT_TRUE(ProcessEventsUntil([&] { return done.load(); }));
    failing.join();
    EXPECT_TRUE(caught);

    // Called on the user-interface thread it runs at once, without the event loop.
    bool ranAtOnce = false;
    // No event is served between the call and the check, so the flag can only be set by a direct
    // call.
    platform::RunOnUiThread([&] { ranAtOnce = true; });
    EXPECT_TRUE(ranAtOnce);
}

TEST_F(QtUiBridgeTest, MessageBoxFromAWorkerShowsARealBoxAndReturnsTheAnswer) {
    // Each case pairs the flags passed to ShowMessageBox with the icon and buttons the box must
    // show, the button the timer clicks and the answer the worker must get back.
    struct Case {
        unsigned type;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton click;
        int answer;
    } cases[] = {
        {platform::MB_YESNO | platform::MB_ICONQUESTION, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::No, platform::IDNO},
        {platform::MB_YESNOCANCEL | platform::MB_ICONERROR, QMessageBox::Critical,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes, platform::IDYES},
        {platform::MB_OKCANCEL | platform::MB_ICONWARNING, QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel,
         QMessageBox::Cancel, platform::IDCANCEL},
        {platform::MB_OK | platform::MB_ICONINFORMATION, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok,
         platform::IDOK},
        {platform::MB_OK, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok, platform::IDOK},
    };
    platform::QtUiBridge bridge;
    platform::ScopedUiBridge installed(bridge);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        QString text, title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        bool onUiThread = false;
        bool onTop = false;
        // Polled every 5 ms because the box is modal: the timer fires inside the box's own event
        // loop on this thread.
        QTimer answerer;
        answerer.setInterval(5);
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The box may not be shown yet on an early tick, so the timer simply waits for the
            // next one.
            if (!box) return;
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            buttons = box->standardButtons();
            onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            onUiThread = box->thread() == QThread::currentThread() && std::this_thread::get_id() == m_uiThread;
            // Stopped before the click so that it does not fire again and answer the next case's
            // box.
            answerer.stop();
            box->button(c.click)->click();
        });
        answerer.start();

        std::atomic<int> answer{0};
        std::thread worker([&] { answer = platform::ShowMessageBox("Continue with image capture?", "Vellora", c.type); });
        // The answer starts at 0, so the loop ends once the worker has stored the value
        // ShowMessageBox returned.
        ASSERT_TRUE(ProcessEventsUntil([&] { return answer.load() != 0; }));
        worker.join();

        EXPECT_EQ(answer.load(), c.answer);
        EXPECT_TRUE(onUiThread);
        EXPECT_EQ(text, "Continue with image capture?");
        EXPECT_EQ(title, "Vellora");
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(buttons, c.buttons);
        // Above every window, also one that stays on top (the fluidic system
        // state) and the run screen, so a script's message is never hidden.
        EXPECT_TRUE(onTop);
    }
}

// A box posted by a thread that others wait on: the thread goes on at once,
// and the box is shown on the user-interface thread as a waited one is,
// modal and above every window, until someone answers it.
TEST_F(QtUiBridgeTest, APostedBoxIsShownWithoutTheWorkerWaitingForItsAnswer) {
    platform::QtUiBridge bridge;
    platform::ScopedUiBridge installed(bridge);
    // Unlike ShowMessageBox, PostMessageBox does not wait for the answer, so this worker ends
    // without the box ever being answered.
    std::thread worker([] {
        platform::PostMessageBox("Can't open file for appending: bad.log", "Vellora",
                                 platform::MB_OK | platform::MB_ICONERROR);
    });
    worker.join();  // before the event loop has shown anything

    QPointer<QMessageBox> shown;
    // The box has no caller waiting on it, so it is found among the top-level widgets by its text.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (box && box->isVisible() && box->text() == "Can't open file for appending: bad.log") shown = box;
        }
        return !shown.isNull();
    }));
    EXPECT_EQ(shown->thread(), QThread::currentThread());
    EXPECT_EQ(shown->windowTitle(), "Vellora");
    EXPECT_EQ(shown->icon(), QMessageBox::Critical);
    EXPECT_EQ(shown->standardButtons(), QMessageBox::Ok);
    EXPECT_TRUE(shown->isModal());
    EXPECT_TRUE(shown->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // Still open while the loop runs on; answered, it goes.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_FALSE(shown.isNull());
    EXPECT_TRUE(shown->isVisible());
    shown->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(ProcessEventsUntil([&] {
        // Flushing deferred deletes lets a box that deletes itself with deleteLater go, which
        // nulls the QPointer and ends the loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return shown.isNull();
    }));
}

}  // namespace
