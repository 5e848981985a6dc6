#include "support/ShellUtils.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <map>
#include <optional>
#include <mutex>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"

extern char** environ;

namespace Tovanix {
namespace {

std::mutex g_starterLock;
ProcessStarter g_starter;

struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
using Section = std::map<std::string, std::string, NoCaseLess>;
using Table = std::map<std::string, Section, NoCaseLess>;

// The association file: sections of key=value lines; names compare without
// regard to case, as file types and extensions do on the instrument computer.
Table ReadAssociations() {
    Table table;
    std::string text;
    if (!platform::ReadWholeFile(DataRootPath("FileAssociations.ini").str(), &text)) {
        return table;
    }
    Section* section = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
            section = &table[line.substr(1, line.size() - 2)];
        } else if (size_t equals = line.find('='); section && equals != std::string::npos && equals > 0) {
            (*section)[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return table;
}

// How long the desktop's opener may take to say whether it found a program
// for the file; one that takes longer is taken to be opening it.
constexpr uint32_t kOpenerVerdictMs = 2000;

// What a program that outlived the wait for its verdict gets when it ends:
// its exit code (-1 when a signal ended it). Runs on a thread of its own.
using LateExit = std::function<void(int exitCode)>;

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The threads that collect the exit status of the programs started without
// waiting for their end, one thread for each, and tell whoever wants the
// verdict. Each is ended at the program's exit (EndOpenerWatchers), so no
// report reaches what the exit tears down.
struct Watcher {
    pid_t pid = 0;
    LateExit lateExit;
    bool stop = false;  // the exit ended it: no report from now on
    bool done = false;  // finished with everything shared; only to be joined
    std::thread thread;
};

struct Watchers {
    std::mutex lock;
    std::condition_variable changed;
    std::list<Watcher> running;
};

// Never destroyed: a watcher may look at it until its very last step.
Watchers& TheWatchers() {
    static Watchers* const watchers = new Watchers;
    return *watchers;
}

// How often a watcher looks whether its program has ended.
constexpr std::chrono::milliseconds kWatchPoll{20};

void Watch(Watcher& watcher) {
    Watchers& watchers = TheWatchers();
    // A program collected by someone else (ECHILD) leaves no verdict: it
    // counts as a success, as it did when this thread waited blocked.
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(watcher.pid, &status, WNOHANG);
        if (ended == watcher.pid || (ended < 0 && errno != EINTR)) break;
        status = 0;
        std::unique_lock<std::mutex> lock(watchers.lock);
        if (watchers.changed.wait_for(lock, kWatchPoll, [&] { return watcher.stop; })) {
            watcher.done = true;
            watchers.changed.notify_all();
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(watchers.lock);
        if (watcher.stop || !watcher.lateExit) {
            watcher.done = true;
            watchers.changed.notify_all();
            return;
        }
    }
    // Outside the lock: the report may wait for the user-interface thread,
    // whose exit then waits for it (EndOpenerWatchers).
    watcher.lateExit(ExitCodeOf(status));
    std::lock_guard<std::mutex> lock(watchers.lock);
    watcher.done = true;
    watchers.changed.notify_all();
}

// Joins the watchers that are done (taken out of the list first).
void JoinDone(std::list<Watcher>& done) {
    for (Watcher& watcher : done) {
        if (watcher.thread.joinable()) watcher.thread.join();
    }
}

void StartWatcher(pid_t pid, LateExit lateExit) {
    Watchers& watchers = TheWatchers();
    std::list<Watcher> done;
    {
        std::lock_guard<std::mutex> lock(watchers.lock);
        for (auto it = watchers.running.begin(); it != watchers.running.end();) {
            auto next = std::next(it);
            if (it->done) done.splice(done.end(), watchers.running, it);
            it = next;
        }
        Watcher& watcher = watchers.running.emplace_back();
        watcher.pid = pid;
        watcher.lateExit = std::move(lateExit);
        watcher.thread = std::thread(Watch, std::ref(watcher));
    }
    JoinDone(done);
}

// Starts the program; true when it started. With `waitMs` above 0 waits that
// long at most for it to end; `exitCode` then holds its exit code (-1 for a
// program ended by a signal), or nothing while it still runs, in which case
// `lateExit` hears of its end.
bool RealStarter(const std::vector<std::string>& arguments, const std::string& workingFolder, uint32_t waitMs = 0,
                 std::optional<int>* exitCode = nullptr, LateExit lateExit = nullptr) {
    if (arguments.empty()) {
        return false;
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    pid_t pid = 0;
    int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        return false;
    }
    for (uint32_t waited = 0; waited < waitMs; waited += 10) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (exitCode) *exitCode = ExitCodeOf(status);
            return true;
        }
        ::Sleep(10);
    }
    // The program runs on its own; its exit status is collected, and told
    // to whoever still wants its verdict.
    StartWatcher(pid, std::move(lateExit));
    return true;
}

bool Start(const std::vector<std::string>& arguments, uint32_t waitMs = 0, std::optional<int>* exitCode = nullptr,
           LateExit lateExit = nullptr) {
    ProcessStarter starter;
    {
        std::lock_guard<std::mutex> lock(g_starterLock);
        starter = g_starter;
    }
    // Programs start in the root folder, so they hold no folder of ours open.
    return starter ? starter(arguments, "/") : RealStarter(arguments, "/", waitMs, exitCode, std::move(lateExit));
}

// The path as the started program must get it: programs start in the root
// folder, so a relative path is made absolute here, which also keeps a file
// named like an option ("--help") from being read as one.
std::string OpenablePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find("://") != std::string::npos) return path;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? "./" + path : absolute.string();
}

