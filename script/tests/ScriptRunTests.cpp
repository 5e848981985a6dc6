// Runs on worker threads: the start of a run and its refusals, the end of a
// run with its log rows, archive and console, stopping, two instances at
// once, and the pumps of the virtual instrument.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Time.h"
#include "script/tests/HeldRunEnd.h"
#include "script/tests/ScriptRunTestSupport.h"
#include "sim/PumpSimulator.h"
#include "sim/VirtualInstrumentSession.h"
#include "support/AppLogs.h"
#include "support/CachedLog.h"
#include "support/SerialPort.h"

namespace {

namespace fs = std::filesystem;
using scripttest::HeldRunEnd;
using scripttest::ReadText;
using scripttest::ScriptFolderTest;
using scripttest::StandInWait;

class ScriptRunTest : public ScriptFolderTest {
protected:
    void SetUp() override
    {
        ScriptFolderTest::SetUp();
        // Cached logging is set up only when its semaphore does not exist yet, so it happens once
        // per process and later tests reuse it. Without it, DailyLog would find no rows written.
        if (!_CachedLog_semaphore) {
            Tovanix::String error;
            ASSERT_TRUE(InitializeCachedLogging(30, &error)) << error.c_str();
        }
    }
    void TearDown() override
    {
        // Blocked Wait calls are let go first so that a run still held in Wait(1000) can end.
        // WaitForEnds(0) meets its count at once and then only waits until instances 0 and 1 are
        // gone, so the next test finds both handles free.
        StandInWait::Instance().ReleaseAll();
        observer.WaitForEnds(0);
        // The serial port is released before the virtual session stops. The port is set back to 0
        // so that tests without pumps see no pump port.
        if (session) {
            ReleaseSerialPort(theApp.m_nPumpComPort);
            session->Stop();
            theApp.m_nPumpComPort = 0;
        }
        ScriptFolderTest::TearDown();
    }

    // Order matters here: the session starts, then its pump port number goes into theApp, then
    // that port is opened at 9600 baud. Runs started after this ask the simulated pumps whether
    // they are busy.
    void StartPumps()
    {
        session = std::make_unique<sim::VirtualInstrumentSession>();
        std::string error;
        ASSERT_TRUE(session->Start(&error)) << error;
        theApp.m_nPumpComPort = sim::VirtualInstrumentSession::kPumpComPort;
        // As the discovery leaves it.
        Tovanix::String setupError;
        ASSERT_TRUE(SetupSerialPort(theApp.m_nPumpComPort, 9600, &setupError)) << setupError.c_str();
    }

    // Returns "ok" or the refusal text, so tests can compare a refusal message with a single
    // EXPECT_EQ.
    std::string Start(int32_t handle, const std::string& path)
    {
        CString error;
        return Script::RunScript(handle, path.c_str(), error) ? "ok" : error.str();
    }

    // The day's log file of the given kind ("Script", "Err_And_Info"), with
    // everything pending written.
    std::string DailyLog(const char* kind)
    {
        Tovanix::String ignored;
        // Pending cached rows are saved first; otherwise rows from a run that has just ended may
        // not be in the file yet.
        CachedLogging::SaveAll(&ignored);
        SYSTEMTIME now;
        GetLocalTime(&now);
        char name[64];
        // The name is the kind, then the zero-padded year, month and day, separated by
        // underscores, as in Script_YYYY_MM_DD.log, taken from local time.
        std::snprintf(name, sizeof name, "%s_%04u_%02u_%02u.log", kind, now.wYear, now.wMonth, now.wDay);
        return ReadText(root / "LOG" / name);
    }

    // Only directories count, because the daily log files live in the same LOG folder. Each
    // archived run adds one folder.
    std::vector<fs::path> ArchiveFolders()
    {
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(root / "LOG")) {
            if (entry.is_directory())
                folders.push_back(entry.path());
        }
        return folders;
    }

    std::unique_ptr<sim::VirtualInstrumentSession> session;
};

