#include "runner/RunnerFiles.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/Files.h"

namespace runner {
namespace {

// How often a wait asks whether to give up.
constexpr int kPollMs = 50;

// Closes the descriptor at the end of its scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

bool SetBlocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// The device that every pipe made by pipe(2) lies on, which no named pipe
// shares: it tells standard input's pipe from a named one.
dev_t PipeDevice()
{
    static const dev_t device = [] {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return static_cast<dev_t>(-1);
        struct stat info {};
        const dev_t found = fstat(ends[0], &info) == 0 ? info.st_dev : static_cast<dev_t>(-1);
        close(ends[0]);
        close(ends[1]);
        return found;
    }();
    return device;
}

enum class PipeRead { Done, Failed, GaveUp, NoWriter };

// Reads a non-blocking descriptor to its end. With `writerDeadline`, a
// descriptor that has shown neither data nor a writer's going by then is
// given up as one nobody writes into (a named pipe opened without a writer
// shows neither until one comes).
PipeRead ReadToEnd(int fd, std::string& text, const GiveUp& giveUp,
                   std::optional<std::chrono::steady_clock::time_point> writerDeadline)
{
    bool writerSeen = false;
    char buffer[65536];
    for (;;) {
        if (giveUp && giveUp())
            return PipeRead::GaveUp;
        if (!writerSeen && writerDeadline && std::chrono::steady_clock::now() >= *writerDeadline)
            return PipeRead::NoWriter;
        pollfd input{fd, POLLIN, 0};
        const int ready = poll(&input, 1, kPollMs);
        if (ready < 0 && errno != EINTR)
            return PipeRead::Failed;
        if (ready <= 0)
            continue;
        writerSeen = true;
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, static_cast<size_t>(got));
                continue;
            }
            if (got == 0)
                return PipeRead::Done;
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                break;
            return PipeRead::Failed;
        }
    }
}

FileResult ReadRegular(int fd, std::string& text)
{
    if (!SetBlocking(fd, true))
        return FileResult::Failed;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
        else if (got == 0)
            return FileResult::Done;
        else if (errno != EINTR)
            return FileResult::Failed;
    }
}

FileResult FromPipeRead(PipeRead read)
{
    switch (read) {
    case PipeRead::Done:
        return FileResult::Done;
    case PipeRead::GaveUp:
        return FileResult::GaveUp;
    default:
        return FileResult::Failed;
    }
}

// The descriptor of this process that `path` names (/dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N and links to them), found by
// following the path's links up to the process's descriptor folder; -1 when
// it names none.
int NamedDescriptor(const std::string& path)
{
    const std::string own = "/proc/" + std::to_string(getpid());
    std::filesystem::path named = path;
    for (int link = 0; link < 40; ++link) {
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::canonical(named.parent_path().empty() ? "." : named.parent_path(), ec);
        if (ec)
            return -1;
        const std::string number = named.filename().string();
        const std::string where = folder.string();
        const bool descriptors = where == own + "/fd" ||
                                 (where.rfind(own + "/task/", 0) == 0 && folder.filename() == "fd");
        if (descriptors && !number.empty() && number.size() < 10 &&
            number.find_first_not_of("0123456789") == std::string::npos)
            return std::stoi(number);
        if (!std::filesystem::is_symlink(named, ec) || ec)
            return -1;
        const std::filesystem::path target = std::filesystem::read_symlink(named, ec);
        if (ec)
            return -1;
        named = target.is_absolute() ? target : folder / target;
    }
    return -1;
}

}  // namespace

