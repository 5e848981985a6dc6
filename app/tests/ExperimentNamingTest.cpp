#include "app/ExperimentNaming.h"

#include <gtest/gtest.h>

#include "app/CartridgeTypes.h"
#include "app/FlowSplit.h"
#include "app/SuppliedFiles.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/SettingsTestSupport.h"

namespace {

using settingstest::Value;

TEST(ExperimentNaming, NamesAreCleanedThenTruncatedThenAccepted) {
    struct Step {
        ExperimentNameCheck check;
        std::string name;  // after the press
        const char* message;
    };
    struct Case {
        std::string typed;
        std::vector<Step> presses;
    };
    const char* cleaned = "Invalid characters removed from file name.";
    const char* truncated = "Experiment name truncated at 32 characters.";
    const std::string forty(40, 'x');
    const std::string long300 = std::string(150, 'a') + ":" + std::string(149, 'b');
    std::string cjk32, cjk40;
    for (int i = 0; i < 40; ++i) (i < 32 ? cjk32 : cjk40) += "実";
    cjk40 = cjk32 + cjk40;
    const std::vector<Case> cases = {
        {"a:b", {{ExperimentNameCheck::CharactersReplaced, "a_b", cleaned}, {ExperimentNameCheck::Accepted, "a_b", ""}}},
        {forty,
         {{ExperimentNameCheck::Truncated, forty.substr(0, 32), truncated},
          {ExperimentNameCheck::Accepted, forty.substr(0, 32), ""}}},
        {std::string(32, 'y'), {{ExperimentNameCheck::Accepted, std::string(32, 'y'), ""}}},
        // An empty name would make the data folder the experiment.
        {"", {{ExperimentNameCheck::Refused, "", "Experiment name may not be empty."}}},
        {"..", {{ExperimentNameCheck::Refused, "..", "Experiment name may not be made of dots only."}}},
        // Characters, not bytes: CJK names are cut after 32 characters,
        // never inside one.
        {cjk40,
         {{ExperimentNameCheck::Truncated, cjk32, truncated}, {ExperimentNameCheck::Accepted, cjk32, ""}}},
        {"実:験", {{ExperimentNameCheck::CharactersReplaced, "実_験", cleaned}}},
        {"a\xff\xe5\xae" "b", {{ExperimentNameCheck::CharactersReplaced, "a___b", cleaned}}},
        {"Run 1 (cells)", {{ExperimentNameCheck::Accepted, "Run 1 (cells)", ""}}},
        // A blank at the end names no folder on Windows; a cut that ends in
        // one is cleaned at the next press.
        {"Run  ", {{ExperimentNameCheck::CharactersReplaced, "Run__", cleaned}, {ExperimentNameCheck::Accepted, "Run__", ""}}},
        {std::string(31, 'r') + " x",
         {{ExperimentNameCheck::Truncated, std::string(31, 'r') + " ", truncated},
          {ExperimentNameCheck::CharactersReplaced, std::string(31, 'r') + "_", cleaned},
          {ExperimentNameCheck::Accepted, std::string(31, 'r') + "_", ""}}},
        {"   ", {{ExperimentNameCheck::Refused, "   ", "Experiment name may not be empty."}}},
        // Every character is examined, however long the name.
        {long300,
         {{ExperimentNameCheck::CharactersReplaced, std::string(150, 'a') + "_" + std::string(149, 'b'), cleaned},
          {ExperimentNameCheck::Truncated, std::string(32, 'a'), truncated},
          {ExperimentNameCheck::Accepted, std::string(32, 'a'), ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 40));
        std::string name = c.typed;
        for (const Step& step : c.presses) {
            std::string message = "stale";
            EXPECT_EQ(CheckExperimentName(name, message), step.check);
            EXPECT_EQ(name, step.name);
            EXPECT_EQ(message, step.message);
        }
    }
}

// The rules every place that takes an experiment name applies.
TEST(ExperimentNaming, NameRulesCountCharactersAndRefuseWhatNamesNoFolder) {
    auto repeat = [](const std::string& unit, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += unit;
        return text;
    };
    const struct {
        std::string name;
        ExperimentNameProblem problem;
    } cases[] = {
        {std::string(32, 'a'), ExperimentNameProblem::None},
        {std::string(33, 'a'), ExperimentNameProblem::TooLong},
        {std::string(200, 'a'), ExperimentNameProblem::TooLong},
        {repeat("実", 11), ExperimentNameProblem::None},  // 33 bytes
        {repeat("実", 32), ExperimentNameProblem::None},
        {repeat("実", 33), ExperimentNameProblem::TooLong},
        {repeat("\xf0\x9f\x94\xac", 32), ExperimentNameProblem::None},  // four bytes each
        {"Run 1 (cells) é", ExperimentNameProblem::None},
        {"a..b", ExperimentNameProblem::None},
        {"", ExperimentNameProblem::Empty},
        {" \t ", ExperimentNameProblem::Empty},
        {".", ExperimentNameProblem::DotsOnly},
        {"..", ExperimentNameProblem::DotsOnly},
        {"../x", ExperimentNameProblem::InvalidCharacters},
        {"a/b", ExperimentNameProblem::InvalidCharacters},
        {"a\x01", ExperimentNameProblem::InvalidCharacters},
        {"a\xc2\x85", ExperimentNameProblem::InvalidCharacters},      // a C1 control character
        {"a\xff", ExperimentNameProblem::InvalidCharacters},          // no UTF-8
        {"a\xe5\xae", ExperimentNameProblem::InvalidCharacters},      // a character cut short
        {"a\xc0\xaf", ExperimentNameProblem::InvalidCharacters},      // '/' in an overlong form
        {"a\xed\xa0\x80", ExperimentNameProblem::InvalidCharacters},  // a surrogate
        // Windows drops a blank at the end of a file name, and the joining of
        // paths trims it: the folder made and the one written to would differ.
        // That rule comes last, so a caller that names no folder can take it.
        {"Run ", ExperimentNameProblem::EndsInBlank},
        {".. ", ExperimentNameProblem::EndsInBlank},
        {"a: ", ExperimentNameProblem::InvalidCharacters},
        {"Run\t", ExperimentNameProblem::InvalidCharacters},
        {std::string(33, 'a') + " ", ExperimentNameProblem::TooLong},
        {" Run", ExperimentNameProblem::None},
        {"Run 1", ExperimentNameProblem::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindExperimentNameProblem(c.name), c.problem) << c.name.substr(0, 40);
    }
    // Without the length limit (the folder's own rules) a long name passes
    // and the other rules still hold, however long the name.
    EXPECT_EQ(FindExperimentNameProblem(std::string(40, 'a'), false), ExperimentNameProblem::None);
    EXPECT_EQ(FindExperimentNameProblem(std::string(40, 'a') + ":", false), ExperimentNameProblem::InvalidCharacters);
    EXPECT_EQ(FindExperimentNameProblem(std::string(40, 'a') + " ", false), ExperimentNameProblem::EndsInBlank);
    for (const char reserved : std::string("\"&'*/:?\\`|")) {
        EXPECT_EQ(FindExperimentNameProblem(std::string("Run") + reserved), ExperimentNameProblem::InvalidCharacters)
            << reserved;
    }
    EXPECT_EQ(CountNameCharacters("実験 1"), 4u);
}

// SetExperimentName's file-name step: the characters and dots alone are
// refused, however long the name; a blank at the end is not (the command
// makes no folder), and a refused name is shown with only its refused
// characters replaced.
TEST(ExperimentNaming, TheFileNameStepRefusesCharactersAndDotsAloneButNotABlankAtTheEnd) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"Run ", true},
        {"ab ", true},
        {"", true},     // no refused character: the length rule answers
        {"   ", true},  // likewise
        {" \t ", false},
        {"\t\t\t", false},
        {"a:b", false},
        {"..", false},
        {".. ", true},
        {"実験 1", true},
        {"a\xff", false},
        {std::string(300, ':'), false},
        {std::string(300, 'a'), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidExperimentFileName(c.name), c.valid) << "[" << c.name.substr(0, 40) << "]";
    }
    EXPECT_EQ(ReplaceRefusedNameCharacters("a: "), "a_ ");
    EXPECT_EQ(ReplaceRefusedNameCharacters("\t実:験\xff "), "_実_験_ ");
}

