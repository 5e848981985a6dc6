/*
 * Produces a crash report when a fault signal hits a thread inside a CrashGuard scope. The first
 * guard installs one handler for SIGSEGV, SIGBUS, SIGILL and SIGFPE and keeps the handlers it
 * replaced; each guard then links itself into a per-thread chain. OnFault maps the signal to an
 * exception code, and WriteCrashReport passes a banner to CreateDMP. CreateDMP writes a
 * timestamped text report and a dump into a DMP folder beside the settings file, then tries to
 * upload both through UpLoadFile before the process exits. Faults outside any guard go to the
 * previous handler or the default action.
 */
#include "support/CrashReport.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <filesystem>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"

// Server settings read by WriteTextReport and UpLoadFile; an empty address makes every upload fail
// with a connection message.
Tovanix::String g_FtpAddress;
Tovanix::String g_FtpUser;
Tovanix::String g_FtpPassword;
Tovanix::String g_FtpDirectory;

namespace {

// Top of this thread's chain of live guards. Each guard keeps the one it hid in m_outer, so nested
// guards restore correctly when they end in reverse order of creation, as scoped objects do.
thread_local const CrashGuard* t_innermostGuard = nullptr;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
// Parallel to kFaultSignals: entry i holds the action that sigaction replaced for
// kFaultSignals[i], filled once by the first CrashGuard.
struct sigaction g_previousActions[sizeof kFaultSignals / sizeof kFaultSignals[0]];

// A null CString reads as an empty string, so a missing log source prints as blank text instead of
// passing a null pointer to printf.
const char* Text(const CString* text) { return text ? text->GetString() : ""; }

// The DMP folder beside the main settings file.
std::string ReportFolder() {
    // Keeps everything up to and including the last '/': "cfg/app.ini" gives "cfg/DMP", while a
    // bare "app.ini" gives the relative "DMP".
    std::string ini = platform::NativePath(Text(GetAppLogSources().iniPath));
    size_t last = ini.find_last_of('/');
    std::string directory = last == std::string::npos ? std::string() : ini.substr(0, last + 1);
    return directory + "DMP";
}

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    // write may accept fewer bytes than asked, so the loop resumes at the offset reached; an error
    // or a zero-byte write ends it silently, leaving the output short.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

std::string Hex(uint64_t value) {
    char text[32];
    // Always 16 zero-padded digits, so 0x1f prints as 0x000000000000001f and the register lines
    // align.
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Our dump: what a debugger needs to place the fault: the signal, the faulting
// thread's registers and call stack, the thread list and the memory map.
void WriteDump(const std::string& path, uint32_t exceptionCode, const CrashContext* context) {
    // Failing to create this file drops only the dump; the text report is already written and the
    // uploads still go ahead.
    int fd = platform::OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return;
    }
    char line[256];
    std::snprintf(line, sizeof line, "VELLORA PROCESS DUMP 1\r\npid: %ld\r\nthread: %ld\r\n", static_cast<long>(getpid()),
                  static_cast<long>(syscall(SYS_gettid)));
    WriteAll(fd, line);
    if (context) {
        std::snprintf(line, sizeof line, "signal: %d\r\nexception_code: %X\r\n", context->signalNumber, exceptionCode);
        WriteAll(fd, line);
        if (context->info) {
            WriteAll(fd, "fault_address: " + Hex(reinterpret_cast<uintptr_t>(context->info->si_addr)) + "\r\n");
        }
#if defined(__x86_64__)
        if (context->machineContext) {
            const auto* uc = static_cast<const ucontext_t*>(context->machineContext);
            // On x86_64 glibc the first 17 gregs entries run from R8 through RIP in this order, so
            // names[i] labels gregs[i].
            static const char* const names[] = {"r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15",
                                                "rdi", "rsi", "rbp", "rbx", "rdx", "rax", "rcx", "rsp", "rip"};
            for (int i = 0; i < 17; ++i) {
                WriteAll(fd, std::string(names[i]) + ": " + Hex(static_cast<uint64_t>(uc->uc_mcontext.gregs[i])) + "\r\n");
            }
        }
#endif
    }
    WriteAll(fd, "stack:\r\n");
    void* frames[64];
    int depth = backtrace(frames, 64);
    // backtrace_symbols_fd writes one frame per line straight to the descriptor. The stack is that
    // of the handling thread, so the handler's own frames appear above the faulting ones.
    backtrace_symbols_fd(frames, depth, fd);
    WriteAll(fd, "threads:\r\n");
    std::error_code ec;
    // The error_code overload keeps a failed listing from throwing; each entry under
    // /proc/self/task is a thread id of this process.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        WriteAll(fd, entry.path().filename().string() + "\r\n");
    }
    WriteAll(fd, "maps:\r\n");
    std::string maps;
    if (platform::ReadWholeFile("/proc/self/maps", &maps)) {
        WriteAll(fd, maps);
    }
    close(fd);
}

