// The program, run as its entry point runs it, ends through its orderly exit
// with status 0 when it gets SIGTERM in whatever state it is in: idle,
// recording, running a console script, showing the live view, or running an
// analysis tool. A user's close is refused in those states; a signal cannot
// be answered with a question, so it ends the program all the same.
//
// Each case runs the program in a child process: this test program started
// again with the case's state, where the child test below brings the running
// program into that state and marks when it is there.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "app/FrameCommands.h"
#include "app/FrameHooks.h"
#include "app/VelloraApp.h"
#include "operator/ScriptsConsole.h"
#include "program/ui/CartridgeDialogs.h"
#include "program/ui/MainFrame.h"
#include "platform/UiBridge.h"
#include "platform/testsupport/ChildProcess.h"
#include "platform/testsupport/TestProcesses.h"
#include "program/ui/ProgramMain.h"
#include "script/Script.h"
#include "support/Profile.h"
#include "support/ui/DialogControls.h"
#include "tools/ui/FocusToolDlg.h"


namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kStateVariable[] = "VELLORA_SIGNAL_TEST_STATE";
constexpr char kRootVariable[] = "VELLORA_SIGNAL_TEST_ROOT";
constexpr char kHeaderLine[] = "Operator note: signal test";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        begin = end + 1;
    }
    return lines;
}

// ---------------------------------------------------------------------------
// The child: the program in one state.

// Runs `answer` on the modal dialog that `command` opens, once it is shown.
void RunCommandWithDialog(CMainFrame& frame, int command, std::function<void(QWidget*)> answer) {
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [poll, answer] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            answer(dialog);
            *poll = nullptr;
            return;
        }
        QTimer::singleShot(10, [poll] {
            if (*poll) (*poll)();
        });
    };
    QTimer::singleShot(10, [poll] {
        if (*poll) (*poll)();
    });
    frame.OnCommand(command);
}

void WriteSetting(const char* section, const char* key, const std::string& value) {
    Tovanix::E_WritePrivateProfileString(section, key, value.c_str(), g_IniPath);
}

fs::path ChildRoot() { return fs::path(std::getenv(kRootVariable)); }

// Brings the started program into `state`; returns the test that says it is
// there.
std::function<bool()> EnterState(CMainFrame& frame, const std::string& state) {
    if (state == "recording") {
        const fs::path data = fs::path(theApp.m_strDataRoot.str()) / "Data";
        fs::create_directories(data);
        WriteSetting("ExperimentSettings", "DataDirectory", data.string());
        WriteSetting("ExperimentSettings", "CreateDailySubDirectory", "FALSE");
        // The signal comes between the first step and the second.
        WriteSetting("ExperimentSettings", "ImageCapturePeriod", "60000");
        WriteSetting("ExperimentSettings", "ImageCaptureCount", "1000");
        RunCommandWithDialog(frame, cmd::StartExperimentWorkflow, [](QWidget* dialog) {
            static_cast<QLineEdit*>(Tovanix::GetDlgItem(dialog, CartridgeDialogId::ExperimentName))->setText("Signalled");
            QMetaObject::invokeMethod(Tovanix::GetDlgItem(dialog, platform::IDOK), "click");
        });
        // Once the first step is filed, a script notes something for the
        // log's header, which only Stop (or a later step) writes.
        auto noted = std::make_shared<bool>(false);
        return [noted] {
            if (!theApp.m_bWorkflowRunning || Script::IsScriptRunning(0, nullptr)) return false;
            if (*noted) return true;
            char experiment[1024] = {};
            Tovanix::E_GetPrivateProfileString("ExperimentSettings", "ExperimentDirectory", "", experiment,
                                               sizeof experiment, g_IniPath);
            std::error_code error;
            int images = 0;
            for (const auto& entry : fs::directory_iterator(fs::path(experiment) / "Images", error)) {
                images += entry.path().extension() == ".png";
            }
            if (images < 3) return false;
            const std::string note = ScriptsConsole::ScriptPath("note.scr");
            fs::create_directories(fs::path(note).parent_path());
            std::ofstream(note, std::ios::binary) << "SaveTextToImageCaptureLogHeader(\"" << kHeaderLine << "\");\r\n";
            CString failure;
            *noted = Script::RunScript(0, note.c_str(), failure);
            return false;
        };
    }
    if (state == "console script") {
        const std::string file = ScriptsConsole::ScriptPath("endless.scr");
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << "int i = 0;\r\nwhile (i < 1)\r\n{\r\n  i = 0;\r\n}\r\n";
        CString error;
        if (!Script::RunScript(0, file.c_str(), error)) return [] { return false; };
        return [] { return Script::IsScriptRunning(0, nullptr); };
    }
    if (state == "live view") {
        RunCommandWithDialog(frame, cmd::LiveImage, [](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); });
        return [&frame] {
            const FrameHooks hooks = GetFrameHooks();
            return frame.IsLiveImageChecked() && hooks.livePreviewOpen && hooks.livePreviewOpen();
        };
    }
    if (state == "analysis") {
        frame.OnCommand(cmd::FocusTool);
        // A run that goes on until it is asked to stop, and says that it was.
        g_FocusToolDlg->StartWorker([](const ToolWorkerContext& context) -> std::function<void()> {
            while (!context.StopRequested()) std::this_thread::sleep_for(10ms);
            std::ofstream(ChildRoot() / "run stopped") << "stopped";
            return nullptr;
        });
        return [] { return ToolWindow::AnyWorkerRunning(); };
    }
    return [] { return true; };  // idle
}

