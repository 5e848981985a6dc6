/*
 * Keeps one Script instance per handle in a registry guarded by g_ScriptInterpretersMutex and
 * drives a run through it. PrepareRun creates the instance, checks the digital I/O mapping and the
 * pumps and loads the script; StartPreparedRun hands the instance to a detached thread running
 * ScriptThreadProc, which executes the main code and removes the instance at the end. StopScript
 * clears the running flag that Execute checks before each line. A new run on a handle whose run is
 * ending waits on g_instanceRemoved for the old instance to go.
 */
#include "script/ScriptRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <sstream>
#include <system_error>
#include <thread>

#include "app/ImageCaptureLogHeader.h"
#include "app/VelloraApp.h"
#include "devices/DigitalIO.h"
#include "devices/TecanCentris.h"
#include "imaging/MfgTestOverlay.h"
#include "platform/UiBridge.h"
#include "script/BuiltInFunctions.h"
#include "script/ScriptLines.h"
#include "support/AppLogs.h"

std::vector<std::unique_ptr<Script>> g_ScriptInterpreters;
std::mutex g_ScriptInterpretersMutex;
// The thread gets a pointer to one of these, which stays valid after StartPreparedRun returns,
// unlike a local.
int32_t g_ScriptHandle0 = 0;
int32_t g_ScriptHandle1 = 1;

namespace {

constexpr uint32_t kPumpBusyQueryTimeoutMs = 200;

std::atomic<ScriptRunObserver*> g_observer{nullptr};

// std::thread throws std::system_error when no thread can be started; the thread is detached, so
// nothing joins it.
bool StartThread(int32_t* handle, std::string* error)
{
    try {
        std::thread(ScriptThreadProc, handle).detach();
        return true;
    } catch (const std::system_error& failure) {
        *error = failure.what();
        return false;
    }
}

// Replaced through SetScriptThreadStarter; a null starter puts StartThread back.
std::atomic<ScriptThreadStarter> g_threadStarter{&StartThread};

// Signalled whenever an instance is removed; waited on with
// g_ScriptInterpretersMutex.
std::condition_variable g_instanceRemoved;

// The instance of the handle; caller holds g_ScriptInterpretersMutex.
Script* FindLocked(int32_t handle)
{
    for (const auto& script : g_ScriptInterpreters) {
        if (script->handle == handle)
            return script.get();
    }
    return nullptr;
}

Script* FindInstance(int32_t handle)
{
    std::lock_guard<std::mutex> lock(g_ScriptInterpretersMutex);
    return FindLocked(handle);
}

void LogScriptError(int line, const char* message) { LogErrAndInfo("Script", line, message); }

// Tells the console of the handle that its run has ended.
void TellConsole(int32_t handle, bool failed)
{
    if (ScriptRunObserver* observer = GetScriptRunObserver())
        observer->OnScriptEnded(handle, failed);
}

// The end of a run whose running flag is already clear or whose main code
// holds no lines: nothing was run, nothing is logged.
void EndRunWithoutCode(Script& script)
{
    const int32_t handle = script.handle;
    script.ending = true;
    script.running = false;
    TellConsole(handle, false);
    DeleteActiveScriptHandle(handle);
}

}  // namespace

void SetScriptRunObserver(ScriptRunObserver* observer) { g_observer = observer; }
ScriptRunObserver* GetScriptRunObserver() { return g_observer.load(); }

namespace {
std::atomic<VariableWatchSink*> g_variableWatch{nullptr};
}  // namespace

void SetVariableWatchSink(VariableWatchSink* sink) { g_variableWatch = sink; }
VariableWatchSink* GetVariableWatchSink() { return g_variableWatch.load(); }

void SetScriptThreadStarter(ScriptThreadStarter starter) { g_threadStarter = starter ? starter : &StartThread; }

