#include "support/ShellUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/testsupport/ChildProcess.h"
#include "platform/UiBridge.h"
#include "support/tests/LogTestSupport.h"

namespace {

using logtest::ReadFile;

const char* const kAssociations =
    "[Extensions]\r\n"
    ".txt=textfile\r\n"
    ".CSV=csvfile\r\n"
    ".log=viewonly\r\n"
    ".dat=ghost\r\n"
    ".ini=system\r\n"
    "[textfile]\r\n"
    "open=/usr/bin/editor --new \"%1\" --title=%1\r\n"
    "[csvfile]\r\n"
    "open=\"/opt/Sheet Tool/sheet\" --readonly\r\n"
    "[viewonly]\r\n"
    "edit=vi %1\r\n"
    "[system]\n"
    "open=%SystemRoot%\\system32\\notepad.exe %1\n";

class ShellUtilsTest : public logtest::LogTest {
protected:
    void SetUp() override {
        logtest::LogTest::SetUp();
        logtest::WriteFile(root / "FileAssociations.ini", kAssociations);
        Tovanix::SetProcessStarter([this](const std::vector<std::string>& arguments, const std::string& folder) {
            started.push_back(arguments);
            EXPECT_EQ(folder, "/");
            return startSucceeds;
        });
    }
    void TearDown() override {
        Tovanix::SetProcessStarter({});
        logtest::LogTest::TearDown();
    }
    std::string ErrorLog() { return ReadFile(root / "LOG" / std::filesystem::directory_iterator(root / "LOG")->path().filename()); }

    std::vector<std::vector<std::string>> started;
    bool startSucceeds = true;
};

using Args = std::vector<std::string>;

TEST_F(ShellUtilsTest, RegisteredCommandsGetThePathAsOneArgument) {
    const std::string report = Path("my report.txt");
    EXPECT_TRUE(Tovanix::OpenUsingDefaultApp(report.c_str()));
    const std::string table = Path("big table.csv");
    EXPECT_TRUE(Tovanix::OpenUsingDefaultApp(table.c_str()));
    const std::string params = Path("cells.counting_params");
    EXPECT_TRUE(Tovanix::OpenUsingDefaultApp(params.c_str(), ".txt"));
    // An unregistered substitute falls back to the file's own extension.
    EXPECT_TRUE(Tovanix::OpenUsingDefaultApp(table.c_str(), ".xls"));
    EXPECT_TRUE(Tovanix::OpenUsingDefaultApp(Path("Vellora.ini").c_str()));

    ASSERT_EQ(started.size(), 5u);
    EXPECT_EQ(started[0], (Args{"/usr/bin/editor", "--new", report, "--title=" + report}));
    EXPECT_EQ(started[1], (Args{"/opt/Sheet Tool/sheet", "--readonly", table}));
    EXPECT_EQ(started[2], (Args{"/usr/bin/editor", "--new", params, "--title=" + params}));
    EXPECT_EQ(started[3], (Args{"/opt/Sheet Tool/sheet", "--readonly", table}));
    EXPECT_EQ(started[4], (Args{"/usr/system32/notepad.exe", Path("Vellora.ini")}));
}

TEST_F(ShellUtilsTest, PathsInWindowsNotationAreOpenedNatively) {
    // Relative to the program's folder, as the started program (which runs
    // in the root folder) must get it.
    EXPECT_TRUE(Tovanix::OpenUsingDefaultApp("reports\\\\run 1\\summary.txt"));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0][2], (std::filesystem::current_path() / "reports/run 1/summary.txt").string());
}

TEST_F(ShellUtilsTest, FileNamedLikeAnOptionIsNeverTakenForOne) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(root);
    EXPECT_FALSE(Tovanix::OpenUsingDefaultApp("--help"));  // no registered program: the desktop opens it
    EXPECT_TRUE(Tovanix::OpenUsingDefaultApp("-v.txt"));
    std::filesystem::current_path(previous);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0], (Args{"xdg-open", Path("--help")}));
    EXPECT_EQ(started[1], (Args{"/usr/bin/editor", "--new", Path("-v.txt"), "--title=" + Path("-v.txt")}));
}

