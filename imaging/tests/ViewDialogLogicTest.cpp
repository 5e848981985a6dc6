// The logic of the image view's dialogs: named regions, boundary spacing
// and the typed display window.

#include <gtest/gtest.h>

#include "app/ActiveROI.h"
#include "app/FrameHooks.h"
#include "imaging/BoundarySpacing.h"
#include "imaging/DisplayWindowEdits.h"
#include "imaging/NamedROIEditing.h"
#include "imaging/tests/ImagingTestSupport.h"

namespace {

using imagingtest::ImagingTest;
using imagingtest::ReadText;
using imagingtest::WriteText;

class ViewDialogLogicTest : public ImagingTest {
protected:
    // Returns the INI text from "[ROI]" to the end of the file, or "" when there is no such
    // section. The exact comparisons therefore rely on [ROI] being the last section.
    std::string RoiSection() const {
        const std::string text = ReadText(g_IniPath.str());
        const size_t start = text.find("[ROI]");
        return start == std::string::npos ? "" : text.substr(start);
    }
    // Arguments follow the dialog fields in the order name, left, right, top, bottom, which is
    // also the order the INI line stores them in.
    static ROIEdits Edits(const char* name, const char* left, const char* right, const char* top,
                          const char* bottom) {
        return ROIEdits{name, left, right, top, bottom};
    }
};

TEST_F(ViewDialogLogicTest, ManagerSavesAddsAndDeletesInFileOrder) {
    ROIManagerModel model;
    model.Reload(g_IniPath);
    CString error;
    EXPECT_EQ(model.SaveChanges(Edits("A", "10", "300", "20", "400"), false, g_IniPath, error),
              ROIManagerModel::SaveResult::Added);
    // Each region is stored as itemN="name",left,right,top,bottom.
    EXPECT_EQ(RoiSection(), "[ROI]\r\nitem0=\"A\",10,300,20,400\r\n");
    model.SaveChanges(Edits("C", "1", "2", "3", "4"), false, g_IniPath, error);
    model.SaveChanges(Edits("B", "5", "6", "7", "8"), false, g_IniPath, error);
    // SortedNames orders the regions by name, even though the file holds them in the order A, C,
    // B.
    EXPECT_EQ(model.SortedNames(), std::vector<std::string>({"A", "B", "C"}));

    // Same rectangle: nothing to save; another top: the stored one changes.
    EXPECT_FALSE(model.SaveEnabled(Edits("A", "10", "300", "20", "400")));
    EXPECT_TRUE(model.SaveEnabled(Edits("A", "10", "300", "21", "400")));
    EXPECT_TRUE(model.SaveEnabled(Edits("New", "10", "300", "20", "400")));
    // A name made only of whitespace, or an empty number field, disables Save.
    EXPECT_FALSE(model.SaveEnabled(Edits(" \t", "10", "300", "20", "400")));
    EXPECT_FALSE(model.SaveEnabled(Edits("A", "", "300", "20", "400")));
    EXPECT_EQ(model.SaveChanges(Edits("A", "10", "300", "21", "400"), false, g_IniPath, error),
              ROIManagerModel::SaveResult::Replaced);

    // Deleting the middle of three keeps the others in their order.
    ASSERT_TRUE(model.Delete("C", false, g_IniPath));
    // After the deletion the remaining items are renumbered from item0, so B moves from item2 to
    // item1 with no gap.
    EXPECT_EQ(RoiSection(), "[ROI]\r\nitem0=\"A\",10,300,21,400\r\nitem1=\"B\",5,6,7,8\r\n");
    // Deleting a name that is no longer present reports false.
    EXPECT_FALSE(model.Delete("C", false, g_IniPath));

    // While the list is being loaded nothing is written.
    model.SaveChanges(Edits("D", "1", "1", "1", "1"), true, g_IniPath, error);
    // A true second argument marks the list as loading, and D is not written to the file.
    EXPECT_EQ(RoiSection().find("\"D\""), std::string::npos);
}

TEST_F(ViewDialogLogicTest, ManagerRefusesUnreadableNumbersAndAHundredAndFirstRegion) {
    std::string section = "[ROI]\r\n";
    for (int i = 0; i < 100; ++i) {
        section += "item" + std::to_string(i) + "=\"R" + std::to_string(i) + "\",0,10,0,10\r\n";
    }
    WriteText(g_IniPath.str(), section);
    ROIManagerModel model;
    model.Reload(g_IniPath);
    // The file already holds 100 regions, the limit being tested.
    ASSERT_EQ(model.List().count, 100);
    CString error;
    EXPECT_EQ(model.SaveChanges(Edits("Extra", "1", "2", "3", "4"), false, g_IniPath, error),
              ROIManagerModel::SaveResult::Refused);
    EXPECT_STREQ(error.GetString(), ROIManagerModel::kTooManyMessage);
    // A refused add leaves the count at 100.
    EXPECT_EQ(model.List().count, 100);
    // Changing one of the hundred still works.
    EXPECT_EQ(model.SaveChanges(Edits("R5", "1", "2", "3", "4"), false, g_IniPath, error),
              ROIManagerModel::SaveResult::Replaced);
    EXPECT_NE(RoiSection().find("item5=\"R5\",1,2,3,4"), std::string::npos);

    EXPECT_EQ(model.SaveChanges(Edits("R6", "1", "x", "3", "4"), false, g_IniPath, error),
              ROIManagerModel::SaveResult::Refused);
    EXPECT_STREQ(error.GetString(), "Right is not a whole number");
    // A field that is not a number refuses the whole save, and R6's stored line stays unchanged.
    EXPECT_NE(RoiSection().find("item6=\"R6\",0,10,0,10"), std::string::npos);
}

TEST_F(ViewDialogLogicTest, LookupByNameAndTheChoosersOK) {
    WriteText(g_IniPath.str(), "[ROI]\r\nitem0=\"Cells\",10,300,20,400\r\n");
    ROIRect rect;
    CString error;
    ASSERT_TRUE(ROIManagerModel::SelectROIByName("Cells", rect, error));
    // ROIRect is ordered left, top, right, bottom while the file line is ordered left, right, top,
    // bottom. So "10,300,20,400" gives left 10, top 20, right 300, bottom 400.
    EXPECT_EQ(std::vector<int>({rect.left, rect.top, rect.right, rect.bottom}), std::vector<int>({10, 20, 300, 400}));
    EXPECT_FALSE(ROIManagerModel::SelectROIByName("Beads", rect, error));
    EXPECT_STREQ(error.GetString(), "There is not ROI with name: Beads");

    *AllocateActiveROI() = ROIRect{10, 19, 300, 400};
    g_ActiveROI = ROIRect{1, 2, 3, 4};
    // The active region differs from the chosen one only in top (19 against 20). It is copied
    // over, and g_ActiveROI is expected to read right 0 afterwards.
    EXPECT_TRUE(MakeChosenROIActive(rect));  // only the top differs
    EXPECT_EQ(g_pActiveROI->top, 20);
    EXPECT_EQ(g_ActiveROI.right, 0);
    // The second call finds nothing to change and returns false.
    EXPECT_FALSE(MakeChosenROIActive(rect));
}

TEST_F(ViewDialogLogicTest, SpacingMovesTheLineOppositeTheAnchor) {
    WriteText(g_IniPath.str(), "[CalibrationSettings]\r\nimage_pixels_per_mm=500\r\n");
    g_ChannelMagnetLines[0] = 400;
    g_ChannelMagnetLines[1] = 1500;
    g_ChannelMagnetLines[2] = 100;
    g_ChannelMagnetLines[3] = 1800;
    // At 500 px/mm the magnet rows are 100 and 1800, a 1700 px gap that reads 3.400. The channel
    // rows are 400 and 1500, a 1100 px gap that reads 2.200.
    EXPECT_STREQ(BoundarySpacingText(BoundaryPair::Magnets).GetString(), "3.400");
    EXPECT_STREQ(BoundarySpacingText(BoundaryPair::Channels).GetString(), "2.200");

    // Text equal to the current spacing disables Update. With the last argument true, "abc" still
    // enables it. With false, the number "4" enables it and "abc" does not.
    EXPECT_FALSE(BoundaryUpdateEnabled(BoundaryPair::Magnets, "3.400", true));
    EXPECT_TRUE(BoundaryUpdateEnabled(BoundaryPair::Magnets, "4", false));
    EXPECT_TRUE(BoundaryUpdateEnabled(BoundaryPair::Magnets, "abc", true));
    EXPECT_FALSE(BoundaryUpdateEnabled(BoundaryPair::Magnets, "abc", false));

    ASSERT_TRUE(UpdateBoundarySpacing(BoundaryPair::Magnets, false, "4"));
    // With the flag false the upper line moves and the lower one stays: 4 mm is 2000 px, so row
    // [2] becomes 1800 - 2000 = -200.
    EXPECT_EQ(g_ChannelMagnetLines[2], -200);
    ASSERT_TRUE(UpdateBoundarySpacing(BoundaryPair::Magnets, true, "4.6"));
    // With the flag true the lower line moves instead: 4.6 mm is 2300 px measured from -200.
    EXPECT_EQ(g_ChannelMagnetLines[3], -200 + 2300);
    ASSERT_TRUE(UpdateBoundarySpacing(BoundaryPair::Channels, true, "1.0011"));  // 500.55 rounds up
    // 1.0011 mm times 500 is 500.55 px, which rounds to 501, so row [1] becomes 400 + 501.
    EXPECT_EQ(g_ChannelMagnetLines[1], 901);
    ASSERT_TRUE(UpdateBoundarySpacing(BoundaryPair::Channels, false, "1"));
    EXPECT_EQ(g_ChannelMagnetLines[0], 401);
    EXPECT_FALSE(UpdateBoundarySpacing(BoundaryPair::Channels, false, "wide"));
    // Text that is not a number is refused and the row keeps its value.
    EXPECT_EQ(g_ChannelMagnetLines[0], 401);

    const std::string ini = ReadText(g_IniPath.str());
    // Each update is written to the INI. Rows [0] to [3] are stored as UpperChannel, LowerChannel,
    // UpperMagnet and LowerMagnet.
    for (const char* line : {"UpperMagnet=-200", "LowerMagnet=2100", "LowerChannel=901", "UpperChannel=401"}) {
        EXPECT_NE(ini.find(line), std::string::npos) << line;
    }
}

TEST_F(ViewDialogLogicTest, TypedIntensitiesKeepSixteenBitsAndDefaultsAreWrittenAsTyped) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // Values are kept to 16 bits: 70000 becomes 70000 - 65536 = 4464 and -1 becomes 65535. An
    // empty or non-numeric entry is refused with the field's name in the message.
    const Case cases[] = {{"40000", true, 40000}, {"70000", true, 4464}, {"-1", true, 65535},
                          {"", false, 0},          {"high", false, 0}};
    for (const Case& c : cases) {
        uint16_t value = 0;
        CString error;
        EXPECT_EQ(ReadIntensityEdit(c.text, "Max Intensity", value, error), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(value, c.value) << c.text;
        else EXPECT_STREQ(error.GetString(), "Max Intensity is not a whole number");
    }
    // The pair: the minimum must stay below the maximum, after both are kept
    // to 16 bits.
    struct Pair {
        const char* max;
        const char* min;
        const char* error;  // null: accepted
    };
    // Each pair is compared after both values are cut to 16 bits, and the minimum must be strictly
    // below the maximum.
    const Pair pairs[] = {{"40000", "100", nullptr},
                          {"100", "100", kMinNotBelowMax},
                          {"100", "40000", kMinNotBelowMax},
                          {"70000", "5000", kMinNotBelowMax},  // 4464 below 5000
                          {"x", "5", "Max Intensity is not a whole number"},
                          {"5", "", "Min Intensity is not a whole number"}};
    for (const Pair& p : pairs) {
        uint16_t maximum = 1, minimum = 2;
        CString error;
        EXPECT_EQ(ReadDisplayWindowEdits(p.max, p.min, maximum, minimum, error), p.error == nullptr) << p.max << " " << p.min;
        if (p.error) {
            EXPECT_STREQ(error.GetString(), p.error);
            // A refused pair leaves both outputs untouched.
            EXPECT_EQ(maximum, 1);
            EXPECT_EQ(minimum, 2);
        }
    }
    ASSERT_TRUE(SaveDisplayWindowDefaults("", "12"));
    const std::string ini = ReadText(g_IniPath.str());
    // The defaults are written exactly as typed, so an empty maximum is stored as an empty value.
    EXPECT_NE(ini.find("MaxIntensity=\r\n"), std::string::npos);
    EXPECT_NE(ini.find("MinIntensity=12\r\n"), std::string::npos);
}

}  // namespace
