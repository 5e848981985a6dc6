// vellora_script_runner: runs one script file against the virtual instrument
// without a display, for tests and for engineers without a screen.
//
// It starts the virtual instrument and what a run needs of the program's
// start-up (data root with its settings file, logs, serial discovery,
// digital I/O, and on request the camera with the timed workflow), makes the
// data root the current folder, runs the script in interpreter instance 0,
// waits for the run and any recording it started to end, has the cached logs
// write everything pending and exits.
//
// While a recording runs it prints how many steps it takes and how long, then
// one line per filed step, unless --quiet. Its lines go out through writers
// of their own (runner/RunnerOutput.h): an output that is not read holds up
// no recording, and the result waits for the reader (a few seconds at most
// once a termination signal has come).
//
// A termination signal (SIGTERM, SIGINT, SIGHUP) ends it as the program
// ends on one: the run is stopped, a recording is stopped as Stop stops it,
// and the result of every recording is printed. It is heard at every moment,
// also while a file of the start (runner/RunnerFiles.h) waits for the other
// end of a pipe. Output that cannot be written (a pipe whose reader has
// gone) never ends a run or a recording.
//
// Exit status: 0 the run ended normally (or was stopped), 1 it ended with an
// error, 2 it was refused, 3 the options or the start-up failed, 4 the run
// ended but steps of its recordings were not filed (the output lists them)
// or captures of their count not taken (the result counts them), 5 the run
// ended but a recording it started was refused (the output says why), 6 a
// termination signal ended the run.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/ImageAnalysisRun.h"
#include "app/CartridgeTypes.h"
#include "app/SuppliedFiles.h"
#include "imaging/ExperimentFolders.h"
#include "imaging/ImageCaptureWorkflow.h"
#include "app/VelloraApp.h"
#include "devices/DigitalIO.h"
#include "operator/CustomerUICommands.h"
#include "operator/ScriptRunsAtExit.h"
#include "platform/Files.h"
#include "platform/StandardDescriptors.h"
#include "platform/UiBridge.h"
#include "script/BuiltInFunctions.h"
#include "script/Script.h"
#include "script/ScriptRun.h"
#include "runner/RunnerFiles.h"
#include "runner/RunnerOutput.h"
#include "runner/RunnerSignals.h"
#include "runner/RunnerWorkflow.h"
#include "sim/PumpSimulator.h"
#include "sim/SampleFlow.h"
#include "sim/VirtualDaq.h"
#include "sim/VirtualInstrument.h"
#include "sim/VirtualInstrumentSession.h"
#include "support/AppLogs.h"
#include "support/CachedLog.h"
#include "support/Profile.h"
#include "support/ShellUtils.h"