TEST_F(ShellUtilsTest, LookupFailuresAreLoggedAndTheDesktopOpensTheFile) {
    struct Case {
        const char* file;
        std::string message;
    };
    const Case cases[] = {
        {"photo.unknown", "Extension: .unknown is not registered."},
        {"run.log", "Extension: .log is registered.  But does not have action: open"},
        {"data.dat", "Problem looking up information for extension: .dat Windows registry may be corrupt."},
    };
    for (const Case& c : cases) {
        started.clear();
        const std::string file = Path(c.file);
        EXPECT_FALSE(Tovanix::OpenUsingDefaultApp(file.c_str())) << c.file;
        EXPECT_EQ(started, (std::vector<Args>{{"xdg-open", file}})) << c.file;
        EXPECT_NE(ErrorLog().find("\t" + c.message + "\r\n"), std::string::npos) << c.message;
    }
}

TEST_F(ShellUtilsTest, ProgramThatCannotStartFallsBackToTheDesktop) {
    platform::ScriptedUiBridge ui;
    platform::ScopedUiBridge installed(ui);
    startSucceeds = false;
    const std::string file = Path("notes.txt");
    EXPECT_FALSE(Tovanix::OpenUsingDefaultApp(file.c_str()));
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1], (Args{"xdg-open", file}));
    // Not even the desktop's opener could start: the user is told.
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    EXPECT_EQ(ui.ShownBoxes()[0].text, "No program could open the file: " + file);
    EXPECT_NE(ErrorLog().find("No program could open the file: " + file), std::string::npos);
    // A caller that reports a failed start itself is left to do so.
    EXPECT_FALSE(Tovanix::OpenUsingDefaultAppOrDesktop(file.c_str()));
    EXPECT_EQ(ui.ShownBoxes().size(), 1u);
}

TEST_F(ShellUtilsTest, ExtensionIsLookedUpWithItsDotAndWithoutRegardToCase) {
    Tovanix::String command;
    Tovanix::String error;
    ASSERT_TRUE(Tovanix::GetOpenCommandForExtension("csv", &command, &error));
    EXPECT_STREQ(command.c_str(), "\"/opt/Sheet Tool/sheet\" --readonly");
    EXPECT_TRUE(Tovanix::GetOpenCommandForExtension(".TXT", &command, &error));
    EXPECT_STREQ(command.c_str(), "/usr/bin/editor --new \"%1\" --title=%1");
}

TEST(CommandLineTest, BlanksSeparateAndQuotesGroup) {
    EXPECT_EQ(Tovanix::SplitCommandLine("  a  \"b c\" d\"e f\"g \"\" "), (Args{"a", "b c", "de fg", ""}));
    EXPECT_EQ(Tovanix::SplitCommandLine(""), Args{});
}