FileResult ReadScriptFile(const std::string& path, std::string& text, std::string& refusal, const GiveUp& giveUp)
{
    text.clear();
    refusal.clear();
    // Opening a named pipe for reading without O_NONBLOCK would wait for a writer.
    const Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.Get() < 0 || fstat(fd.Get(), &info) != 0) {
        // A socket is not opened; what stands there says why.
        const std::string kind = platform::NonRegularFileKind(path);
        if (!kind.empty())
            refusal = "it is " + kind + ", not a script file";
        return FileResult::Failed;
    }
    if (S_ISREG(info.st_mode))
        return ReadRegular(fd.Get(), text);
    if (!S_ISFIFO(info.st_mode)) {
        refusal = "it is " + platform::NonRegularFileKind(path) + ", not a script file";
        return FileResult::Failed;
    }
    // A pipe made by pipe(2) (standard input, `<(...)`) has had a writer; a
    // named one has one only once a program opens it for writing.
    std::optional<std::chrono::steady_clock::time_point> writerDeadline;
    if (info.st_dev != PipeDevice())
        writerDeadline = std::chrono::steady_clock::now() + kScriptPipeWriterWait;
    const PipeRead read = ReadToEnd(fd.Get(), text, giveUp, writerDeadline);
    if (read == PipeRead::NoWriter)
        refusal = "it is a named pipe that no program writes into";
    return FromPipeRead(read);
}

FileResult ReadInputFile(const std::string& path, std::string& text, const GiveUp& giveUp)
{
    text.clear();
    const Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.Get() < 0 || fstat(fd.Get(), &info) != 0 || S_ISDIR(info.st_mode))
        return FileResult::Failed;
    if (S_ISREG(info.st_mode))
        return ReadRegular(fd.Get(), text);
    return FromPipeRead(ReadToEnd(fd.Get(), text, giveUp, std::nullopt));
}

FileResult OpenOutputFile(const std::string& path, int& fd, const GiveUp& giveUp)
{
    fd = -1;
    const int named = NamedDescriptor(path);
    if (named >= 0) {
        // Reopening the path would make a file of its own of it, emptied
        // and written from its start over what the output wrote there.
        const int flags = fcntl(named, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY)
            return FileResult::Failed;
        if (flags >= 0) {
            fd = fcntl(named, F_DUPFD_CLOEXEC, 0);
            return fd >= 0 ? FileResult::Done : FileResult::Failed;
        }
        // Not open: the path names nothing, as its open says.
    }
    for (;;) {
        // Without O_NONBLOCK a named pipe's open waits for a reader, deaf to
        // every signal; with it, it fails at once with ENXIO until one comes.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (SetBlocking(fd, true))
                return FileResult::Done;
            close(fd);
            fd = -1;
            return FileResult::Failed;
        }
        if (errno == EINTR)
            continue;
        struct stat info {};
        if (errno != ENXIO || stat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode))
            return FileResult::Failed;
        if (giveUp && giveUp())
            return FileResult::GaveUp;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

bool WriteWhole(int fd, const std::string& data, const GiveUp& giveUp)
{
    // Written by a thread of its own, on a copy of the descriptor, as the
    // file takes it: the descriptor may be shared with the runner's output
    // and whoever started it, whose mode is not changed under them. A wait
    // that is given up leaves the writer to the end of the process.
    struct Writing {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        bool written = false;
    };
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return false;
    const auto writing = std::make_shared<Writing>();
    try {
        std::thread([writing, own, data] {
            size_t done = 0;
            bool written = true;
            while (done < data.size()) {
                const ssize_t put = write(own, data.data() + done, data.size() - done);
                if (put > 0)
                    done += static_cast<size_t>(put);
                else if (put < 0 && errno == EINTR)
                    continue;
                else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    // A descriptor left non-blocking by whoever started the runner.
                    pollfd output{own, POLLOUT, 0};
                    poll(&output, 1, -1);
                } else {
                    written = false;
                    break;
                }
            }
            close(own);
            std::lock_guard<std::mutex> lock(writing->mutex);
            writing->done = true;
            writing->written = written;
            writing->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        close(own);
        return false;
    }
    std::unique_lock<std::mutex> lock(writing->mutex);
    while (!writing->done) {
        if (giveUp && giveUp())
            return false;
        writing->ended.wait_for(lock, std::chrono::milliseconds(kPollMs));
    }
    return writing->written;
}

}  // namespace runner