TEST(ExperimentNaming, CartridgeChoicesAndTheirCodes) {
    for (int index = 0; index < kCartridgeChoiceCount; ++index) {
        EXPECT_STREQ(CartridgeTypeCodeOfChoice(index), kCartridgeTypeCodes[index]);
        EXPECT_EQ(CartridgeChoiceOfCode(kCartridgeTypeCodes[index]), index);
    }
    EXPECT_STREQ(CartridgeTypeCodeOfChoice(-1), kCartridgeTypeCodes[0]);
    EXPECT_STREQ(CartridgeTypeCodeOfChoice(4), kCartridgeTypeCodes[0]);
    // Only the first three characters count, and only in a longer code.
    const std::string third = std::string(kCartridgeTypeCodes[2]).substr(0, 3);
    EXPECT_EQ(CartridgeChoiceOfCode((third + "-999-9999").c_str()), 2);
    EXPECT_EQ(CartridgeChoiceOfCode(third.c_str()), 0);
    EXPECT_EQ(CartridgeChoiceOfCode("999-001-0001"), 0);
    EXPECT_EQ(CartridgeChoiceOfCode(""), 0);
    EXPECT_EQ(CartridgeChoiceOfCode(nullptr), 0);

    EXPECT_EQ(CartridgeChoiceLabel(0), std::string(kCartridgeTypeCodes[0]).substr(0, 3) + " (K4.1)");
    EXPECT_EQ(CartridgeChoiceLabel(3), std::string(kCartridgeTypeCodes[3]).substr(0, 3) + " (K4.3-IR)");
}