bool WriteTextReport(const std::string& path, const SYSTEMTIME& now, const char* comment, const std::string& folder,
                     uint32_t exceptionCode) {
    FILE* file = platform::OpenRegularFileStream(path, "wb");
    if (!file) {
        return false;
    }
    std::fprintf(file, "**** CreateDMP () ****\r\n");
    std::fprintf(file, "Date: %d-%d-%d\r\n", now.wYear, now.wMonth, now.wDay);
    std::fprintf(file, "Time: %d:%d:%d\r\n", now.wHour, now.wMinute, now.wSecond);
    std::fprintf(file, "Comment: %s\r\n", comment ? comment : "");
    std::fprintf(file, "Computer: %s\r\n", platform::GetComputerName().c_str());
    std::fprintf(file, "dmp_directory: %s\r\n", folder.c_str());
    std::fprintf(file, "ftp_addr: %s\r\n", g_FtpAddress.c_str());
    std::fprintf(file, "ftp_user: %s\r\n", g_FtpUser.c_str());
    std::fprintf(file, "ftp_directory: %s\r\n", g_FtpDirectory.c_str());
    std::fprintf(file, "xc: %lX\r\n", static_cast<unsigned long>(exceptionCode));
    return std::fclose(file) == 0;
}

bool CreateReportFiles(const char* comment, uint32_t exceptionCode, const CrashContext* context) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char name[64];
    // The name is year_month_day_hour_minute_second without zero padding, so two reports within
    // one second share both file names.
    std::snprintf(name, sizeof name, "%d_%d_%d_%d_%d_%d", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                  now.wSecond);
    const std::string folder = ReportFolder();
    // An existing folder is used as is; only a failed mkdir stops the report, after the reason is
    // logged and shown.
    if (!platform::DirectoryExists(folder) && mkdir(folder.c_str(), 0755) != 0) {
        char message[1024];
        std::snprintf(message, sizeof message, "CreateDMP () Unable to create directory: %s", folder.c_str());
        LogErrAndInfo(__FILE__, __LINE__, message);
        platform::ShowMessageBox(message);
        return false;
    }
    const std::string base = platform::JoinPath(folder, name);
    WriteTextReport(base + ".txt", now, comment, folder, exceptionCode);
    WriteDump(base + ".dmp", exceptionCode, context);

    std::string errors;
    bool uploaded = true;
    // The dump is tried before the text report. Every failure is gathered, so one message box
    // lists them all, joined by newlines.
    for (const char* extension : {".dmp", ".txt"}) {
        Tovanix::String error;
        if (!UpLoadFile((base + extension).c_str(), &error)) {
            uploaded = false;
            if (error.HasText()) {
                errors += errors.empty() ? "" : "\n";
                errors += error.c_str();
            }
        }
    }
    if (!errors.empty()) {
        LogErrAndInfo(__FILE__, __LINE__, errors.c_str());
        platform::ShowMessageBox(errors);
    }
    // True only when both files uploaded.
    return uploaded;
}

}  // namespace

// Any signal other than SIGBUS, SIGILL and SIGFPE, SIGSEGV included, maps to the access-violation
// code.
uint32_t ExceptionCodeForSignal(int signalNumber) {
    switch (signalNumber) {
    case SIGBUS: return kExceptionInPageError;
    case SIGILL: return kExceptionIllegalInstruction;
    case SIGFPE: return kExceptionIntDivideByZero;
    default: return kExceptionAccessViolation;
    }
}