namespace {

constexpr int kEndedNormally = 0;
constexpr int kEndedWithError = 1;
constexpr int kRefused = 2;
constexpr int kStartFailed = 3;
constexpr int kStepsNotFiled = 4;
constexpr int kRecordingRefused = 5;
constexpr int kEndedBySignal = 6;

const char kUsage[] =
    "usage: vellora_script_runner --data-root DIR --script FILE [options]\n"
    "  --answers FILE       answers to prompts, one line per prompt in order: <Command>: <answer>\n"
    "                       (the answer is the typed text, a custom button's number or label,\n"
    "                       or Cancel; a prompt without its answer is cancelled)\n"
    "  --messages FILE      receives the text of every message box\n"
    "  --pump-bytes FILE    receives every byte the virtual pumps receive from the start of the run\n"
    "  --stop-after-ms N    asks the run to stop after N ms\n"
    "  --no-pumps           starts the instrument without its pumps\n"
    "  --busy-pump N        pump N (1 or 2) is busy when the run starts (not with --no-pumps)\n"
    "  --input NAME=LEVEL   level (0 or 1) driven onto a digital input: Cartridge, Clamp or a logical line\n"
    "                       wired to the device (3..8); it reads so while the line is an input\n"
    "  --camera             opens the camera and runs the timed workflow that scripts start; the\n"
    "                       runner ends when the script and the recording have both ended\n"
    "  --cartridge CODE     the bar code of the cartridge in the instrument, as if scanned\n"
    "                       (one the cartridge catalogue takes, such as 410-000-0001)\n"
    "  --experiment NAME    names a new experiment before the run, as the operator does (needs --cartridge)\n"
    "  --sample             loads a sample plug at the channel's inlet for the pumps to push (needs --camera)\n"
    "  --quiet              prints no line while a recording runs, only the result (needs --camera)\n"
    "  --help               prints this usage\n";

struct Options {
    std::string dataRoot;
    std::string script;
    std::string answers;
    std::string messages;
    std::string pumpBytes;
    long stopAfterMs = -1;
    bool noPumps = false;
    int busyPump = 0;
    std::vector<std::pair<std::string, bool>> inputs;
    bool camera = false;
    std::string cartridge;
    bool cartridgeGiven = false;
    std::string experiment;
    bool experimentGiven = false;
    bool sample = false;
    bool quiet = false;
};

// Longest wait for a recording to end after its script.
constexpr long kRecordingEndTimeoutMs = 300000;
// Longest wait for the script run to end after a termination signal.
constexpr std::chrono::seconds kScriptEndOnSignal{10};
// Longest wait for the reader of the output once a termination signal has come.
constexpr std::chrono::seconds kOutputWaitOnSignal{5};

// An example of the bar codes --cartridge takes.
constexpr const char* kBarcodeExample = "410-000-0001";

bool ParseNumber(const char* text, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0';
}

// A refusal of the experiment code without the name of its function, which
// means nothing to a user of the runner.
std::string WithoutFunctionName(std::string reason)
{
    const std::string function = "CreateNewExperiment() - ";
    if (reason.rfind(function, 0) == 0)
        reason.erase(0, function.size());
    return reason;
}

// The --experiment name by the rules of every experiment name.
bool CheckExperimentOption(const std::string& name, std::string& error)
{
    CString refusal;
    if (CheckExperimentNameRules(name, true, refusal))
        return true;
    error = "--experiment: " + WithoutFunctionName(refusal.str());
    return false;
}

// The options that only make sense with others, and the experiment name;
// checked before anything is made, the data root included.
bool CheckOptionsTogether(const Options& options, std::string& error)
{
    if (options.sample && !options.camera) {
        error = "--sample needs --camera: only the camera sees the sample";
        return false;
    }
    if (options.quiet && !options.camera) {
        error = "--quiet needs --camera: it keeps back the lines a recording prints";
        return false;
    }
    if (options.busyPump != 0 && options.noPumps) {
        error = "--busy-pump needs the pumps, which --no-pumps leaves out";
        return false;
    }
    if (options.experimentGiven && !options.cartridgeGiven) {
        error = std::string("--experiment needs --cartridge with the bar code of the cartridge in the instrument, "
                            "for example --cartridge ") +
                kBarcodeExample;
        return false;
    }
    return !options.experimentGiven || CheckExperimentOption(options.experiment, error);
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&](std::string& out) {
            // An option is no value: "--cartridge --experiment X" lacks the code.
            if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0) {
                error = option + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        long number = 0;
        if (option == "--data-root") {
            if (!value(options.dataRoot))
                return false;
        } else if (option == "--script") {
            if (!value(options.script))
                return false;
        } else if (option == "--answers") {
            if (!value(options.answers))
                return false;
        } else if (option == "--messages") {
            if (!value(options.messages))
                return false;
        } else if (option == "--pump-bytes") {
            if (!value(options.pumpBytes))
                return false;
        } else if (option == "--stop-after-ms") {
            if (!value(text))
                return false;
            if (!ParseNumber(text.c_str(), number) || number < 0) {
                error = "--stop-after-ms needs a number of milliseconds";
                return false;
            }
            options.stopAfterMs = number;
        } else if (option == "--camera") {
            options.camera = true;
        } else if (option == "--cartridge") {
            if (!value(options.cartridge))
                return false;
            options.cartridgeGiven = true;
        } else if (option == "--experiment") {
            if (!value(options.experiment))
                return false;
            options.experimentGiven = true;
        } else if (option == "--sample") {
            options.sample = true;
        } else if (option == "--quiet") {
            options.quiet = true;
        } else if (option == "--no-pumps") {
            options.noPumps = true;
        } else if (option == "--busy-pump") {
            if (!value(text))
                return false;
            if (!ParseNumber(text.c_str(), number) || (number != 1 && number != 2)) {
                error = "--busy-pump needs 1 or 2";
                return false;
            }
            options.busyPump = static_cast<int>(number);
        } else if (option == "--input") {
            if (!value(text))
                return false;
            const size_t equals = text.find('=');
            const std::string level = equals == std::string::npos ? std::string() : text.substr(equals + 1);
            if (equals == 0 || (level != "0" && level != "1")) {
                error = "--input needs NAME=0 or NAME=1";
                return false;
            }
            options.inputs.emplace_back(text.substr(0, equals), level == "1");
        } else {
            error = "unknown option " + option;
            return false;
        }
    }
    if (options.dataRoot.empty() || options.script.empty()) {
        error = "--data-root and --script are needed";
        return false;
    }
    return true;
}

