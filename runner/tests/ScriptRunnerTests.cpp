// The headless script runner, run as a user runs it: a process with its
// options, its printed result, its exit status and the files it leaves.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "analysis/AnalysisEngineState.h"
#include "analysis/ExperimentFolder.h"
#include "analysis/MeniscusSearch.h"
#include "analysis/SplitLineDetection.h"
#include "app/SuppliedFiles.h"
#include "app/VelloraApp.h"
#include "platform/Time.h"
#include "platform/testsupport/ChildProcess.h"
#include "support/Profile.h"
#include "script/tests/ScriptRunTestSupport.h"

namespace {

namespace fs = std::filesystem;
using scripttest::ReadText;

struct Result {
    int status = -1;  // the exit status; -1 when a signal ended the runner
    int signal = 0;   // the signal that ended it
    std::string output;
    std::string errors;  // standard error
};

// The longest a runner of these tests takes.
constexpr std::chrono::minutes kRunLimit{10};

class ScriptRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* testRoot = std::getenv("VELLORA_TEST_ROOT");
        folder = fs::path(testRoot ? testRoot : fs::temp_directory_path().string()) / "runner";
        fs::create_directories(folder);
        dataRoot = folder / "root";
    }

    std::string Write(const std::string& name, const std::string& text)
    {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    std::string OutputPath() const { return (folder / "stdout.txt").string(); }
    std::string ErrorsPath() const { return (folder / "stderr.txt").string(); }

    // Starts the runner with the options (no shell: an argument vector),
    // `signal` at its default disposition; its standard output goes into
    // `outputFd` when given (a pipe's write end), else into a file, its
    // standard error into a file. 0 when it did not start.
    pid_t Start(const std::vector<std::string>& options, int signal, int outputFd = -1)
    {
        std::vector<std::string> arguments{"--data-root", dataRoot.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (outputFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, OutputPath().c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ErrorsPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        const pid_t pid = platformtest::StartChild(VELLORA_SCRIPT_RUNNER, arguments,
                                                   platformtest::EnvironmentWith({}, ""), signal, &actions);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Waits for the runner to end (ending it at the limit) and reads what
    // it printed.
    Result Finish(pid_t pid, std::chrono::minutes limit = kRunLimit)
    {
        Result result;
        if (pid == 0)
            return result;
        int status = 0;
        if (!platformtest::WaitForChild(pid, &status, limit)) {
            platformtest::KillChild(pid);
            ADD_FAILURE() << "the runner did not end";
        } else if (WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
        result.output = ReadText(OutputPath());
        result.errors = ReadText(ErrorsPath());
        return result;
    }

    Result Run(const std::vector<std::string>& options) { return Finish(Start(options, SIGPIPE)); }

    // Starts a command line as a user types it into bash, where "$0" is the
    // runner and "$1" the data root; its outputs go into files as Start's do.
    pid_t StartInShell(const std::string& command)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, OutputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ErrorsPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        const pid_t pid = platformtest::StartChild("/bin/bash", {"-c", command, VELLORA_SCRIPT_RUNNER, dataRoot.string()},
                                                   platformtest::EnvironmentWith({}, ""), SIGPIPE, &actions);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    std::string TodaysLog(const char* kind)
    {
        SYSTEMTIME now;
        GetLocalTime(&now);
        char name[64];
        std::snprintf(name, sizeof name, "%s_%04u_%02u_%02u.log", kind, now.wYear, now.wMonth, now.wDay);
        return ReadText(dataRoot / "LOG" / name);
    }

    // The supplied settings with bright field only (named as the analyses
    // know it), a series ended by its count, and the keys given.
    std::string RecordingSettings(const char* count, std::vector<std::pair<const char*, std::string>> more = {})
    {
        std::string error;
        EXPECT_TRUE(InstallMissingDataRootFiles(dataRoot.c_str(), &error)) << error;
        const std::string settings = (dataRoot / "Vellora.ini").string();
        fs::copy_file(dataRoot / "Default" / "Vellora.ini", settings, fs::copy_options::overwrite_existing);
        fs::create_directories(dataRoot / "Data");
        std::vector<std::pair<const char*, std::string>> keys{{"ImageTypeName1", "Brightfield"},
                                                             {"IsActive2", "FALSE"},
                                                             {"IsActive3", "FALSE"},
                                                             {"IsActive4", "FALSE"},
                                                             {"CreateDailySubDirectory", "FALSE"},
                                                             {"DataDirectory", (dataRoot / "Data").string()},
                                                             {"ImageCaptureCount", count}};
        keys.insert(keys.end(), more.begin(), more.end());
        for (const auto& [key, value] : keys)
            EXPECT_TRUE(Tovanix::E_WritePrivateProfileString("ExperimentSettings", key, value.c_str(),
                                                             settings.c_str()));
        return settings;
    }

    // The experiment folder a run made in the data folder.
    fs::path NewestExperiment()
    {
        fs::path experiment;
        for (const auto& entry : fs::directory_iterator(dataRoot / "Data"))
            experiment = std::max(experiment, entry.path());
        return experiment;
    }

    // The one experiment folder of the data folder.
    fs::path TheExperiment()
    {
        fs::path experiment;
        for (const auto& entry : fs::directory_iterator(dataRoot / "Data"))
            experiment = entry.path();
        return experiment;
    }

    static std::set<std::string> ImagesOf(const fs::path& experiment)
    {
        std::set<std::string> images;
        for (const auto& entry : fs::directory_iterator(experiment / "Images"))
            if (entry.path().extension() == ".png")
                images.insert(entry.path().filename().string());
        return images;
    }

    // The image file named by each row of the experiment's capture log.
    static std::vector<std::string> LogRowsOf(const fs::path& experiment)
    {
        std::vector<std::string> rows;
        const std::string text = ReadText(experiment / (experiment.filename().string() + ".log"));
        bool columns = false;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("ImageFile\t", 0) == 0)
                columns = true;
            else if (columns && std::count(line.begin(), line.end(), '\t') >= 7)
                rows.push_back(line.substr(0, line.find('\t')));
        }
        return rows;
    }

    fs::path folder;
    fs::path dataRoot;
};

// The counts of a "Recording: N steps filed, F failed, S skipped" line.
struct Verdict {
    int filed = -1;
    int failed = -1;
    int skipped = -1;
};
Verdict VerdictOf(const std::string& output)
{
    Verdict verdict;
    const size_t line = output.find("Recording: ");
    if (line != std::string::npos)
        std::sscanf(output.c_str() + line, "Recording: %d steps filed, %d failed, %d skipped", &verdict.filed,
                    &verdict.failed, &verdict.skipped);
    return verdict;
}

TEST_F(ScriptRunnerTest, RunsAScriptToItsEndAndLeavesItsLogsAndPumpBytes)
{
    const std::string script = Write("count.scr",
                                     "int i = 0;\n"
                                     "while (i < 3)\n"
                                     "{\n"
                                     "  i += 1;\n"
                                     "}\n"
                                     "SaveTextToImageCaptureLogHeader(\"counted\");\n");
    const std::string pumpBytes = (folder / "pumps.bin").string();
    const Result result = Run({"--script", script, "--pump-bytes", pumpBytes});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "RunScript: true\n");

    // The pumps were asked whether they are idle before the run, and nothing else.
    EXPECT_EQ(ReadText(pumpBytes), "/1?29\r/2?29\r/1?18\r/2?18\r/1?17\r/2?17\r");
    // The script log's lines of the last moments reach the disk at the exit.
    const std::string log = TodaysLog("Script");
    EXPECT_NE(log.find("\t\tSaveTextToImageCaptureLogHeader(\"counted\");\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tcount.scr\tonEndScript\r\n"), std::string::npos) << log;
    // The run started from a new data root: its settings file was created.
    EXPECT_TRUE(fs::exists(dataRoot / "Vellora.ini"));
}

TEST_F(ScriptRunnerTest, ExitStatusTellsRefusedFailedAndStoppedRunsApart)
{
    const std::string loop = Write("loop.scr", "int i = 0;\nwhile (i < 1)\n{\n  i = 0;\n}\n");
    const std::string divide = Write("divide.scr", "int x = 1;\nx /= 0;\n");
    const std::string missing = (folder / "missing.scr").string();
    const std::string scriptFolder = (folder / "scripts.scr").string();
    fs::create_directories(scriptFolder);
    const std::string scriptPipe = (folder / "pipe.scr").string();
    fs::remove(scriptPipe);
    ASSERT_EQ(mkfifo(scriptPipe.c_str(), 0600), 0);
    const std::string messages = (folder / "messages.txt").string();
    const struct {
        std::vector<std::string> options;
        int status;
        std::string output;
        std::string lastMessage;  // the last line of the message file
    } cases[] = {
        {{"--script", loop, "--stop-after-ms", "200"}, 0, "RunScript: true\n", ""},
        {{"--script", divide}, 1, "RunScript: true\n", "Internal scripting error #4"},
        {{"--script", missing}, 2, "RunScript: false\nScript::RunScript () : Can't open file: " + missing + "\n", ""},
        // Nothing but a regular file is a script, and a named pipe is not
        // waited on.
        {{"--script", scriptFolder}, 2,
         "RunScript: false\nCan't run " + scriptFolder + ": it is a folder, not a script file\n", ""},
        {{"--script", scriptPipe}, 2,
         "RunScript: false\nCan't run " + scriptPipe + ": it is a named pipe that no program writes into\n", ""},
        {{"--script", "/dev/null"}, 2, "RunScript: false\nCan't run /dev/null: it is a device, not a script file\n", ""},
        {{"--script", loop, "--busy-pump", "2"}, 2,
         "RunScript: false\nCan't start a script because at least one pump is busy.\n", ""},
        // Without pumps nothing asks them, and a stopped loop ends normally.
        {{"--script", loop, "--no-pumps", "--stop-after-ms", "100"}, 0, "RunScript: true\n", ""},
        {{"--script", loop, "--input", "Cartridge=2"}, 3, "", ""},
        {{"--script", loop, "--input", "10=1"}, 3, "", ""},  // not wired to the device
        {{"--bogus"}, 3, "", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--messages", messages});
        const Result result = Run(options);
        EXPECT_EQ(result.status, c.status) << c.options[0] << " " << c.options[1];
        EXPECT_EQ(result.output, c.output) << c.options[1];
        if (!c.lastMessage.empty()) {
            std::string text = ReadText(messages);
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            const size_t lastLine = text.find_last_of('\n');
            EXPECT_EQ(text.substr(lastLine == std::string::npos ? 0 : lastLine + 1), c.lastMessage) << c.options[1];
        }
        fs::remove(messages);
    }
}

// A level given for a logical line is what the script reads on it: the
// cartridge sensor by its line number, and an LED line made an input.
TEST_F(ScriptRunnerTest, InputLevelsOfLogicalLinesReachTheScript)
{
    const std::string probe = Write("probe.scr",
                                    "int c = 5;\nint k = 5;\nint v = 5;\n"
                                    "GetCartridgeState(c);\n"
                                    "GetClampState(k);\n"
                                    "DIO_ConfigureLine(0, 2, 0);\n"
                                    "DIO_GetInputLineState(0, 2, v);\n"
                                    "if (c == 0)\n{\n  SaveTextToImageCaptureLogHeader(\"cartridge out\");\n}\n"
                                    "if (k == 1)\n{\n  SaveTextToImageCaptureLogHeader(\"clamp closed\");\n}\n"
                                    "if (v == 1)\n{\n  SaveTextToImageCaptureLogHeader(\"line high\");\n}\n");
    const Result result = Run({"--script", probe, "--no-pumps", "--input", "7=0", "--input", "5=1"});
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string log = TodaysLog("Script");
    for (const char* reached : {"cartridge out", "clamp closed", "line high"})
        EXPECT_NE(log.find(std::string("SaveTextToImageCaptureLogHeader(\"") + reached + "\");"), std::string::npos)
            << reached << "\n" << log;
}

TEST_F(ScriptRunnerTest, AStopReachesBothPumps)
{
    const std::string loop = Write("loop.scr", "int i = 0;\nwhile (i < 1)\n{\n  i = 0;\n}\n");
    const std::string pumpBytes = (folder / "pumps.bin").string();
    const Result result = Run({"--script", loop, "--stop-after-ms", "100", "--pump-bytes", pumpBytes});
    EXPECT_EQ(result.status, 0);
    const std::string bytes = ReadText(pumpBytes);
    EXPECT_NE(bytes.find("/1T\r"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("/2T\r"), std::string::npos) << bytes;
}

// The message file of a run in a new data root, without the notice that its
// settings file was created.
std::string RunMessages(const std::string& path)
{
    const std::string notice = "Vellora.ini file is created with default values.\n";
    std::string text = ReadText(path);
    if (text.rfind(notice, 0) == 0)
        text.erase(0, notice.size());
    return text;
}

TEST_F(ScriptRunnerTest, PromptsAreAnsweredFromTheAnswerFileAndCancelStopsTheRun)
{
    // Each answer is checked by a condition whose unanswered notice lands in
    // the message file.
    const std::string script = Write("prompts.scr",
                                     "int n = 1;\n"
                                     "int b = 0;\n"
                                     "double v = 1.5;\n"
                                     "STRING name = \"\";\n"
                                     "PromptInfo(\"Load the cartridge\\nthen continue\");\n"
                                     "PromptForValueInt(\"How many?\", n, 1, 10);\n"
                                     "PromptForValue(\"Volume\", v, 0, 100);\n"
                                     "PromptForString(\"Operator\", name);\n"
                                     "PromptCustom(\"Next?\", \"Flush;Prime;Skip\", b);\n"
                                     "if (n == 4)\n{\n  PromptInfo(\"n is 4\");\n}\n"
                                     "if (v == 25.5)\n{\n  PromptInfo(\"v is 25.5\");\n}\n"
                                     "if (name == \"Ada\")\n{\n  PromptInfo(\"name is Ada\");\n}\n"
                                     "if (b == 2)\n{\n  PromptInfo(\"b is 2\");\n}\n"
                                     "PromptContinueCancel(\"Go on?\");\n"
                                     "PromptInfo(\"after the cancel\");\n");
    const std::string answers = Write("answers.txt",
                                      "PromptInfo: Continue\r\n"
                                      "PromptForValueInt: 4\r\n"
                                      "PromptForValue: 25.5\r\n"
                                      "PromptForString: Ada\r\n"
                                      "PromptCustom: Prime\r\n"
                                      "PromptContinueCancel: Cancel\r\n");
    const std::string messages = (folder / "messages.txt").string();
    const Result result = Run({"--script", script, "--answers", answers, "--messages", messages, "--no-pumps"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(RunMessages(messages),
              "No answer for the prompt of PromptInfo: n is 4\n"
              "No answer for the prompt of PromptInfo: v is 25.5\n"
              "No answer for the prompt of PromptInfo: name is Ada\n"
              "No answer for the prompt of PromptInfo: b is 2\n"
              "PromptContinueCancel(\"Go on?\"); : Script Stopped\n");
}

TEST_F(ScriptRunnerTest, TakesScriptsAsTheProgramsScriptsConsoleDoes)
{
    // The run screen's commands are refused in the console's interpreter
    // already by the check pass; the live-interval helpers and the stop of
    // live capture serve it.
    const std::string screen = Write("screen.scr", "int i = 0;\nCustomerUI_GetCheckBoxState(1, i);\n");
    const Result refused = Run({"--script", screen, "--no-pumps"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.output.find("Script::CustomerUI_GetCheckboxState() may only be called from the CustomerUI "
                                  "instance of the interpreter."),
              std::string::npos)
        << refused.output;

    const std::string helpers = Write("helpers.scr",
                                      "CustomerUI_SetWorkflowLiveImageIntervalByImageType(\"Brightfield\", 250);\n"
                                      "CustomerUI_ClearWorkflowLiveImageIntervals();\n"
                                      "StopLiveImageCapture();\n");
    const Result ran = Run({"--script", helpers, "--no-pumps"});
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_EQ(ran.output, "RunScript: true\n");
}

TEST_F(ScriptRunnerTest, AnAnswerOutOfRangeEndsTheRunWithItsMessage)
{
    const std::string script = Write("range.scr", "int n = 1;\nPromptForValueInt(\"How many?\", n, 1, 10);\n");
    const std::string answers = Write("answers.txt", "PromptForValueInt: 11\n");
    const std::string messages = (folder / "messages.txt").string();
    const Result result = Run({"--script", script, "--answers", answers, "--messages", messages, "--no-pumps"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(RunMessages(messages),
              "PromptForValueInt(\"How many?\", n, 1, 10); : Entered value: 11 is greater than maximum value 10\n");
}

TEST_F(ScriptRunnerTest, ATimedWaitEndsAtAStop)
{
    const std::string script = Write("wait.scr", "WaitWithTimer(36000, \"Soaking\");\nPromptInfo(\"after\");\n");
    const std::string messages = (folder / "messages.txt").string();
    const auto begin = std::chrono::steady_clock::now();
    const Result result =
        Run({"--script", script, "--messages", messages, "--no-pumps", "--stop-after-ms", "300"});
    // Ten hours of waiting end with the stop; the stop ends the run before the next line.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(RunMessages(messages), "");
}

// A recording whose every step fails (an exposure the camera refuses) ends
// the run with status 4 and names the steps it did not file. Each failure
// tries to open the camera again for some seconds; with two steps the second
// waits for the first, so none is skipped.
TEST_F(ScriptRunnerTest, ARecordingThatFilesNoStepEndsWithItsStepsNotFiled)
{
    RecordingSettings("2", {{"ImageTypeExposure1", "5"}});
    fs::remove_all(dataRoot / "Data");
    fs::create_directories(dataRoot / "Data");
    const std::string script = Write("refused.scr",
                                     "SetImageCapturePeriodMS(500);\n"
                                     "StartRecordingWorkflow(\"Refused\");\n");
    const std::string messages = (folder / "messages.txt").string();
    const Result result = Run({"--script", script, "--no-pumps", "--messages", messages, "--camera", "--cartridge",
                               "410-000-0001", "--experiment", "Refused"});
    EXPECT_EQ(result.status, 4) << result.output;
    fs::path experiment;
    for (const auto& entry : fs::directory_iterator(dataRoot / "Data"))
        experiment = entry.path();
    // The experiment the run made is kept (the settings name it as the
    // current one), and the run says that it holds no images.
    EXPECT_EQ(result.output, "RunScript: true\n"
                             "Recording started: 2 steps, one every 0.5 s, 1 s in all\n"
                             "Recording: 0 steps filed, 2 failed, 0 skipped\n"
                             "Steps not filed: 0 1\n"
                             "The new experiment holds no images: " +
                                 experiment.string() + "\n");
    // The failure is shown once while it lasts.
    const std::string shown = RunMessages(messages);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
}

// The main window refuses a start that the script command itself accepted:
// the run says so and does not end as a success.
TEST_F(ScriptRunnerTest, ARecordingTheMainWindowRefusedEndsTheRunWithItsReason)
{
    const struct {
        const char* period;  // ImageCapturePeriod in the settings
        const char* script;
        std::string reason;
    } cases[] = {
        {"3000", "SetImageCapturePeriodMS(100);\nStartRecordingWorkflow(\"Short\");\n",
         "Image capture period, currently set to 100 ms, must be at least 350 ms longer than the total expsoure time "
         "for the workflow which is 10 ms. Note: minimum save time per image is 350 ms."},
        {"-5", "StartRecordingWorkflow(\"Invalid\");\n",
         "[ExperimentSettings] invalid ImageCapturePeriod=-5 : must be an integer between 0 and 3600000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        fs::remove_all(dataRoot / "Data");
        RecordingSettings("2", {{"ImageCapturePeriod", c.period}});
        const std::string messages = (folder / "messages.txt").string();
        const Result result = Run({"--script", Write("refused.scr", c.script), "--no-pumps", "--messages", messages,
                                   "--camera", "--cartridge", "410-000-0001", "--experiment", "Refused"});
        EXPECT_EQ(result.status, 5) << result.output;
        EXPECT_EQ(result.output, "RunScript: true\nRecording did not start: " + c.reason + "\n" +
                                     "The new experiment holds no images: " + NewestExperiment().string() + "\n");
        EXPECT_EQ(RunMessages(messages), c.reason + "\n");
    }
}

// Without a current experiment (none named yet, or its folder removed) a
// recording is refused at its start with the reason, as the other start
// checks refuse; nothing is filed, least of all into the folder the runner
// was started in (the data root), and no capture of a single pass either.
TEST_F(ScriptRunnerTest, ARecordingWithoutACurrentExperimentIsRefusedAndFilesNothing)
{
    const std::string gone = (dataRoot / "Data" / "20240315-0942-07_Gone").string();
    const struct {
        const char* directory;  // ExperimentDirectory in the settings
        std::string reason;
    } cases[] = {
        {"", "There is no current experiment: none was created, or its creation failed. Name an experiment before "
             "recording."},
        {gone.c_str(), "There is no current experiment: its folder " + gone + " does not exist."},
    };
    const std::string script = Write("nowhere.scr",
                                     "SetImageCapturePeriodMS(1000);\n"
                                     "StartRecordingWorkflow(\"Nowhere\");\n"
                                     "SetImageCapturePeriodMS(0);\n"
                                     "StartRecordingWorkflow(\"Nowhere\");\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        fs::remove_all(dataRoot);
        RecordingSettings("2", {{"ExperimentDirectory", c.directory}});
        fs::create_directories(dataRoot / "Images");
        const std::string messages = (folder / "messages.txt").string();
        const Result result = Run({"--script", script, "--no-pumps", "--messages", messages, "--camera"});
        EXPECT_EQ(result.status, 5) << result.output;
        EXPECT_EQ(result.output, "RunScript: true\nRecording did not start: " + c.reason +
                                     "\nRecording did not start: " + c.reason + "\n");
        EXPECT_EQ(RunMessages(messages), c.reason + "\n" + c.reason + "\n");
        EXPECT_TRUE(fs::is_empty(dataRoot / "Images"));
        EXPECT_TRUE(fs::is_empty(dataRoot / "Data"));
    }

    // A single capture of an image type that opens no experiment of its own
    // is refused with the same reason.
    const std::string single = Write("single.scr", "SingleWorkflowImageCapture(\"Ex474-Em524\");\n");
    fs::remove_all(dataRoot);
    RecordingSettings("1", {{"IsActive2", "TRUE"}});
    fs::create_directories(dataRoot / "Images");
    const std::string messages = (folder / "messages.txt").string();
    const Result result = Run({"--script", single, "--no-pumps", "--messages", messages, "--camera"});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(RunMessages(messages).find("SingleWorkflowImageCapture() - " + cases[0].reason), std::string::npos)
        << RunMessages(messages);
    EXPECT_TRUE(fs::is_empty(dataRoot / "Images"));
}

// The day's folder name of a moment, YYYYMMDD in local time.
std::string DayFolderName(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char name[16];
    std::snprintf(name, sizeof name, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return name;
}

// A manual capture opens an experiment of its own; when that cannot be made
// (a file stands where the day's folder goes) its frames go where they went
// before, into the experiment the settings name, and the user is told why
// and where they are. That experiment stays the current one.
TEST_F(ScriptRunnerTest, AManualCaptureWhoseExperimentIsNotMadeFilesIntoTheExperimentBefore)
{
    RecordingSettings("1");
    ASSERT_EQ(Run({"--script", Write("none.scr", "int i = 0;\n"), "--no-pumps", "--cartridge", "410-000-0001",
                   "--experiment", "Prev"})
                  .status,
              0);
    const fs::path previous = TheExperiment();
    const std::string settings = (dataRoot / "Vellora.ini").string();
    ASSERT_TRUE(Tovanix::E_WritePrivateProfileString("ExperimentSettings", "CreateDailySubDirectory", "TRUE",
                                                     settings.c_str()));
    // Today's, and tomorrow's for a run across midnight.
    const std::time_t now = std::time(nullptr);
    for (const std::time_t day : {now, now + 24 * 3600})
        std::ofstream(dataRoot / "Data" / DayFolderName(day)) << "not a folder";

    const std::string messages = (folder / "messages.txt").string();
    const Result result = Run({"--script", Write("manual.scr", "SingleWorkflowImageCapture(\"Brightfield\");\n"),
                               "--no-pumps", "--camera", "--messages", messages});
    EXPECT_EQ(result.status, 0) << result.output << result.errors << RunMessages(messages);
    const std::string frame = "ManualCapture." + previous.filename().string() + "_Brightfield.png";
    EXPECT_EQ(ImagesOf(previous), std::set<std::string>{frame});
    EXPECT_EQ(LogRowsOf(previous), std::vector<std::string>{frame});
    char current[1024] = {};
    Tovanix::E_GetPrivateProfileString("ExperimentSettings", "ExperimentDirectory", "", current, sizeof current,
                                       settings.c_str());
    EXPECT_EQ(current, previous.string());
    // One box: why the experiment was not made, and where the frames are.
    const std::string shown = RunMessages(messages);
    EXPECT_EQ(shown.rfind("Unable to create directory: " + (dataRoot / "Data").string() + "/", 0), 0u) << shown;
    const std::string where = "The captured images are kept in " + (previous / "Images").string() + ".\n";
    ASSERT_GE(shown.size(), where.size());
    EXPECT_EQ(shown.substr(shown.size() - where.size()), where) << shown;
    EXPECT_EQ(shown.find("There is no current experiment"), std::string::npos) << shown;
}

// The runner's --experiment takes what the script command takes: the rules
// count characters, and a refused name makes no folder.
TEST_F(ScriptRunnerTest, ExperimentNamesFollowTheRulesOfEveryExperimentName)
{
    RecordingSettings("1");
    fs::remove_all(dataRoot / "Data");
    fs::create_directories(dataRoot / "Data");
    const std::string script = Write("empty.scr", "int i = 0;\n");
    const struct {
        std::string name;
        std::string error;
    } refused[] = {
        {std::string(33, 'a'), "the experiment name " + std::string(33, 'a') + " is longer than 32 characters."},
        {std::string(200, 'a'), "the experiment name " + std::string(200, 'a') + " is longer than 32 characters."},
        {"..", "the experiment name may not be made of dots only."},
        {"a/b", "the experiment name a/b contains characters that a file name may not hold."},
        {"Run ", "the experiment name \"Run \" ends in a blank, which Windows drops from a folder name."},
    };
    for (const auto& c : refused) {
        const Result result = Run({"--script", script, "--no-pumps", "--cartridge", "410-000-0001", "--experiment",
                                   c.name});
        EXPECT_EQ(result.status, 3) << c.name;
        EXPECT_EQ(result.errors, "--experiment: " + c.error + "\n");
        EXPECT_TRUE(fs::is_empty(dataRoot / "Data")) << c.name;
    }
}

// SetExperimentName checks a name in its own order: a 41-character name
// with a colon (a bar code and a sample) is no valid file name before it is
// too long, as the script learns in its reason or from the stop.
TEST_F(ScriptRunnerTest, SetExperimentNameAnswersTheFileNameBeforeTheLength)
{
    const std::string name = "410-000-0001-20261212-plate07-well:B12-x1";
    ASSERT_EQ(name.size(), 41u);
    const std::string script = Write("name.scr",
                                     "int ok = 5;\n"
                                     "STRING why = \"\";\n"
                                     "SetExperimentName(\"" + name + "\", ok, why);\n"
                                     "PromptInfo(why);\n"
                                     "SetExperimentName(\"" + name + "\");\n");
    const std::string messages = (folder / "messages.txt").string();
    const Result result = Run({"--script", script, "--no-pumps", "--messages", messages});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_EQ(RunMessages(messages),
              "No answer for the prompt of PromptInfo: Invalid experiment name. Must be valid Windows file name.\n"
              "SetExperimentName(\"" + name + "\"); : SetExperimentName() : 410-000-0001-20261212-plate07-well_B12-x1 "
              "has invalid characters, only valid Windows file name characters allowed.\n");
}

// An answer variable of SetExperimentName that cannot be read (a STRING
// where the int ok goes) is left out, when the script loads and when the
// line runs: the script runs and the name is set; without a reason variable
// to answer in, a refused name still stops the script with its message.
TEST_F(ScriptRunnerTest, SetExperimentNameLeavesOutAnAnswerVariableItCannotRead)
{
    const std::string settings = RecordingSettings("1");
    const std::string messages = (folder / "messages.txt").string();
    const std::string named = Write("named.scr", "STRING why;\nSetExperimentName(\"Run 6\", why);\n");
    const Result result = Run({"--script", named, "--no-pumps", "--messages", messages});
    EXPECT_EQ(result.status, 0) << result.output << result.errors;
    EXPECT_EQ(result.output, "RunScript: true\n");
    EXPECT_EQ(RunMessages(messages), "");
    char name[64] = {};
    Tovanix::E_GetPrivateProfileString("ExperimentSettings", "ExperimentName", "<none>", name, sizeof name,
                                       settings.c_str());
    EXPECT_STREQ(name, "Run 6");

    const std::string refused = Write("refused.scr", "STRING why;\nSetExperimentName(\"ab\", why);\n");
    const Result stopped = Run({"--script", refused, "--no-pumps", "--messages", messages});
    EXPECT_EQ(stopped.status, 1) << stopped.output << stopped.errors;
    EXPECT_EQ(RunMessages(messages), "SetExperimentName(\"ab\", why); : SetExperimentName() : experiment name must be "
                                     "at least 3 characters.\n");
}

// The file argument of the settings commands, when it cannot be read (a
// number), is left out when the script loads and when it runs: the main
// settings file is used. A key that a settings file cannot hold ends the run
// with a message naming the key and why, and the settings file stays as it
// was.
TEST_F(ScriptRunnerTest, SettingsCommandsLeaveOutAFileTheyCannotReadAndNameAKeyTheFileCannotHold)
{
    const std::string settings = RecordingSettings("1");
    const std::string messages = (folder / "messages.txt").string();
    const std::string stored = Write("stored.scr", "STRING v = \"x\";\n"
                                                   "WriteStoredString(\"S\", \"K\", \"kept\", 7);\n"
                                                   "ReadStoredString(\"S\", \"K\", v, 5);\n"
                                                   "WriteStoredString(\"S\", \"Copy\", v);\n");
    const Result result = Run({"--script", stored, "--no-pumps", "--messages", messages});
    EXPECT_EQ(result.status, 0) << result.output << result.errors;
    EXPECT_EQ(RunMessages(messages), "");
    const std::string text = ReadText(settings);
    EXPECT_NE(text.find("[S]\r\nK=kept\r\nCopy=kept\r\n"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dataRoot / "7"));
    EXPECT_FALSE(fs::exists(dataRoot / "5"));

    const std::string refused = Write("refused.scr", "WriteStoredString(\"S\", \"K=1\", \"v\");\n");
    const Result stopped = Run({"--script", refused, "--no-pumps", "--messages", messages});
    EXPECT_EQ(stopped.status, 1) << stopped.output << stopped.errors;
    EXPECT_EQ(RunMessages(messages), "WriteStoredString(\"S\", \"K=1\", \"v\"); : WriteStoredString() - key K=1 "
                                     "of section [S] cannot be stored in a settings file: a key name may not hold "
                                     "'='.\n");
    EXPECT_EQ(ReadText(settings).find("K=1"), std::string::npos);
}

// A value the settings file cannot hold is refused with the key, the file
// and why, not blamed on the file: a new key's value of more than 256
// characters, and a value that replaces one of more than 1024 characters
// (written there by hand). A longer value replaces a short one.
TEST_F(ScriptRunnerTest, WriteStoredStringNamesAValueTheSettingsFileCannotHold)
{
    const std::string settings = RecordingSettings("1");
    {
        std::ofstream(settings, std::ios::binary | std::ios::app)
            << "[Kept]\r\nShort=1\r\nLong=" << std::string(1025, 'o') << "\r\n";
    }
    const std::string messages = (folder / "messages.txt").string();
    const struct {
        const char* name;
        std::string line;
        std::string refusal;  // empty: stored
    } cases[] = {
        {"a new key's value of 256 characters",
         "WriteStoredString(\"Kept\", \"New\", \"" + std::string(256, 'n') + "\");", ""},
        {"a new key's value of 257 characters",
         "WriteStoredString(\"Kept\", \"Newer\", \"" + std::string(257, 'n') + "\");",
         "WriteStoredString() - the value of key Newer of section [Kept] cannot be stored in file " + settings +
             ": a new key's value may hold at most 256 characters, and this one holds 257."},
        {"a new section's first value of 257 characters",
         "WriteStoredString(\"Other\", \"New\", \"" + std::string(257, 'n') + "\");",
         "WriteStoredString() - the value of key New of section [Other] cannot be stored in file " + settings +
             ": a new key's value may hold at most 256 characters, and this one holds 257."},
        {"a short value replaced by 1000 characters",
         "WriteStoredString(\"Kept\", \"Short\", \"" + std::string(1000, 'r') + "\");", ""},
        {"a value of 1025 characters replaced", "WriteStoredString(\"Kept\", \"Long\", \"r\");",
         "WriteStoredString() - the value of key Long of section [Kept] cannot be stored in file " + settings +
             ": the value the key holds there has 1025 characters, and a value over 1024 characters is never "
             "replaced."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = ReadText(settings);
        const std::string script = Write("stored.scr", c.line + "\n");
        const Result result = Run({"--script", script, "--no-pumps", "--messages", messages});
        EXPECT_EQ(result.status, c.refusal.empty() ? 0 : 1) << result.output << result.errors;
        EXPECT_EQ(RunMessages(messages), c.refusal.empty() ? "" : c.line + " : " + c.refusal + "\n");
        if (!c.refusal.empty())
            EXPECT_EQ(ReadText(settings), before);
    }
    const std::string text = ReadText(settings);
    EXPECT_NE(text.find("\r\nNew=" + std::string(256, 'n') + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nShort=" + std::string(1000, 'r') + "\r\n"), std::string::npos);
}

// An option given wrongly, or without the option it needs, or followed by
// another option where its value belongs, is refused with what it expects
// before any experiment folder is made; a script that the run would refuse
// (one that cannot be read, a folder, a script whose check finds a wrong
// line or a block left open) is refused without one.
TEST_F(ScriptRunnerTest, OptionMistakesAreRefusedBeforeAnExperimentIsMade)
{
    RecordingSettings("1");
    fs::remove_all(dataRoot / "Data");
    fs::create_directories(dataRoot / "Data");
    const std::string script = Write("empty.scr", "int i = 0;\n");
    const std::string missing = (folder / "missing.scr").string();
    const std::string scriptFolder = folder.string();
    const std::string wrongLine = Write("wrong.scr", "int i = 0;\nSetImageCapturePeriodMS(1500);\ni = ;\n");
    const std::string openBlock = Write("open.scr", "int i = 0;\nwhile (i < 1)\n{\n  i = 1;\n");
    const std::string pumpBytes = (folder / "no-such-folder" / "pumps.bin").string();
    const std::string kinds = "410-000-0001 (K4.1), 411-000-0001 (K4.1-IR), 430-000-0001 (K4.3) or 431-000-0001 (K4.3-IR)";
    const struct {
        std::vector<std::string> options;
        int status;
        std::string errors;  // the first line of standard error
    } cases[] = {
        {{"--cartridge", "410"}, 3,
         "--cartridge 410: no cartridge type of the catalogue takes this bar code; a bar code reads like " + kinds},
        {{"--cartridge", "999-000-0001"}, 3,
         "--cartridge 999-000-0001: no cartridge type of the catalogue takes this bar code; a bar code reads like " +
             kinds},
        {{"--cartridge", ""}, 3,
         "--cartridge : no cartridge type of the catalogue takes this bar code; a bar code reads like " + kinds},
        {{}, 3, "--experiment needs --cartridge with the bar code of the cartridge in the instrument, for example "
                "--cartridge 410-000-0001"},
        {{"--cartridge", "410-000-0001", "--sample"}, 3, "--sample needs --camera: only the camera sees the sample"},
        {{"--cartridge", "410-000-0001", "--quiet"}, 3,
         "--quiet needs --camera: it keeps back the lines a recording prints"},
        {{"--cartridge", "410-000-0001", "--busy-pump", "1"}, 3,
         "--busy-pump needs the pumps, which --no-pumps leaves out"},
        {{"--cartridge", "410-000-0001", "--pump-bytes", pumpBytes}, 3,
         "cannot write the pump-byte file " + pumpBytes},
        {{"--cartridge", "410-000-0001", "--input", "Door=1"}, 3,
         "--input Door: no digital input of that name; NAME is Cartridge, Clamp or a logical line (3..8) wired to "
         "the digital I/O device"},
        {{"--cartridge", "410-000-0001", "--script", missing}, 2, ""},
        {{"--cartridge", "410-000-0001", "--script", scriptFolder}, 2, ""},
        {{"--cartridge", "410-000-0001", "--script", wrongLine}, 2, ""},
        {{"--cartridge", "410-000-0001", "--script", openBlock}, 2, ""},
        {{"--cartridge", "--quiet"}, 3, "--cartridge needs a value"},
        {{"--cartridge", "410-000-0001", "--messages", "--camera"}, 3, "--messages needs a value"},
        {{"--cartridge", "410-000-0001", "--script", "--no-pumps"}, 3, "--script needs a value"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> options{"--script", script, "--no-pumps", "--experiment", "Mistaken"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const Result result = Run(options);
        std::string shown;
        for (const std::string& option : c.options)
            shown += option + " ";
        EXPECT_EQ(result.status, c.status) << shown << "\n" << result.output << result.errors;
        EXPECT_EQ(result.errors.substr(0, result.errors.find('\n')), c.errors) << shown;
        EXPECT_TRUE(fs::is_empty(dataRoot / "Data")) << shown;
    }
}

// --help prints the usage, whatever else is given, and does nothing else.
TEST_F(ScriptRunnerTest, HelpPrintsTheUsageAndDoesNothingElse)
{
    fs::remove_all(dataRoot);
    const Result result = Run({"--script", "--help", "--bogus"});
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output.rfind("usage: vellora_script_runner --data-root DIR --script FILE [options]\n", 0), 0u)
        << result.output;
    EXPECT_NE(result.output.find("\n  --help "), std::string::npos) << result.output;
    EXPECT_EQ(result.errors, "");
    EXPECT_FALSE(fs::exists(dataRoot));
}

// A run that RunScript refuses is refused with RunScript's own message, the
// first of its checks that fails, in its order: the digital I/O line
// mapping, the pumps, the file, the check pass of the script; and before
// --experiment makes a folder.
TEST_F(ScriptRunnerTest, ARefusedRunSaysWhatRunScriptSaysInItsOrder)
{
    const std::string wrongLine = Write("frobnicate.scr", "Frobnicate(1);\n");
    const std::string missing = (folder / "missing.scr").string();
    const std::string scriptFolder = (folder / "scripts.scr").string();
    fs::create_directories(scriptFolder);
    using Keys = std::vector<std::pair<const char*, const char*>>;
    // LED0, the cartridge and the clamp on port 0 line 0.
    const Keys collision{{"LED0_port", "0"}, {"LED0_line", "0"}, {"Cartridge_Port", "0"},
                         {"Cartridge_Line", "0"}, {"Clamp_Port", "0"}, {"Clamp_Line", "0"}};
    const std::string collided =
        "D I/O line assignment collision. LED0 + Cartridge + Clamp assigned to port 0 line 0";
    const struct {
        const char* what;
        Keys keys;  // [DIO_Config]
        std::vector<std::string> options;
        std::string message;  // the line after "RunScript: false"
    } cases[] = {
        {"a collision and a wrong line", collision, {"--script", wrongLine, "--no-pumps"}, collided},
        {"an LED on a line its port lacks and a wrong line",
         {{"LED2_port", "1"}, {"LED2_line", "5"}},
         {"--script", wrongLine, "--no-pumps"},
         "D I/O invalid assignment, port 1 has only lines 0,1,2,3. LED2 assigned to port 1 line 5"},
        {"a collision and a missing file", collision, {"--script", missing, "--no-pumps"}, collided},
        {"a collision and a folder", collision, {"--script", scriptFolder, "--no-pumps"}, collided},
        {"a busy pump and a wrong line", {}, {"--script", wrongLine, "--busy-pump", "1"},
         "Can't start a script because at least one pump is busy."},
        {"a busy pump and a missing file", {}, {"--script", missing, "--busy-pump", "2"},
         "Can't start a script because at least one pump is busy."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dataRoot / "Data");
        const std::string settings = RecordingSettings("1");
        for (const auto& [key, value] : c.keys)
            ASSERT_TRUE(Tovanix::E_WritePrivateProfileString("DIO_Config", key, value, settings.c_str()));
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--cartridge", "410-000-0001", "--experiment", "Refused"});
        const Result result = Run(options);
        EXPECT_EQ(result.status, 2) << result.output << result.errors;
        EXPECT_EQ(result.output.rfind("RunScript: false\n" + c.message + "\n", 0), 0u) << result.output;
        EXPECT_TRUE(fs::is_empty(dataRoot / "Data")) << "an experiment was made";
    }
}

// How often `part` stands in `text`.
size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The run's checks are made once, before --experiment makes the experiment,
// and the run that starts after them is not checked again: the box of a
// line mapping that the settings get wrong (Fluigent) is shown once, and the
// pump-byte file holds every byte the pumps received from the start of the
// run, the queries of a run refused for a busy pump among them, each once.
TEST_F(ScriptRunnerTest, TheRunsChecksAreMadeOnceAndThePumpBytesHoldTheirQueries)
{
    const std::string script = Write("empty.scr", "int i = 0;\n");
    const std::string pumpBytes = (folder / "pumps.bin").string();
    const std::string messages = (folder / "messages.txt").string();
    const std::string busy = "Can't start a script because at least one pump is busy.";
    const std::string box = "Mapping Error in Vellora.ini file.\n";
    const std::string statusQueries = "/1?29\r/2?29\r";
    const std::string allQueries = statusQueries + "/1?18\r/2?18\r/1?17\r/2?17\r";
    const struct {
        const char* what;
        const char* mapping;  // [DIO_Config] Mapping
        std::vector<std::string> options;
        int status;
        std::string message;  // the line after "RunScript: false"; empty when the run starts
        std::string pumpBytes;
    } cases[] = {
        {"a busy pump", "Interlock", {"--busy-pump", "1"}, 2, busy, statusQueries},
        {"a busy pump with an experiment to make", "Interlock", {"--busy-pump", "2", "--experiment", "Busy"}, 2, busy,
         statusQueries},
        {"the mapping box", "Fluigent", {}, 0, "", allQueries},
        {"the mapping box and an experiment made between the checks and the run", "Fluigent",
         {"--experiment", "Mapped"}, 0, "", allQueries},
        {"the mapping box and a busy pump", "Fluigent", {"--busy-pump", "1"}, 2, busy, statusQueries},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dataRoot / "Data");
        const std::string settings = RecordingSettings("1");
        ASSERT_TRUE(Tovanix::E_WritePrivateProfileString("DIO_Config", "Mapping", c.mapping, settings.c_str()));
        std::vector<std::string> options{"--script", script, "--cartridge", "410-000-0001", "--pump-bytes",
                                         pumpBytes, "--messages", messages};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const Result result = Run(options);
        EXPECT_EQ(result.status, c.status) << result.output << result.errors;
        const std::string first = c.message.empty() ? "RunScript: true\n" : "RunScript: false\n" + c.message + "\n";
        EXPECT_EQ(result.output.rfind(first, 0), 0u) << result.output;
        EXPECT_EQ(ReadText(pumpBytes), c.pumpBytes);
        const std::string shown = RunMessages(messages);
        EXPECT_EQ(Occurrences(shown, box), c.mapping == std::string("Fluigent") ? 1u : 0u) << shown;
        // A refused run makes no experiment; a run that starts has its own.
        EXPECT_EQ(fs::is_empty(dataRoot / "Data"), c.status != 0 || c.options.empty()) << result.output;
    }
}

// A message or pump-byte file that names a descriptor the runner has
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N) is written there as
// it stands: an output appended to a file keeps the file's earlier lines,
// and an output that empties its file once has the runner's lines and the
// messages one after the other, none written over another.
TEST_F(ScriptRunnerTest, AMessageOrPumpByteFileThatNamesAnOpenDescriptorWritesThereAsItStands)
{
    const std::string script = Write("prompt.scr", "PromptInfo(\"hello\");\n");
    const std::string log = (folder / "run.log").string();
    const std::string runner = "\"$0\" --data-root \"$1\" --script '" + script + "' ";
    const std::string prompt = "No answer for the prompt of PromptInfo: hello\n";
    const struct {
        const char* what;
        std::string command;
        std::vector<std::string> lines;  // what the run adds to the log, in any order
    } cases[] = {
        {"standard output appended", runner + "--no-pumps --messages /dev/stdout >> '" + log + "'",
         {"RunScript: true\n", prompt}},
        {"its descriptor appended", runner + "--no-pumps --messages /proc/self/fd/1 >> '" + log + "'",
         {"RunScript: true\n", prompt}},
        // The prompt is said on standard error as well.
        {"standard error appended", runner + "--no-pumps --messages /dev/stderr 2>> '" + log + "'",
         {prompt, prompt}},
        {"a descriptor of its own appended", runner + "--no-pumps --messages /dev/fd/3 3>> '" + log + "'", {prompt}},
        {"pump bytes appended", runner + "--pump-bytes /dev/fd/3 3>> '" + log + "'",
         {"/1?29\r/2?29\r/1?18\r/2?18\r/1?17\r/2?17\r"}},
        {"standard output emptied once", runner + "--no-pumps --messages /dev/stdout > '" + log + "'",
         {"RunScript: true\n", prompt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(log, std::ios::binary) << "earlier\n";
        // A settings file of old, so that no notice of a new one is shown.
        RecordingSettings("1");
        const Result result = Finish(StartInShell(c.command), std::chrono::minutes(2));
        EXPECT_EQ(result.status, 0) << result.output << result.errors;
        std::string text = ReadText(log);
        const bool emptied = c.command.find(" > '") != std::string::npos;
        if (!emptied) {
            if (text.rfind("earlier\n", 0) != 0) {
                ADD_FAILURE() << "the earlier line is gone:\n" << text;
                continue;
            }
            text.erase(0, 8);
        }
        size_t added = 0;
        for (const std::string& line : c.lines) {
            EXPECT_EQ(Occurrences(text, line), std::count(c.lines.begin(), c.lines.end(), line))
                << line << " in\n" << text;
            added += line.size();
        }
        EXPECT_EQ(text.size(), added) << text;
    }
}

// A termination signal that comes as the runner starts (here one sent while
// it was started with the signal blocked, so it waits for the runner to
// listen) ends it with the status and line of a signal, before it has made
// anything.
TEST_F(ScriptRunnerTest, ATerminationSignalAtTheStartEndsTheRunnerWithItsStatus)
{
    const std::string script = Write("empty.scr", "int i = 0;\n");
    const struct {
        int signal;
        const char* name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dataRoot);
        sigset_t blocked;
        sigset_t before;
        sigemptyset(&blocked);
        sigaddset(&blocked, c.signal);
        // The runner inherits the mask of the thread that starts it.
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
        const pid_t pid = Start({"--script", script}, c.signal);
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
        ASSERT_NE(pid, 0);
        kill(pid, c.signal);
        const Result result = Finish(pid, std::chrono::minutes(1));
        EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal;
        EXPECT_EQ(result.status, 6) << result.output << result.errors;
        EXPECT_EQ(result.output, std::string(c.name) + ": the run and its recording are stopped\n");
        EXPECT_FALSE(fs::exists(dataRoot));
    }
}

// A script handed through a pipe that has a writer (standard input, a
// process substitution's /dev/fd/N, a named pipe a program writes into) is
// read once, and that text is both checked and run; so are answers.
TEST_F(ScriptRunnerTest, AScriptHandedThroughAPipeIsReadOnceForTheCheckAndTheRun)
{
    const std::string messages = (folder / "messages.txt").string();
    const std::string named = (folder / "script.fifo").string();
    const std::string runner = "\"$0\" --data-root \"$1\" --no-pumps --messages '" + messages + "' ";
    const struct {
        const char* what;
        std::string command;
        int status;
        std::string messages;
    } cases[] = {
        {"a here-document",
         runner + "--script /dev/stdin <<'EOF'\nint i = 0;\nPromptInfo(\"from a here-document\");\nEOF\n", 0,
         "No answer for the prompt of PromptInfo: from a here-document\n"},
        {"a process substitution",
         runner + "--script <(printf 'int i = 0;\\nPromptInfo(\"substituted\");\\n')", 0,
         "No answer for the prompt of PromptInfo: substituted\n"},
        {"a pipe into standard input", "printf 'PromptInfo(\"piped\");\\n' | " + runner + "--script /dev/stdin", 0,
         "No answer for the prompt of PromptInfo: piped\n"},
        {"a named pipe a program writes into",
         "printf 'PromptInfo(\"named\");\\n' > '" + named + "' & " + runner + "--script '" + named + "'", 0,
         "No answer for the prompt of PromptInfo: named\n"},
        {"answers through a pipe as well",
         runner + "--answers <(printf 'PromptForValueInt: 4\\n') --script <(printf 'int n = 1;\\n"
                  "PromptForValueInt(\"How many?\", n, 1, 10);\\nif (n == 4)\\n{\\n  PromptInfo(\"n is 4\");\\n}\\n')",
         0, "No answer for the prompt of PromptInfo: n is 4\n"},
        {"a wrong line through a pipe", "printf 'int i = 0;\\nFrobnicate(1);\\n' | " + runner + "--script /dev/stdin",
         2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(messages);
        fs::remove(named);
        ASSERT_EQ(mkfifo(named.c_str(), 0600), 0);
        const Result result = Finish(StartInShell(c.command), std::chrono::minutes(2));
        EXPECT_EQ(result.status, c.status) << result.output << result.errors;
        if (c.status == 0) {
            EXPECT_EQ(result.output, "RunScript: true\n");
        } else {
            EXPECT_EQ(result.output.rfind("RunScript: false\n", 0), 0u) << result.output;
            EXPECT_NE(result.output.find("no such function: Frobnicate"), std::string::npos) << result.output;
        }
        EXPECT_EQ(RunMessages(messages), c.messages);
    }
}

// Whether the process has a handler for `signal` installed.
bool Catches(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// What a named pipe gives until its writer closes it (at most `limit`).
std::string ReadPipe(const std::string& path, std::chrono::seconds limit)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return text;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        // Neither data nor an end shows before a writer has come.
        pollfd input{fd, POLLIN, 0};
        if (poll(&input, 1, 100) <= 0)
            continue;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
        else if (got == 0)
            break;
    }
    close(fd);
    return text;
}

// A file of the start that waits for the other end of a named pipe
// (--messages, --pump-bytes, --answers with nobody at the other end) leaves
// the runner hearing a termination signal: it ends with the signal's status
// and line. A reader that comes gets the messages; in the place of the main
// settings file a named pipe is refused with the reason.
TEST_F(ScriptRunnerTest, AFileOfTheStartThatWaitsForAPipesOtherEndHearsATerminationSignal)
{
    const std::string script = Write("prompt.scr", "PromptInfo(\"through a pipe\");\n");
    const std::string fifo = (folder / "nobody.fifo").string();
    for (const char* option : {"--messages", "--pump-bytes", "--answers"}) {
        SCOPED_TRACE(option);
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = Start({"--script", script, "--no-pumps", option, fifo}, SIGTERM);
        ASSERT_NE(pid, 0);
        // 3 s after the start, and once its handler is there.
        while (std::chrono::steady_clock::now() < start + std::chrono::seconds(3) || !Catches(pid, SIGTERM)) {
            if (std::chrono::steady_clock::now() > start + std::chrono::minutes(1))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGTERM);
        // A guard against a runner deaf to the signal: it would not end.
        const Result result = Finish(pid, std::chrono::minutes(1));
        EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal;
        EXPECT_EQ(result.status, 6) << result.output << result.errors;
        EXPECT_EQ(result.output, "SIGTERM: the run and its recording are stopped\n");
    }

    // A reader that comes a while after the start gets every message.
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = Start({"--script", script, "--no-pumps", "--messages", fifo}, SIGPIPE);
    ASSERT_NE(pid, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string received = ReadPipe(fifo, std::chrono::seconds(120));
    const Result read = Finish(pid, std::chrono::minutes(1));
    EXPECT_EQ(read.status, 0) << read.output << read.errors;
    EXPECT_NE(received.find("No answer for the prompt of PromptInfo: through a pipe\n"), std::string::npos)
        << received;

    // Nobody means a pipe as the settings file.
    fs::remove_all(dataRoot);
    fs::create_directories(dataRoot);
    const fs::path settings = dataRoot / "Vellora.ini";
    ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
    const Result refused = Finish(Start({"--script", script, "--no-pumps"}, SIGPIPE), std::chrono::minutes(1));
    EXPECT_EQ(refused.status, 3) << refused.output << refused.errors;
    EXPECT_NE(refused.errors.find("The main settings file " + settings.string() +
                                  " cannot be used: it is a named pipe, not a settings file\n"),
              std::string::npos)
        << refused.errors;
    EXPECT_TRUE(fs::is_fifo(settings));
    fs::remove_all(dataRoot);  // no settings file for the tests after
}

// A batch analysis whose folder holds a named pipe in the capture log's
// place, and one in an image's, analyses its images without the log and
// without that image, saying why in its summary, and the runner ends: no
// pipe is waited on for a writer.
TEST_F(ScriptRunnerTest, ABatchAnalysisDoesNotWaitOnANamedPipeInTheCaptureLogsPlace)
{
    RecordingSettings("1");
    const fs::path images = folder / "piped-log";
    fs::remove_all(images);
    fs::create_directories(images);
    cv::Mat frame(256, 256, CV_16UC1, cv::Scalar(1000));
    ASSERT_TRUE(cv::imwrite((images / "Piped_Brightfield_0000.png").string(), frame));
    const fs::path log = images / "20260304-1000-00.log";
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    const fs::path pipedImage = images / "Piped_Brightfield_0001.png";
    ASSERT_EQ(mkfifo(pipedImage.c_str(), 0600), 0);
    // Waited for by the script, so that the summary holds every image.
    const std::string script = Write("analyse.scr", "int handle;\nRunImageAnalysis(\"" + images.string() +
                                                        "\", \"LIB\", \"QX4.counting_params\", \"\", "
                                                        "\"QX4.LP_curve_params\", \"QX4.pa_params\", 50, \"*.png\", "
                                                        "10, 200, 0, handle);\n"
                                                        "int state = 1;\nSTRING status;\nwhile (state == 1)\n{\n"
                                                        "  Wait(1);\n  GetImageAnalysisRunStatus(handle, state, "
                                                        "status);\n}\n");
    // A guard against a run that waits on a pipe: it would not end.
    const Result result = Finish(Start({"--script", script, "--no-pumps"}, SIGPIPE), std::chrono::minutes(2));
    EXPECT_EQ(result.status, 0) << result.output << result.errors;
    std::string summary;
    for (const auto& entry : fs::recursive_directory_iterator(images))
        if (entry.path().string().find(".Analysis.txt") != std::string::npos)
            summary = ReadText(entry.path());
    EXPECT_NE(summary.find("#error_loading_image_log_file_data=Unable to open log file for reading: " + log.string() +
                           " : it is a named pipe, and a capture log is only ever read from a regular file"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("Invalid image: " + pipedImage.string() + " : it is a named pipe\r\n"), std::string::npos)
        << summary;
    EXPECT_TRUE(fs::is_fifo(log));
    EXPECT_TRUE(fs::is_fifo(pipedImage));
}

// A file that a script's command opens, long after the start, is opened
// only when it is a regular file: a named pipe in its place (with nobody at
// its other end) is refused at once with what it is, the command fails as
// for a file that cannot be read, and the run ends; the pipe stays.
TEST_F(ScriptRunnerTest, ACommandsFileThatIsANamedPipeIsRefusedNotWaitedOn)
{
    RecordingSettings("1");
    fs::create_directories(dataRoot / "Sounds");
    const std::string data = Write("data.txt", "a\tb\r\n1\t2\r\n");
    const std::string report = (folder / "report.txt").string();
    const std::string pipe = (folder / "data.fifo").string();
    const std::string root = dataRoot.string();
    const std::string script = (folder / "piped.scr").string();
    const struct {
        const char* name;
        std::string fifo;
        std::string text;  // the script
        int status;        // the runner's exit status
        std::string shown; // the message (for a refused script, the output's line after "RunScript: false")
    } cases[] = {
        {"a settings file a script reads", root + "/pipe.ini",
         "STRING v = \"x\";\nReadStoredString(\"S\", \"K\", v, \"pipe.ini\");\n", 1,
         "ReadStoredString(\"S\", \"K\", v, \"pipe.ini\"); : ReadStoredString() - unable to read key K of section "
         "[S] in file " + root + "/pipe.ini: it is a named pipe, not a settings file"},
        {"a settings file a script writes", root + "/pipe.ini",
         "WriteStoredString(\"S\", \"K\", \"v\", \"pipe.ini\");\n", 1,
         "WriteStoredString(\"S\", \"K\", \"v\", \"pipe.ini\"); : Problem writing to file: " + root +
             "/pipe.ini : it is a named pipe"},
        {"a data file compared", pipe,
         "CompareTwoDataFiles(\"" + data + "\", \"" + pipe + "\", \"a\", \"" + report + "\");\n", 1,
         "CompareTwoDataFiles(\"" + data + "\", \"" + pipe + "\", \"a\", \"" + report + "\"); : Can't open file: " +
             pipe + " : it is a named pipe"},
        {"the comparison's report", pipe,
         "CompareTwoDataFiles(\"" + data + "\", \"" + data + "\", \"a\", \"" + pipe + "\");\n", 1,
         "CompareTwoDataFiles(\"" + data + "\", \"" + data + "\", \"a\", \"" + pipe +
             "\"); : Problem opening report file: " + pipe + " : it is a named pipe"},
        {"a sound played", root + "/Sounds/piped.wav", "PlaySound(\"piped\");\n", 1,
         "PlaySound(\"piped\"); : PlaySound() - unable to play file " + root + "/Sounds/piped.wav: cannot open " +
             root + "/Sounds/piped.wav : it is a named pipe"},
        {"an include file", root + "/Includes/piped.inc", "#include \"piped.inc\"\nint i = 0;\n", 2,
         script + " at line 1 : scan_included_file() can't open file: " + root +
             "/Includes/piped.inc : it is a named pipe."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(c.fifo);
        ASSERT_EQ(mkfifo(c.fifo.c_str(), 0600), 0);
        Write("piped.scr", c.text);
        const std::string messages = (folder / "messages.txt").string();
        // A guard against a run held in an open: it would not end.
        const Result result =
            Finish(Start({"--script", script, "--no-pumps", "--messages", messages}, SIGPIPE), std::chrono::minutes(2));
        EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal;
        EXPECT_EQ(result.status, c.status) << result.output << result.errors;
        if (c.status == 2)
            EXPECT_EQ(result.output, "RunScript: false\n" + c.shown + "\n");
        else
            EXPECT_EQ(RunMessages(messages), c.shown + "\n");
        EXPECT_TRUE(fs::is_fifo(c.fifo));
        fs::remove(c.fifo);
    }
    EXPECT_FALSE(fs::exists(report));
}

// The main settings file replaced by a named pipe while a recording runs,
// three images into it: the settings are read at every use, and the pipe is
// refused each time instead of waited on for a writer. The recording, which
// reads its count at every step, stops there and says why, counting the
// captures it did not take; a script that goes on is ended by a termination
// signal with its status and line.
TEST_F(ScriptRunnerTest, AMainSettingsFileThatTurnsIntoANamedPipeMidRecordingHoldsNothingUp)
{
    for (const bool signalled : {false, true}) {
        SCOPED_TRACE(signalled ? "a script that goes on, ended by SIGTERM" : "a script that ends");
        fs::remove_all(dataRoot);
        const std::string settings = RecordingSettings("20");
        const std::string script =
            Write("piped-settings.scr", std::string("SetImageCapturePeriodMS(1000);\n"
                                                    "StartRecordingWorkflow(\"PipedSettings\");\n") +
                                            (signalled ? "int i = 0;\nwhile (i < 1)\n{\n  i = 0;\n}\n" : ""));
        const std::string messages = (folder / "messages.txt").string();
        const pid_t pid = Start({"--script", script, "--no-pumps", "--camera", "--cartridge", "410-000-0001",
                                 "--experiment", "PipedSettings", "--messages", messages},
                                SIGTERM);
        ASSERT_NE(pid, 0);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        const auto filedImages = [this] {
            for (const auto& experiment : fs::directory_iterator(dataRoot / "Data"))
                if (fs::exists(experiment.path() / "Images"))
                    return ImagesOf(experiment.path()).size();
            return size_t{0};
        };
        while (filedImages() < 3 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fs::rename(settings, settings + ".kept");
        ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
        const std::string stopped = "The recording stopped after ";
        if (signalled) {
            // Sent once the recording has met the pipe.
            while (ReadText(messages).find(stopped) == std::string::npos && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(pid, SIGTERM);
        }
        // A guard against a runner held in an open: it would not end.
        const Result result = Finish(pid, std::chrono::minutes(2));
        EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal;
        EXPECT_EQ(result.status, signalled ? 6 : 4) << result.output << result.errors;
        if (signalled)
            EXPECT_NE(result.output.find("SIGTERM: the run and its recording are stopped\n"), std::string::npos)
                << result.output;
        EXPECT_EQ(result.errors.find("had not ended"), std::string::npos) << result.errors;
        // A step being filed as the pipe came may fail with it; every step
        // handed over is counted, and the rest of the 20 as not taken.
        const Verdict verdict = VerdictOf(result.output);
        const int handedOver = verdict.filed + verdict.failed + verdict.skipped;
        EXPECT_GE(handedOver, 3) << result.output;
        const std::string notTaken = ", " + std::to_string(20 - handedOver) + " not taken\n";
        EXPECT_NE(result.output.find(notTaken), std::string::npos) << result.output;
        const std::string shown = RunMessages(messages);
        EXPECT_NE(shown.find(stopped + std::to_string(handedOver) +
                             " of its 20 captures: its count ([ExperimentSettings] ImageCaptureCount) cannot be "
                             "read from the settings file " +
                             settings + ": it is a named pipe.\n"),
                  std::string::npos)
            << shown;
        EXPECT_TRUE(fs::is_fifo(settings));
    }
    fs::remove_all(dataRoot);  // no settings file for the tests after
}

// While it records, the runner says how long the recording takes and shows
// each step as it is filed; --quiet keeps only the result. Eleven CJK
// characters (33 bytes) are a name of 11 characters.
TEST_F(ScriptRunnerTest, ARecordingShowsItsStepsAsTheyAreFiled)
{
    std::string name;
    for (int i = 0; i < 11; ++i)
        name += "実";
    const std::string script = Write("steps.scr", "SetImageCapturePeriodMS(1500);\nStartRecordingWorkflow(\"Steps\");\n");
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "steps shown");
        fs::remove_all(dataRoot / "Data");
        RecordingSettings("2");
        std::vector<std::string> options{"--script", script,         "--no-pumps", "--camera",
                                         "--cartridge", "410-000-0001", "--experiment", name};
        if (quiet)
            options.push_back("--quiet");
        const Result result = Run(options);
        ASSERT_EQ(result.status, 0) << result.output << result.errors;
        if (quiet) {
            EXPECT_EQ(result.output, "RunScript: true\nRecording: 2 steps filed, 0 failed, 0 skipped\n");
        } else {
            std::vector<std::string> lines;
            std::istringstream text(result.output);
            for (std::string line; std::getline(text, line);)
                lines.push_back(line);
            ASSERT_EQ(lines.size(), 5u) << result.output;
            EXPECT_EQ(lines[0], "RunScript: true");
            EXPECT_EQ(lines[1], "Recording started: 2 steps, one every 1.5 s, 3 s in all");
            double first = -1, second = -1;
            EXPECT_EQ(std::sscanf(lines[2].c_str(), "Step 0 filed: 1 file at %lf s", &first), 1) << lines[2];
            EXPECT_EQ(std::sscanf(lines[3].c_str(), "Step 1 filed: 1 file at %lf s", &second), 1) << lines[3];
            EXPECT_GT(second, first) << result.output;
            EXPECT_EQ(lines[4], "Recording: 2 steps filed, 0 failed, 0 skipped");
        }
        fs::path experiment;
        for (const auto& entry : fs::directory_iterator(dataRoot / "Data"))
            experiment = entry.path();
        ASSERT_NE(experiment.filename().string().find("_" + name), std::string::npos) << experiment;
        size_t images = 0;
        for (const auto& entry : fs::directory_iterator(experiment / "Images"))
            images += entry.path().extension() == ".png" ? 1 : 0;
        EXPECT_EQ(images, 2u);
    }
}

// Two runs that record into one experiment (the second names none, so the
// settings still name the first one's) keep every frame of both: the second
// goes on after the first one's highest index, each row names its own file,
// and each run's rows come under its own header block. A third run whose
// frames cannot be written fails every step and adds no row.
TEST_F(ScriptRunnerTest, RunsRecordingIntoOneExperimentKeepEveryFrameAndLogOnlyFramesOnDisk)
{
    RecordingSettings("2");
    const std::string script = Write("twice.scr",
                                     "SetImageCapturePeriodMS(1500);\n"
                                     "StartRecordingWorkflow(\"Twice\");\n");
    int filedInAll = 0;
    for (int run = 0; run < 2; ++run) {
        std::vector<std::string> options{"--script", script, "--no-pumps", "--camera"};
        if (run == 0)
            options.insert(options.end(), {"--cartridge", "410-000-0001", "--experiment", "Twice"});
        const Result result = Run(options);
        ASSERT_TRUE(result.status == 0 || result.status == 4) << result.output;
        int filed = -1, failed = -1, skipped = -1;
        const size_t report = result.output.find("Recording: ");
        ASSERT_NE(report, std::string::npos) << result.output;
        ASSERT_EQ(std::sscanf(result.output.c_str() + report, "Recording: %d steps filed, %d failed, %d skipped",
                              &filed, &failed, &skipped),
                  3);
        EXPECT_EQ(failed, 0) << result.output;
        filedInAll += filed;
    }
    fs::path experiment;
    for (const auto& entry : fs::directory_iterator(dataRoot / "Data"))
        experiment = entry.path();
    ASSERT_NE(experiment.filename().string().find("_Twice"), std::string::npos);
    const fs::path log = experiment / (experiment.filename().string() + ".log");

    // The rows: every line below a column line that is no header line.
    const auto rowsOf = [&log] {
        std::vector<std::string> rows;
        int columnLines = 0;
        std::string text = ReadText(log);
        size_t begin = 0;
        for (size_t end = text.find('\n'); end != std::string::npos; begin = end + 1, end = text.find('\n', begin)) {
            const std::string line = text.substr(begin, end - begin);
            if (line.rfind("ImageFile\t", 0) == 0)
                ++columnLines;
            else if (columnLines > 0 && std::count(line.begin(), line.end(), '\t') >= 7)
                rows.push_back(line.substr(0, line.find('\t')));
        }
        return std::make_pair(rows, columnLines);
    };
    const auto [rows, columnLines] = rowsOf();
    EXPECT_EQ(columnLines, 2) << "one header block per run";
    std::set<std::string> images;
    for (const auto& entry : fs::directory_iterator(experiment / "Images"))
        images.insert(entry.path().filename().string());
    EXPECT_EQ(images.size(), static_cast<size_t>(filedInAll));
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), images) << ReadText(log);
    EXPECT_EQ(rows.size(), images.size()) << "a file named twice";

    // The Images folder cannot take files: the steps fail, the run says so,
    // and the log lists no frame that is not on disk.
    fs::rename(experiment / "Images", experiment / "Kept");
    std::ofstream(experiment / "Images") << "not a folder";
    const Result broken = Run({"--script", script, "--no-pumps", "--camera"});
    EXPECT_EQ(broken.status, 4) << broken.output;
    EXPECT_NE(broken.output.find("Recording: 0 steps filed, 2 failed"), std::string::npos) << broken.output;
    EXPECT_EQ(rowsOf().first, rows) << ReadText(log);
}

// Every file of a folder with its content, to tell whether a run changed any.
std::map<std::string, std::string> FolderContent(const fs::path& folder)
{
    std::map<std::string, std::string> content;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        content[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? ReadText(entry.path()) : "";
    return content;
}

// The one experiment folder of the data folder.
fs::path OnlyExperiment(const fs::path& data)
{
    fs::path experiment;
    for (const auto& entry : fs::directory_iterator(data))
        experiment = entry.path();
    return experiment;
}

// A recording whose images would need an index above 9999 (the analyses
// read the last four digits of a name) is refused at its start with the
// reason and files nothing, so whatever the analyses read of the experiment
// stays as it was. Names of another form than four digits do not count as
// the experiment's highest index.
TEST_F(ScriptRunnerTest, ARecordingThatWouldNumberImagesPast9999IsRefusedAndFilesNothing)
{
    RecordingSettings("2");
    const std::string script =
        Write("twice.scr", "SetImageCapturePeriodMS(1500);\nStartRecordingWorkflow(\"Limit\");\n");
    const Result first = Run({"--script", script, "--no-pumps", "--camera", "--cartridge", "410-000-0001",
                              "--experiment", "Limit"});
    ASSERT_EQ(first.status, 0) << first.output;
    const fs::path experiment = OnlyExperiment(dataRoot / "Data");
    const std::string prefix = experiment.filename().string() + "_Brightfield_";
    const fs::path images = experiment / "Images";
    ASSERT_TRUE(fs::exists(images / (prefix + "0001.png")));

    fs::copy_file(images / (prefix + "0001.png"), images / (prefix + "9998.png"));
    const auto before = FolderContent(experiment);
    const std::string messages = (folder / "messages.txt").string();
    const Result refused = Run({"--script", script, "--no-pumps", "--camera", "--messages", messages});
    const std::string reason = "This recording would number its images 10000 to 10001 in " + images.string() +
                               ", but an image name holds an index of four digits, at most 9999. Record into a new "
                               "experiment, or take fewer captures (ImageCaptureCount).";
    EXPECT_EQ(refused.status, 5) << refused.output;
    EXPECT_EQ(refused.output, "RunScript: true\nRecording did not start: " + reason + "\n");
    EXPECT_EQ(RunMessages(messages), reason + "\n");
    EXPECT_TRUE(FolderContent(experiment) == before) << "the refused recording changed the experiment";

    // Planted names of five and nine digits: the next recording goes on
    // after the highest four-digit index.
    fs::remove(images / (prefix + "9998.png"));
    fs::copy_file(images / (prefix + "0000.png"), images / (prefix + "12345.png"));
    fs::copy_file(images / (prefix + "0000.png"), images / (prefix + "999999999.png"));
    // Nor does a folder of an image's name: it holds no frame.
    fs::create_directory(images / (prefix + "9991.png"));
    const Result after = Run({"--script", script, "--no-pumps", "--camera"});
    ASSERT_EQ(after.status, 0) << after.output;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(images))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{prefix + "0000.png", prefix + "0001.png", prefix + "0003.png",
                                            prefix + "0004.png", prefix + "12345.png", prefix + "999999999.png",
                                            prefix + "9991.png"}));
}

// A script that raises the count while the recording runs, past what the
// images' four-digit indexes leave: the recording files up to index 9999
// and stops there with one message, instead of failing every later step
// with a box each.
TEST_F(ScriptRunnerTest, ARecordingWhoseCountIsRaisedPast9999StopsAtTheLastIndexWithOneMessage)
{
    RecordingSettings("3");
    ASSERT_EQ(Run({"--script", Write("none.scr", "int i = 0;\n"), "--no-pumps", "--cartridge", "410-000-0001",
                   "--experiment", "Limit"})
                  .status,
              0);
    const fs::path experiment = OnlyExperiment(dataRoot / "Data");
    const std::string prefix = experiment.filename().string() + "_Brightfield_";
    const fs::path images = experiment / "Images";
    // A frame of an earlier recording at 9995: this one files from 9997.
    std::ofstream(images / (prefix + "9995.png")) << "an earlier frame";

    const std::string messages = (folder / "messages.txt").string();
    const Result result = Run({"--script", Write("raised.scr", "SetImageCapturePeriodMS(1000);\n"
                                                               "StartRecordingWorkflow(\"Limit\");\n"
                                                               "SetImageCaptureCount(40);\n"),
                               "--no-pumps", "--camera", "--messages", messages});
    // The captures not taken count as steps not filed do.
    EXPECT_EQ(result.status, 4) << result.output << result.errors;
    const Verdict verdict = VerdictOf(result.output);
    EXPECT_EQ(verdict.failed, 0) << result.output;
    EXPECT_EQ(verdict.filed + verdict.skipped, 3) << result.output;
    EXPECT_NE(result.output.find(" skipped, 37 not taken\n"), std::string::npos) << result.output;
    std::set<std::string> filed = ImagesOf(experiment);
    filed.erase(prefix + "9995.png");
    EXPECT_EQ(filed.size(), static_cast<size_t>(verdict.filed));
    EXPECT_TRUE(filed.count(prefix + "9999.png")) << "the last index is filed";
    for (const std::string& name : filed)
        EXPECT_GE(name, prefix + "9997.png");
    EXPECT_EQ(RunMessages(messages),
              "The recording stopped after 3 of its 40 captures (ImageCaptureCount): a further capture would number "
              "its images above the highest index an image name holds. Record into a new experiment to take more "
              "captures.\n");
}

// A termination signal while the output is not read at all (a pipe nobody
// reads, as a supervisor's may be): the one signal stops the run and the
// recording, and the runner ends without a reader, with the status of a
// signal; what it filed agrees with its capture log.
TEST_F(ScriptRunnerTest, OneTerminationSignalEndsARecordingWhoseOutputIsNeverRead)
{
    fs::remove_all(dataRoot / "Data");
    RecordingSettings("200");
    const std::string script =
        Write("unread.scr", "SetImageCapturePeriodMS(1000);\nStartRecordingWorkflow(\"Unread\");\n");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // Full from the start, and never read.
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    const int flags = fcntl(ends[1], F_GETFL);
    fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    while (write(ends[1], "x", 1) == 1) {
    }
    fcntl(ends[1], F_SETFL, flags);
    const pid_t pid = Start({"--script", script, "--no-pumps", "--camera", "--cartridge", "410-000-0001",
                             "--experiment", "Unread"},
                            SIGTERM, ends[1]);
    close(ends[1]);
    ASSERT_NE(pid, 0);
    // Sent once the recording has filed a step.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    const auto filedAStep = [this] {
        if (!fs::exists(dataRoot / "Data"))
            return false;
        for (const auto& experiment : fs::directory_iterator(dataRoot / "Data"))
            if (fs::exists(experiment.path() / "Images") && !ImagesOf(experiment.path()).empty())
                return true;
        return false;
    };
    while (!filedAStep() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGTERM);
    // A guard against a runner that waits for the reader: it would not end.
    const Result result = Finish(pid, std::chrono::minutes(2));
    close(ends[0]);
    EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal;
    EXPECT_EQ(result.status, 6) << result.errors;

    const fs::path experiment = TheExperiment();
    const std::set<std::string> images = ImagesOf(experiment);
    EXPECT_FALSE(images.empty());
    const std::vector<std::string> rows = LogRowsOf(experiment);
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), images);
    EXPECT_EQ(rows.size(), images.size());
}

// A capture log whose last row was cut short (a copy broken off) gets the
// next recording's header block on a line of its own, below the cut row.
TEST_F(ScriptRunnerTest, ANewRecordingsHeaderBlockStartsBelowACutLastRow)
{
    RecordingSettings("2");
    const std::string script =
        Write("twice.scr", "SetImageCapturePeriodMS(1500);\nStartRecordingWorkflow(\"Cut\");\n");
    ASSERT_EQ(Run({"--script", script, "--no-pumps", "--camera", "--cartridge", "410-000-0001", "--experiment",
                   "Cut"})
                  .status,
              0);
    const fs::path experiment = OnlyExperiment(dataRoot / "Data");
    const fs::path log = experiment / (experiment.filename().string() + ".log");
    std::string text = ReadText(log);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    text.resize(text.size() - 12);  // the last row loses its end
    std::ofstream(log, std::ios::binary | std::ios::trunc) << text;

    const Result second = Run({"--script", script, "--no-pumps", "--camera"});
    ASSERT_EQ(second.status, 0) << second.output;
    const std::string now = ReadText(log);
    ASSERT_EQ(now.compare(0, text.size(), text), 0) << "the cut row stays as it was";
    EXPECT_EQ(now.compare(text.size(), 18, "\r\nVellora_Version="), 0) << now.substr(text.size() - 40);
}

// Nothing but a regular file in the capture log's place is written: a
// symbolic link is not written through (the file it names stays as it
// was), a named pipe is refused rather than waited on, and a device, the
// null device too, takes none of the rows the analyses read; the
// recording's steps fail with the reason, and the runner ends.
TEST_F(ScriptRunnerTest, ACaptureLogReplacedByALinkAPipeOrADeviceIsNotWrittenThrough)
{
    const std::string target = Write("someone-elses.txt", "someone else's file\n");
    enum class Kind { Link, Pipe, NullDevice };
    const struct {
        const char* name;
        Kind kind;
        std::string reason;  // after the log's path
    } cases[] = {
        {"Linked", Kind::Link, " : it is a symbolic link, and a log is never written through one"},
        {"Piped", Kind::Pipe, " : it is a named pipe, and a log is only ever written to a regular file"},
        {"Discarded", Kind::NullDevice, " : it is a device, and a log is only ever written to a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dataRoot / "Data");
        RecordingSettings("2");
        const std::string none = Write("none.scr", "int i = 0;\n");
        ASSERT_EQ(
            Run({"--script", none, "--no-pumps", "--cartridge", "410-000-0001", "--experiment", c.name}).status, 0);
        const fs::path experiment = OnlyExperiment(dataRoot / "Data");
        const fs::path log = experiment / (experiment.filename().string() + ".log");
        if (c.kind == Kind::Link) {
            fs::create_symlink(target, log);
        } else if (c.kind == Kind::Pipe) {
            ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
        } else {
            struct stat null {};
            ASSERT_EQ(stat("/dev/null", &null), 0);
            if (mknod(log.c_str(), S_IFCHR | 0666, null.st_rdev) != 0) {
                std::printf("[  SKIPPED ] the %s case: only root may make a device node (%s)\n", c.name,
                            std::strerror(errno));
                continue;
            }
        }

        const std::string script = Write(
            "record.scr", std::string("SetImageCapturePeriodMS(1500);\nStartRecordingWorkflow(\"") + c.name + "\");\n");
        const std::string messages = (folder / "messages.txt").string();
        // A runner that waits on the pipe does not end.
        const Result result =
            Finish(Start({"--script", script, "--no-pumps", "--camera", "--messages", messages}, SIGPIPE),
                   std::chrono::minutes(2));
        EXPECT_EQ(result.status, 4) << result.output;
        EXPECT_NE(result.output.find("Recording: 0 steps filed, 2 failed, 0 skipped\n"), std::string::npos)
            << result.output;
        // Said first by the failed step (then by the log writer that tries
        // again, and at the exit, with the log's lines that were not written).
        const std::string shown = RunMessages(messages);
        EXPECT_EQ(shown.substr(0, shown.find('\n')), "Can't open file for appending: " + log.string() + c.reason)
            << shown;
        EXPECT_TRUE(c.kind == Kind::Link ? fs::is_symlink(log)
                    : c.kind == Kind::Pipe ? fs::is_fifo(log)
                                           : fs::is_character_file(log));
    }
    EXPECT_EQ(ReadText(target), "someone else's file\n");

    // A named pipe in the place of the day's script log, another cached
    // log: the run goes on to its end, and the lines the log could not take
    // are reported with the reason.
    fs::remove_all(dataRoot);
    fs::create_directories(dataRoot / "LOG");
    SYSTEMTIME now;
    GetLocalTime(&now);
    char name[64];
    std::snprintf(name, sizeof name, "Script_%04u_%02u_%02u.log", now.wYear, now.wMonth, now.wDay);
    const fs::path scriptLog = dataRoot / "LOG" / name;
    ASSERT_EQ(mkfifo(scriptLog.c_str(), 0600), 0);
    const std::string messages = (folder / "messages.txt").string();
    const std::string counting = Write("count.scr", "int i = 0;\nwhile (i < 3)\n{\n  i += 1;\n}\n");
    const Result result =
        Finish(Start({"--script", counting, "--no-pumps", "--messages", messages}, SIGPIPE), std::chrono::minutes(2));
    EXPECT_EQ(result.status, 0) << result.output << result.errors;
    EXPECT_EQ(result.output, "RunScript: true\n");
    EXPECT_NE(RunMessages(messages).find("Can't open file for appending: " + scriptLog.string() +
                                         " : it is a named pipe, and a log is only ever written to a regular file\n"),
              std::string::npos)
        << RunMessages(messages);
    EXPECT_TRUE(fs::is_fifo(scriptLog));
}

TEST_F(ScriptRunnerTest, AScriptRecordsASampleCrossingTheChannelThatTheAnalysesCanRead)
{
    const std::string settings = RecordingSettings("9");
    std::string error;

    const std::string script = Write("record.scr",
                                     "// Prime both pumps.\n"
                                     "InitializeSyringePump(0);\n"
                                     "WaitWhileSyringeIsMoving(0, 60);\n"
                                     "SetPumpValveState(0, \"input\");\n"
                                     "WaitWhileSyringeIsMoving(0, 30);\n"
                                     "SetTopSpeed(0, 6000.0);\n"
                                     "Aspirate(0, 200.0);\n"
                                     "WaitWhileSyringeIsMoving(0, 60);\n"
                                     "SetPumpValveState(0, \"output\");\n"
                                     "WaitWhileSyringeIsMoving(0, 30);\n"
                                     "SaveTextToImageCaptureLogHeader(\"Cartridge barcode 410-000-0001\");\n"
                                     "// Record while the sample crosses the channel.\n"
                                     "SetImageCapturePeriodMS(2000);\n"
                                     "StartRecordingWorkflow(\"EndToEnd\");\n"
                                     "SetTopSpeed(1, 288.0);\n"
                                     "SetTopSpeed(2, 192.0);\n"
                                     "Dispense(1, 48.0);\n"
                                     "Dispense(2, 32.0);\n"
                                     "WaitWhileSyringeIsMoving(0, 60);\n");
    const std::string messages = (folder / "messages.txt").string();
    const Result result = Run({"--script", script, "--messages", messages, "--camera", "--cartridge", "410-000-0001",
                               "--experiment", "EndToEnd", "--sample"});
    // 4: the run ended but steps were not filed, which a loaded machine may
    // cause; the output counts them.
    ASSERT_TRUE(result.status == 0 || result.status == 4) << result.output;
    EXPECT_EQ(RunMessages(messages), "");
    int filed = -1, failed = -1, skipped = -1;
    const size_t report = result.output.find("Recording: ");
    ASSERT_NE(report, std::string::npos) << result.output;
    ASSERT_EQ(std::sscanf(result.output.c_str() + report, "Recording: %d steps filed, %d failed, %d skipped", &filed,
                          &failed, &skipped),
              3)
        << result.output;
    EXPECT_EQ(failed, 0) << result.output;
    EXPECT_EQ(result.status == 4, skipped > 0) << result.output;
    EXPECT_EQ(filed + skipped, 9) << result.output;

    fs::path experiment;
    for (const auto& entry : fs::directory_iterator(dataRoot / "Data"))
        experiment = entry.path();
    ASSERT_NE(experiment.filename().string().find("_EndToEnd"), std::string::npos);
    size_t images = 0;
    for (const auto& entry : fs::directory_iterator(experiment / "Images"))
        images += entry.path().extension() == ".png" ? 1 : 0;
    // Nine steps; on a loaded machine a step handed over while the previous
    // one is still filed replaces it.
    EXPECT_GE(images, 2u);
    EXPECT_EQ(images, static_cast<size_t>(filed));

    // The plug crossed the view: the channel's brightness changes from frame
    // to frame as liquid replaces air (a plug that never moved would give
    // the same picture every time).
    std::vector<double> channelMeans;
    for (const auto& entry : fs::directory_iterator(experiment / "Images")) {
        const cv::Mat frame = cv::imread(entry.path().string(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(frame.empty()) << entry.path();
        channelMeans.push_back(cv::mean(frame(cv::Rect(0, 900, frame.cols, 200)))[0]);
    }
    const auto [darkest, brightest] = std::minmax_element(channelMeans.begin(), channelMeans.end());
    EXPECT_GT(*brightest - *darkest, 0.02 * *brightest) << "the sample never crossed the view";

    // Read back as the recorded-experiment analyses read a folder.
    g_IniPath = settings;
    theApp.m_strDataRoot = dataRoot.string();
    ExperimentDataSet data;
    ASSERT_TRUE(OpenExperimentFolder(data, experiment.string()));
    ASSERT_TRUE(ParseCaptureLog(data, data.captureLogPath)) << "no run of frames recorded while the pumps moved:\n" << ReadText(data.captureLogPath);
    ASSERT_TRUE(ReadExperimentSettings(data, data.settingsFilePath, &error)) << error;
    EXPECT_GE(data.frames.size(), 2u);
    EXPECT_EQ(data.cartridgeCodePrefix, "410");
    EXPECT_DOUBLE_EQ(data.pixelsPerMm, 400);
    EXPECT_TRUE(DetectSplitLineFromLogs(data, experiment.string(), data.settingsFilePath, &error)) << error;
    EXPECT_TRUE(LeadMeniscusIndex(experiment.string(), data, &error)) << error;
    EXPECT_TRUE(TrailMeniscusIndex(experiment.string(), data, &error)) << error;
    ResetMeniscusSearches();
    ResetFlowGeometry();
}

// The output piped into a program that reads one line and ends (`| head
// -1`): the lines after it cannot be written, and neither the run nor its
// recording is ended by that: both reach their end as they would (the
// recording stopped as Stop stops it, its queued header line in the capture
// log), and every image has its row. A step skipped on a loaded machine is
// no part of this.
TEST_F(ScriptRunnerTest, AnOutputWhoseReaderHasGoneEndsNeitherTheRunNorItsRecording)
{
    RecordingSettings("3");
    const std::string script = Write("piped.scr",
                                     "SaveTextToImageCaptureLogHeader(\"piped\");\n"
                                     "SetImageCapturePeriodMS(2000);\n"
                                     "StartRecordingWorkflow(\"Piped\");\n");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const pid_t pid = Start({"--script", script, "--no-pumps", "--camera", "--cartridge", "410-000-0001",
                             "--experiment", "Piped"},
                            SIGPIPE, ends[1]);
    close(ends[1]);
    ASSERT_NE(pid, 0);
    std::string first;
    char c = 0;
    while (read(ends[0], &c, 1) == 1 && c != '\n')
        first += c;
    close(ends[0]);
    EXPECT_EQ(first, "RunScript: true");
    const Result result = Finish(pid);
    EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal;
    // 4: steps skipped on a loaded machine.
    EXPECT_TRUE(result.status == 0 || result.status == 4) << result.status << "\n" << result.errors;

    const fs::path experiment = TheExperiment();
    const std::set<std::string> images = ImagesOf(experiment);
    EXPECT_FALSE(images.empty());
    const std::vector<std::string> rows = LogRowsOf(experiment);
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), images);
    EXPECT_EQ(rows.size(), images.size());
    EXPECT_NE(ReadText(experiment / (experiment.filename().string() + ".log")).find("piped"), std::string::npos);
}

// An output that is not read for a while (a paused terminal, a pager not
// scrolled on, here a full pipe nobody reads for 15 s) holds up no step of
// a recording: steps are filed, with their rows in the capture log, while
// nothing is read, and when the reader reads again it gets every line in
// order, the result last.
TEST_F(ScriptRunnerTest, AnOutputThatIsNotReadForAWhileHoldsUpNoStepOfARecording)
{
    RecordingSettings("12");
    const std::string script =
        Write("unread.scr", "SetImageCapturePeriodMS(1500);\nStartRecordingWorkflow(\"Unread\");\n");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // Full from the start: the runner's first write waits for a reader.
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    const int flags = fcntl(ends[1], F_GETFL);
    fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    size_t filler = 0;
    while (write(ends[1], "x", 1) == 1)
        ++filler;
    fcntl(ends[1], F_SETFL, flags);
    const pid_t pid = Start({"--script", script, "--no-pumps", "--camera", "--cartridge", "410-000-0001",
                             "--experiment", "Unread"},
                            SIGPIPE, ends[1]);
    close(ends[1]);
    ASSERT_NE(pid, 0);
    // Nobody reads for 15 s at least, and until a second step is on disk;
    // were filing held up by the output, the first step alone would be.
    const auto unreadSince = std::chrono::steady_clock::now();
    size_t filedUnread = 0;
    while (std::chrono::steady_clock::now() - unreadSince < std::chrono::seconds(90)) {
        filedUnread = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator entry(dataRoot / "Data", ec), end; !ec && entry != end;
             entry.increment(ec))
            filedUnread += entry->path().extension() == ".png" ? 1 : 0;
        if (filedUnread >= 2 && std::chrono::steady_clock::now() - unreadSince >= std::chrono::seconds(15))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_GE(filedUnread, 2u) << "the steps waited for the output to be read";
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(got));
    close(ends[0]);
    const Result result = Finish(pid);
    EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal;
    EXPECT_EQ(result.status, 0) << result.errors;

    // A machine too busy for the period may skip a step; every step is
    // either filed, with its line, or counted as skipped, and none fails.
    ASSERT_GE(output.size(), filler);
    std::istringstream lines(output.substr(filler));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "RunScript: true");
    std::getline(lines, line);
    EXPECT_EQ(line, "Recording started: 12 steps, one every 1.5 s, 18 s in all");
    int stepLines = 0;
    while (std::getline(lines, line) && line.rfind("Step ", 0) == 0) {
        EXPECT_NE(line.find(" filed: 1 file at "), std::string::npos) << line;
        ++stepLines;
    }
    int filed = -1, failed = -1, skipped = -1;
    EXPECT_EQ(std::sscanf(line.c_str(), "Recording: %d steps filed, %d failed, %d skipped", &filed, &failed,
                          &skipped),
              3)
        << line;
    EXPECT_EQ(failed, 0) << line;
    EXPECT_EQ(filed + skipped, 12) << line;
    EXPECT_EQ(stepLines, filed) << line;
    EXPECT_FALSE(std::getline(lines, line)) << line;

    const fs::path experiment = TheExperiment();
    const std::set<std::string> images = ImagesOf(experiment);
    EXPECT_EQ(images.size(), static_cast<size_t>(filed));
    const std::vector<std::string> rows = LogRowsOf(experiment);
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), images);
    EXPECT_EQ(rows.size(), images.size());
}

// A termination signal mid-recording ends the runner as it ends the program:
// the script run and the recording are stopped as Stop stops them (no step
// is handed over after it, and the header line queued during the recording
// reaches the capture log), the result of the recording is printed, and the
// exit status says a signal ended it: whether the script still runs, has
// ended and left the recording going, or waits in a command that finishes
// before it looks at a stop (the runner then ends without it).
TEST_F(ScriptRunnerTest, ATerminationSignalMidRecordingStopsItAndPrintsTheResult)
{
    const struct {
        int signal;
        const char* name;
        const char* scriptEnd;  // after the header line
    } cases[] = {
        {SIGTERM, "SIGTERM", "int i = 0;\nwhile (i < 1)\n{\n  i = 0;\n}\n"},
        {SIGINT, "SIGINT", ""},
        {SIGHUP, "SIGHUP", "Wait(600);\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dataRoot / "Data");
        RecordingSettings("200");
        const std::string script = Write("signalled.scr", std::string("SetImageCapturePeriodMS(1000);\n"
                                                                      "StartRecordingWorkflow(\"Signalled\");\n"
                                                                      "Wait(1);\n"
                                                                      "SaveTextToImageCaptureLogHeader(\"queued\");\n") +
                                                              c.scriptEnd);
        fs::remove(OutputPath());
        const pid_t pid = Start({"--script", script, "--no-pumps", "--camera", "--cartridge", "410-000-0001",
                                 "--experiment", "Signalled"},
                                c.signal);
        ASSERT_NE(pid, 0);
        // Sent once a third step is filed, two periods after the start: the
        // header line is queued a second after it.
        const auto filedSteps = [this] {
            const std::string output = ReadText(OutputPath());
            size_t steps = 0;
            for (size_t at = output.find(" filed: "); at != std::string::npos; at = output.find(" filed: ", at + 1))
                ++steps;
            return steps;
        };
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (filedSteps() < 3 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(pid, c.signal);
        const Result result = Finish(pid);
        if (result.signal != 0) {
            ADD_FAILURE() << "ended by signal " << result.signal;
            continue;
        }
        EXPECT_EQ(result.status, 6) << result.output << result.errors;

        const size_t said = result.output.find(std::string(c.name) + ": the run and its recording are stopped\n");
        ASSERT_NE(said, std::string::npos) << result.output;
        // The step being filed, and one handed over just before, end; no
        // step comes after them.
        size_t stepsAfter = 0;
        for (size_t at = result.output.find(" filed: ", said); at != std::string::npos;
             at = result.output.find(" filed: ", at + 1))
            ++stepsAfter;
        EXPECT_LE(stepsAfter, 2u) << result.output;
        const Verdict verdict = VerdictOf(result.output);
        EXPECT_GT(result.output.find("Recording: "), said) << result.output;
        EXPECT_GE(verdict.filed, 3) << result.output;
        EXPECT_EQ(verdict.failed, 0) << result.output;

        const fs::path experiment = TheExperiment();
        const std::set<std::string> images = ImagesOf(experiment);
        EXPECT_EQ(images.size(), static_cast<size_t>(verdict.filed)) << result.output;
        const std::vector<std::string> rows = LogRowsOf(experiment);
        EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), images);
        EXPECT_NE(ReadText(experiment / (experiment.filename().string() + ".log")).find("\tqueued"),
                  std::string::npos);
    }
}

// The result counts the steps of every recording of the run, and the steps
// not filed say which recording they belong to.
TEST_F(ScriptRunnerTest, TheResultCountsEveryRecordingOfTheRun)
{
    // The second starts well after the first one's last step, which a
    // loaded machine may file seconds late.
    const std::string twice = Write("twice.scr",
                                    "SetImageCapturePeriodMS(1000);\n"
                                    "StartRecordingWorkflow(\"First\");\n"
                                    "Wait(8);\n"
                                    "StartRecordingWorkflow(\"Second\");\n");
    fs::remove_all(dataRoot / "Data");
    RecordingSettings("3");
    const Result filed = Run({"--script", twice, "--no-pumps", "--camera", "--cartridge", "410-000-0001",
                              "--experiment", "Twice"});
    ASSERT_TRUE(filed.status == 0 || filed.status == 4) << filed.output << filed.errors;
    const Verdict verdict = VerdictOf(filed.output);
    EXPECT_EQ(verdict.filed + verdict.skipped, 6) << filed.output;
    EXPECT_EQ(verdict.failed, 0) << filed.output;
    EXPECT_NE(filed.output.find(" skipped in 2 recordings\n"), std::string::npos) << filed.output;
    size_t starts = 0;
    for (size_t at = filed.output.find("Recording started: "); at != std::string::npos;
         at = filed.output.find("Recording started: ", at + 1))
        ++starts;
    EXPECT_EQ(starts, 2u) << filed.output;
    EXPECT_EQ(ImagesOf(TheExperiment()).size(), static_cast<size_t>(verdict.filed));

    // Every step of both fails (an exposure the camera refuses): each
    // recording names its own. A failed step opens the camera anew for some
    // seconds, during which a start finds no camera: the second one waits.
    fs::remove_all(dataRoot / "Data");
    RecordingSettings("1", {{"ImageTypeExposure1", "5"}});
    const std::string failing = Write("failing.scr",
                                      "SetImageCapturePeriodMS(1000);\n"
                                      "StartRecordingWorkflow(\"First\");\n"
                                      "Wait(12);\n"
                                      "StartRecordingWorkflow(\"Second\");\n");
    const Result failed = Run({"--script", failing, "--no-pumps", "--camera", "--quiet", "--cartridge",
                               "410-000-0001", "--experiment", "Failing"});
    EXPECT_EQ(failed.status, 4) << failed.errors;
    EXPECT_EQ(failed.output, "RunScript: true\n"
                             "Recording: 0 steps filed, 2 failed, 0 skipped in 2 recordings\n"
                             "Steps not filed: 0 in recording 1; 0 in recording 2\n"
                             "The new experiment holds no images: " +
                                 TheExperiment().string() + "\n");
}

}  // namespace