bool WriteCrashReport(uint32_t exceptionCode, const CrashContext* context) {
    const AppLogSources& sources = GetAppLogSources();
    char banner[512];
    std::snprintf(banner, sizeof banner, "Tessaly %s %s (%s %s)", Text(sources.displayName), Text(sources.fileVersion),
                  __DATE__, __TIME__);
    // The banner holds the display name, the file version and the compile date and time; it
    // becomes the report's Comment line.
    CreateDMP(banner, exceptionCode, context);
    return true;
}

bool CreateDMP(const char* comment, uint32_t exceptionCode, const CrashContext* context) {
    // An exception escaping report writing would unwind through a signal handler, so any exception
    // ends the process at once with status 255.
    try {
        return CreateReportFiles(comment, exceptionCode, context);
    } catch (...) {
        _exit(255);
    }
}

bool UpLoadFile(const char* localPath, Tovanix::String* error) {
    if (!g_FtpAddress.HasText()) {
        *error = "UploadFile () : ftp connection not established.";
        return false;
    }
    // A missing file is reported before any connection attempt, with an empty name when localPath
    // is null.
    if (!localPath || !platform::FileExists(localPath)) {
        char message[1024];
        std::snprintf(message, sizeof message, "UpLoadFile() : file %s does not exist", localPath ? localPath : "");
        *error = message;
        return false;
    }
    // This build carries no FTP client, so a configured server is never reached.
    char message[1024];
    std::snprintf(message, sizeof message, "Unable to connect to %s as user %s", g_FtpAddress.c_str(), g_FtpUser.c_str());
    *error = message;
    return false;
}

CrashGuard::CrashGuard(const char* sourceFile, int sourceLine)
    : m_outer(t_innermostGuard), m_sourceFile(sourceFile), m_sourceLine(sourceLine) {
    // Handlers are installed once per process by the first guard on any thread; later guards only
    // link into their thread's chain.
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = &CrashGuard::OnFault;
        // SA_SIGINFO makes the kernel pass the siginfo and ucontext that WriteDump reads for the
        // fault address and the registers.
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < sizeof kFaultSignals / sizeof kFaultSignals[0]; ++i) {
            sigaction(kFaultSignals[i], &action, &g_previousActions[i]);
        }
    });
    t_innermostGuard = this;
}

// Restores the guard that was innermost before this one, or null when this was the outermost.
CrashGuard::~CrashGuard() { t_innermostGuard = m_outer; }

void CrashGuard::OnFault(int signalNumber, siginfo_t* info, void* machineContext) {
    const CrashGuard* guard = t_innermostGuard;
    if (!guard) {
        // Not a guarded section: hand the fault to whoever handled it before.
        for (size_t i = 0; i < sizeof kFaultSignals / sizeof kFaultSignals[0]; ++i) {
            if (kFaultSignals[i] != signalNumber) {
                continue;
            }
            const struct sigaction& previous = g_previousActions[i];
            // A previous SA_SIGINFO handler gets all three arguments and a plain handler gets only
            // the signal. SIG_DFL, SIG_IGN or no handler fall through to the default action below.
            if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
                previous.sa_sigaction(signalNumber, info, machineContext);
                return;
            }
            if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
                previous.sa_handler(signalNumber);
                return;
            }
        }
        // Resetting to SIG_DFL before re-raising makes the default action happen instead of
        // re-entering this handler.
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
        return;
    }
    // One report per process: another thread faulting meanwhile would write
    // into the same files (they are named by the second), so it waits for the
    // first to end the process.
    static std::atomic_flag reporting = ATOMIC_FLAG_INIT;
    if (reporting.test_and_set()) {
        for (;;) {
            pause();
        }
    }
    CrashContext context{signalNumber, info, machineContext};
    WriteCrashReport(ExceptionCodeForSignal(signalNumber), &context);
    // The log names the source position given to the innermost guard, which tells which guarded
    // section faulted.
    LogErrAndInfo(guard->m_sourceFile, guard->m_sourceLine, "Exception during acquisition.");
    // _exit skips atexit handlers and static destructors, so no further user code runs in the
    // faulted state.
    _exit(-1);
}