// Answers prompts from the answer file, writes every message box to the
// message file, and runs user-interface work on the caller's thread (there is
// no window).
class RunnerUiBridge : public platform::UiBridge {
public:
    explicit RunnerUiBridge(runner::OutputLines& errors) : m_errors(errors) {}

    bool LoadAnswers(const std::string& text, std::string& error)
    {
        std::istringstream file(text);
        std::string line;
        while (std::getline(file, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            const size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0) {
                error = "answer lines read <Command>: <answer>, not: " + line;
                return false;
            }
            std::string answer = line.substr(colon + 1);
            if (!answer.empty() && answer.front() == ' ')
                answer.erase(0, 1);
            m_answers.emplace_back(line.substr(0, colon), answer);
        }
        return true;
    }
    // Takes the open message file. Its texts are written by a thread of
    // their own, in the order of the boxes: no box waits for the file's
    // reader (a pipe), nor does the thread that raised it.
    bool SetMessages(int fd)
    {
        m_messagesFd = fd;
        m_messages = std::make_unique<runner::OutputLines>(fd, false);
        return true;
    }
    // Waits until the message file has taken every text, or until `giveUp`
    // ends the wait.
    void DrainMessages(const runner::GiveUp& giveUp)
    {
        if (m_messages)
            m_messages->Drain(giveUp);
    }
    ~RunnerUiBridge() override
    {
        if (!m_messages)
            return;
        // A writer still waiting for the file's reader is left to the end of
        // the process, and so is the file.
        const bool written = m_messages->Drain([] { return true; });
        m_messages.reset();
        if (written)
            close(m_messagesFd);
    }

    void PostCommand(int, intptr_t) override {}
    void RunOnUiThread(const std::function<void()>& function) override
    {
        runner::RunOnUiThreadSerialised(function);
    }
    int MessageBox(const std::string& text, const std::string& caption, unsigned type) override
    {
        Show(text, caption);
        const unsigned buttons = type & 0x0F;
        return (buttons == platform::MB_YESNO || buttons == platform::MB_YESNOCANCEL) ? platform::IDYES
                                                                                       : platform::IDOK;
    }
    // Answered at once as well: only its text is kept.
    void PostMessageBox(const std::string& text, const std::string& caption, unsigned) override
    {
        Show(text, caption);
    }
    // An unanswered prompt is cancelled, so that the run cannot hang on it.
    bool AnswerPrompt(const std::string& command, const std::string& text, std::string* answer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_answers.empty() || m_answers.front().first != command) {
            const std::string message = "No answer for the prompt of " + command + ": " + text;
            m_errors.Line(message);
            RecordLocked(message);
            if (answer)
                *answer = "Cancel";
            return true;
        }
        if (answer)
            *answer = m_answers.front().second;
        m_answers.pop_front();
        return true;
    }

private:
    void Show(const std::string& text, const std::string& caption)
    {
        Record(text);
        // Often on the thread that files a recording's steps: never waits
        // for the output.
        m_errors.Line("[" + caption + "] " + text);
    }
    void Record(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        RecordLocked(text);
    }
    void RecordLocked(const std::string& text)
    {
        if (m_messages)
            m_messages->Line(text);
    }

    runner::OutputLines& m_errors;
    std::mutex m_mutex;
    std::deque<std::pair<std::string, std::string>> m_answers;
    int m_messagesFd = -1;
    std::unique_ptr<runner::OutputLines> m_messages;
};

// Learns how the run ended.
class EndObserver : public ScriptRunObserver {
public:
    void ShowCurrentLine(int32_t, const std::string&) override {}
    bool IsVariableWatchVisible() override { return false; }
    void SetVariables(const std::vector<Variable>&) override {}
    void OnScriptEnded(int32_t, bool failed) override { m_failed = failed; }
    bool Failed() const { return m_failed; }

private:
    std::atomic<bool> m_failed{false};
};