bool CreateActiveScriptHandle(int32_t handle, CString& error)
{
    std::unique_lock<std::mutex> lock(g_ScriptInterpretersMutex);
    // A run whose end steps have begun has cleared its running flag and tells
    // its console, and then gives the handle up: the new run waits for that.
    // A run still going (also one stopped in a command) is refused at once.
    g_instanceRemoved.wait_for(lock, std::chrono::milliseconds(kEndingRunReleaseWaitMs), [handle] {
        const Script* previous = FindLocked(handle);
        return !previous || !previous->ending.load();
    });
    // An instance still here is either a run that is not ending or one that did not go within the
    // wait.
    if (FindLocked(handle)) {
        error.Format("CreateActiveScriptHandle(%ld) - Interpreter instance with handle: %lu already exists.",
                     static_cast<long>(handle), static_cast<unsigned long>(handle));
        return false;
    }
    g_ScriptInterpreters.push_back(std::make_unique<Script>(handle));
    return true;
}

void DeleteActiveScriptHandle(int32_t handle)
{
    // Declared before the lock, so the Script is destroyed after the lock is released.
    std::unique_ptr<Script> removed;  // destroyed outside the lock
    std::lock_guard<std::mutex> lock(g_ScriptInterpretersMutex);
    auto found = std::find_if(g_ScriptInterpreters.begin(), g_ScriptInterpreters.end(),
                              [handle](const std::unique_ptr<Script>& script) { return script->handle == handle; });
    if (found != g_ScriptInterpreters.end()) {
        removed = std::move(*found);
        g_ScriptInterpreters.erase(found);
        // Wakes CreateActiveScriptHandle calls waiting for an ending run on a handle.
        g_instanceRemoved.notify_all();
    }
}

bool ScriptInstanceExists(int32_t handle) { return FindInstance(handle) != nullptr; }

bool Script::CheckPumpsIdle(CString& error)
{
    const int port = theApp.m_nPumpComPort;
    // Port 0 means no pump port is set, and every pump check is skipped.
    if (port == 0)
        return true;
    Tovanix::String status[2];
    for (int pump = 1; pump <= 2; ++pump) {
        Tovanix::String ignored;
        if (!TecanCentris::SendCommand(port, pump, "?29", kPumpBusyQueryTimeoutMs, &status[pump - 1], &ignored)) {
            error.Format("Problem checking busy state of pump %d", pump);
            return false;
        }
    }
    // Both pumps must answer "0" to the first query, otherwise the start is refused as busy.
    if (std::string(status[0].c_str()) != "0" || std::string(status[1].c_str()) != "0") {
        error = "Can't start a script because at least one pump is busy.";
        return false;
    }
    // The values read in these two loops are discarded; only a failed query refuses the start.
    for (int pump = 1; pump <= 2; ++pump) {
        double displacement = 0;
        Tovanix::String queryError;
        if (!TecanCentris::QueryDouble(port, pump, "?18", &displacement, &queryError)) {
            error.Format("Can't start a script. Error reading current displacement for syringe #%d :  %s", pump,
                         queryError.c_str());
            return false;
        }
    }
    for (int pump = 1; pump <= 2; ++pump) {
        int32_t volume = 0;
        Tovanix::String queryError;
        if (!TecanCentris::QueryLong(port, pump, "?17", &volume, &queryError)) {
            error.Format("Can't start a script. Error reading the configured volume for syringe #%d :  %s", pump,
                         queryError.c_str());
            return false;
        }
    }
    return true;
}

bool Script::CheckRunConditions(CString& error)
{
    CreateImageCaptureLogHeaderSemaphore();
    // The built-in table is built on the first run only.
    if (g_BuiltInFunctions.empty())
        BuildBuiltInFunctionTable();
    CString checkError;
    if (!LoadDIOMapping(&checkError) || !CheckPumpsIdle(checkError)) {
        error = checkError;
        return false;
    }
    return true;
}