TEST(TerminationSignalChild, RunsTheProgramInTheStateItIsGiven) {
    const char* state = std::getenv(kStateVariable);
    if (!state) GTEST_SKIP() << "started by TerminationSignalStates only";
    // This process's own machine folders give way to the parent's.
    fs::remove_all(std::getenv("VELLORA_TEST_ROOT"));
    const fs::path root = ChildRoot();
    for (const auto& [variable, folder] : std::vector<std::pair<const char*, const char*>>{
             {"VELLORA_PUBLIC_DOCUMENTS", "PublicDocuments"},
             {"VELLORA_PROGRAM_DATA", "ProgramData"},
             {"VELLORA_PROGRAM_DIR", "Program"},
             {"XDG_RUNTIME_DIR", "Runtime"},
             {"XDG_DATA_HOME", "DataHome"}}) {
        setenv(variable, (root / folder).c_str(), 1);
    }
    const std::string wanted = state;
    char name[] = "vellora";
    char* argv[] = {name, nullptr};
    const int status = RunProgram(1, argv, [wanted](CMainFrame& frame) {
        auto there = std::make_shared<std::function<bool()>>(EnterState(frame, wanted));
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [there, poll] {
            if ((*there)()) {
                std::ofstream(ChildRoot() / "ready") << "ready";
                *poll = nullptr;
                return;
            }
            QTimer::singleShot(20, [poll] {
                if (*poll) (*poll)();
            });
        };
        (*poll)();
    });
    std::exit(status);
}

// ---------------------------------------------------------------------------
// The parent: the signal, and what the program left behind.

struct SignalCase {
    std::string name;
    std::string state;
    // Checks what the program left in its data root after it ended.
    std::function<void(const fs::path& root)> check;
};

// The capture log is whole: every row names an image on disk, every image
// has its row, and the script's header line went in as Stop writes it.
void CheckRecording(const fs::path& root) {
    // The one experiment, "<date>-<time>_Signalled".
    std::vector<fs::path> experiments;
    for (const auto& entry : fs::directory_iterator(root / "PublicDocuments" / "Tessaly" / "Vellora" / "Data")) {
        experiments.push_back(entry.path());
    }
    ASSERT_EQ(experiments.size(), 1u);
    const fs::path experiment = experiments.front();
    const std::vector<std::string> lines = Lines(ReadFile(experiment / (experiment.filename().string() + ".log")));
    std::multiset<std::string> rows;
    bool body = false;
    bool header = false;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        if (line.find(kHeaderLine) != std::string::npos) header = true;
        if (body && line.find(kHeaderLine) == std::string::npos && line[0] != '#') {
            rows.insert(line.substr(0, line.find('\t')));
        }
        if (line.rfind("ImageFile\t", 0) == 0) body = true;
    }
    std::multiset<std::string> images;
    for (const auto& entry : fs::directory_iterator(experiment / "Images")) {
        const std::string file = entry.path().filename().string();
        EXPECT_EQ(entry.path().extension(), ".png") << "a file the exit left behind: " << file;
        if (entry.path().extension() == ".png") images.insert(file);
    }
    EXPECT_GE(images.size(), 3u);
    EXPECT_EQ(rows, images);
    EXPECT_TRUE(header) << "the header line the series' Stop writes is missing";
}

