#pragma once

// A file that the system refuses to open for writing, for tests of what a
// user is told then. Its permissions make it read-only; for root, whom
// permissions do not refuse, it is made immutable instead, which refuses
// root too. The file is made writable again when the object goes.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platformtest {

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(std::string path) : m_path(std::move(path))
    {
        if (geteuid() != 0) {
            if (chmod(m_path.c_str(), 0444) == 0)
                m_refusal = EACCES;
            return;
        }
        if (SetImmutable(true))
            m_refusal = EPERM;
    }
    ~ReadOnlyFile()
    {
        if (m_refusal == EPERM)
            SetImmutable(false);
        else if (m_refusal == EACCES)
            chmod(m_path.c_str(), 0644);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // The errno value that an open for writing meets; 0 when the file could
    // not be made read-only (a file system without the immutable flag, or
    // root without the right to set it).
    int Refusal() const { return m_refusal; }

private:
    bool SetImmutable(bool on) const
    {
        const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (set) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            set = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return set;
    }

    std::string m_path;
    int m_refusal = 0;
};

}  // namespace platformtest