bool Script::LoadScriptFile(const char* path, const std::string* text, CString& error)
{
    mainCode.lines.clear();
    mainCode.blocks.clear();
    includedFiles.clear();
    functions.clear();
    functionCallDepth = 0;

    const std::string file = path ? path : "";
    bool loaded = false;
    // With text given the script is read from it; path still names the script in messages and in
    // fileName.
    if (text) {
        std::istringstream input(*text);
        loaded = mainCode.Load(*this, input, file.c_str(), 0, error, false);
    } else {
        std::istringstream input;
        std::string refusal;
        if (!OpenScriptFile(file, input, &refusal)) {
            error.Format("Script::RunScript () : Can't open file: %s%s", file.c_str(), refusal.c_str());
            return false;
        }
        loaded = mainCode.Load(*this, input, file.c_str(), 0, error, false);
    }
    if (!loaded) {
        functionCallDepth = 0;
        return false;
    }
    // fileName and filePath are set only after a successful load.
    Tovanix::GetPathPart(fileName, file.c_str(), false, true, true);
    filePath = file;
    if (!mainCode.blocks.empty()) {
        error.Format("Did not close out all code blocks before the end of the script file: %s", file.c_str());
        return false;
    }
    return true;
}

bool Script::RunScript(int32_t handle, const char* path, CString& error, const std::string* text)
{
    return PrepareRun(handle, path, error, text) && StartPreparedRun(handle, error);
}

bool Script::PrepareRun(int32_t handle, const char* path, CString& error, const std::string* text)
{
    // Only handles 0 and 1 are accepted, one for each thread handle global.
    if (handle != 0 && handle != 1) {
        error.Format("Script::RunScript () : Invalid interpreter handle: %ld", static_cast<long>(handle));
        return false;
    }
    if (!CreateActiveScriptHandle(handle, error))
        return false;
    Script* script = FindInstance(handle);
    // Every refusal below removes the instance again.
    auto refuse = [handle, script](bool wasRunning) {
        if (wasRunning)
            script->running = false;
        DeleteActiveScriptHandle(handle);
        return false;
    };

    if (!CheckRunConditions(error))
        return refuse(false);
    // running is set before the load, so a refused load must clear it again, which refuse(true)
    // does.
    script->running = true;
    if (!script->LoadScriptFile(path, text, error))
        return refuse(true);
    script->prepared = true;
    return true;
}

namespace {

// The prepared instance of the handle, taken out of its prepared state;
// nullptr when the handle has none.
Script* TakePrepared(int32_t handle)
{
    std::lock_guard<std::mutex> lock(g_ScriptInterpretersMutex);
    Script* script = FindLocked(handle);
    // exchange clears prepared under the lock, so when StartPreparedRun and AbandonPreparedRun
    // race for one run only one gets the instance.
    if (!script || !script->prepared.exchange(false))
        return nullptr;
    return script;
}

}  // namespace

bool Script::StartPreparedRun(int32_t handle, CString& error)
{
    Script* script = TakePrepared(handle);
    if (!script) {
        error.Format("Script::RunScript () : No run of interpreter handle %ld is prepared", static_cast<long>(handle));
        return false;
    }
    int32_t* threadHandle = handle == 0 ? &g_ScriptHandle0 : &g_ScriptHandle1;
    std::string threadError;
    // On failure the instance is removed again so the handle can be used by a later run.
    if (!g_threadStarter.load()(threadHandle, &threadError)) {
        error.Format("Script::RunScript () : Can't start the script thread: %s", threadError.c_str());
        script->running = false;
        DeleteActiveScriptHandle(handle);
        return false;
    }
    return true;
}

void Script::AbandonPreparedRun(int32_t handle)
{
    Script* script = TakePrepared(handle);
    if (!script)
        return;
    script->running = false;
    DeleteActiveScriptHandle(handle);
}