class AcceptExperimentNameTest : public apptest::DataRootTest {
protected:
    void SetUp() override {
        DataRootTest::SetUp();
        std::string error;
        ASSERT_TRUE(InstallMissingDataRootFiles(dataRoot.c_str(), &error)) << error;
        std::filesystem::copy_file(dataRoot / "Default" / "Vellora.ini", IniPath());
        CString loadError;
        ASSERT_TRUE(LoadCartridgeTypes(loadError)) << loadError.str();
    }
    void TearDown() override {
        ResetFlowSplit();
        g_CartridgeTypes.RemoveAll();
        theApp.m_strCartridgeTypeCode = "";
        DataRootTest::TearDown();
    }
};

TEST_F(AcceptExperimentNameTest, TheChosenCartridgeIsImposedBeforeTheExperimentIsCreated) {
    std::string createdName;
    std::string cartridgeAtCreation;
    const ExperimentCreator create = [&](const std::string& name, CString&) {
        createdName = name;
        cartridgeAtCreation = Value("ExperimentSettings", "Barcode", IniPath());
        return true;
    };
    SetFlowSplitFraction(0.58);
    SetFlowSplitChanged(false);
    CString cartridgeError;
    CString createError;
    ASSERT_TRUE(AcceptExperimentName("Run_1", 2, create, cartridgeError, createError));
    EXPECT_DOUBLE_EQ(GetFlowSplit().FlowSplitFraction, 0.5);
    EXPECT_TRUE(GetFlowSplit().FlowSplitChanged);
    EXPECT_TRUE(cartridgeError.IsEmpty()) << cartridgeError.str();
    EXPECT_EQ(createdName, "Run_1");
    EXPECT_EQ(cartridgeAtCreation, kCartridgeTypeCodes[2]);
    EXPECT_STREQ(theApp.m_strCartridgeTypeCode.c_str(), kCartridgeTypeCodes[2]);
    EXPECT_EQ(Value("ExperimentSettings", "CartridgeType", IniPath()), "K4.3");
}

TEST_F(AcceptExperimentNameTest, ACreationFailureIsHandedBack) {
    const ExperimentCreator failing = [](const std::string&, CString& error) {
        error = "CreateNewExperiment() - no room";
        return false;
    };
    CString cartridgeError;
    CString createError;
    EXPECT_FALSE(AcceptExperimentName("Run_2", 0, failing, cartridgeError, createError));
    EXPECT_EQ(createError.str(), "CreateNewExperiment() - no room");
    EXPECT_STREQ(theApp.m_strCartridgeTypeCode.c_str(), kCartridgeTypeCodes[0]);
}

TEST(ExperimentNaming, TheFlowSplitGoesBackToTheMiddleOnlyWhenItsRangeHoldsIt) {
    SetFlowSplitFraction(0.42);
    EXPECT_TRUE(ResetFlowSplitToTheMiddle());
    EXPECT_DOUBLE_EQ(GetFlowSplit().FlowSplitFraction, 0.5);

    ASSERT_TRUE(SetFlowSplitRange(5, 20));
    SetFlowSplitFraction(0.6);
    EXPECT_FALSE(ResetFlowSplitToTheMiddle());
    EXPECT_DOUBLE_EQ(GetFlowSplit().FlowSplitFraction, 0.6);
    ResetFlowSplit();
}

}  // namespace
