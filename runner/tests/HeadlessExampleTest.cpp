// The README's "Recording without a display" run as a reader runs it: its
// shell examples are read out of README.md and run with bash, one after the
// other, in a folder of the test's own. Only two things are changed: the
// folder /tmp/ becomes the test's folder, and the release runner the README
// names becomes the runner of this build. What the section says the examples
// leave behind is what is checked.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/ChildProcess.h"
#include "script/tests/ScriptRunTestSupport.h"

namespace {

namespace fs = std::filesystem;

using scripttest::ReadText;

// The lines of a text, without their ends (the result files end theirs with
// CR LF).
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool HasLine(const std::string& text, const std::string& wanted)
{
    const std::vector<std::string> lines = Lines(text);
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

std::vector<std::string> Split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::istringstream stream(line);
    for (std::string field; std::getline(stream, field, separator);)
        fields.push_back(field);
    return fields;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The indented code blocks of one README section (from its "## " heading to
// the next), without their indent.
std::vector<std::string> CodeBlocksOfSection(const std::string& readme, const std::string& heading)
{
    std::vector<std::string> blocks;
    bool inSection = false;
    bool inBlock = false;
    for (const std::string& line : Lines(readme)) {
        if (line.rfind("## ", 0) == 0) {
            inSection = line == "## " + heading;
            inBlock = false;
            continue;
        }
        if (!inSection)
            continue;
        if (line.rfind("    ", 0) == 0) {
            if (!inBlock)
                blocks.emplace_back();
            inBlock = true;
            blocks.back() += line.substr(4) + "\n";
        } else {
            inBlock = false;
        }
    }
    return blocks;
}

struct ShellResult {
    int status = -1;  // -1 when it did not end by itself
    std::string output;
    std::string errors;
};

// The frames of one image type of an experiment's Images folder, in name order.
std::vector<std::string> FramesOfType(const fs::path& images, const std::string& type)
{
    std::vector<std::string> frames;
    for (const auto& entry : fs::directory_iterator(images)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.find("_" + type + "_") != std::string::npos &&
            entry.path().extension() == ".png")
            frames.push_back(name);
    }
    std::sort(frames.begin(), frames.end());
    return frames;
}

std::vector<fs::path> Entries(const fs::path& folder, bool folders)
{
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_directory() == folders)
            entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

class HeadlessExampleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* testRoot = std::getenv("VELLORA_TEST_ROOT");
        folder = fs::path(testRoot ? testRoot : fs::temp_directory_path().string()) / "readme";
        fs::create_directories(folder);
    }

    // Runs one example with bash, as pasted into a shell, in the test's folder.
    ShellResult RunExample(std::string example, const std::string& name)
    {
        // The README's folders first: the runner of this build may itself lie
        // below /tmp/ (a checkout there), and its path must stay as it is.
        ReplaceAll(example, "/tmp/", folder.string() + "/");
        ReplaceAll(example, "build/release/runner/vellora_script_runner", VELLORA_SCRIPT_RUNNER);
        const fs::path output = folder / (name + ".out");
        const fs::path errors = folder / (name + ".err");
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string script = "cd '" + folder.string() + "'\n" + example;
        const pid_t pid = platformtest::StartChild("/bin/bash", {"-e", "-c", script},
                                                   platformtest::EnvironmentWith({}, ""), SIGPIPE, &files);
        posix_spawn_file_actions_destroy(&files);
        ShellResult result;
        if (pid == 0) {
            ADD_FAILURE() << "bash did not start";
            return result;
        }
        int status = 0;
        if (!platformtest::WaitForChild(pid, &status, std::chrono::minutes(10))) {
            platformtest::KillChild(pid);
            ADD_FAILURE() << "the example " << name << " did not end";
        } else if (WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        }
        result.output = ReadText(output);
        result.errors = ReadText(errors);
        return result;
    }

    fs::path folder;
};