// Tells the user, who asked for the file and would otherwise see nothing.
void ReportNothingCouldOpen(const std::string& path) {
    const std::string message = "No program could open the file: " + path;
    LogErrAndInfo(__FILE__, __LINE__, message.c_str());
    platform::ShowMessageBox(message, "Vellora", platform::MB_OK | platform::MB_ICONWARNING);
}

// The desktop's own opener; true when it was started and did not fail
// within the wait for its verdict. One that fails later (it may look for a
// viewer or a terminal for a while first) is reported when it ends, from
// the thread that watches it, so the caller's thread is not held up.
bool ShellOpen(const std::string& path) {
    std::optional<int> exitCode;
    const LateExit reportFailure = [path](int code) {
        if (code != 0) ReportNothingCouldOpen(path);
    };
    return Start({"xdg-open", path}, kOpenerVerdictMs, &exitCode, reportFailure) && exitCode.value_or(0) == 0;
}

std::string ExtensionOf(const std::string& path) {
    size_t dot = path.find_last_of('.');
    size_t separator = path.find_last_of("\\/");
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) {
        return std::string();
    }
    return path.substr(dot);
}

}  // namespace

void EndOpenerWatchers(const std::function<void()>& whileWaiting) {
    Watchers& watchers = TheWatchers();
    std::list<Watcher> ended;
    std::unique_lock<std::mutex> lock(watchers.lock);
    for (Watcher& watcher : watchers.running) watcher.stop = true;
    watchers.changed.notify_all();
    ended.splice(ended.end(), watchers.running);
    const auto allDone = [&] {
        for (const Watcher& watcher : ended) {
            if (!watcher.done) return false;
        }
        return true;
    };
    while (!allDone()) {
        if (!whileWaiting) {
            watchers.changed.wait(lock, allDone);
            break;
        }
        lock.unlock();
        whileWaiting();
        lock.lock();
        watchers.changed.wait_for(lock, std::chrono::milliseconds(10), allDone);
    }
    lock.unlock();
    JoinDone(ended);
}