unsigned ScriptThreadProc(int32_t* handlePointer)
{
    const int32_t handle = handlePointer ? *handlePointer : -1;
    Script* script = FindInstance(handle);
    if (!script) {
        CString message;
        message.Format("Not a valid interpreter handle: %lu", static_cast<unsigned long>(handle));
        LogScriptError(__LINE__, message.GetString());
        return 0;
    }
    try {
        // A stop that came before the thread began, or a script with no stored lines, ends without
        // running anything or logging.
        if (!script->running.load() || script->mainCode.lines.empty()) {
            EndRunWithoutCode(*script);
            return 0;
        }
        ArchiveScriptFileToLog(script->filePath.c_str());
        std::vector<Variable> variables;
        CString error;
        // Each run starts with no variables; a stopped run returns true here and is not reported
        // as failed.
        const bool ran = script->mainCode.Execute(*script, variables, error, script->fileName.c_str());
        if (!ran) {
            LogScriptError(__LINE__, error.GetString());
            platform::ShowMessageBox(error.str(), "Vellora", platform::MB_OK | platform::MB_ICONERROR);
        }
        LogScriptLine(script->fileName.c_str(), "onEndScript");
        if (ScriptRunObserver* observer = GetScriptRunObserver())
            observer->ClearMfgTestSymbols();
        ClearMfgTestSymbols();
        // ending is set before running is cleared so CreateActiveScriptHandle waits for the
        // removal below instead of refusing.
        script->ending = true;
        script->running = false;
        script->mainCode.lines.clear();
        // Busy pumps are ended only after runs on handle 1.
        if (handle == 1 && theApp.m_nPumpComPort != 0) {
            Tovanix::String pumpError;
            if (!TecanCentris::TerminateBusyPumps(theApp.m_nPumpComPort, &pumpError))
                LogScriptError(__LINE__, pumpError.c_str());
        }
        TellConsole(handle, !ran);
        DeleteActiveScriptHandle(handle);
    } catch (...) {
        // The end steps are repeated; the inner try keeps a second exception from skipping
        // DeleteActiveScriptHandle.
        LogScriptError(__LINE__, "Exception while running scipt.");
        script->ending = true;
        script->running = false;
        // The console is told as at every other end, so it does not wait for
        // a run that is gone.
        try {
            ClearMfgTestSymbols();
            TellConsole(handle, true);
        } catch (...) {
        }
        DeleteActiveScriptHandle(handle);
    }
    return 0;
}

bool Script::StopScript(int32_t handle)
{
    {
        std::lock_guard<std::mutex> lock(g_ScriptInterpretersMutex);
        Script* script = FindLocked(handle);
        if (!script)
            return false;
        // Only the flag is cleared; the thread stops before its next line and does its own end
        // steps.
        script->running = false;
    }
    // Moves on both pumps are ended directly, without waiting for the thread to reach its next
    // line.
    if (const int port = theApp.m_nPumpComPort) {
        Tovanix::String ignored;
        TecanCentris::TerminateMove(port, 1, &ignored);
        TecanCentris::TerminateMove(port, 2, &ignored);
    }
    return true;
}

bool Script::IsScriptRunning(int32_t handle, CString* fileName)
{
    std::lock_guard<std::mutex> lock(g_ScriptInterpretersMutex);
    Script* script = FindLocked(handle);
    if (!script)
        return false;
    // fileName is left as it was while the instance has no file name.
    if (fileName && script->fileName.HasText())
        *fileName = script->fileName.c_str();
    return script->running.load();
}

bool Script::ScriptHasCode(const char* path)
{
    std::istringstream file;
    if (!OpenScriptFile(path ? path : "", file))
        return false;
    std::string line;
    bool tooLong = false;
    // Over-long lines still count; the only question is whether any line has non-blank text once
    // its comment is cut.
    while (ReadScriptLine(file, line, tooLong)) {
        CutScriptComment(line);
        if (line.find_first_not_of(" \t") != std::string::npos)
            return true;
    }
    return false;
}
