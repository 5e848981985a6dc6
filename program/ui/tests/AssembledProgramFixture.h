#pragma once

// Program-level tests: the program built by the code `main` runs
// (AssembledProgram: the real installers and the start-up sequence), on the
// offscreen platform and the virtual instrument, in this test process's
// fresh data root, with no hook, source or reader replaced. The tests drive
// it through the main window's commands as a user would.
//
// One program start serves all the tests of a test program that derive from
// AssembledProgramTest (CTest runs each test in a process of its own, so
// there each test starts the program once). Message boxes are the one thing
// answered differently: they are recorded and answered from a queue (OK, or
// Yes for a Yes/No box, when the queue is empty) instead of waiting for a
// click, or held unanswered while a test holds the answers; a box shown
// without waiting for its answer is recorded. Everything else goes through
// the program's own Qt bridge.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/VelloraApp.h"
#include "program/StartUp.h"
#include "program/ui/AssembledProgram.h"
#include "program/ui/MainFrame.h"
#include "app/Camera.h"
#include "imaging/LiveView.h"
#include "imaging/RenderList.h"
#include "platform/UiBridge.h"
#include "platform/testsupport/QtTestApplication.h"
#include "platform/ui/QtUiBridge.h"
#include "sim/VirtualInstrumentSession.h"
#include "support/Profile.h"

namespace programtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program's Qt bridge, with its message boxes answered from a script.
class AnsweringUiBridge : public platform::UiBridge {
public:
    explicit AnsweringUiBridge(platform::UiBridge& program) : m_program(program) {}
    void PostCommand(int commandId, intptr_t argument = 0) override { m_program.PostCommand(commandId, argument); }
    void RunOnUiThread(const std::function<void()>& function) override { m_program.RunOnUiThread(function); }
    int MessageBox(const std::string& text, const std::string& caption, unsigned type) override {
        return boxes.MessageBox(text, caption, type);
    }
    void PostMessageBox(const std::string& text, const std::string& caption, unsigned type) override {
        boxes.PostMessageBox(text, caption, type);
    }
    bool AnswerPrompt(const std::string& command, const std::string& text, std::string* answer) override {
        return boxes.AnswerPrompt(command, text, answer);
    }

    // The boxes shown and the answers still queued.
    platform::ScriptedUiBridge boxes;

private:
    platform::UiBridge& m_program;
};

class AssembledProgramTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        testsupport::EnsureApplication();
        s_program = std::make_unique<Program>();
        std::string error;
        s_program->instrumentOn = s_program->instrument.Start(&error);
        s_program->assembled = std::make_unique<AssembledProgram>(s_program->qt);
        s_program->started = s_program->instrumentOn && s_program->assembled->Start();
        if (!s_program->started) s_program->failure = error.empty() ? "start-up ended the program" : error;
    }

    static void TearDownTestSuite() {
        if (!s_program) return;
        EndProgram();
        // What the process would end at exit: the threads that wait on the
        // objects torn down next.
        StopLiveViewThread(nullptr);
        StopImageRenderThread();
        ReleaseInstanceLock();
        theApp.m_pCamera.Reset();
        s_program.reset();
    }

protected:
    void SetUp() override {
        ASSERT_TRUE(s_program && s_program->started) << (s_program ? s_program->failure : "no program");
    }

    // The program goes as on the user's exit: the main window closes, then
    // the program's orderly end runs. A test that calls it is the last of
    // its process.
    static void EndProgram() {
        if (!s_program || !s_program->assembled) return;
        if (CMainFrame* frame = s_program->assembled->MainWindow()) frame->hide();
        s_program->assembled.reset();
    }

    static CMainFrame& Frame() { return *s_program->assembled->MainWindow(); }
    static fs::path DataRoot() { return fs::path(theApp.m_strDataRoot.str()); }
    static platform::ScriptedUiBridge& Boxes() { return s_program->answering.boxes; }

    // The texts of the message boxes shown since the last call.
    static std::vector<std::string> TakeBoxTexts() {
        std::vector<std::string> texts;
        for (const auto& box : Boxes().ShownBoxes()) texts.push_back(box.text);
        Boxes().Clear();
        return texts;
    }

    // Runs the program's event loop until `done` holds; false when `limit`
    // passed first.
    static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Runs a command of the main window as a menu choice does; `answer`
    // works the modal dialog the command opens, once it is shown.
    static void RunCommandWithDialog(int command, std::function<void(QWidget* dialog)> answer) {
        auto pending = std::make_shared<std::function<void(QWidget*)>>(std::move(answer));
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [pending, poll] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                (*pending)(dialog);
                *poll = nullptr;  // breaks the cycle
                return;
            }
            QTimer::singleShot(10, [poll] {
                if (*poll) (*poll)();
            });
        };
        QTimer::singleShot(10, [poll] {
            if (*poll) (*poll)();
        });
        Frame().OnCommand(command);
    }

    static void WriteSetting(const char* section, const char* key, const std::string& value) {
        ASSERT_TRUE(Tovanix::E_WritePrivateProfileString(section, key, value.c_str(), g_IniPath))
            << section << " " << key;
    }
    static std::string ReadSetting(const char* section, const char* key) {
        char buffer[1024] = {};
        Tovanix::E_GetPrivateProfileString(section, key, "", buffer, sizeof buffer, g_IniPath);
        return buffer;
    }

    static std::string ReadFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    struct Program {
        platform::QtUiBridge qt;
        AnsweringUiBridge answering{qt};
        platform::ScopedUiBridge installed{answering};
        sim::VirtualInstrumentSession instrument;
        std::unique_ptr<AssembledProgram> assembled;
        bool instrumentOn = false;
        bool started = false;
        std::string failure;
    };
    inline static std::unique_ptr<Program> s_program;
};

}  // namespace programtest