bool SetInput(const std::string& name, bool level, std::string& error)
{
    constexpr int kCartridgeSensorLine = 7;
    constexpr int kClampSensorLine = 8;
    sim::VirtualDaq& daq = sim::VirtualDaq::Instance();
    long line = -1;
    if (strcasecmp(name.c_str(), "Cartridge") == 0) {
        line = kCartridgeSensorLine;
    } else if (strcasecmp(name.c_str(), "Clamp") == 0) {
        line = kClampSensorLine;
    } else if (!ParseNumber(name.c_str(), line) || line < 0 || line >= kDIOLogicalLines) {
        error = "--input " + name + ": no digital input of that name; NAME is Cartridge, Clamp or a logical line "
                "(3..8) wired to the digital I/O device";
        return false;
    } else if (daq.Wiring().lines[static_cast<size_t>(line)].port < 0) {
        error = "--input " + name + ": logical line " + name + " is not wired to a line of the digital I/O device";
        return false;
    }
    daq.DriveInput(static_cast<int>(line), level);
    return true;
}

// A plug of sample at the inlet.
void LoadSample()
{
    sim::SampleFlow::Instance().Load(sim::StandardSamplePlug());
}

std::string Seconds(long long ms)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.10g s", static_cast<double>(ms) / 1000.0);
    return text;
}

// The lines a recording prints as it goes.
runner::RecordingListener ProgressLines(runner::OutputLines& output)
{
    runner::RecordingListener listener;
    listener.started = [&output](long periodMs, long count) {
        if (periodMs == 0) {
            output.Progress("Recording started: one pass of the active image types");
        } else if (count <= 1) {
            output.Progress("Recording started: 1 step");
        } else {
            output.Progress("Recording started: " + std::to_string(count) + " steps, one every " + Seconds(periodMs) +
                        ", " + Seconds(static_cast<long long>(periodMs) * count) + " in all");
        }
    };
    listener.filed = [&output](int captureIndex, int files, std::chrono::milliseconds elapsed) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(elapsed.count()) / 1000.0);
        output.Progress("Step " + std::to_string(captureIndex) + " filed: " + std::to_string(files) +
                    (files == 1 ? " file" : " files") + " at " + text);
    };
    return listener;
}

// True when the folder holds no file at any depth.
bool HoldsNoFile(const std::filesystem::path& folder)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_directory(ec))
            return false;
    }
    return !ec;
}

// A bar code of the format that a cartridge type takes: the type's id, then
// zeros ending in 1 ("###-###-####" with id 410 gives 410-000-0001).
std::string ExampleBarcode(const std::string& format, const std::string& id)
{
    std::string example = format;
    size_t lastDigit = std::string::npos;
    for (size_t i = 0; i < example.size(); ++i) {
        if (example[i] != '#')
            continue;
        if (i < id.size()) {
            example[i] = id[i];
        } else {
            example[i] = '0';
            lastDigit = i;
        }
    }
    if (lastDigit != std::string::npos)
        example[lastDigit] = '1';
    return example;
}

// The --cartridge code: a bar code that a cartridge type of the catalogue
// takes (the catalogue is loaded for it); the refusal shows what one reads
// like, a bar code of each type.
bool CheckCartridgeOption(const std::string& code, std::string& error)
{
    CString catalogueError;
    if (!LoadCartridgeTypes(catalogueError))
        LogErrAndInfo(__FILE__, __LINE__, catalogueError.GetString());
    Tovanix::String typeName;
    Tovanix::String filePath;
    if (FindCartridgeTypeByBarcode(code.c_str(), typeName, filePath))
        return true;
    std::vector<std::string> examples;
    for (int i = 0; i < g_CartridgeTypes.count; ++i) {
        const CartridgeType& type = *g_CartridgeTypes.items[i];
        if (type.m_BarcodeFormats.empty() || type.m_BarcodeIDs.empty())
            continue;
        const std::string example =
            ExampleBarcode(type.m_BarcodeFormats.front().c_str(), type.m_BarcodeIDs.front().c_str());
        if (type.MatchesBarcode(example.c_str()))
            examples.push_back(example + " (" + type.m_strTypeName.c_str() + ")");
    }
    error = "--cartridge " + code + ": no cartridge type of the catalogue takes this bar code";
    if (examples.empty()) {
        error += " (the Cartridge folder of the data root holds no cartridge type)";
        return false;
    }
    std::sort(examples.begin(), examples.end());
    error += "; a bar code reads like ";
    for (size_t i = 0; i < examples.size(); ++i)
        error += (i == 0 ? "" : i + 1 == examples.size() ? " or " : ", ") + examples[i];
    return false;
}