TEST_F(ScriptRunTest, ARunEndsWithItsLogRowsItsArchiveAndTheConsoleTold)
{
    // A file of the same name in the Scripts folder must not be archived in
    // place of the file that ran.
    Write("Scripts/run.scr", "// another script of the same name\n");
    // The file that runs lies outside Scripts and has one declaration and two calls. Only the
    // calls are expected as rows in the log.
    const std::string path = Write("elsewhere/run.scr", "int i = 0;\nWait(1);\nSaveTextToImageCaptureLogHeader(\"x\");\n");
    ASSERT_EQ(Start(0, path), "ok");
    ASSERT_TRUE(observer.WaitForEnds(1));
    EXPECT_EQ(observer.Ends(), std::vector<std::string>{"0 ended"});
    EXPECT_TRUE(ui.ShownBoxes().empty());

    const std::string log = DailyLog("Script");
    // rfind with position 0 is true only at the very start, so this checks that the log opens with
    // its header row.
    EXPECT_EQ(log.rfind("version\ttime\tScript\tline\r\n", 0), 0u) << log;
    EXPECT_NE(log.find("\t\tWait(1);\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t\tSaveTextToImageCaptureLogHeader(\"x\");\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\trun.scr\tonEndScript\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("int i = 0;"), std::string::npos) << "only call lines are logged";

    const std::vector<fs::path> folders = ArchiveFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].filename().string().rfind("Script_", 0), 0u);
    // The archived copy must match the file that actually ran, not the same-named file placed in
    // the Scripts folder.
    EXPECT_EQ(ReadText(folders[0] / "run.scr"), ReadText(path));
}

TEST_F(ScriptRunTest, RefusedRunsLeaveNoInstance)
{
    // Wait(1000) blocks inside the StandInWait handler, so this run stays open until the test
    // releases it.
    const std::string good = Write("good.scr", "Wait(1000);\n");
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {(root / "missing.scr").string(), "Script::RunScript () : Can't open file: " + (root / "missing.scr").string()},
        {Write("bad.scr", "int a;\n\nFrobnicate(a);\n"), (root / "bad.scr").string() + " invalid line 3 no such function: Frobnicate"},
        {Write("open.scr", "int a = 1;\nwhile (a < 2)\n{\n"),
         "Did not close out all code blocks before the end of the script file: " + (root / "open.scr").string()},
    };
    // Each refusal, whether a missing file, an unknown function or an open block, must leave the
    // handle with no instance and not running.
    for (const auto& c : cases) {
        EXPECT_EQ(Start(0, c.path), c.expected);
        EXPECT_FALSE(ScriptInstanceExists(0));
        EXPECT_FALSE(Script::IsScriptRunning(0, nullptr));
    }
    CString error;
    // Handle 2 is refused, and it too must leave no instance behind.
    EXPECT_FALSE(Script::RunScript(2, good.c_str(), error));
    EXPECT_FALSE(ScriptInstanceExists(2));

    // The handle is free again: a good script runs.
    ASSERT_EQ(Start(0, good), "ok");
    // Waiting until the call has blocked proves that the run reached Wait(1000) before it is
    // released.
    ASSERT_TRUE(StandInWait::Instance().WaitUntilBlocked());
    StandInWait::Instance().ReleaseAll();
    EXPECT_TRUE(observer.WaitForEnds(1));
    EXPECT_TRUE(observer.Ends() == std::vector<std::string>{"0 ended"});
}

