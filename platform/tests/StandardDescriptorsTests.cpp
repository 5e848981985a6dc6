#include "platform/StandardDescriptors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What descriptor `fd` is open on: 'n' the null device, 'f' the file of
// inode `fileInode`, 'x' closed, '?' anything else.
char Kind(int fd, ino_t fileInode) {
    struct stat at {};
    struct stat null {};
    if (fstat(fd, &at) != 0) return 'x';
    if (stat("/dev/null", &null) == 0 && S_ISCHR(at.st_mode) && at.st_rdev == null.st_rdev) return 'n';
    return at.st_ino == fileInode ? 'f' : '?';
}

// In a child process (the test's own descriptors stay as they are), every
// combination of closed standard descriptors: each closed one gets the null
// device, each open one keeps its file, and the next open takes a number
// above them.
TEST(StandardDescriptors, EachClosedOneGetsTheNullDeviceAndTheOpenOnesStay) {
    const char* root = std::getenv("VELLORA_TEST_ROOT");
    std::string name = std::string(root ? root : "/tmp") + "/descriptors-XXXXXX";
    const int file = mkstemp(name.data());
    ASSERT_GE(file, 0);
    unlink(name.c_str());
    struct stat info {};
    ASSERT_EQ(fstat(file, &info), 0);
    for (int closedMask = 0; closedMask < 8; ++closedMask) {
        SCOPED_TRACE("closed mask " + std::to_string(closedMask));
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Descriptors 0..2 on the file, then the chosen ones closed; the
            // report pipe kept above them.
            const int out = dup2(report[1], 10);
            for (int fd = 0; fd <= 2; ++fd) dup2(file, fd);
            close(file);
            close(report[0]);
            close(report[1]);
            for (int fd = 0; fd <= 2; ++fd)
                if (closedMask & (1 << fd)) close(fd);
            const bool opened = platform::OpenNullOnClosedStandardDescriptors();
            char kinds[5] = {Kind(0, info.st_ino), Kind(1, info.st_ino), Kind(2, info.st_ino), opened ? 't' : 'f', 0};
            const int next = open("/dev/null", O_RDONLY);
            kinds[4] = next > 2 ? 'a' : 'b';
            (void)!write(out, kinds, sizeof kinds);
            _exit(0);
        }
        close(report[1]);
        char kinds[5] = {};
        EXPECT_EQ(read(report[0], kinds, sizeof kinds), static_cast<ssize_t>(sizeof kinds));
        close(report[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        std::string expected;
        for (int fd = 0; fd <= 2; ++fd) expected += (closedMask & (1 << fd)) ? 'n' : 'f';
        EXPECT_EQ(std::string(kinds, 5), expected + "ta");
    }
    close(file);
}

}  // namespace