// Prints the result of every recording of the run: the steps filed, failed
// and skipped in all, the captures that a recording stopped at the last
// image index did not take, and the steps not filed (by recording when
// there were several). False when a step was not filed or a capture not
// taken.
bool PrintRecordingResult(runner::OutputLines& output)
{
    const std::vector<WorkflowStepTally> recordings = runner::RecordingTallies();
    const int notTaken = runner::CapturesNotTaken();
    int filed = 0;
    int failed = 0;
    int skipped = 0;
    for (const WorkflowStepTally& recording : recordings) {
        filed += recording.filed;
        failed += recording.failed;
        skipped += recording.skipped;
    }
    if (filed + failed + skipped == 0)
        return true;
    char line[160];
    std::snprintf(line, sizeof line, "Recording: %d steps filed, %d failed, %d skipped", filed, failed, skipped);
    std::string verdict = line;
    if (notTaken > 0)
        verdict += ", " + std::to_string(notTaken) + " not taken";
    if (recordings.size() > 1)
        verdict += " in " + std::to_string(recordings.size()) + " recordings";
    output.Line(verdict);
    std::string notFiled;
    for (size_t r = 0; r < recordings.size(); ++r) {
        if (recordings[r].notFiled.empty())
            continue;
        std::string indices;
        for (int index : recordings[r].notFiled)
            indices += (indices.empty() ? "" : " ") + std::to_string(index);
        if (recordings.size() > 1)
            indices += " in recording " + std::to_string(r + 1);
        notFiled += (notFiled.empty() ? "" : "; ") + indices;
    }
    if (!notFiled.empty())
        output.Line("Steps not filed: " + notFiled);
    return notFiled.empty() && notTaken == 0;
}

// The part of the program's start-up that a run needs.
bool StartProgram(const Options& options, std::string& error)
{
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::absolute(options.dataRoot, ec);
    for (const char* folder : {"LOG", "Tmp", "LIB", "Backup", "Scripts", "Includes"}) {
        std::filesystem::create_directories(root / folder, ec);
        if (ec) {
            error = "Unable to create the folder " + (root / folder).string() + ": " + ec.message();
            return false;
        }
    }
    theApp.m_strDataRoot = root.c_str();
    theApp.m_strIniPath = (root / "Vellora.ini").c_str();
    theApp.m_strFileVersion = "1.0.0.0";
    g_IniPath = theApp.m_strIniPath;
    SetAppLogSources({&theApp.m_strDataRoot, &theApp.m_strFileVersion, &theApp.m_strDisplayName, &g_IniPath});
    if (chdir(root.c_str()) != 0) {
        error = "Unable to make " + root.string() + " the current folder";
        return false;
    }
    if (!InstallMissingDataRootFiles(theApp.m_strDataRoot, &error)) {
        LogErrAndInfo(__FILE__, __LINE__, error.c_str());
        error.clear();
    }
    // Read at every turn of the run: a named pipe in its place would hold
    // the runner in its first read, deaf to every signal.
    const std::string settings = platform::FindFileIgnoringCase(theApp.m_strIniPath.str());
    const std::string kind = settings.empty() ? std::string() : platform::NonRegularFileKind(settings);
    if (!kind.empty()) {
        error = "The main settings file " + settings + " cannot be used: it is " + kind + ", not a settings file";
        return false;
    }
    if (!theApp.CreateIniIfMissing() || !theApp.RestoreIniFromBackupIfInvalid()) {
        error = "The main settings file cannot be used";
        return false;
    }
    Tovanix::String logError;
    if (!InitializeCachedLogging(30, &logError)) {
        error = logError.c_str();
        return false;
    }
    return true;
}

// When a wait for a reader at the end gives up: at a termination signal that
// comes meanwhile, and kOutputWaitOnSignal after its start when one came
// before.
runner::GiveUp EndWaitGiveUp(const runner::RunnerSignals& signals)
{
    const int signalsBefore = signals.Count();
    const auto deadline = std::chrono::steady_clock::now() + kOutputWaitOnSignal;
    return [&signals, signalsBefore, deadline] {
        return signals.Count() != signalsBefore ||
               (signalsBefore > 0 && std::chrono::steady_clock::now() >= deadline);
    };
}