TEST_F(ScriptRunTest, ASecondRunOnABusyHandleIsRefusedAndTheFirstGoesOn)
{
    // The first Wait blocks and the second returns at once. A final count of 2 calls shows that
    // the first run went on to its end after the second start was refused.
    const std::string path = Write("Scripts/long.scr", "Wait(1000);\nWait(1);\n");
    ASSERT_EQ(Start(0, path), "ok");
    ASSERT_TRUE(StandInWait::Instance().WaitUntilBlocked());
    CString name;
    EXPECT_TRUE(Script::IsScriptRunning(0, &name));
    EXPECT_EQ(name.str(), "long.scr");
    // While the first run holds handle 0, another start on that handle is refused with the
    // existing-instance message.
    EXPECT_EQ(Start(0, path), "CreateActiveScriptHandle(0) - Interpreter instance with handle: 0 already exists.");

    StandInWait::Instance().ReleaseAll();
    ASSERT_TRUE(observer.WaitForEnds(1));
    EXPECT_EQ(StandInWait::Instance().Calls(), 2);
    EXPECT_FALSE(Script::IsScriptRunning(0, nullptr));
}

// The consoles learn of a run's end (and enable Run again) before its
// worker has released the handle. A new run started then waits for the
// release, whichever way the run before ended, and runs.
TEST_F(ScriptRunTest, ANewRunWaitsForTheHandleOfARunThatIsEnding)
{
    // Each script reaches a different path of the StandInWait handler. Wait(0) clears the running
    // flag, Wait(-1) returns an error, Wait(-2) throws, and a file with only a comment has no code
    // to run.
    const std::string next = Write("next.scr", "Wait(1);\n");
    const struct {
        const char* how;
        std::string script;
        const char* end;
    } endings[] = {
        {"at its end", "Wait(1);\n", "ended"},
        {"stopped during a command", "Wait(0);\nWait(1);\n", "ended"},
        {"with a run-time error", "Wait(-1);\n", "failed"},
        {"by an exception", "Wait(-2);\n", "failed"},
        {"without code", "// only a comment\n", "ended"},
    };
    // Both handles go through every ending. The number of ends recorded before each case is noted
    // so that only that case's two ends are compared.
    for (const int32_t handle : {0, 1}) {
        for (const auto& ending : endings) {
            SCOPED_TRACE(std::string("handle ") + std::to_string(handle) + ", the run before ended " + ending.how);
            const size_t ends = observer.Ends().size();
            // The next run's end is held after the console has been told, while the handle is
            // still taken, as the assertions below check.
            HeldRunEnd held;
            held.HoldNext();
            ASSERT_EQ(Start(handle, Write("before.scr", ending.script)), "ok");
            ASSERT_TRUE(held.WaitUntilHeld());
            ASSERT_FALSE(Script::IsScriptRunning(handle, nullptr));
            ASSERT_TRUE(ScriptInstanceExists(handle)) << "the handle is still held";

            // A start made through StartWhileHeld must return "ok": it waits for the held handle
            // to be released instead of being refused.
            ASSERT_EQ(held.StartWhileHeld([&] { return Start(handle, next); }), "ok");
            ASSERT_TRUE(observer.WaitForEnds(ends + 2));
            const std::vector<std::string> all = observer.Ends();
            // For example, if four ends had been recorded before this case, ends is 4 and both
            // holds entries 4 and 5 only.
            const std::vector<std::string> both(all.begin() + static_cast<std::ptrdiff_t>(ends), all.end());
            const std::string h = std::to_string(handle);
            EXPECT_EQ(both, (std::vector<std::string>{h + " " + ending.end, h + " ended"}))
                << "the run before, then the new one, ran to their ends";
        }
    }
}

// A run whose end does not release its handle in time still refuses the
// next run on it, as a run that goes on does; the handle is free once the
// end is done.
TEST_F(ScriptRunTest, ARunThatDoesNotReleaseItsHandleInTimeRefusesTheNext)
{
    HeldRunEnd held;
    held.HoldNext();
    ASSERT_EQ(Start(1, Write("before.scr", "Wait(1);\n")), "ok");
    ASSERT_TRUE(held.WaitUntilHeld());
    const std::string next = Write("next.scr", "Wait(1);\n");
    // While the end stays held and is not let go, a plain start gives up and reports that the
    // handle still exists.
    EXPECT_EQ(Start(1, next), "CreateActiveScriptHandle(1) - Interpreter instance with handle: 1 already exists.");

    // Once the held end is let go, the run reports its end and handle 1 takes a new run.
    held.LetGo();
    ASSERT_TRUE(observer.WaitForEnds(1));
    EXPECT_EQ(Start(1, next), "ok");
    ASSERT_TRUE(observer.WaitForEnds(2));
}

