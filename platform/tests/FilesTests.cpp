/*
 * Exercises the platform file layer on a POSIX system. It covers mapping Windows-style paths to
 * native ones, joining paths, refusing names that leave a folder, case-insensitive lookup, writes
 * that replace a file only whole, CRLF text writing, and removing temporaries of ended processes.
 * It also covers refusing anything but a regular file and recognising the null device. Each test
 * gets its own folder under VELLORA_TEST_ROOT, named after the test and emptied in SetUp, so a
 * count of its entries shows whether a temporary file was left behind.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::path(std::getenv("VELLORA_TEST_ROOT")) /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Removing first makes a rerun start empty even when an earlier run left files behind.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    std::string Path(const std::string& relative) const { return (m_root / relative).string(); }
    static std::string Content(const std::string& path) {
        std::string content;
        EXPECT_TRUE(platform::ReadWholeFile(path, &content)) << path;
        return content;
    }
    // Counts every entry, temporaries included; directory_iterator never yields . or ..
    size_t EntriesInRoot() const { return static_cast<size_t>(std::distance(fs::directory_iterator(m_root), {})); }

    fs::path m_root;
};

TEST_F(Files, NativePathTakesBothSeparatorsAndMapsTheMachineFolders) {
    const std::string documents = platform::PublicDocumentsFolder();
    const std::string programData = platform::ProgramDataFolder();
    // Only C: paths whose leading components match a machine folder whole, ignoring case, are
    // mapped. DocumentsOld is not Documents, and any other drive just loses its letter, so D:\data
    // becomes /data. A trailing separator is kept.
    struct Case {
        const char* path;
        std::string expected;
    } cases[] = {
        {"C:\\Users\\Public\\Documents\\Tessaly\\Vellora\\Vellora.ini", documents + "/Tessaly/Vellora/Vellora.ini"},
        {"c:/users/PUBLIC/documents", documents},
        {"C:\\Users\\Public\\Documents\\", documents + "/"},
        {"c:\\ProgramData\\Tessaly\\Quillon\\power_on_test.txt", programData + "/Tessaly/Quillon/power_on_test.txt"},
        {"C:\\Users\\Public\\DocumentsOld\\a", "/Users/Public/DocumentsOld/a"},
        {"D:\\Users\\Public\\Documents\\x", "/Users/Public/Documents/x"},
        {"D:\\data\\run 1\\x.png", "/data/run 1/x.png"},
        {"C:\\", "/"},
        {"Images\\sub/file.PNG", "Images/sub/file.PNG"},
        {"/home/user/a.ini", "/home/user/a.ini"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::NativePath(c.path), c.expected) << c.path;
}

TEST_F(Files, JoinPathPutsOneSeparatorBetweenTheParts) {
    // Separators at the join collapse to one, and backslashes count as separators. For example,
    // "a" plus two backslashes and "\b" give a/b. An empty part leaves just the other one.
    struct Case {
        const char* directory;
        const char* name;
        const char* expected;
    } cases[] = {
        {"a", "b", "a/b"},   {"a/", "b", "a/b"}, {"a\\\\", "\\b", "a/b"}, {"", "b", "b"},
        {"a", "", "a"},      {"/", "b", "/b"},   {"/data", "LOG/x.log", "/data/LOG/x.log"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::JoinPath(c.directory, c.name), c.expected) << c.directory << " + " << c.name;
    }
}

TEST_F(Files, JoinTypedFolderTrimsTheFolderAndJoinsWithOneSeparator) {
    // The folder is cut at its first line break and stripped of spaces and tabs at both ends
    // before the join, so "/data\r\nrest" keeps only /data. A blank folder leaves the bare name.
    const struct {
        const char* folder;
        const char* expected;
    } cases[] = {
        {"/data", "/data/x.scr"},
        {"/data/", "/data/x.scr"},
        {" \t/data \t", "/data/x.scr"},
        {"/data\r\nrest", "/data/x.scr"},
        {"", "x.scr"},
        {"  ", "x.scr"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::JoinTypedFolder(c.folder, "x.scr"), c.expected) << c.folder;
}

TEST_F(Files, JoinPathInsideRefusesNamesThatLeaveTheFolder) {
    // A name is refused when it is empty, absolute, starts with a backslash or a drive letter, or
    // climbs above the folder. A .. that stays inside, as in pumps/../lib.inc, is kept literally,
    // and only backslashes are turned into slashes.
    const struct {
        const char* name;
        const char* joined;  // empty: refused
    } cases[] = {
        {"lib.inc", "/base/Includes/lib.inc"},
        {"pumps/prime.inc", "/base/Includes/pumps/prime.inc"},
        {"pumps\\prime.inc", "/base/Includes/pumps/prime.inc"},
        {"pumps/../lib.inc", "/base/Includes/pumps/../lib.inc"},
        {"./lib.inc", "/base/Includes/./lib.inc"},
        {"../lib.inc", ""},
        {"..\\..\\lib.inc", ""},
        {"pumps/../../lib.inc", ""},
        {"..", ""},
        {"/etc/passwd", ""},
        {"\\server\\lib.inc", ""},
        {"C:\\lib.inc", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::JoinPathInside("/base/Includes", c.name), c.joined) << c.name;
    }
}

TEST_F(Files, StaleTemporaryFilesOfEndedWritersAreRemovedOthersKept) {
    // A process that has ended, and one that runs (the system's first).
    pid_t ended = fork();
    ASSERT_GE(ended, 0);
    // The child exits at once and waitpid reaps it, so its pid names a process that has ended.
    if (ended == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(ended, &status, 0), ended);
    // Temporary names have the form target, .tmp, pid, dash, counter; only this one belongs to a
    // writer that has ended.
    const std::string endedTemp = "run_0001.png.tmp" + std::to_string(ended) + "-3";
    const std::string ownTemp = "run_0002.png.tmp" + std::to_string(getpid()) + "-0";
    // Pid 1 is the system's first process and runs as long as the system does, so its temporary
    // stays.
    const std::string runningTemp = "run_0003.png.tmp1-7";
    // The other names break the form: no pid after .tmp, letters after the pid's digits, or no
    // counter after the dash. Each of them must be left alone.
    for (const std::string& name :
         {endedTemp, ownTemp, runningTemp, std::string("run_0004.png"), std::string("notes.tmp"),
          std::string("a.tmp12x-1"), std::string("b.png.tmp" + std::to_string(ended) + "-")}) {
        ASSERT_TRUE(platform::WriteFileAtomically(Path(name), "x", 1)) << name;
    }
    // Only the ended writer's file goes, and its full path is returned; the other six entries
    // stay.
    EXPECT_EQ(platform::RemoveStaleTemporaryFiles(m_root.string()), std::vector<std::string>{Path(endedTemp)});
    EXPECT_FALSE(fs::exists(Path(endedTemp)));
    EXPECT_EQ(EntriesInRoot(), 6u);
    // A missing folder gives an empty list, not a failure.
    EXPECT_TRUE(platform::RemoveStaleTemporaryFiles(Path("no such folder")).empty());
}

TEST_F(Files, FindFileIgnoringCaseResolvesEveryComponent) {
    fs::create_directories(m_root / "Data" / "Images");
    platform::WriteFileAtomically(Path("Data/Images/Cell.PNG"), "x", 1);
    const std::string onDisk = Path("Data/Images/Cell.PNG");

    // Each component is matched against its folder's listing on its own, so backslash separators
    // work and a .. component is carried through as written.
    EXPECT_EQ(platform::FindFileIgnoringCase(onDisk), onDisk);
    EXPECT_EQ(platform::FindFileIgnoringCase(Path("data/IMAGES/cell.png")), onDisk);
    EXPECT_EQ(platform::FindFileIgnoringCase(m_root.string() + "\\DATA\\images\\CELL.png"), onDisk);
    EXPECT_EQ(platform::FindFileIgnoringCase(Path("data/images")), Path("Data/Images"));
    EXPECT_EQ(platform::FindFileIgnoringCase(Path("data/images/../IMAGES/cell.png")),
              Path("Data/Images/../Images/Cell.PNG"));
    // A missing last component, or a missing folder earlier in the path, gives an empty string.
    EXPECT_EQ(platform::FindFileIgnoringCase(Path("data/images/missing.png")), "");
    EXPECT_EQ(platform::FindFileIgnoringCase(Path("nothing/cell.png")), "");
    EXPECT_EQ(platform::FindFileIgnoringCase(""), "");

    // Where names differ only in case, the exact one wins.
    platform::WriteFileAtomically(Path("Data/Images/cell.png"), "y", 1);
    // Both spellings now exist, and an exact match is taken before a case-insensitive one, so each
    // spelling finds its own file.
    EXPECT_EQ(platform::FindFileIgnoringCase(Path("Data/Images/cell.png")), Path("Data/Images/cell.png"));
    EXPECT_EQ(platform::FindFileIgnoringCase(Path("Data/Images/Cell.PNG")), onDisk);

    // Windows settings paths resolve through the machine folders.
    fs::create_directories(fs::path(platform::PublicDocumentsFolder()) / "Tessaly");
    EXPECT_EQ(platform::FindFileIgnoringCase("C:\\Users\\Public\\Documents\\TESSALY"),
              platform::PublicDocumentsFolder() + "/Tessaly");
}

TEST_F(Files, CrlfTextWriterEndsEveryLineWithCrLf) {
    const std::string path = Path("report.txt");
    {
        platform::CrlfTextWriter writer(path);
        ASSERT_TRUE(writer.IsOpen());
        // Bare LF gets a CR and an existing CR LF is kept. A CR ending one write with an LF
        // starting the next makes one line end, not CR CR LF.
        EXPECT_TRUE(writer.Write("a\nb\r\nc"));
        EXPECT_TRUE(writer.Write("\r"));  // a CR LF split across two writes stays one line end
        // A CR not followed by LF, as in lone, is written unchanged.
        EXPECT_TRUE(writer.Write("\nlone\rcr"));
        // WriteLine adds a line end, so an empty line here just ends the unfinished cr line.
        EXPECT_TRUE(writer.WriteLine(""));
        EXPECT_TRUE(writer.WriteLine("last"));
        EXPECT_TRUE(writer.Commit());
        // A writer commits once; after that both Commit and Write fail.
        EXPECT_FALSE(writer.Commit());
        EXPECT_FALSE(writer.Write("late"));
    }
    EXPECT_EQ(Content(path), "a\r\nb\r\nc\r\nlone\rcr\r\nlast\r\n");
    // One entry means the temporary used while writing is gone after the commit.
    EXPECT_EQ(EntriesInRoot(), 1u);
}

TEST_F(Files, UncommittedOrFailedWritesLeaveTheOldFileWhole) {
    const std::string path = Path("Vellora.ini");
    ASSERT_TRUE(platform::WriteFileAtomically(path, "old\r\n", 5));
    {
        platform::CrlfTextWriter writer(path);
        ASSERT_TRUE(writer.IsOpen());
        writer.WriteLine("new");
        EXPECT_EQ(Content(path), "old\r\n");  // nothing visible before the commit
    }
    // Destroying an uncommitted writer discards what it wrote and keeps the old file.
    EXPECT_EQ(Content(path), "old\r\n");
    EXPECT_EQ(EntriesInRoot(), 1u);  // the temporary file is gone

    // With the folder missing the writer never opens, and every later call reports failure.
    platform::CrlfTextWriter nowhere(Path("missing/folder/x.txt"));
    EXPECT_FALSE(nowhere.IsOpen());
    EXPECT_FALSE(nowhere.Write("x"));
    EXPECT_FALSE(nowhere.Commit());
    EXPECT_FALSE(platform::WriteFileAtomically(Path("missing/x.bin"), "x", 1));
    // A null buffer with a nonzero size is refused, and the old file stays as it was.
    EXPECT_FALSE(platform::WriteFileAtomically(path, nullptr, 3));
    EXPECT_EQ(Content(path), "old\r\n");
}

TEST_F(Files, AtomicWriteReplacesContentAndKeepsPermissions) {
    const std::string path = Path("data.bin");
    const char bytes[] = {'\0', '\x01', '\xff', '\n'};
    ASSERT_TRUE(platform::WriteFileAtomically(path, bytes, sizeof bytes));
    EXPECT_EQ(Content(path), std::string(bytes, sizeof bytes));
    // Permissions set on the target survive a replacement, so the new content keeps 0640 rather
    // than the mode of a freshly made file.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // A zero-length write is allowed and empties the file.
    ASSERT_TRUE(platform::WriteFileAtomically(path, "", 0));
    EXPECT_EQ(Content(path), "");
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(EntriesInRoot(), 1u);
}

TEST_F(Files, ExistenceReadingAndDiskSpace) {
    const std::string file = Path("f.txt");
    platform::WriteFileAtomically(file, "abc", 3);
    EXPECT_TRUE(platform::FileExists(file));
    EXPECT_FALSE(platform::DirectoryExists(file));
    // FileExists is true for folders too; DirectoryExists tells the two apart.
    EXPECT_TRUE(platform::FileExists(m_root.string()));
    EXPECT_TRUE(platform::DirectoryExists(m_root.string()));
    EXPECT_FALSE(platform::FileExists(Path("none")));
    EXPECT_FALSE(platform::FileExists(""));

    std::string content = "unchanged";
    EXPECT_FALSE(platform::ReadWholeFile(Path("none"), &content));
    // A folder can't be read as a file, and a failed read leaves the output string untouched.
    EXPECT_FALSE(platform::ReadWholeFile(m_root.string(), &content));
    EXPECT_EQ(content, "unchanged");

    uint64_t freeBytes = 0, totalBytes = 0;
    ASSERT_TRUE(platform::GetDiskFreeSpace(m_root.string(), &freeBytes, &totalBytes));
    EXPECT_GT(totalBytes, 0u);
    EXPECT_LE(freeBytes, totalBytes);
    // The total out-parameter can be left off.
    EXPECT_TRUE(platform::GetDiskFreeSpace(m_root.string(), &freeBytes));
    EXPECT_FALSE(platform::GetDiskFreeSpace(Path("none"), &freeBytes));
    EXPECT_FALSE(platform::GetDiskFreeSpace("", &freeBytes));
}

// Only a regular file is opened, and nothing in its place is waited on: a
// named pipe, with or without a process at its other end, a device and a
// folder are refused at once, for reading (a settings copy's source
// included) and for writing alike, through a descriptor or a stream; a
// message names what stands there.
TEST_F(Files, NothingButARegularFileIsOpenedAndANamedPipeIsNeverWaitedOn) {
    const std::string pipe = Path("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string held = Path("held-pipe");
    ASSERT_EQ(mkfifo(held.c_str(), 0600), 0);
    // The other end of this one is open for both directions.
    const int heldEnd = open(held.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(heldEnd, 0);
    // Every refused pipe or device sets errno to ENXIO, and a folder sets EISDIR, for both
    // descriptor and stream opens.
    const struct {
        std::string path;
        int flags;
        int reason;
    } cases[] = {
        {pipe, O_RDONLY, ENXIO},          {pipe, O_WRONLY | O_APPEND, ENXIO}, {held, O_RDONLY, ENXIO},
        {held, O_WRONLY | O_APPEND, ENXIO}, {"/dev/null", O_WRONLY, ENXIO},   {m_root.string(), O_RDONLY, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.flags == O_RDONLY ? " read" : " write"));
        errno = 0;
        EXPECT_EQ(platform::OpenRegularFile(c.path, c.flags), -1);
        EXPECT_EQ(errno, c.reason);
        for (const char* mode : {"rb", "wb", "ab", "r+b", "w+b"}) {
            // The null device takes what is only written to it (below).
            if (c.path == "/dev/null" && mode[0] != 'r' && mode[1] != '+') continue;
            errno = 0;
            EXPECT_EQ(platform::OpenRegularFileStream(c.path, mode), nullptr) << mode;
            EXPECT_EQ(errno, c.reason) << mode;
        }
        std::string content = "unchanged";
        EXPECT_FALSE(platform::ReadWholeFile(c.path, &content));
        EXPECT_EQ(content, "unchanged");
        // A refused source makes the copy fail and leaves no destination file.
        EXPECT_FALSE(platform::CopyFileAtomically(c.path, Path("copy.ini"), false));
        EXPECT_FALSE(platform::FileExists(Path("copy.ini")));
    }
    close(heldEnd);
    // The note is made to be appended to a message, hence the leading " : ". It is empty for a
    // regular file or a missing path.
    EXPECT_EQ(platform::NonRegularFileNote(pipe), " : it is a named pipe");
    EXPECT_EQ(platform::NonRegularFileNote("/dev/null"), " : it is a device");
    EXPECT_EQ(platform::NonRegularFileNote(m_root.string()), " : it is a folder");
    EXPECT_EQ(platform::NonRegularFileNote(Path("missing")), "");

    // A regular file opens, and its descriptor blocks as usual.
    const std::string file = Path("plain.txt");
    // With O_CREAT the third argument is the new file's mode, as for open.
    const int fd = platform::OpenRegularFile(file, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    EXPECT_EQ(Content(file), "abc");
    EXPECT_EQ(platform::NonRegularFileNote(file), "");

    // As a stream, in fopen's modes: "w" makes and empties, "a" appends.
    std::FILE* stream = platform::OpenRegularFileStream(file, "ab");
    ASSERT_NE(stream, nullptr);
    EXPECT_GE(std::fputs("de", stream), 0);
    std::fclose(stream);
    EXPECT_EQ(Content(file), "abcde");
    stream = platform::OpenRegularFileStream(file, "rb");
    ASSERT_NE(stream, nullptr);
    char read[8] = {};
    // Asking for 8 bytes returns the 5 the file holds: abc, then de from the append.
    EXPECT_EQ(std::fread(read, 1, sizeof read, stream), 5u);
    std::fclose(stream);
    const std::string made = Path("made.txt");
    stream = platform::OpenRegularFileStream(made, "wb");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    EXPECT_TRUE(platform::FileExists(made));
    stream = platform::OpenRegularFileStream(file, "wb");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    EXPECT_EQ(Content(file), "");
    // A missing file opened for reading gives null.
    EXPECT_EQ(platform::OpenRegularFileStream(Path("none"), "rb"), nullptr);

    // What is only written to the null device is discarded; a link to it is
    // a link, and is refused.
    for (const char* mode : {"wb", "ab"}) {
        stream = platform::OpenRegularFileStream("/dev/null", mode);
        ASSERT_NE(stream, nullptr) << mode;
        EXPECT_GE(std::fputs("discarded", stream), 0);
        EXPECT_EQ(std::fclose(stream), 0);
    }
    const std::string link = Path("report-link");
    // A link is refused even though it points at the null device; only the device's own path opens
    // for writing.
    std::filesystem::create_symlink("/dev/null", link);
    EXPECT_EQ(platform::OpenRegularFileStream(link, "ab"), nullptr);
}

// The null device is known by what it is, not by its name: a link to it is
// a link, and another device is another device.
TEST_F(Files, TheNullDeviceIsKnownItselfAndNothingElseIsTakenForIt) {
    const std::string pipe = Path("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string link = Path("link-to-null");
    std::filesystem::create_symlink("/dev/null", link);
    const std::string plain = Path("plain.log");
    std::ofstream(plain) << "text";
    // /dev/zero is a character device like /dev/null, so a check by kind alone would accept it.
    // Only the real /dev/null counts.
    const struct {
        std::string path;
        bool isNull;
    } cases[] = {
        {"/dev/null", true}, {"/dev/zero", false}, {link, false},          {pipe, false},
        {plain, false},      {m_root.string(), false}, {Path("missing"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::IsNullDevice(c.path), c.isNull) << c.path;
    }
}

}  // namespace

TEST_F(Files, NewFileWriteAndCopyRefuseToReplaceUnlessAsked) {
    const std::string path = Path("settings.ini");
    // WriteNewFileAtomically refuses an existing target and keeps its content.
    ASSERT_TRUE(platform::WriteNewFileAtomically(path, "first", 5));
    EXPECT_FALSE(platform::WriteNewFileAtomically(path, "second", 6));
    EXPECT_EQ(Content(path), "first");

    const std::string source = Path("source.ini");
    platform::WriteFileAtomically(source, "copied", 6);
    // The last argument allows replacing: false keeps an existing destination, true replaces it.
    EXPECT_FALSE(platform::CopyFileAtomically(source, path, false));
    EXPECT_EQ(Content(path), "first");
    EXPECT_TRUE(platform::CopyFileAtomically(source, path, true));
    EXPECT_EQ(Content(path), "copied");
    EXPECT_TRUE(platform::CopyFileAtomically(source, Path("new.ini"), false));
    EXPECT_EQ(Content(Path("new.ini")), "copied");
    // A missing source fails and creates nothing.
    EXPECT_FALSE(platform::CopyFileAtomically(Path("none"), Path("other.ini"), false));
    EXPECT_FALSE(platform::FileExists(Path("other.ini")));
    // A missing folder fails too. Afterwards only settings.ini, source.ini and new.ini remain.
    EXPECT_FALSE(platform::WriteNewFileAtomically(Path("no/folder.ini"), "x", 1));
    // No temporary file is left behind by any of these.
    EXPECT_EQ(EntriesInRoot(), 3u);
}
