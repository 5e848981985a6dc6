/*
 * Tests for cartridge type definitions. They cover matching a bar code against a type's formats
 * and id prefixes, and parsing a definition file with its problems reported line by line. They
 * also load the catalogue from the data root's Cartridge folder and impose a matched type onto the
 * settings file, with its channel offsets converted from microns to pixels. The fixture gives each
 * test a data root with a LOG folder and empties the global catalogue afterwards, because loaded
 * and planted types would otherwise carry into the next test.
 */
#include "app/CartridgeTypes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/SuppliedFiles.h"
#include "app/VelloraApp.h"
#include "app/tests/AppTestSupport.h"
#include "platform/UiBridge.h"
#include "support/Profile.h"

namespace {

using apptest::Bytes;
using apptest::Put;

// Builds a minimal definition with CRLF line endings: a type name, the single format ###-###-####,
// and a comma-separated ids list. The extra text is appended raw after the ids, so a caller
// passing offsets must include its own section header.
std::string Definition(const std::string& type, const std::string& ids, const std::string& offsets = "") {
    return "[General]\r\nType=" + type + "\r\n[BarcodeFormats]\r\nf01=###-###-####\r\n[BarcodeIDs]\r\nids=" + ids +
           "\r\n" + offsets;
}

// Builds a type in memory with only formats and ids set, so MatchesBarcode can be tested without
// any file.
CartridgeType TypeWith(std::vector<const char*> formats, std::vector<const char*> ids) {
    CartridgeType type;
    for (const char* f : formats) type.m_BarcodeFormats.emplace_back(f);
    for (const char* id : ids) type.m_BarcodeIDs.emplace_back(id);
    return type;
}

// The catalogue is global, so TearDown must call RemoveAll. Otherwise types loaded or added in one
// test would be found by bar code in the next.
class CartridgeTypesTest : public apptest::DataRootTest {
protected:
    void SetUp() override {
        DataRootTest::SetUp();
        // CatalogueFolderProblems reads the log files written into this folder.
        std::filesystem::create_directories(dataRoot / "LOG");
    }
    void TearDown() override {
        g_CartridgeTypes.RemoveAll();
        DataRootTest::TearDown();
    }
    std::filesystem::path Cartridge(const std::string& name) const { return dataRoot / "Cartridge" / name; }
    // The "<missing>" default lets a test tell a key that was never written from one written
    // empty.
    std::string Setting(const char* section, const char* key) const {
        char buffer[256] = {};
        Tovanix::E_GetPrivateProfileString(section, key, "<missing>", buffer, sizeof buffer, IniPath().c_str());
        return buffer;
    }
    // Returns the file names of the loaded types in catalogue order. The catalogue tests use it to
    // check both sort order and which files were left out.
    std::vector<std::string> LoadOrder() const {
        std::vector<std::string> files;
        for (int i = 0; i < g_CartridgeTypes.count; ++i) {
            files.push_back(std::filesystem::path(g_CartridgeTypes.items[i]->m_strFilePath.c_str()).filename());
        }
        return files;
    }
};

// The "4567890123" case fails the first format on length, fits the ten-digit second format, and
// matches id "4567". "123-556-7890" fits the first format, but neither id is a prefix and the
// second format is too short, so it fails. "123-499-7890" matches id "123-4" in the first format.
TEST_F(CartridgeTypesTest, BarcodeMatchesFormatThenIdPrefix) {
    const struct {
        CartridgeType type;
        const char* barcode;
        bool matches;
    } cases[] = {
        {TypeWith({"###-###-####"}, {"123"}), "123-456-7890", true},
        {TypeWith({"###-###-####"}, {"123"}), "123-456-789", false},    // length
        {TypeWith({"###-###-####"}, {"123"}), "124-456-7890", false},   // prefix
        {TypeWith({"###-###-####"}, {"123"}), "12a-456-7890", false},   // digit expected
        {TypeWith({"###-###-####"}, {"123"}), "123-456 7890", false},   // '-' stands for itself
        {TypeWith({"NNN##-GGG-##"}, {"NNN"}), "NNN12-GGG-34", true},
        {TypeWith({"NNN##-GGG-##"}, {"NNN"}), "NNN12-GgG-34", false},   // case-sensitive
        {TypeWith({"NNN##-GGG-##"}, {"NNN"}), "nnn12-GGG-34", false},
        {TypeWith({"NNN##-GGG-##"}, {"NNN"}), "NNN1G-GGG-34", false},
        // A fitting format without a matching id goes on to the next format.
        {TypeWith({"###-###-####", "##########"}, {"4567", "123-4"}), "4567890123", true},
        {TypeWith({"###-###-####", "##########"}, {"4567", "123-4"}), "123-556-7890", false},
        {TypeWith({"###-###-####", "##########"}, {"4567", "123-4"}), "123-499-7890", true},
        {TypeWith({}, {"123"}), "123-456-7890", false},
        {TypeWith({"###-###-####"}, {"123-456-78901"}), "123-456-7890", false},  // id longer than the code
    };
    // The bar code is streamed with a failure so the failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(c.type.MatchesBarcode(c.barcode), c.matches) << c.barcode;
}

TEST_F(CartridgeTypesTest, DefinitionFileProblemsAreReportedLineByLine) {
    // Fourteen characters is one past the 13-character maximum named in the expected message.
    const std::string f14(14, '#');
    const struct {
        std::string text;
        std::vector<std::string> problems;  // empty: the file loads
    } cases[] = {
        {"[General]\r\nType=K4.1\r\n[BarcodeFormats]\r\nf01=###-###-####\r\nf02=#############\r\n"
         "[BarcodeIDs]\r\nids=410,4101234\r\n",
         {}},
        {"[General]\r\nType=A\r\n[BarcodeFormats]\r\nf01=" + f14 + "\r\nf02=#########\r\nf03=###-###-##X#\r\n"
         "f04=##########\r\n[BarcodeIDs]\r\nids=123\r\n",
         {"Invalid bar code format: " + f14 + " : must have 13 of fewer characters.",
          "Invalid bar code format: ######### : must have at least 10 of characters.",
          "Invalid bar code format: ###-###-##X# : Invalid character in barcode. Valid characters are '#' '-' 'G' "
          "'N'"}},
        {Definition("A", "12,1234567,12345678"), {"Bar code id must have at least three characters: \"12\""}},
        {Definition("A", "123,12345678"), {"Bar code id must be no more than 7 characters: \"12345678\""}},
        {Definition("A", "123,,456"), {"Bar code id must have at least three characters: \"\""}},
        {Definition("A", "1a34"),
         {"The first three characters of a bar code ID must be numbers between 0 and 9: \"1a34\""}},
        {"[General]\r\nType=A\r\n[BarcodeFormats]\r\nf01=###-###-####\r\n",
         {"[BarcodeIDs] id=\"\" must be present and have at least one value"}},
        {Definition(" \t", "123"), {"[General] Type=\"\" is missing or blank."}},
        // A type names its file in the Cartridge folder, never a path.
        {Definition("../../x", "123"),
         {"[General] Type=\"../../x\" names a path; a cartridge type must be a plain name."}},
        {Definition("..\\Settings\\x", "123"),
         {"[General] Type=\"..\\Settings\\x\" names a path; a cartridge type must be a plain name."}},
        {Definition("Sub/K4", "123"),
         {"[General] Type=\"Sub/K4\" names a path; a cartridge type must be a plain name."}},
        {Definition("/etc/x", "123"), {"[General] Type=\"/etc/x\" names a path; a cartridge type must be a plain name."}},
        {Definition("C:x", "123"), {"[General] Type=\"C:x\" names a path; a cartridge type must be a plain name."}},
        {"[BarcodeFormats]\r\nf01=12\r\n",
         {"Invalid bar code format: 12 : must have at least 10 of characters.",
          "[BarcodeIDs] id=\"\" must be present and have at least one value",
          "[General] Type=\"\" is missing or blank."}},
    };
    // The same file is rewritten for every case, and each case gets a fresh type and error string.
    const std::string path = Cartridge("Test.ini").string();
    for (const auto& c : cases) {
        Put(path, c.text);
        CartridgeType type;
        CString error;
        std::string expected;
        for (const std::string& problem : c.problems) {
            // The first problem is preceded by "CartridgeFile: <path>" and a newline; later ones
            // are joined by newlines. For example, problems p1 and p2 give "CartridgeFile:
            // path\np1\np2", and no problems give an empty string.
            expected += (expected.empty() ? "CartridgeFile: " + path + "\n" : "\n") + problem;
        }
        // Loading returns true exactly when no problem is expected. The last case shows the report
        // order: formats first, then ids, then the type.
        EXPECT_EQ(type.LoadCartridgeTypeFile(path.c_str(), error), c.problems.empty()) << c.text;
        EXPECT_EQ(error.str(), expected) << c.text;
        // The file path is recorded even when loading fails.
        EXPECT_STREQ(type.m_strFilePath.c_str(), path.c_str());
    }
}

// f02 is absent, so reading formats stops after f01 and f03 is never read. The ids line is split
// on commas into two ids.
TEST_F(CartridgeTypesTest, FormatsEndAtTheFirstMissingKey) {
    const std::string path = Cartridge("Gap.ini").string();
    Put(path, "[General]\r\nType=Gap\r\n[BarcodeFormats]\r\nf01=###-###-####\r\nf03=##########\r\n"
              "[BarcodeIDs]\r\nids=123,4567\r\n");
    CartridgeType type;
    CString error;
    ASSERT_TRUE(type.LoadCartridgeTypeFile(path.c_str(), error)) << error.str();
    ASSERT_EQ(type.m_BarcodeFormats.size(), 1u);
    EXPECT_STREQ(type.m_BarcodeFormats[0].c_str(), "###-###-####");
    ASSERT_EQ(type.m_BarcodeIDs.size(), 2u);
    EXPECT_STREQ(type.m_BarcodeIDs[1].c_str(), "4567");
    EXPECT_STREQ(type.m_strTypeName.c_str(), "Gap");
}

// Files load in name order regardless of case: a.ini, then B.INI, then c.ini. The .txt file and
// the folder named folder.ini are skipped. The bad file is reported and left out, and the call
// returns false, but the good files stay in the catalogue.
TEST_F(CartridgeTypesTest, CatalogueLoadsInNameOrderAndLeavesBadFilesOut) {
    Put(Cartridge("c.ini"), Definition("Same", "123"));
    Put(Cartridge("a.ini"), Definition("Same", "123"));
    Put(Cartridge("B.INI"), Definition("Other", "124"));
    Put(Cartridge("bad.ini"), Definition("Bad", "1"));
    Put(Cartridge("notes.txt"), "not a definition");
    std::filesystem::create_directories(Cartridge("folder.ini"));

    CString error;
    EXPECT_FALSE(LoadCartridgeTypes(error));
    EXPECT_EQ(error.str(), "CartridgeFile: " + Cartridge("bad.ini").string() +
                               "\nBar code id must have at least three characters: \"1\"");
    EXPECT_EQ(LoadOrder(), (std::vector<std::string>{"a.ini", "B.INI", "c.ini"}));

    // Equal type names are both kept; the search takes the first loaded.
    Tovanix::String typeName = "unchanged";
    // Both outputs are preset so the test can show they are written on a match and left alone on a
    // miss.
    Tovanix::String filePath = "unchanged";
    // This bar code matches both a.ini and c.ini. The earlier-loaded a.ini wins.
    ASSERT_TRUE(FindCartridgeTypeByBarcode("123-000-0000", typeName, filePath));
    EXPECT_STREQ(typeName.c_str(), "Same");
    EXPECT_EQ(std::string(filePath.c_str()), Cartridge("a.ini").string());
    EXPECT_FALSE(FindCartridgeTypeByBarcode("999-000-0000", typeName, filePath));
    EXPECT_STREQ(typeName.c_str(), "Same");  // outputs unchanged

    // Loading again replaces the catalogue.
    std::filesystem::remove(Cartridge("bad.ini"));
    std::filesystem::remove(Cartridge("c.ini"));
    // A successful load sets the error to empty, and the catalogue is rebuilt rather than appended
    // to.
    EXPECT_TRUE(LoadCartridgeTypes(error));
    EXPECT_EQ(error.str(), "");
    EXPECT_EQ(LoadOrder(), (std::vector<std::string>{"a.ini", "B.INI"}));
}

TEST_F(CartridgeTypesTest, CatalogueFolderProblems) {
    CString error;
    // Created when missing, but without definition files the listing fails.
    EXPECT_FALSE(LoadCartridgeTypes(error));
    EXPECT_EQ(error.str(), "Problem finding files in directory: " + (dataRoot / "Cartridge").string());
    EXPECT_TRUE(std::filesystem::is_directory(dataRoot / "Cartridge"));

    // The parent folders of this root don't exist, so its Cartridge folder can't be created and
    // the catalogue stays empty.
    theApp.m_strDataRoot = (dataRoot / "missing" / "root").c_str();
    EXPECT_FALSE(LoadCartridgeTypes(error));
    EXPECT_EQ(error.str(), "Unable to create directory: " + (dataRoot / "missing" / "root" / "Cartridge").string());
    EXPECT_EQ(g_CartridgeTypes.count, 0);

    std::string log;
    // The listing failure from the first call must appear in some log file under the original data
    // root.
    for (const auto& entry : std::filesystem::directory_iterator(dataRoot / "LOG")) log += Bytes(entry.path());
    EXPECT_NE(log.find("Problem finding files in directory: "), std::string::npos);
}

// At 50 pixels per mm, 1500 µm is 75 pixels. Upper becomes 600 + 75 = 675 and lower 1400 − 75 =
// 1325. With 1010 µm the shift is 50.5, so upper is 651 and lower 1349. With ∓40000 µm the shift
// is ∓2000 pixels. Without offsets the channels are written unchanged. Without a
// SampleLoadInMicroLitre section the volume written is 270.
TEST_F(CartridgeTypesTest, ImposingWritesTheTypeAndTheShiftedChannelRows) {
    const struct {
        const char* offsets;
        const char* upper;   // CartridgeUpperChannel written
        const char* lower;
        const char* volume;
    } cases[] = {
        {"UpperChannelOffset=1500\r\nLowerChannelOffset=-1500\r\n", "675", "1325", "270"},
        // Halves round away from zero: 50.5 -> 51, -50.5 -> -51.
        {"UpperChannelOffset=1010\r\nLowerChannelOffset=-1010\r\n", "651", "1349", "270"},
        // 2000 pixels is still within the limit.
        {"UpperChannelOffset=-40000\r\nLowerChannelOffset=40000\r\n", "-1400", "3400", "270"},
        {"", "600", "1400", "270"},
    };
    for (const auto& c : cases) {
        Put(Cartridge("K9.ini"), Definition("K9", "123", std::string("[OffsetsInMicron]\r\n") + c.offsets));
        // The settings file is rewritten for each case so one case's written rows can't satisfy
        // the next.
        Put(IniPath(), "[CalibrationSettings]\r\nimage_pixels_per_mm=50\r\nUpperChannel=600\r\nLowerChannel=1400\r\n");
        CString error;
        ASSERT_TRUE(LoadCartridgeTypes(error)) << error.str();
        ASSERT_TRUE(ImposeCartridgeTypeOffsets(g_IniPath, "123-456-7890", error)) << error.str();
        EXPECT_EQ(Setting("ExperimentSettings", "CartridgeType"), "K9");
        EXPECT_EQ(Setting("ExperimentSettings", "Barcode"), "123-456-7890");
        EXPECT_EQ(Setting("Cartridge", "CartridgeUpperChannel"), c.upper) << c.offsets;
        EXPECT_EQ(Setting("Cartridge", "CartridgeLowerChannel"), c.lower) << c.offsets;
        EXPECT_EQ(Setting("Cartridge", "SampleAspirateVolume"), c.volume) << c.offsets;
    }
    // K9.ini is changed without reloading the catalogue, yet 310 is written. So the volume is read
    // from the definition file at the time of imposing, not at load.
    Put(Cartridge("K9.ini"), Definition("K9", "123", "[SampleLoadInMicroLitre]\r\nSampleAspirateVolume=310\r\n"));
    CString error;
    ASSERT_TRUE(ImposeCartridgeTypeOffsets(g_IniPath, "123-456-7890", error)) << error.str();
    EXPECT_EQ(Setting("Cartridge", "SampleAspirateVolume"), "310");
}

TEST_F(CartridgeTypesTest, ImposingFailures) {
    Put(Cartridge("K9.ini"), Definition("K9", "123", "[OffsetsInMicron]\r\nUpperChannelOffset=45000\r\n"));
    Put(Cartridge("Renamed.ini"), Definition("K8", "124"));
    CString error;
    ASSERT_TRUE(LoadCartridgeTypes(error)) << error.str();
    // This calibration has no LowerChannel row.
    const std::string calibration = "[CalibrationSettings]\r\nimage_pixels_per_mm=50\r\nUpperChannel=600\r\n";

    const struct {
        const char* barcode;
        std::string message;
        bool typeWritten;
    } cases[] = {
        {"", "ImposeCartridgeTypeOffsets() Barcode is empty or missing.", false},
        {"999-456-7890", "ImposeCartridgeTypeOffsets() No cartridge type matches barcode: \"999-456-7890\"", false},
        // 45000 um at 50 pixels per mm is 2250 pixels, past the limit; the type
        // and bar code are written before the offsets are read.
        {"123-456-7890", "Invalid UpperChannelOffset in file: " + Cartridge("K9.ini").string(), true},
        // A type is found by its bar code but read from the file named after it.
        {"124-456-7890", "Cartridge definition file does not exist: " + Cartridge("K8.ini").string(), true},
    };
    for (const auto& c : cases) {
        Put(IniPath(), calibration);
        EXPECT_FALSE(ImposeCartridgeTypeOffsets(g_IniPath, c.barcode, error)) << c.barcode;
        EXPECT_EQ(error.str(), c.message);
        // With the empty bar code the setting reads "<missing>", which differs from "", so the
        // comparison correctly yields false.
        EXPECT_EQ(Setting("ExperimentSettings", "Barcode") == c.barcode, c.typeWritten) << c.barcode;
        // No failing case writes the channel row.
        EXPECT_EQ(Setting("Cartridge", "CartridgeUpperChannel"), "<missing>") << c.barcode;
    }

    // The offset query takes the same offset without the limit and writes nothing.
    Put(IniPath(), calibration);
    int upper = 0;
    // 45000 µm × 50 pixels per mm / 1000 = 2250 pixels, returned here although imposing refuses
    // it.
    ASSERT_TRUE(GetCartridgeTypeOffsetIntValues(g_IniPath, "123-456-7890", &upper, error)) << error.str();
    EXPECT_EQ(upper, 2250);
    // The settings file is left byte for byte as written.
    EXPECT_EQ(Bytes(IniPath()), calibration);
    EXPECT_FALSE(GetCartridgeTypeOffsetIntValues(g_IniPath, "", &upper, error));
    EXPECT_EQ(error.str(), "GetCartridgeTypeOffsetIntValues() Barcode is empty or missing.");
    EXPECT_FALSE(GetCartridgeTypeOffsetIntValues(g_IniPath, "1", &upper, error));
    EXPECT_EQ(error.str(), "GetCartridgeTypeOffsetIntValues() No cartridge type matches barcode: \"1\"");
}

// A definition whose type names a path outside the Cartridge folder is left
// out with its file named, and a type that names a path, however it got into
// the catalogue, opens no file outside the folder.
TEST_F(CartridgeTypesTest, TypesThatNamePathsOpenNoFileOutsideTheFolder) {
    // The file the escaping type would name, with offsets that would be taken.
    Put((dataRoot.parent_path() / "x.ini").string(),
        "[OffsetsInMicron]\r\nUpperChannelOffset=700\r\n[SampleLoadInMicroLitre]\r\nSampleAspirateVolume=999\r\n");
    // Loading must refuse this definition, so the x.ini prepared beside the data root is never
    // named.
    Put(Cartridge("Escape.ini"), Definition("../../x", "125"));
    Put(Cartridge("K4.ini"), Definition("K4", "123"));
    CString error;
    EXPECT_FALSE(LoadCartridgeTypes(error));
    EXPECT_EQ(error.str(), "CartridgeFile: " + Cartridge("Escape.ini").string() +
                               "\n[General] Type=\"../../x\" names a path; a cartridge type must be a plain name.");
    EXPECT_EQ(LoadOrder(), std::vector<std::string>{"K4.ini"});
    // At 1000 pixels per mm, x.ini's 700 µm would be a distinct 700-pixel shift if it were ever
    // read.
    const std::string calibration = "[CalibrationSettings]\r\nimage_pixels_per_mm=1000\r\nUpperChannel=600\r\n";
    Put(IniPath(), calibration);
    // Bar code 125 matches nothing because the escaping definition was left out of the catalogue.
    EXPECT_FALSE(ImposeCartridgeTypeOffsets(g_IniPath, "125-456-7890", error));
    EXPECT_EQ(error.str(), "ImposeCartridgeTypeOffsets() No cartridge type matches barcode: \"125-456-7890\"");

    // The type is added straight to the catalogue, skipping the load checks, so the check made
    // when imposing is tested on its own. Its id 126 keeps it apart from the loaded K4.
    auto* planted = new CartridgeType(TypeWith({"###-###-####"}, {"126"}));
    planted->m_strTypeName = "../../x";
    g_CartridgeTypes.Add(planted);
    Put(IniPath(), calibration);
    EXPECT_FALSE(ImposeCartridgeTypeOffsets(g_IniPath, "126-456-7890", error));
    EXPECT_EQ(error.str(), "Cartridge type \"../../x\" names a path; its definition file must lie in: " +
                               (dataRoot / "Cartridge").string());
    // Neither x.ini's offset nor its volume of 999 reached the settings file.
    EXPECT_EQ(Setting("Cartridge", "CartridgeUpperChannel"), "<missing>");
    EXPECT_EQ(Setting("Cartridge", "SampleAspirateVolume"), "<missing>");
    int upper = 0;
    EXPECT_FALSE(GetCartridgeTypeOffsetIntValues(g_IniPath, "126-456-7890", &upper, error));
    // The failed query leaves the output untouched.
    EXPECT_EQ(upper, 0);
}

// The supplied definitions load without error and each cartridge type code of
// the cartridge choices finds its type, whose offsets the supplied settings
// file takes.
TEST_F(CartridgeTypesTest, SuppliedDefinitionsServeEveryCartridgeChoice) {
    // The bridge is scoped to this test. Installing the supplied files then runs with the scripted
    // bridge in place.
    platform::ScriptedUiBridge bridge;
    platform::ScopedUiBridge scoped(bridge);
    std::string installError;
    // The supplied definitions are installed into the data root and a settings file is created if
    // none exists. Both must exist before the catalogue loads and offsets can be imposed.
    ASSERT_TRUE(InstallMissingDataRootFiles(theApp.m_strDataRoot, &installError)) << installError;
    ASSERT_TRUE(theApp.CreateIniIfMissing());
    CString error;
    ASSERT_TRUE(LoadCartridgeTypes(error)) << error.str();

    // Each name must line up by index with kCartridgeTypeCodes, the codes of the four cartridge
    // choices.
    const char* expectedTypes[] = {"K4.1", "K4.1-IR", "K4.3", "K4.3-IR"};
    for (int i = 0; i < 4; ++i) {
        Tovanix::String typeName, filePath;
        ASSERT_TRUE(FindCartridgeTypeByBarcode(kCartridgeTypeCodes[i], typeName, filePath)) << kCartridgeTypeCodes[i];
        EXPECT_STREQ(typeName.c_str(), expectedTypes[i]);
        // Imposing writes the matched type's name into ExperimentSettings. The next line checks
        // that name for each choice.
        EXPECT_TRUE(ImposeCartridgeTypeOffsets(g_IniPath, kCartridgeTypeCodes[i], error)) << error.str();
        EXPECT_EQ(Setting("ExperimentSettings", "CartridgeType"), expectedTypes[i]);
    }
}

}  // namespace
