#include "support/ProfileFiles.h"

#include "platform/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Tovanix::ProfileFiles {

namespace {

// Settings writes are the hot path: without a test's writer they take no lock.
std::atomic<bool> g_writerInstalled{false};
std::mutex g_writerMutex;
ProfileFileWriter g_writer;

bool WriteContent(const std::string& path, const std::string& bytes) {
    if (g_writerInstalled.load()) {
        ProfileFileWriter writer;
        {
            std::lock_guard<std::mutex> lock(g_writerMutex);
            writer = g_writer;
        }
        if (writer) return writer(path, bytes);
    }
    // The file is synced before the rename, so a write cut short leaves the
    // old file or the new one, whole. The folder is not synced after it: a
    // key write is the settings' hot path, and that sync would double its
    // cost for no more than keeping the new value over a power loss in the
    // next few seconds.
    return platform::WriteFileAtomically(path, bytes.data(), bytes.size(), false);
}

}  // namespace

void SetProfileFileWriter(ProfileFileWriter writer) {
    std::lock_guard<std::mutex> lock(g_writerMutex);
    g_writerInstalled = static_cast<bool>(writer);
    g_writer = std::move(writer);
}

std::string ResolvePath(const char* file) {
    std::string path = platform::NativePath(file ? file : "");
    std::string found = platform::FindFileIgnoringCase(path);
    return found.empty() ? path : found;
}

ReadResult ReadAll(const std::string& path, std::string& bytes) {
    // Settings are read at every use, long after the start: whatever comes to
    // stand in a file's place (a named pipe, say) is refused, never waited on.
    int fd = platform::OpenRegularFile(path, O_RDONLY);
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::OpenFailed;
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return ReadResult::OpenFailed;
    }
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done < bytes.size()) {
        bytes.clear();
        return ReadResult::ReadFailed;
    }
    return ReadResult::Ok;
}

WriteResult Replace(const std::string& path, const std::string& bytes) {
    if (WriteContent(path, bytes)) return WriteResult::Ok;
    // Tell a file that could not be created from one that could not be
    // written in full.
    const std::string parent = std::filesystem::path(path).parent_path().string();
    const std::string folder = parent.empty() ? std::string(".") : parent;
    bool canCreate = platform::DirectoryExists(folder) && ::access(folder.c_str(), W_OK) == 0;
    return canCreate ? WriteResult::WriteFailed : WriteResult::OpenFailed;
}

}  // namespace Tovanix::ProfileFiles
