/*
 * Checks that registering a file type writes a desktop entry and a shared-mime-info package under
 * the folder XDG_DATA_HOME names. It also checks that the program path is quoted in the Exec line,
 * that a file whose content is unchanged is not rewritten, and that a failure names what was not
 * written. The fixture points XDG_DATA_HOME at a folder under VELLORA_TEST_ROOT through a
 * ScopedEnv member.
 */
#include "platform/DesktopFileType.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/tests/ScopedEnv.h"

namespace {

namespace fs = std::filesystem;

platform::DesktopFileType ImageType(const std::string& programPath) {
    return {"vellora", "Vellora", programPath, "image/png", "PNG Image", "*.png"};
}

std::string Read(const fs::path& path) {
    std::string text;
    platform::ReadWholeFile(path.string(), &text);
    return text;
}

class DesktopFileTypeTest : public ::testing::Test {
protected:
    fs::path home = fs::path(std::getenv("VELLORA_TEST_ROOT")) / "DesktopDataHome";
    // Declared after home because members are initialised in declaration order, and this one reads
    // home.c_str().
    ScopedEnv dataHome{"XDG_DATA_HOME", home.c_str()};
};

TEST_F(DesktopFileTypeTest, WritesTheEntryAndTheMimePackageUnderTheUsersDataFolder) {
    std::string error;
    ASSERT_TRUE(platform::RegisterDesktopFileType(ImageType("/opt/vellora/vellora"), &error)) << error;
    EXPECT_EQ(Read(home / "applications" / "vellora.desktop"),
              "[Desktop Entry]\nType=Application\nName=Vellora\nExec=/opt/vellora/vellora\n"
              "MimeType=image/png;\nTerminal=false\nCategories=Graphics;Science;\n");
    EXPECT_EQ(Read(home / "mime" / "packages" / "vellora.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
              "  <mime-type type=\"image/png\">\n"
              "    <comment>PNG Image</comment>\n"
              "    <glob pattern=\"*.png\"/>\n"
              "  </mime-type>\n"
              "</mime-info>\n");
}

// The program path is one argument of the Exec line whatever it holds.
TEST_F(DesktopFileTypeTest, ExecLineQuotesAndEscapesTheProgramPath) {
    // Expected text as it lands in the file: a plain path stays bare and a space forces double
    // quotes. Inside quotes, $ and " each get a backslash and every backslash is then doubled, so
    // $ becomes two backslashes and $, and a lone backslash becomes four. A bare % becomes %%.
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/opt/vellora/vellora", "Exec=/opt/vellora/vellora"},
        {"/home/a b/vellora", "Exec=\"/home/a b/vellora\""},
        {"/home/a$b/vel\"lora", "Exec=\"/home/a\\\\$b/vel\\\\\"lora\""},
        {"/home/a\\b/vellora", "Exec=\"/home/a\\\\\\\\b/vellora\""},
        {"/home/100%/vellora", "Exec=/home/100%%/vellora"},
    };
    for (const auto& c : cases) {
        const std::string entry = platform::DesktopEntryText(ImageType(c.path));
        // The match includes the newline, so a longer Exec value that merely starts with the
        // expected one fails.
        EXPECT_NE(entry.find(std::string(c.exec) + "\n"), std::string::npos) << c.path << "\n" << entry;
    }
}

// A start with nothing changed leaves the files alone; a program that moved
// brings its entry up to date.
TEST_F(DesktopFileTypeTest, RewritesOnlyWhatIsOutOfDate) {
    std::string error;
    ASSERT_TRUE(platform::RegisterDesktopFileType(ImageType("/opt/old/vellora"), &error)) << error;
    const fs::path entry = home / "applications" / "vellora.desktop";
    const fs::path package = home / "mime" / "packages" / "vellora.xml";
    // Setting both times an hour back makes an untouched file recognisable, since any rewrite
    // would give it a fresh time, even within the clock's resolution of the first write.
    const auto entryTime = fs::last_write_time(entry) - std::chrono::hours(1);
    const auto packageTime = fs::last_write_time(package) - std::chrono::hours(1);
    fs::last_write_time(entry, entryTime);
    fs::last_write_time(package, packageTime);

    ASSERT_TRUE(platform::RegisterDesktopFileType(ImageType("/opt/old/vellora"), &error)) << error;
    EXPECT_EQ(fs::last_write_time(entry), entryTime);
    EXPECT_EQ(fs::last_write_time(package), packageTime);

    // Only the program path changes, and it appears only in the entry, so the package, whose
    // content is the same, keeps its older time.
    ASSERT_TRUE(platform::RegisterDesktopFileType(ImageType("/opt/new/vellora"), &error)) << error;
    EXPECT_NE(Read(entry).find("Exec=/opt/new/vellora\n"), std::string::npos);
    EXPECT_EQ(fs::last_write_time(package), packageTime);
}

TEST_F(DesktopFileTypeTest, FailuresSayWhatWasNotWritten) {
    std::string error;
    // A newline in the path would add a second Exec key to the entry, so the call fails before
    // writing anything.
    EXPECT_FALSE(platform::RegisterDesktopFileType(ImageType("/opt/a\nExec=/bin/other"), &error));
    // rfind from position 0 checks that the message starts with this prefix; more may follow it.
    EXPECT_EQ(error.rfind("RegisterDesktopFileType() - invalid name or path", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(home / "applications" / "vellora.desktop"));

    // A file where the applications folder belongs.
    fs::create_directories(home);
    // A regular file named applications makes that folder impossible to create, so the write fails
    // and the message names the entry path it could not write.
    std::ofstream(home / "applications") << "not a folder";
    EXPECT_FALSE(platform::RegisterDesktopFileType(ImageType("/opt/vellora/vellora"), &error));
    EXPECT_EQ(error, "RegisterDesktopFileType() - unable to write file: " +
                         (home / "applications" / "vellora.desktop").string());
}

TEST_F(DesktopFileTypeTest, UsersDataFolderIgnoresARelativeOverride) {
    // The fixture's value is absolute and is taken as is; a relative one is passed over for HOME
    // plus .local/share, as the XDG base directory rules require.
    EXPECT_EQ(platform::UserDataHomeFolder(), home.string());
    ScopedEnv relative("XDG_DATA_HOME", "relative/share");
    ScopedEnv user("HOME", "/home/tester");
    EXPECT_EQ(platform::UserDataHomeFolder(), "/home/tester/.local/share");
}

}  // namespace