void CheckToolRun(const fs::path& root) {
    EXPECT_TRUE(fs::exists(root / "run stopped")) << "the tool's run was not stopped and waited for";
}

void PrintTo(const SignalCase& signalCase, std::ostream* out) { *out << signalCase.name; }

class TerminationSignalStates : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TerminationSignalStates, SigtermEndsTheProgramThroughItsOrderlyExit) {
    const SignalCase& signalCase = GetParam();
    const fs::path root = fs::path(std::getenv("VELLORA_TEST_ROOT")) / ("signal " + signalCase.name);
    for (const char* folder : {"PublicDocuments", "ProgramData", "Program", "Runtime", "DataHome"}) {
        fs::create_directories(root / folder);
    }
    fs::permissions(root / "Runtime", fs::perms::owner_all, fs::perm_options::replace);

    // Unattended: start-up's boxes are answered. The child test runs the
    // program in the process started here, which the signal ends.
    const pid_t pid = platformtest::StartChild(
        fs::read_symlink("/proc/self/exe").string(), {"--gtest_filter=TerminationSignalChild.*"},
        platformtest::EnvironmentWith({std::string(kStateVariable) + "=" + signalCase.state,
                                       std::string(kRootVariable) + "=" + root.string(), "VELLORA_EXIT_AFTER_MS=600000",
                                       std::string(platformtest::kTestsInThisProcess) + "=1"},
                                      "VELLORA_EXIT_AFTER_MS"),
        SIGTERM);
    ASSERT_NE(pid, 0);

    int status = 0;
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (!fs::exists(root / "ready") && std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) FAIL() << "the program ended before it was " << signalCase.state;
        std::this_thread::sleep_for(20ms);
    }
    if (!fs::exists(root / "ready")) {
        platformtest::KillChild(pid);
        FAIL() << "the program did not reach its state: " << signalCase.state;
    }

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const auto signalled = std::chrono::steady_clock::now();
    if (!platformtest::WaitForChild(pid, &status, 60s)) {
        platformtest::KillChild(pid);
        FAIL() << "the program did not end on SIGTERM while " << signalCase.state;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    EXPECT_LT(took, 15s) << "the program took " << took.count() << " ms to end";
    ASSERT_TRUE(WIFEXITED(status)) << "the signal killed the program";
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The orderly exit ran: it writes the error-and-info log's cached lines,
    // among them the signal's own.
    std::string errorLog;
    for (const auto& entry : fs::directory_iterator(root / "PublicDocuments" / "Tessaly" / "Vellora" / "LOG")) {
        if (entry.path().filename().string().rfind("Err_And_Info_", 0) == 0) errorLog += ReadFile(entry.path());
    }
    EXPECT_NE(errorLog.find("Termination signal"), std::string::npos) << errorLog;
    // Everything stopped when asked, none was left running at the limit.
    EXPECT_EQ(errorLog.find("did not stop in time"), std::string::npos) << errorLog;
    EXPECT_EQ(errorLog.find("did not end at the exit"), std::string::npos) << errorLog;
    if (signalCase.check) signalCase.check(root);
    if (!std::getenv("VELLORA_KEEP_TEST_FOLDERS")) fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(EachState, TerminationSignalStates,
                         ::testing::Values(SignalCase{"Idle", "idle", nullptr},
                                           SignalCase{"Recording", "recording", CheckRecording},
                                           SignalCase{"ConsoleScript", "console script", nullptr},
                                           SignalCase{"LiveView", "live view", nullptr},
                                           SignalCase{"Analysis", "analysis", CheckToolRun}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

}  // namespace