TEST_F(ScriptRunTest, ARunTimeErrorIsLoggedAndShownBeforeTheEnd)
{
    // Wait(-1) fails on the second line, so "n = 1;" never runs. The end still gets its
    // onEndScript row.
    const std::string path = Write("fails.scr", "int n = 0;\nWait(-1);\nn = 1;\n");
    ASSERT_EQ(Start(0, path), "ok");
    ASSERT_TRUE(observer.WaitForEnds(1));
    EXPECT_EQ(observer.Ends(), std::vector<std::string>{"0 failed"});
    const auto boxes = ui.ShownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The box shows the failing line, then " : ", then the handler's error text. It is shown with
    // OK and an error icon.
    EXPECT_EQ(boxes[0].text, "Wait(-1); : Wait() failed on purpose");
    EXPECT_EQ(boxes[0].type, platform::MB_OK | platform::MB_ICONERROR);
    EXPECT_NE(DailyLog("Err_And_Info").find("\tScript\t"), std::string::npos);
    EXPECT_NE(DailyLog("Script").find("\tfails.scr\tonEndScript"), std::string::npos);
}

TEST_F(ScriptRunTest, AnExceptionEndsTheRunAndTheConsoleIsTold)
{
    // An exception ends the run as failed, with no box shown. Only an Err_And_Info row records it,
    // with its text matched exactly as it is written.
    const std::string path = Write("throws.scr", "Wait(-2);\n");
    ASSERT_EQ(Start(0, path), "ok");
    ASSERT_TRUE(observer.WaitForEnds(1));
    EXPECT_EQ(observer.Ends(), std::vector<std::string>{"0 failed"});
    EXPECT_TRUE(ui.ShownBoxes().empty());
    EXPECT_NE(DailyLog("Err_And_Info").find("Exception while running scipt."), std::string::npos);
}

TEST_F(ScriptRunTest, RunsWithoutCodeOrStoppedBeforeTheirThreadEndAtOnce)
{
    // Blank lines and comments only: the run is accepted and ends at once without calling Wait.
    const std::string comments = Write("comments.scr", "// nothing\n\n   // to run\n");
    ASSERT_EQ(Start(0, comments), "ok");
    ASSERT_TRUE(observer.WaitForEnds(1));

    // A stop that arrives before the worker thread begins.
    SetScriptThreadStarter([](int32_t* handle, std::string*) {
        // The stop is sent before the worker thread starts, so the worker begins on a run that is
        // already stopped.
        Script::StopScript(*handle);
        std::thread(ScriptThreadProc, handle).detach();
        return true;
    });
    const std::string code = Write("code.scr", "Wait(1);\n");
    ASSERT_EQ(Start(1, code), "ok");
    ASSERT_TRUE(observer.WaitForEnds(2));

    // Neither run called Wait, made an archive folder or wrote an onEndScript row.
    EXPECT_EQ(observer.Ends(), (std::vector<std::string>{"0 ended", "1 ended"}));
    EXPECT_EQ(StandInWait::Instance().Calls(), 0);
    EXPECT_TRUE(ArchiveFolders().empty());
    EXPECT_EQ(DailyLog("Script").find("onEndScript"), std::string::npos);
}

TEST_F(ScriptRunTest, AThreadThatCannotStartRefusesTheRun)
{
    // The starter's error text is added to the refusal message, and no instance is left behind.
    SetScriptThreadStarter([](int32_t*, std::string* error) {
        *error = "Resource temporarily unavailable";
        return false;
    });
    EXPECT_EQ(Start(0, Write("code.scr", "Wait(1);\n")),
              "Script::RunScript () : Can't start the script thread: Resource temporarily unavailable");
    EXPECT_FALSE(ScriptInstanceExists(0));
}

