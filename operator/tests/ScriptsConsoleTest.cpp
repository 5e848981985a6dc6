/*
 * Checks the script console's file handling in a Scripts folder under the fixture's root: listing,
 * preparing a script for editing, renaming, duplicating, deleting, and the line feed that merges
 * updates. Each test writes files through the fixture, calls one static ScriptsConsole function,
 * then reads the folder back to confirm both the result and which files changed or stayed.
 * Failures are matched on their exact error text, which carries the full path built from root. One
 * test points theApp.m_strDataRoot at a missing folder and sets it back to root before its later
 * checks.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "operator/ScriptsConsole.h"
#include "script/tests/ScriptRunTestSupport.h"

namespace {

using scripttest::ReadText;
namespace fs = std::filesystem;

// The base fixture supplies root and Write; this subclass adds nothing but groups these tests
// under their own name.
class ScriptsConsoleTest : public scripttest::ScriptFolderTest {};

TEST_F(ScriptsConsoleTest, ListsTheScriptFilesSortedWithoutRegardToCase) {
    Write("Scripts/b.scr", "");
    Write("Scripts/A.SCR", "");
    Write("Scripts/c.txt", "");
    Write("Scripts/notes.scr.bak", "");
    // Only regular files ending in .scr, in any case, are listed, so c.txt, the .bak file and this
    // folder must all be left out.
    fs::create_directories(root / "Scripts" / "folder.scr");
    EXPECT_EQ(ScriptsConsole::ListScripts(), (std::vector<std::string>{"A.SCR", "b.scr"}));
    fs::remove_all(root / "Scripts");
    // A missing Scripts folder gives an empty list rather than an error.
    EXPECT_TRUE(ScriptsConsole::ListScripts().empty());
}

TEST_F(ScriptsConsoleTest, EditMakesNewScrOnceAndNeverRewritesIt) {
    // Removing the folder first shows that preparing an edit creates Scripts when it is absent.
    fs::remove_all(root / "Scripts");
    std::string path, error;
    // An empty selection means New.scr, which is created with the two header lines checked below.
    ASSERT_TRUE(ScriptsConsole::PrepareScriptForEdit("", &path, &error)) << error;
    EXPECT_EQ(path, (root / "Scripts" / "New.scr").string());
    EXPECT_EQ(ReadText(path), "// Tessaly Vellora script file.\r\n// Rename this automatically created file.\r\n");

    // Work typed into New.scr survives the next Edit without a selection.
    Write("Scripts/New.scr", "Wait(1);\r\n");
    // New.scr now exists, so this second call must leave the typed contents alone.
    ASSERT_TRUE(ScriptsConsole::PrepareScriptForEdit("", &path, &error)) << error;
    EXPECT_EQ(ReadText(path), "Wait(1);\r\n");

    // A named selection only yields its path; the file is not created.
    ASSERT_TRUE(ScriptsConsole::PrepareScriptForEdit("pump.scr", &path, &error));
    EXPECT_EQ(path, (root / "Scripts" / "pump.scr").string());
    EXPECT_FALSE(fs::exists(path)) << "a selected script is only opened";
}

TEST_F(ScriptsConsoleTest, EditReportsAFolderOrFileThatCannotBeMade) {
    // Only the Scripts folder itself is made, not missing parents.
    theApp.m_strDataRoot = (root / "missing" / "root").string();
    std::string path, error;
    // Only Scripts itself is made, so missing parents make the call fail, and the error names the
    // Scripts path.
    EXPECT_FALSE(ScriptsConsole::PrepareScriptForEdit("", &path, &error));
    EXPECT_EQ(error, "Unable to create directory: " + (root / "missing" / "root" / "Scripts").string());

    theApp.m_strDataRoot = root.string();
    ::chmod((root / "Scripts").c_str(), 0555);
    // A superuser process can write despite mode 0555, so the file-creation failure is only
    // checked when access reports the folder unwritable.
    const bool writable = ::access((root / "Scripts").c_str(), W_OK) == 0;  // root ignores the mode
    if (!writable) {
        EXPECT_FALSE(ScriptsConsole::PrepareScriptForEdit("", &path, &error));
        EXPECT_EQ(error, "Unable to create file: " + (root / "Scripts" / "New.scr").string());
    }
    ::chmod((root / "Scripts").c_str(), 0755);
}

TEST_F(ScriptsConsoleTest, RenameRefusesAnExistingNameAndKeepsBothFiles) {
    Write("Scripts/prime.scr", "prime");
    Write("Scripts/flush.scr", "flush");
    std::string error;
    // Both names are given without the extension and get ".scr" appended; the target exists, so
    // nothing is overwritten.
    EXPECT_FALSE(ScriptsConsole::rename_script_file("prime", "flush", &error));
    EXPECT_EQ(error, "rename_script_file () : unable to rename " + (root / "Scripts" / "prime.scr").string() +
                         " -> " + (root / "Scripts" / "flush.scr").string());
    EXPECT_EQ(ReadText(root / "Scripts" / "prime.scr"), "prime");
    EXPECT_EQ(ReadText(root / "Scripts" / "flush.scr"), "flush");

    // A missing source is reported with its full path.
    EXPECT_FALSE(ScriptsConsole::rename_script_file("gone", "other", &error));
    EXPECT_EQ(error, "rename_script_file () : Script file does not exist: " + (root / "Scripts" / "gone.scr").string());

    // A name with a folder separator would move the script out of its folder.
    fs::create_directories(root / "Scripts" / "sub");
    // Backslash is rejected as a separator as well as slash, even on a POSIX filesystem.
    for (const char* name : {"../escaped", "sub/inner", "..\\escaped"}) {
        EXPECT_FALSE(ScriptsConsole::rename_script_file("prime", name, &error)) << name;
        EXPECT_EQ(error, std::string("rename_script_file () : a script name may not contain a folder separator: ") + name);
    }
    // The rejected names must not have moved prime.scr anywhere.
    EXPECT_FALSE(fs::exists(root / "escaped.scr"));
    EXPECT_FALSE(fs::exists(root / "Scripts" / "sub" / "inner.scr"));
    EXPECT_EQ(ReadText(root / "Scripts" / "prime.scr"), "prime");

    // An empty name, or the extension alone, would leave the script where the
    // list does not show it.
    const struct {
        const char* name;
        const char* error;
    } unnamed[] = {
        {"", "rename_script_file () : a script name may not be empty"},
        {".scr", "rename_script_file () : a script name needs more than the extension: .scr"},
        {".SCR", "rename_script_file () : a script name needs more than the extension: .SCR"},
    };
    // Each rejected name leaves both scripts in the listing checked below.
    for (const auto& c : unnamed) {
        EXPECT_FALSE(ScriptsConsole::rename_script_file("prime", c.name, &error)) << c.name;
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(ScriptsConsole::ListScripts(), (std::vector<std::string>{"flush.scr", "prime.scr"}));

    // ".scr" is appended whatever the typed name ends in.
    ASSERT_TRUE(ScriptsConsole::rename_script_file("prime", "prime2.scr", &error)) << error;
    // Typing "prime2.scr" gives prime2.scr.scr, since the extension is added unconditionally.
    EXPECT_EQ(ReadText(root / "Scripts" / "prime2.scr.scr"), "prime");
    EXPECT_FALSE(fs::exists(root / "Scripts" / "prime.scr"));

    // A script listed as "LOUD.SCR" renames as it is listed.
    Write("Scripts/LOUD.SCR", "loud");
    // The source "LOUD" finds LOUD.SCR, while the target always gets lowercase ".scr".
    ASSERT_TRUE(ScriptsConsole::rename_script_file("LOUD", "quiet", &error)) << error;
    EXPECT_EQ(ReadText(root / "Scripts" / "quiet.scr"), "loud");
}

TEST_F(ScriptsConsoleTest, DuplicateTakesTheFirstFreeSuffixAndDeleteRemoves) {
    Write("Scripts/run.scr", "body");
    Write("Scripts/run_1.scr", "older copy");
    std::string copy, error;
    // run_1.scr is taken, so the first free suffix is 2, giving run_2.scr.
    ASSERT_TRUE(ScriptsConsole::DuplicateScriptFile("run.scr", &copy, &error)) << error;
    EXPECT_EQ(copy, "run_2.scr");
    EXPECT_EQ(ReadText(root / "Scripts" / "run_2.scr"), "body");
    EXPECT_EQ(ReadText(root / "Scripts" / "run_1.scr"), "older copy");
    // A copy of a copy adds its own suffix.
    ASSERT_TRUE(ScriptsConsole::DuplicateScriptFile("run_2.scr", &copy, &error));
    // The suffix goes after the whole stem, so run_2 becomes run_2_1.
    EXPECT_EQ(copy, "run_2_1.scr");

    // With full_1 to full_99 all taken the duplicate fails, so the test expects no suffix above 99
    // to be tried.
    for (int i = 1; i <= 99; ++i) Write("Scripts/full_" + std::to_string(i) + ".scr", "");
    Write("Scripts/full.scr", "");
    EXPECT_FALSE(ScriptsConsole::DuplicateScriptFile("full.scr", &copy, &error));
    EXPECT_EQ(error, "Unable to duplicate script: full.scr");

    ASSERT_TRUE(ScriptsConsole::DeleteScriptFile("run_2_1.scr", &error));
    EXPECT_FALSE(fs::exists(root / "Scripts" / "run_2_1.scr"));
    // A second delete of the same file fails, and the error puts a newline before the path.
    EXPECT_FALSE(ScriptsConsole::DeleteScriptFile("run_2_1.scr", &error));
    EXPECT_EQ(error, "Unable to delete file:\n" + (root / "Scripts" / "run_2_1.scr").string());
}

TEST_F(ScriptsConsoleTest, TheLineFeedAsksForOneUpdateAndKeepsTheNewestLine) {
    // Set returns true only when the feed was empty, so the caller asks for one update; later Sets
    // replace the line until Take empties the feed.
    ScriptsConsole::CurrentLineFeed feed;
    EXPECT_TRUE(feed.Set("a"));
    EXPECT_FALSE(feed.Set("b"));
    EXPECT_FALSE(feed.Set("c"));
    EXPECT_EQ(feed.Take(), "c");
    EXPECT_TRUE(feed.Set("d"));
}

}  // namespace
