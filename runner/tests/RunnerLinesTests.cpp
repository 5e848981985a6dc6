// Where the runner's lines go when a user hands it something other than a
// writable log: a log that cannot be written holds back no other log, the
// null device takes lines without a word, and output descriptors that were
// closed at its start receive nothing of what it opens later.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/ChildProcess.h"
#include "platform/testsupport/ReadOnlyFile.h"
#include "script/tests/ScriptRunTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scripttest::ReadText;

class RunnerLinesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* testRoot = std::getenv("VELLORA_TEST_ROOT");
        folder = fs::path(testRoot ? testRoot : fs::temp_directory_path().string()) / "runner-lines";
        fs::create_directories(folder);
        dataRoot = folder / "root";
    }

    std::string Write(const std::string& name, const std::string& text)
    {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // Starts the runner with `options` after the data root; `closed`
    // descriptors are closed in it, the others of 1 and 2 go to files.
    pid_t Start(const std::vector<std::string>& options, const std::vector<int>& closed = {})
    {
        std::vector<std::string> arguments{"--data-root", dataRoot.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string output = (folder / "stdout.txt").string();
        const std::string errors = (folder / "stderr.txt").string();
        for (int fd : {STDOUT_FILENO, STDERR_FILENO})
            posix_spawn_file_actions_addopen(&actions, fd, fd == STDOUT_FILENO ? output.c_str() : errors.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (int fd : closed)
            posix_spawn_file_actions_addclose(&actions, fd);
        const pid_t pid = platformtest::StartChild(VELLORA_SCRIPT_RUNNER, arguments,
                                                   platformtest::EnvironmentWith({}, ""), SIGPIPE, &actions);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // The text of every error-and-info log of the data root.
    std::string ErrorRows() const
    {
        std::string rows;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dataRoot / "LOG", ec))
            if (entry.path().filename().string().rfind("Err_And_Info_", 0) == 0)
                rows += ReadText(entry.path());
        return rows;
    }

    fs::path folder;
    fs::path dataRoot;
};

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The script's first lines go to the null device, to a named pipe that
// nobody reads and to a read-only file; a log written every second behind
// them reaches the disk while the run goes on, so a kill loses none of what
// was saved. The read-only file is reported with the system's reason.
TEST_F(RunnerLinesTest, ALogThatCannotBeWrittenHoldsBackNoLogBehindIt)
{
    const std::string pipe = (folder / "nobody-reads.log").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string readOnlyPath = Write("read-only.log", "kept\r\n");
    const platformtest::ReadOnlyFile readOnly(readOnlyPath);
    const std::string later = (folder / "later.log").string();
    const std::string script = Write("logs.scr", "SaveTextToLogFile(\"/dev/null\", \"a line to discard\");\n"
                                                 "SaveTextToLogFile(\"" + pipe + "\", \"a line for a pipe\");\n"
                                                 "SaveTextToLogFile(\"" + readOnlyPath + "\", \"a line for a read-only file\");\n"
                                                 "int i = 0;\n"
                                                 "while (i < 300)\n"
                                                 "{\n"
                                                 "  SaveTextToLogFile(\"" + later + "\", \"a later line\");\n"
                                                 "  Wait(1);\n"
                                                 "  i += 1;\n"
                                                 "}\n");
    const pid_t pid = Start({"--script", script});
    ASSERT_NE(pid, 0);
    // The pipe's refusal is reported while later.log reaches the disk.
    const auto end = std::chrono::steady_clock::now() + 240s;
    while ((ReadText(later).empty() || ErrorRows().find(pipe) == std::string::npos) &&
           platformtest::ProcessState(pid) != 'Z' && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    // A few more of the writer's cycles, in which the pipe fails again.
    std::this_thread::sleep_for(3s);
    const bool running = platformtest::ProcessState(pid) != 'Z';
    platformtest::KillChild(pid);
    ASSERT_TRUE(running) << "the runner ended early:\n" << ReadText(folder / "stderr.txt");

    const std::string lines = ReadText(later);
    EXPECT_GE(Count(lines, "\ta later line\r\n"), 1u) << "later.log was held back";
    const std::string rows = ErrorRows();
    EXPECT_EQ(Count(rows, "/dev/null"), 0u) << rows;
    // The pipe stays refused, reported once however many cycles it failed.
    EXPECT_EQ(Count(rows, "Can't open file for appending: " + pipe +
                              " : it is a named pipe, and a log is only ever written to a regular file"),
              1u)
        << rows;
    EXPECT_TRUE(fs::is_fifo(pipe));
    if (readOnly.Refusal() == 0) {
        std::printf("[  SKIPPED ] the read-only file: no file can be made read-only for this user here\n");
        return;
    }
    EXPECT_EQ(Count(rows, "Can't open file for appending: " + readOnlyPath + " : " + std::strerror(readOnly.Refusal())),
              1u)
        << rows;
    EXPECT_EQ(ReadText(readOnlyPath), "kept\r\n");
}

// A message file whose reader has stopped reading (a pipe that is full)
// holds up no box: the script's unanswered prompts, more text than the pipe
// holds, are answered at once, and the run goes on to write its logs, the
// box of a log that cannot be saved included.
TEST_F(RunnerLinesTest, AMessageFileThatIsNotReadHoldsUpNoBoxAndNoLog)
{
    const std::string messages = (folder / "unread.fifo").string();
    ASSERT_EQ(mkfifo(messages.c_str(), 0600), 0);
    const std::string unmade = (folder / "folder.log").string();
    fs::create_directories(unmade);
    const std::string later = (folder / "later.log").string();
    const std::string script = Write("prompts.scr", "int i = 0;\n"
                                                    "while (i < 100)\n"
                                                    "{\n"
                                                    "  PromptInfo(\"" + std::string(200, 'x') + "\");\n"
                                                    "  i += 1;\n"
                                                    "}\n"
                                                    "SaveTextToLogFile(\"" + unmade + "\", \"a line for a folder\");\n"
                                                    "int k = 0;\n"
                                                    "while (k < 300)\n"
                                                    "{\n"
                                                    "  SaveTextToLogFile(\"" + later + "\", \"a later line\");\n"
                                                    "  Wait(1);\n"
                                                    "  k += 1;\n"
                                                    "}\n");
    // The reader: there from the start, with the smallest pipe, never read.
    const int reader = open(messages.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    const pid_t pid = Start({"--script", script, "--messages", messages});
    ASSERT_NE(pid, 0);
    const std::string failure = "Can't open file for appending: " + unmade +
                                " : it is a folder, and a log is only ever written to a regular file";
    const auto end = std::chrono::steady_clock::now() + 240s;
    while ((ReadText(later).empty() || ErrorRows().find(failure) == std::string::npos) &&
           platformtest::ProcessState(pid) != 'Z' && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    const bool running = platformtest::ProcessState(pid) != 'Z';
    platformtest::KillChild(pid);
    char first[4096] = {};
    const ssize_t got = read(reader, first, sizeof first);
    close(reader);
    ASSERT_TRUE(running) << "the runner ended early:\n" << ReadText(folder / "stderr.txt");

    EXPECT_GE(Count(ReadText(later), "\ta later line\r\n"), 1u) << "the run was held up";
    EXPECT_NE(ErrorRows().find(failure), std::string::npos);
    // The prompts' texts went into the pipe for as long as it took them.
    ASSERT_GT(got, 0);
    const std::string taken(first, static_cast<size_t>(got));
    EXPECT_NE(taken.find("No answer for the prompt of PromptInfo: "), std::string::npos) << taken;
}

// Started with standard input, output and error closed, the runner puts the
// null device on them before it opens anything: the pumps' serial line and
// the settings file receive none of its lines.
TEST_F(RunnerLinesTest, OutputDescriptorsClosedAtTheStartReceiveNothingItOpensLater)
{
    // It prints while it runs: its prompts go unanswered.
    const std::string script = Write("prompt.scr", "Wait(3);\n"
                                                   "PromptInfo(\"Load the cartridge\");\n"
                                                   "Wait(1);\n"
                                                   "PromptInfo(\"Close the clamp\");\n");
    const std::string pumpBytes = (folder / "pumps.bin").string();
    const pid_t pid = Start({"--script", script, "--pump-bytes", pumpBytes},
                            {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO});
    ASSERT_NE(pid, 0);
    // The run is under way once the script log has its first line on disk.
    const auto end = std::chrono::steady_clock::now() + 120s;
    const auto scriptLogged = [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dataRoot / "LOG", ec))
            if (entry.path().filename().string().rfind("Script_", 0) == 0)
                return true;
        return false;
    };
    while (!scriptLogged() && platformtest::ProcessState(pid) != 'Z' && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    std::vector<std::string> targets;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        std::error_code ec;
        const fs::path target =
            fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
        targets.push_back(ec ? std::string("(closed)") : target.string());
    }
    int status = 0;
    if (!platformtest::WaitForChild(pid, &status, 10min)) {
        platformtest::KillChild(pid);
        FAIL() << "the runner did not end";
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
    EXPECT_TRUE(WIFEXITED(status));
    // The pumps were asked whether they are idle before the run, and took
    // nothing else: no prompt line, no result.
    EXPECT_EQ(ReadText(pumpBytes), "/1?29\r/2?29\r/1?18\r/2?18\r/1?17\r/2?17\r");
    const std::string settings = ReadText(dataRoot / "Vellora.ini");
    EXPECT_EQ(settings.find("RunScript"), std::string::npos);
    EXPECT_EQ(settings.find("No answer for the prompt"), std::string::npos);
}

}  // namespace