void SetProcessStarter(ProcessStarter starter) {
    std::lock_guard<std::mutex> lock(g_starterLock);
    g_starter = std::move(starter);
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (char ch : commandLine) {
        if (ch == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if ((ch == ' ' || ch == '\t') && !quoted) {
            if (inArgument) {
                arguments.push_back(current);
                current.clear();
                inArgument = false;
            }
        } else {
            current += ch;
            inArgument = true;
        }
    }
    if (inArgument) {
        arguments.push_back(current);
    }
    return arguments;
}

bool GetOpenCommandForExtension(const char* extension, Tovanix::String* command, Tovanix::String* error) {
    std::string name = extension ? extension : "";
    if (name.empty() || name[0] != '.') {
        name = "." + name;
    }
    const std::string action = "open";
    const Table table = ReadAssociations();
    const std::string problem =
        "Problem looking up information for extension: " + name + " Windows registry may be corrupt.";

    auto extensions = table.find("Extensions");
    auto fileType = extensions == table.end() ? Section::const_iterator() : extensions->second.find(name);
    if (extensions == table.end() || fileType == extensions->second.end()) {
        *error = ("Extension: " + name + " is not registered.").c_str();
        return false;
    }
    auto actions = table.find(fileType->second);
    if (fileType->second.empty() || actions == table.end()) {
        *error = problem.c_str();
        return false;
    }
    auto found = actions->second.find(action);
    if (found == actions->second.end()) {
        *error = ("Extension: " + name + " is registered.  But does not have action: " + action).c_str();
        return false;
    }
    if (found->second.empty()) {
        *error = problem.c_str();
        return false;
    }
    *command = found->second.c_str();
    return true;
}

namespace {

// True when the registered program was started; `desktopStarted` tells
// whether the desktop's opener took the file in its place.
bool OpenWithRegisteredApp(const char* filePath, const char* substituteExtension, bool* desktopStarted) {
    *desktopStarted = false;
    std::string given = filePath ? filePath : "";
    for (size_t at = given.find("\\\\"); at != std::string::npos; at = given.find("\\\\", at + 1)) {
        given.erase(at, 1);
    }
    const std::string path = OpenablePath(platform::NativePath(given));
    const std::string ownExtension = ExtensionOf(path);
    Tovanix::String command;
    Tovanix::String error;
    bool found = GetOpenCommandForExtension(substituteExtension ? substituteExtension : ownExtension.c_str(),
                                            &command, &error);
    if (!found && substituteExtension) {
        found = GetOpenCommandForExtension(ownExtension.c_str(), &command, &error);
    }
    if (!found) {
        LogErrAndInfo(__FILE__, __LINE__, error.c_str());
        *desktopStarted = ShellOpen(path);
        return false;
    }

    std::string commandLine = command.c_str();
    // Commands written for the instrument computer may name the system folder.
    const std::string systemRoot = "%SystemRoot%";
    if (size_t at = commandLine.find(systemRoot); at != std::string::npos) {
        commandLine.replace(at, std::min(systemRoot.size() + 1, commandLine.size() - at), "/usr/");
    }
    // The path is substituted into the split arguments, so blanks or quotes
    // in it can never change how the command is read.
    std::vector<std::string> arguments = SplitCommandLine(commandLine);
    if (commandLine.find("%1") != std::string::npos) {
        for (std::string& argument : arguments) {
            for (size_t at = argument.find("%1"); at != std::string::npos; at = argument.find("%1", at + path.size())) {
                argument.replace(at, 2, path);
            }
        }
    } else {
        arguments.push_back(path);
    }
    if (!arguments.empty()) {
        arguments[0] = platform::NativePath(arguments[0]);
    }
    if (arguments.empty() || !Start(arguments)) {
        *desktopStarted = ShellOpen(path);
        return false;
    }
    return true;
}

}  // namespace

bool OpenUsingDefaultApp(const char* filePath, const char* substituteExtension) {
    bool desktopStarted = false;
    const bool started = OpenWithRegisteredApp(filePath, substituteExtension, &desktopStarted);
    if (!started && !desktopStarted) ReportNothingCouldOpen(platform::NativePath(filePath ? filePath : ""));
    return started;
}

bool OpenUsingDefaultAppOrDesktop(const char* filePath, const char* substituteExtension) {
    bool desktopStarted = false;
    return OpenWithRegisteredApp(filePath, substituteExtension, &desktopStarted) || desktopStarted;
}

}  // namespace Tovanix