TEST_F(HeadlessExampleTest, TheReadmesCrossingIsRecordedAndItsAnalysisWritesTheFilesTheReadmeNames)
{
    const std::string readme = ReadText(VELLORA_README);
    ASSERT_FALSE(readme.empty()) << VELLORA_README;
    const std::vector<std::string> examples = CodeBlocksOfSection(readme, "Recording without a display");
    ASSERT_EQ(examples.size(), 2u) << "the section's examples: the recording, then the analysis";
    for (const std::string& example : examples)
        ASSERT_NE(example.find("build/release/runner/vellora_script_runner"), std::string::npos) << example;
    ASSERT_NE(examples[0].find("--experiment Crossing"), std::string::npos) << examples[0];
    ASSERT_NE(examples[1].find("RunImageAnalysis("), std::string::npos) << examples[1];
    const fs::path dataRoot = folder / "vellora-headless";

    // The recording: on a loaded machine a step that cannot keep its period
    // is skipped (status 4), which the result line counts; none may fail.
    const ShellResult recording = RunExample(examples[0], "recording");
    ASSERT_TRUE(recording.status == 0 || recording.status == 4) << recording.output << recording.errors;
    int filed = -1, failed = -1, skipped = -1;
    const size_t verdict = recording.output.find("Recording: ");
    ASSERT_NE(verdict, std::string::npos) << recording.output;
    ASSERT_EQ(std::sscanf(recording.output.c_str() + verdict, "Recording: %d steps filed, %d failed, %d skipped",
                          &filed, &failed, &skipped),
              3)
        << recording.output;
    EXPECT_EQ(failed, 0) << recording.output;
    EXPECT_EQ(recording.status == 4, skipped > 0) << recording.output;

    // <data root>/<yyyymmdd>/<yyyymmdd-hhmm-ss>_Crossing/ with its Images
    // folder and the capture log <folder name>.log beside it.
    const std::vector<fs::path> days = Entries(dataRoot, true);
    fs::path day;
    for (const fs::path& candidate : days)
        if (std::regex_match(candidate.filename().string(), std::regex("[0-9]{8}")))
            day = candidate;
    ASSERT_FALSE(day.empty()) << "no day folder in " << dataRoot;
    const std::vector<fs::path> experiments = Entries(day, true);
    ASSERT_EQ(experiments.size(), 1u);
    const fs::path experiment = experiments[0];
    const std::string experimentName = experiment.filename().string();
    EXPECT_TRUE(std::regex_match(experimentName, std::regex(day.filename().string() + "-[0-9]{4}-[0-9]{2}_Crossing")))
        << experimentName;
    const fs::path captureLog = experiment / (experimentName + ".log");
    ASSERT_TRUE(fs::is_regular_file(captureLog)) << captureLog;
    const fs::path images = experiment / "Images";
    const std::vector<std::string> frames = FramesOfType(images, "Brightfield");
    ASSERT_EQ(static_cast<int>(frames.size()), filed);

    // The analysis.
    const ShellResult analysis = RunExample(examples[1], "analysis");
    ASSERT_EQ(analysis.status, 0) << analysis.output << analysis.errors;

    // One run folder, named after the run's start, inside Images.
    const std::vector<fs::path> runs = Entries(images, true);
    ASSERT_EQ(runs.size(), 1u);
    const fs::path run = runs[0];
    EXPECT_TRUE(std::regex_match(run.filename().string(), std::regex("[0-9]{8}-[0-9]{4}-[0-9]{2}")))
        << run.filename();
    auto stem = [](const std::string& image) { return image.substr(0, image.size() - 4); };
    const fs::path summary = run / (stem(frames[0]) + ".Analysis.txt");
    std::vector<std::string> expected{summary.filename().string(), stem(frames[0]) + ".[horz_proj].txt",
                                      stem(frames[0]) + ".[vert_proj].txt"};
    for (const std::string& frame : frames)
        expected.push_back(stem(frame) + ".txt");
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> written;
    for (const fs::path& file : Entries(run, false))
        written.push_back(file.filename().string());
    EXPECT_EQ(written, expected);

    // The summary names the capture log it read and has a row per image:
    // the crossing's frames count cells, the empty channel's (recorded
    // before the push, the first pump still full) none.
    const std::string summaryText = ReadText(summary);
    EXPECT_TRUE(HasLine(summaryText, "#image_log_used=" + captureLog.string())) << summaryText;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : Lines(summaryText)) {
        if (line.rfind("image\t", 0) == 0)
            columns = Split(line, '\t');
        else if (!columns.empty() && !line.empty())
            rows.push_back(Split(line, '\t'));
    }
    const auto column = [&](const std::string& name) {
        return static_cast<size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
    };
    const size_t count = column("count[cir_1]");
    const size_t pumpVolume = column("Pump1VolUL");
    ASSERT_LT(count, columns.size()) << summaryText;
    ASSERT_LT(pumpVolume, columns.size()) << summaryText;
    ASSERT_EQ(rows.size(), frames.size()) << summaryText;
    int framesWithCells = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_GT(rows[i].size(), std::max(count, pumpVolume)) << summaryText;
        EXPECT_EQ(rows[i][0], frames[i]);
        const int cells = std::stoi(rows[i][count]);
        framesWithCells += cells > 0 ? 1 : 0;
        if (rows[i][pumpVolume] == "200.00") {
            EXPECT_EQ(cells, 0) << "a frame of the empty channel: " << frames[i];
        }
    }
    EXPECT_GT(framesWithCells, 0) << "no frame counted the sample's cells:\n" << summaryText;

    // The script noted the summary's path, after the time, in the data
    // root's LOG folder.
    const std::string noted = ReadText(dataRoot / "LOG" / "ImageAnalysis.log");
    const std::vector<std::string> notes = Lines(noted);
    ASSERT_EQ(notes.size(), 1u) << noted;
    EXPECT_EQ(notes[0].substr(notes[0].find('\t') + 1), summary.string()) << noted;
}

}  // namespace
