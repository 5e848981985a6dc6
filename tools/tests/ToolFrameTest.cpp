// The shared pieces of the tool windows: the file list, parameter-set names
// and listing, and a tool's settings section.

#include <gtest/gtest.h>

#include "tools/ToolFrame.h"
#include "tools/tests/ToolTestSupport.h"

using namespace tools_testing;

// The folder holds png names in mixed case, a tif and a directory named like a png; the expected
// three names show that the pattern ignores case and that directories are skipped.
TEST(ToolFrame, FileListTakesMatchingFilesOnly)
{
    const fs::path folder = TestRoot() / "list";
    WriteFile(folder / "b.png", "x");
    WriteFile(folder / "A.PNG", "x");
    WriteFile(folder / "C.png", "x");
    WriteFile(folder / "c.tif", "x");
    fs::create_directories(folder / "dir.png");
    std::vector<std::string> names;
    // Sorted without regard to letter case; a trailing separator gets no second one.
    for (const std::string& text : {folder.string(), folder.string() + "/", "  " + folder.string() + "\t"}) {
        ASSERT_TRUE(FillFileList(text, "*.png", names)) << text;
        EXPECT_EQ(names, (std::vector<std::string>{"A.PNG", "b.png", "C.png"})) << text;
    }
    // A missing folder returns false and leaves the list empty, so names from the earlier call do
    // not survive.
    EXPECT_FALSE(FillFileList((folder / "missing").string(), "*.png", names));
    EXPECT_TRUE(names.empty());
    // A folder with no file matching the pattern also returns false.
    EXPECT_FALSE(FillFileList(folder.string(), "*.bmp", names));
}

TEST(ToolFrame, EmptyFolderSearchesTheCurrentDirectory)
{
    const fs::path folder = TestRoot() / "cwd";
    WriteFile(folder / "here.png", "x");
    const fs::path before = fs::current_path();
    // The empty folder text is resolved against the current directory, which is restored straight
    // after the call so that later tests run where they started.
    fs::current_path(folder);
    std::vector<std::string> names;
    const bool found = FillFileList("", "*.png", names);
    fs::current_path(before);
    EXPECT_TRUE(found);
    EXPECT_EQ(names, std::vector<std::string>{"here.png"});
}

TEST(ToolFrame, ParamSetsAreListedCutAtTheFirstDot)
{
    // MakeDataRoot points the application at this root, so ListParamSets and ParamSetPath look in
    // its LIB folder.
    const fs::path root = MakeDataRoot("sets");
    WriteFile(root / "LIB" / "beta.counting_params", "");
    WriteFile(root / "LIB" / "Alpha.counting_params", "");
    WriteFile(root / "LIB" / "v1.2.counting_params", "");
    WriteFile(root / "LIB" / "other.epi_counting_params", "");
    // "v1.2.counting_params" is listed as "v1" because the name is cut at its first dot, and the
    // file with the other suffix is left out.
    EXPECT_EQ(ListParamSets(".counting_params"), (std::vector<std::string>{"Alpha", "beta", "v1"}));
    EXPECT_EQ(ParamSetPath("Alpha", ".counting_params"), (root / "LIB" / "Alpha.counting_params").string());
}

TEST(ToolFrame, SetNamesThatWouldHideOrEscapeTheFileAreRefused)
{
    struct Case {
        std::string name;
        const char* error;
    };
    // A null error marks a name that must pass; 256 characters pass and 257 are refused, so 256 is
    // the longest name allowed.
    const Case cases[] = {
        {"", "Must have a valid name in the combo box before you may save."},
        {" \t ", "Must have a valid name in the combo box before you may save."},
        {"../escape", "Name in the combo box must be a valid windows file name."},
        {"a\\b", "Name in the combo box must be a valid windows file name."},
        {"what?", "Name in the combo box must be a valid windows file name."},
        {std::string(257, 'a'), "Name in the combo box must be a valid windows file name."},
        {"Good set_1", nullptr},
        {std::string(256, 'a'), nullptr},
    };
    for (const Case& c : cases) {
        std::string error;
        // The check returns true exactly when no error is expected, and the error text is compared
        // only for refused names.
        EXPECT_EQ(CheckParamSetName(c.name, &error), c.error == nullptr) << c.name;
        if (c.error) {
            EXPECT_EQ(error, c.error) << c.name;
        }
    }
}

TEST(ToolFrame, SettingsLoadWithDefaultsAndSaveInKeyOrder)
{
    // The file sets B and Flag but not A, so A keeps its default "5".
    const fs::path root = MakeDataRoot("settings", "[Tool]\r\nB=typed\r\nFlag=true\r\n");
    ToolSettings settings("Tool", {{"A", "5"}, {"B", ""}, {"Flag", ""}});
    settings.Load();
    EXPECT_EQ(settings.Get("A"), "5");
    // Key lookup ignores letter case, so "b" finds B.
    EXPECT_EQ(settings.Get("b"), "typed");
    EXPECT_TRUE(settings.GetFlag("Flag", false));
    EXPECT_FALSE(settings.GetFlag("A", false));  // neither TRUE nor FALSE keeps the state

    // While loading is flagged, Save returns false, so a value set during loading is written only
    // once the flag is cleared.
    settings.SetLoading(true);
    settings.Set("A", "7");
    EXPECT_FALSE(settings.Save());
    settings.SetLoading(false);
    ASSERT_TRUE(settings.Save());
    // A second object with empty defaults reads A back as 7, which proves the save wrote it.
    ToolSettings again("Tool", {{"A", ""}, {"B", ""}, {"Flag", ""}});
    again.Load();
    EXPECT_EQ(again.Get("A"), "7");
    EXPECT_EQ(again.Get("B"), "typed");
}
