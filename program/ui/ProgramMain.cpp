#include "program/ui/ProgramMain.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "program/ui/AssembledProgram.h"
#include "program/ui/MainFrame.h"
#include "program/ui/TerminationExit.h"
#include "platform/UiBridge.h"
#include "platform/ui/QtUiBridge.h"
#include "platform/ui/TerminationSignals.h"
#include "sim/VirtualInstrumentSession.h"
#include "support/AppLogs.h"

namespace {

// Test facility: a program started to close on its own (VELLORA_EXIT_AFTER_MS)
// runs unattended. Its message boxes are answered with their first button and
// written to standard error, so that no start-up message can hold it open.
class UnattendedUiBridge : public platform::UiBridge {
public:
    explicit UnattendedUiBridge(platform::UiBridge& ui) : m_ui(ui) {}
    void PostCommand(int commandId, intptr_t argument = 0) override { m_ui.PostCommand(commandId, argument); }
    void RunOnUiThread(const std::function<void()>& function) override { m_ui.RunOnUiThread(function); }
    int MessageBox(const std::string& text, const std::string& caption, unsigned type) override {
        std::fprintf(stderr, "Vellora: [%s] %s\n", caption.c_str(), text.c_str());
        return m_answers.MessageBox(text, caption, type);
    }
    void PostMessageBox(const std::string& text, const std::string& caption, unsigned) override {
        std::fprintf(stderr, "Vellora: [%s] %s\n", caption.c_str(), text.c_str());
    }

private:
    platform::UiBridge& m_ui;
    platform::ScriptedUiBridge m_answers;
};

}  // namespace

int RunProgram(int argc, char** argv, const std::function<void(CMainFrame&)>& whenStarted) {
    // A shutdown, a closed terminal or Ctrl+C stops what runs and closes the
    // main window, so the orderly exit runs; one that comes before the window
    // exists waits for it.
    platform::TerminationSignals terminationSignals;
    QApplication application(argc, argv);
    QApplication::setApplicationName("Vellora");
    // From here on a signal also closes the boxes that start-up shows (a new
    // settings file, a question), so start-up reaches the window and closes it.
    terminationSignals.Watch();

    platform::QtUiBridge bridge;
    UnattendedUiBridge unattended(bridge);
    const bool runUnattended = std::getenv("VELLORA_EXIT_AFTER_MS") != nullptr;
    platform::ScopedUiBridge installedBridge(runUnattended ? static_cast<platform::UiBridge&>(unattended) : bridge);

    // Without a real instrument the program drives the virtual one; it is on
    // before start-up looks for the instrument's power and devices.
    sim::VirtualInstrumentSession instrument;
    std::string error;
    if (!instrument.Start(&error)) {
        LogErrAndInfo(__FILE__, __LINE__, error.c_str());
        platform::ShowMessageBox(error, "Vellora", platform::MB_OK | platform::MB_ICONERROR);
    }

    int result = 1;
    {
        // The program's windows and seams, then its start-up sequence.
        AssembledProgram program(bridge, [&terminationSignals](CMainFrame* frame) {
            terminationSignals.CloseOnSignal(frame, [frame] { EndProgramOnTerminationSignal(*frame); });
        });
        if (program.Start()) {
            // Test facility: close the program on its own after a delay, so
            // that the start-up and shut-down paths can run unattended.
            if (const char* exitAfter = std::getenv("VELLORA_EXIT_AFTER_MS")) {
                QTimer::singleShot(std::atoi(exitAfter), program.MainWindow(), &QWidget::close);
            }
            if (whenStarted) whenStarted(*program.MainWindow());
            // A signal during start-up may have closed the window already;
            // the event loop would then never end.
            result = program.MainWindow()->isVisible() ? application.exec() : 0;
        }
    }
    return result;
}