TEST_F(ScriptRunTest, ScriptHasCode)
{
    // Whitespace, comments (including a tab-indented one) and CRLF endings count as no code. A
    // quoted "//" counts as code, and a missing file is false. StopScript on a handle with no run
    // returns false.
    EXPECT_FALSE(Script::ScriptHasCode(Write("blank.scr", "\n   \n// only a comment\n\t// another\r\n").c_str()));
    EXPECT_TRUE(Script::ScriptHasCode(Write("one.scr", "// heading\nint a;\n").c_str()));
    EXPECT_TRUE(Script::ScriptHasCode(Write("quoted.scr", "\"//\"\n").c_str()));
    EXPECT_FALSE(Script::ScriptHasCode((root / "missing.scr").c_str()));
    EXPECT_FALSE(Script::StopScript(0));
}

TEST_F(ScriptRunTest, ABusyPumpRefusesTheRun)
{
    StartPumps();
    // Pump 2 is held busy for 30 s, which is longer than the check takes, so the start sees it
    // busy.
    session->Pumps().HoldBusy(2, std::chrono::seconds(30));
    EXPECT_EQ(Start(0, Write("code.scr", "Wait(1);\n")), "Can't start a script because at least one pump is busy.");
    EXPECT_FALSE(ScriptInstanceExists(0));
}

TEST_F(ScriptRunTest, APumpThatDoesNotAnswerRefusesTheRun)
{
    StartPumps();
    // With no reply from the pumps, the check fails on pump 1, and the message names that pump.
    session->Pumps().SetFault(sim::SerialDeviceSimulator::Fault::NoReply);
    EXPECT_EQ(Start(0, Write("code.scr", "Wait(1);\n")), "Problem checking busy state of pump 1");
    EXPECT_FALSE(ScriptInstanceExists(0));
}

TEST_F(ScriptRunTest, AStopDuringALongCommandEndsTheRunAtTheNextLineAndStopsThePumps)
{
    StartPumps();
    session->Pumps().ClearReceived();
    const std::string path = Write("long.scr", "int n = 0;\nWait(1000);\nn = 1;\nWait(1);\n");
    ASSERT_EQ(Start(0, path), "ok");
    // The pumps were asked whether they are idle and answer.
    const std::string checks = session->Pumps().ReceivedBytes();
    // Each of the six queries must have gone to both pumps before the run started.
    for (const char* query : {"/1?29", "/2?29", "/1?18", "/2?18", "/1?17", "/2?17"})
        EXPECT_NE(checks.find(query), std::string::npos) << query;

    ASSERT_TRUE(StandInWait::Instance().WaitUntilBlocked());
    session->Pumps().ClearReceived();
    // The stop returns true and clears the running state at once, while the worker is still
    // blocked in Wait(1000). Both pumps get their stop bytes immediately.
    EXPECT_TRUE(Script::StopScript(0));
    EXPECT_FALSE(Script::IsScriptRunning(0, nullptr));
    const std::string stop = session->Pumps().ReceivedBytes();
    EXPECT_NE(stop.find("/1T"), std::string::npos) << stop;
    EXPECT_NE(stop.find("/2T"), std::string::npos) << stop;

    StandInWait::Instance().ReleaseAll();
    ASSERT_TRUE(observer.WaitForEnds(1));
    EXPECT_EQ(observer.Ends(), std::vector<std::string>{"0 ended"});
    EXPECT_TRUE(ui.ShownBoxes().empty());
    // One call in all: after the release, the stopped run ends before "n = 1;" and before Wait(1).
    EXPECT_EQ(StandInWait::Instance().Calls(), 1);
    for (const std::string& line : observer.Lines())
        EXPECT_NE(line, "0:n = 1;");
}