// Waits until both outputs have taken every line, so that a reader who reads
// again later (a paused terminal, a pager) gets the result; a termination
// signal that comes meanwhile ends the wait. After one that came before, the
// reader is waited for kOutputWaitOnSignal at most: a supervisor that sent it
// (or `timeout`) waits for the end, not for a reader.
void DrainOutputs(runner::OutputLines& output, runner::OutputLines& errors, const runner::GiveUp& giveUp)
{
    if (output.Drain(giveUp))
        errors.Drain(giveUp);
}

// Everything the runner does, up to its exit status; its lines go to `output`
// and `errors`.
int Run(int argc, char** argv, const runner::RunnerSignals& signals, runner::OutputLines& output,
        runner::OutputLines& errors)
{
    // A termination signal is acted on once: it is said (and logged once
    // the logs are there), and the run and its recording are stopped.
    bool signalNoticed = false;
    bool logsReady = false;
    const auto stopForSignal = [&signals, &signalNoticed, &logsReady, &output] {
        const int signal = signals.Received();
        if (signal == 0)
            return false;
        if (!signalNoticed) {
            signalNoticed = true;
            const std::string name = runner::TerminationSignalName(signal);
            if (logsReady)
                LogErrAndInfo(__FILE__, __LINE__, ("Termination signal " + name + ": stopping the run").c_str());
            output.Line(name + ": the run and its recording are stopped");
        }
        return true;
    };
    // The files of the start wait for the other end of a pipe until a
    // termination signal comes.
    const runner::GiveUp startGivesUp = [&signals] { return signals.Received() != 0; };
    const auto endedBySignal = [&stopForSignal] {
        stopForSignal();
        return kEndedBySignal;
    };
    // A signal that came as the runner started ends it before it makes anything.
    if (stopForSignal())
        return kEndedBySignal;

    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        errors.Line(error + "\n" + std::string(kUsage, sizeof kUsage - 2));
        return kStartFailed;
    }
    if (!CheckOptionsTogether(options, error)) {
        errors.Line(error);
        return kStartFailed;
    }
    // The script path as the user gave it, before the current folder changes.
    std::error_code ec;
    const std::string scriptPath = std::filesystem::absolute(options.script, ec).string();

    RunnerUiBridge bridge(errors);
    // However the run ends, the message file takes every text first.
    struct MessagesDrainedAtEnd {
        RunnerUiBridge& bridge;
        const runner::RunnerSignals& signals;
        ~MessagesDrainedAtEnd() { bridge.DrainMessages(EndWaitGiveUp(signals)); }
    } messagesDrainedAtEnd{bridge, signals};
    if (!options.answers.empty()) {
        std::string answers;
        const runner::FileResult read = runner::ReadInputFile(options.answers, answers, startGivesUp);
        if (read == runner::FileResult::GaveUp)
            return endedBySignal();
        if (read != runner::FileResult::Done) {
            errors.Line("cannot read the answer file " + options.answers);
            return kStartFailed;
        }
        if (!bridge.LoadAnswers(answers, error)) {
            errors.Line(error);
            return kStartFailed;
        }
    }
    if (!options.messages.empty()) {
        int fd = -1;
        const runner::FileResult opened = runner::OpenOutputFile(options.messages, fd, startGivesUp);
        if (opened == runner::FileResult::GaveUp)
            return endedBySignal();
        if (opened != runner::FileResult::Done || !bridge.SetMessages(fd)) {
            errors.Line("cannot write the message file " + options.messages);
            return kStartFailed;
        }
    }
    // Written at the end of the run: a file that cannot be written is refused now.
    struct ClosedAtEnd {
        int fd = -1;
        ~ClosedAtEnd()
        {
            if (fd >= 0)
                close(fd);
        }
    } pumpBytes;
    if (!options.pumpBytes.empty()) {
        const runner::FileResult opened = runner::OpenOutputFile(options.pumpBytes, pumpBytes.fd, startGivesUp);
        if (opened == runner::FileResult::GaveUp)
            return endedBySignal();
        if (opened != runner::FileResult::Done) {
            errors.Line("cannot write the pump-byte file " + options.pumpBytes);
            return kStartFailed;
        }
    }
    // Read once, for the check and the run: a script handed through a pipe
    // cannot be read again.
    std::string scriptText;
    std::string scriptRefusal;
    const runner::FileResult scriptRead = runner::ReadScriptFile(scriptPath, scriptText, scriptRefusal, startGivesUp);
    if (scriptRead == runner::FileResult::GaveUp)
        return endedBySignal();
    platform::ScopedUiBridge installedBridge(bridge);
    // Every command the program's scripts console has, the run screen's among
    // them (which the dispatcher refuses in this interpreter as there).
    InstallCustomerUICommands();
    EndObserver observer;
    SetScriptRunObserver(&observer);

    sim::VirtualInstrumentSession instrument;
    if (!instrument.Start(&error)) {
        errors.Line("The virtual instrument did not start: " + error);
        return kStartFailed;
    }
    if (options.noPumps)
        instrument.Pumps().Stop();
    if (!StartProgram(options, error)) {
        errors.Line(error);
        instrument.Stop();
        return kStartFailed;
    }
    logsReady = true;
    for (const auto& input : options.inputs) {
        if (!SetInput(input.first, input.second, error)) {
            errors.Line(error);
            instrument.Stop();
            return kStartFailed;
        }
    }
    if (options.cartridgeGiven) {
        if (!CheckCartridgeOption(options.cartridge, error)) {
            errors.Line(error);
            instrument.Stop();
            return kStartFailed;
        }
        theApp.m_strCartridgeTypeCode = options.cartridge.c_str();
    }
    theApp.ReInitializeSerialPortDevices(nullptr);
    CString dioError;
    if (!Initialize_DIO(&dioError, false))
        LogErrAndInfo(__FILE__, __LINE__, dioError.GetString());
    runner::RecordingListener listener = options.quiet ? runner::RecordingListener{} : ProgressLines(output);
    if (options.camera && !runner::StartCaptureChain(error, std::move(listener))) {
        errors.Line(error);
        instrument.Stop();
        return kStartFailed;
    }

    if (options.busyPump != 0)
        instrument.Pumps().HoldBusy(options.busyPump, std::chrono::seconds(60));

    // What the pumps receive from here on is the run's: its checks first.
    instrument.Pumps().ClearReceived();
    // The run's own checks (the digital I/O line mapping, idle pumps, the
    // file, the check pass), in their order and with their messages, are
    // made once, before the experiment is made: a script the run would
    // refuse makes none, and the run that starts after it is not checked
    // again, so a box of a check is shown once and the pumps are asked once.
    CString runError;
    bool prepared = false;
    if (scriptRead == runner::FileResult::Done) {
        prepared = Script::PrepareRun(0, scriptPath.c_str(), runError, &scriptText);
    } else if (!scriptRefusal.empty()) {
        // Nothing the run could open: a folder, a device, a named pipe
        // nobody writes into.
        if (Script::CheckRunConditions(runError))
            runError = ("Can't run " + scriptPath + ": " + scriptRefusal).c_str();
    } else {
        // The file cannot be opened: the run says so in its own words.
        prepared = Script::PrepareRun(0, scriptPath.c_str(), runError, nullptr);
    }
    // The experiment this run made, to say so when it files nothing there.
    std::string experimentFolder;
    if (options.experimentGiven && prepared && !stopForSignal()) {
        CString experimentError;
        if (!CreateNewExperiment(options.experiment.c_str(), experimentError)) {
            Script::AbandonPreparedRun(0);
            errors.Line("--experiment: " + WithoutFunctionName(experimentError.str()));
            runner::StopCaptureChain();
            instrument.Stop();
            return kStartFailed;
        }
        char folder[1024] = {};
        Tovanix::E_GetPrivateProfileString("ExperimentSettings", "ExperimentDirectory", "", folder, sizeof folder,
                                           g_IniPath);
        experimentFolder = folder;
    }
    if (options.sample)
        LoadSample();

    bool started = false;
    if (!stopForSignal()) {
        started = prepared && Script::StartPreparedRun(0, runError);
        output.Open(started ? "RunScript: true" : "RunScript: false");
        if (!started)
            output.Line(runError.str());
    } else {
        Script::AbandonPreparedRun(0);
        output.Open("RunScript: false");
    }

    // False when a termination signal could not end the script run in time.
    bool scriptRunEnded = true;
    if (started) {
        const auto begin = std::chrono::steady_clock::now();
        bool stopSent = false;
        while (ScriptInstanceExists(0)) {
            if (stopForSignal()) {
                // As the program ends on a signal: the recording first, then
                // the run, then a recording the script started before it
                // saw its stop.
                if (options.camera)
                    runner::StopRecording();
                scriptRunEnded = EndScriptRunsForExit({}, kScriptEndOnSignal);
                if (options.camera)
                    runner::StopRecording();
                break;
            }
            if (!stopSent && options.stopAfterMs >= 0 &&
                std::chrono::steady_clock::now() - begin >= std::chrono::milliseconds(options.stopAfterMs)) {
                Script::StopScript(0);
                stopSent = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    bool recordingEnded = true;
    bool everyStepFiled = true;
    bool everyStartTaken = true;
    if (options.camera) {
        recordingEnded = runner::FinishWorkflow(kRecordingEndTimeoutMs, stopForSignal);
        if (!recordingEnded)
            errors.Line("The recording did not end");
        everyStepFiled = PrintRecordingResult(output);
        // The script's start command succeeded; the refusal reached only a
        // message box.
        for (const std::string& reason : runner::RefusedStarts()) {
            everyStartTaken = false;
            output.Line("Recording did not start: " + reason.substr(0, reason.find('\n')));
        }
    }
    if (!experimentFolder.empty() && HoldsNoFile(std::filesystem::path(experimentFolder) / "Images"))
        output.Line("The new experiment holds no images: " + experimentFolder);

    if (pumpBytes.fd >= 0) {
        const std::string bytes = options.noPumps ? std::string() : instrument.Pumps().ReceivedBytes();
        // A pipe's reader is waited for as the output's is.
        if (!runner::WriteWhole(pumpBytes.fd, bytes, EndWaitGiveUp(signals)))
            errors.Line("cannot write the pump-byte file " + options.pumpBytes);
    }
    if (!scriptRunEnded && ScriptInstanceExists(0)) {
        // A command that finishes before it looks at a stop (a Wait) holds
        // the run: the logs are written and the runner ends without taking
        // down what the run still uses.
        errors.Line("The script run had not ended " + std::to_string(kScriptEndOnSignal.count()) +
                    " s after the termination signal; the runner ends without it");
        LogErrAndInfo(__FILE__, __LINE__, "The script run had not ended after the termination signal");
        theApp.ExitInstance();
        const runner::GiveUp giveUp = EndWaitGiveUp(signals);
        bridge.DrainMessages(giveUp);
        DrainOutputs(output, errors, giveUp);
        std::fflush(nullptr);
        std::_Exit(kEndedBySignal);
    }
    // A batch analysis the script started and did not wait for must not
    // outlive the globals it reads.
    StopImageAnalysisRuns();
    // A signal that came after the run ended still ends the runner with its
    // line and status; the logs take no more rows from here.
    stopForSignal();
    logsReady = false;
    // Nor a desktop opener's watcher: its late report would reach the
    // message file and the logs as they close.
    Tovanix::EndOpenerWatchers();
    theApp.ExitInstance();
    if (options.camera)
        runner::StopCaptureChain();
    sim::SampleFlow::Instance().Unload();
    SetScriptRunObserver(nullptr);
    instrument.Stop();
    // The cached logs' writer reports nothing once the message file and the
    // logs' sources go with the end of main.
    CachedLogging::EndWriter();
    if (stopForSignal())
        return kEndedBySignal;
    if (!started)
        return kRefused;
    if (observer.Failed() || !recordingEnded)
        return kEndedWithError;
    if (!everyStartTaken)
        return kRecordingRefused;
    return everyStepFiled ? kEndedNormally : kStepsNotFiled;
}

// The runner listens for termination signals before anything else it does:
// called as the executable is initialised, after the system has loaded and
// linked its libraries and before any of them initialises itself.
void ListenFirst(int, char**, char**)
{
    runner::ListenForTerminationSignals();
}
[[gnu::used, gnu::section(".preinit_array")]] void (*listenFirst)(int, char**, char**) = &ListenFirst;

}  // namespace

int main(int argc, char** argv)
{
    // Before anything is opened, so no file takes the number of a closed
    // standard descriptor and receives the runner's output.
    platform::OpenNullOnClosedStandardDescriptors();
    // Listening since the executable's initialisation; a signal that came
    // since counts.
    runner::RunnerSignals signals;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return kEndedNormally;
        }
    }
    // The lines of a recording that begins before the run's first line
    // wait for it.
    runner::OutputLines output(STDOUT_FILENO, true);
    runner::OutputLines errors(STDERR_FILENO, false);
    const int status = Run(argc, argv, signals, output, errors);
    DrainOutputs(output, errors, EndWaitGiveUp(signals));
    return status;
}
