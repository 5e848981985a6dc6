#include "runner/RunnerFiles.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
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
    // Non-blocking while it writes, so that a full pipe is waited on in
    // poll(2), which hears the question.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    size_t done = 0;
    bool written = true;
    while (done < data.size()) {
        const ssize_t put = write(fd, data.data() + done, data.size() - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (giveUp && giveUp()) {
                written = false;
                break;
            }
            pollfd output{fd, POLLOUT, 0};
            poll(&output, 1, kPollMs);
            continue;
        }
        written = false;
        break;
    }
    fcntl(fd, F_SETFL, flags);
    return written;
}

}  // namespace runner