// A run prepared before it starts is checked then, and only then: its start
// asks the pumps nothing more. While prepared it holds its handle; given up,
// it leaves nothing, and nothing is left to start.
TEST_F(ScriptRunTest, APreparedRunIsCheckedOnceAndThenStartedOrGivenUp)
{
    StartPumps();
    const std::string path = Write("long.scr", "Wait(1000);\n");
    session->Pumps().ClearReceived();
    CString error;
    ASSERT_TRUE(Script::PrepareRun(0, path.c_str(), error)) << error.str();
    // Preparing the run sends the six queries exactly once, in this order, each ended by a
    // carriage return.
    EXPECT_EQ(session->Pumps().ReceivedBytes(), "/1?29\r/2?29\r/1?18\r/2?18\r/1?17\r/2?17\r");
    EXPECT_TRUE(ScriptInstanceExists(0));
    EXPECT_EQ(Start(0, path), "CreateActiveScriptHandle(0) - Interpreter instance with handle: 0 already exists.");
    session->Pumps().ClearReceived();
    // Starting the prepared run sends nothing more to the pumps, as the empty byte string shows.
    ASSERT_TRUE(Script::StartPreparedRun(0, error)) << error.str();
    ASSERT_TRUE(StandInWait::Instance().WaitUntilBlocked());
    EXPECT_EQ(session->Pumps().ReceivedBytes(), "");
    // Once running, the run can no longer be started as a prepared run.
    EXPECT_FALSE(Script::StartPreparedRun(0, error)) << "a running run is no prepared one";
    StandInWait::Instance().ReleaseAll();
    ASSERT_TRUE(observer.WaitForEnds(1));

    ASSERT_TRUE(Script::PrepareRun(0, path.c_str(), error)) << error.str();
    // Giving up a prepared run frees the handle without an end being reported. The ends list keeps
    // only the first run, and the call count stays at 1.
    Script::AbandonPreparedRun(0);
    EXPECT_FALSE(ScriptInstanceExists(0));
    EXPECT_FALSE(Script::StartPreparedRun(0, error));
    EXPECT_EQ(error.str(), "Script::RunScript () : No run of interpreter handle 0 is prepared");
    EXPECT_FALSE(ScriptInstanceExists(0));
    EXPECT_EQ(StandInWait::Instance().Calls(), 1);
    EXPECT_EQ(observer.Ends(), std::vector<std::string>{"0 ended"});
}

TEST_F(ScriptRunTest, TwoInstancesRunAtOnceAndStopApart)
{
    StartPumps();
    ASSERT_EQ(Start(0, Write("zero.scr", "Wait(1000);\nWait(1);\n")), "ok");
    ASSERT_TRUE(StandInWait::Instance().WaitUntilBlocked(1));
    ASSERT_EQ(Start(1, Write("one.scr", "Wait(1000);\nWait(1);\n")), "ok");
    // The blocked count only grows, so 2 means both runs are now blocked in Wait(1000).
    ASSERT_TRUE(StandInWait::Instance().WaitUntilBlocked(2));
    EXPECT_TRUE(Script::IsScriptRunning(0, nullptr));
    EXPECT_TRUE(Script::IsScriptRunning(1, nullptr));

    session->Pumps().ClearReceived();
    // Stopping instance 1 leaves instance 0 running, yet both pumps receive stop bytes.
    EXPECT_TRUE(Script::StopScript(1));
    EXPECT_TRUE(Script::IsScriptRunning(0, nullptr));
    EXPECT_FALSE(Script::IsScriptRunning(1, nullptr));
    const std::string stop = session->Pumps().ReceivedBytes();
    EXPECT_NE(stop.find("/1T"), std::string::npos) << stop;
    EXPECT_NE(stop.find("/2T"), std::string::npos) << stop;

    StandInWait::Instance().ReleaseAll();
    ASSERT_TRUE(observer.WaitForEnds(2));
    // Instance 0 ran on after the stop of instance 1: both its lines ran.
    EXPECT_EQ(StandInWait::Instance().Calls(), 3);
}

}  // namespace