TEST(ProcessStarterTest, RealStarterRunsAProgramWithoutAShell) {
    // A path full of shell syntax reaches the program as one argument.
    const std::string folder = std::string(std::getenv("VELLORA_TEST_ROOT")) + "/starter";
    std::filesystem::create_directories(folder);
    const std::string marker = folder + "/it ran; $(false) `x` | &";
    logtest::WriteFile(std::filesystem::path(folder) / "FileAssociations.ini",
                       "[Extensions]\n.mark=marker\n[marker]\nopen=touch \"%1\"\n");
    CString root = folder.c_str();
    CString version = "1";
    SetAppLogSources({&root, &version, nullptr, nullptr});
    Tovanix::SetProcessStarter({});
    EXPECT_TRUE(Tovanix::OpenUsingDefaultApp((marker + ".mark").c_str()));
    for (int i = 0; i < 200 && !std::filesystem::exists(marker + ".mark"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(std::filesystem::exists(marker + ".mark"));
    // As the program's exit does: no thread of ours outlives the test.
    Tovanix::EndOpenerWatchers();
    SetAppLogSources({});
}

// The desktop's opener as the program starts it: a script of that name put
// first on the search path.
class DesktopOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::path(std::getenv("VELLORA_TEST_ROOT")) /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(folder / "LOG");
        root = folder.c_str();
        SetAppLogSources({&root, &version, nullptr, nullptr});
        Tovanix::SetProcessStarter({});
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (folder.string() + ":" + savedPath).c_str(), 1);
    }
    void TearDown() override {
        Tovanix::EndOpenerWatchers();
        setenv("PATH", savedPath.c_str(), 1);
        SetAppLogSources({});
    }
    void WriteOpener(const std::string& body) {
        logtest::WriteFile(folder / "xdg-open", "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(folder / "xdg-open", std::filesystem::perms::owner_all);
    }
    // Waits for a condition that another thread brings about.
    template <class Condition>
    static bool WaitFor(Condition condition) {
        for (int i = 0; i < 3000; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return condition();
    }

    std::filesystem::path folder;
    CString root;
    CString version = "1";
    std::string savedPath;
    platform::ScriptedUiBridge ui;
    platform::ScopedUiBridge installed{ui};
};

// An opener that ends with any failure (no program for the file, a viewer
// or terminal it could not start, a signal) makes the user see the file's
// path.
TEST_F(DesktopOpenerTest, AnOpenerThatFailsIsReported) {
    const char* const openers[] = {
        "exit 3",
        "exit 1",
        "echo 'x-terminal-emulator: not found' >&2; exit 4",
        "kill -9 $$",
    };
    const std::string file = (folder / "photo.unknown").string();
    for (const char* opener : openers) {
        SCOPED_TRACE(opener);
        ui.Clear();
        WriteOpener(opener);
        EXPECT_FALSE(Tovanix::OpenUsingDefaultApp(file.c_str()));
        ASSERT_TRUE(WaitFor([&] { return !ui.ShownBoxes().empty(); }));
        EXPECT_EQ(ui.ShownBoxes()[0].text, "No program could open the file: " + file);
    }
    ui.Clear();
    WriteOpener("exit 0");
    EXPECT_TRUE(Tovanix::OpenUsingDefaultAppOrDesktop(file.c_str()));
    EXPECT_FALSE(Tovanix::OpenUsingDefaultApp(file.c_str()));  // no registered program started
    EXPECT_TRUE(ui.ShownBoxes().empty());
}

// An opener still running when the wait for its verdict ends is watched: it
// fails only after the caller went on, and the user is told then.
TEST_F(DesktopOpenerTest, AnOpenerThatFailsAfterTheWaitIsReportedWhenItEnds) {
    // The opener fails once the test lets it, which is after the caller's
    // wait; the wait passes at once on the manual clock.
    platform::ManualClock clock;
    platform::ScopedClock useClock(clock);
    const std::string go = (folder / "go").string();
    WriteOpener("while [ ! -e '" + go + "' ]; do sleep 0.01; done\nexit 1");
    const std::string file = (folder / "report.xls").string();
    EXPECT_FALSE(Tovanix::OpenUsingDefaultApp(file.c_str()));
    EXPECT_TRUE(Tovanix::OpenUsingDefaultAppOrDesktop(file.c_str()));
    EXPECT_TRUE(ui.ShownBoxes().empty());
    logtest::WriteFile(go, "");
    ASSERT_TRUE(WaitFor([&] { return ui.ShownBoxes().size() == 2; }));
    for (const auto& box : ui.ShownBoxes()) EXPECT_EQ(box.text, "No program could open the file: " + file);
}

// The user opens a file and quits; the desktop's opener fails a moment
// later. The exit has ended the opener's watcher, so the failure reaches
// neither the logs, whose sources the application object's end takes away,
// nor a message box.
TEST_F(DesktopOpenerTest, AnOpenerThatFailsAfterTheExitHasBegunIsNotReported) {
    platform::ManualClock clock;
    platform::ScopedClock useClock(clock);
    const std::string go = (folder / "go").string();
    const std::string pidFile = (folder / "opener.pid").string();
    WriteOpener("echo $$ > '" + pidFile + "'\nwhile [ ! -e '" + go + "' ]; do sleep 0.01; done\nexit 1");
    const std::string file = (folder / "report.xls").string();
    EXPECT_FALSE(Tovanix::OpenUsingDefaultApp(file.c_str()));
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(pidFile).empty(); }));
    const pid_t opener = std::stoi(ReadFile(pidFile));

    // The exit as the application object's end makes it.
    Tovanix::EndOpenerWatchers();
    SetAppLogSources({});

    logtest::WriteFile(go, "");
    ASSERT_TRUE(WaitFor([&] {
        const char state = platformtest::ProcessState(opener);
        return state == 'Z' || state == 0;
    }));
    // A watcher still running collects the status within its next looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const char state = platformtest::ProcessState(opener);
    EXPECT_EQ(state, 'Z') << "the opener's end was collected after the exit";
    if (state != 'Z') WaitFor([&] { return !ui.ShownBoxes().empty(); });
    EXPECT_TRUE(ui.ShownBoxes().empty()) << ui.ShownBoxes().front().text;
}

}  // namespace
