/*
 * Tests the built-in command table and the dispatcher that runs its rows. The fixture rebuilds the
 * table before each test and runs a command through Script::ExecuteBuiltInFunction on a plain
 * interpreter (0) or the run screen's interpreter (1), turning success into "ok" and failure into
 * its error text. Seen's handlers record in static fields what the dispatcher handed over.
 * ScopedHandler swaps one row's handler in and restores the saved row when destroyed, so a test
 * that replaces handlers leaves the table as it found it.
 */
#include "script/BuiltInFunctions.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/ImageCaptureLogHeader.h"
#include "script/Script.h"

namespace {

class BuiltInFunctionsTest : public ::testing::Test {
protected:
    // Every test needs the full table, and one test clears g_BuiltInFunctions, so the table is
    // rebuilt here before each test.
    void SetUp() override { BuildBuiltInFunctionTable(); }

    // check_only defaults to true, so a call that leaves the flag out runs the check pass.
    std::string Run(int index, const char* arguments, bool check_only = true)
    {
        return RunIn(script, index, arguments, check_only);
    }
    std::string RunIn(Script& in, int index, const char* arguments, bool check_only = true)
    {
        CString error;
        // Returns "ok" only on success; otherwise it returns the exact message the dispatcher or
        // the handler put in error.
        if (in.ExecuteBuiltInFunction(index, arguments, variables, check_only, error))
            return "ok";
        return error.str();
    }

    Script script{0};
    Script customerScript{1};  // the run screen's interpreter
    // This one list goes to every call; tests resize it to see how many variables a handler
    // actually receives.
    std::vector<Variable> variables;
};

// Records what the dispatcher handed to a handler.
struct Seen {
    // The fields are static because a handler is a plain function pointer with no captures. Values
    // persist from call to call and test to test, so a test resets a field before checking it.
    static inline std::string arguments;
    static inline bool checkOnly = false;
    static inline size_t variableCount = 0;
    static inline Script* script = nullptr;
    static bool Plain(const char* args, std::vector<Variable>& vars, bool check_only, CString&)
    {
        arguments = args;
        checkOnly = check_only;
        variableCount = vars.size();
        return true;
    }
    // Records which Script the dispatcher passed, then records the rest as Plain does.
    static bool Member(Script& s, const char* args, std::vector<Variable>& vars, bool check_only, CString& error)
    {
        script = &s;
        return Plain(args, vars, check_only, error);
    }
};

// Puts a handler in for one test and the previous one back after it.
class ScopedHandler {
public:
    // The old row is read before the new handler is set. The set must succeed, so a retired or
    // out-of-range index makes the test fail here.
    ScopedHandler(int32_t index, BuiltInFunctionHandler handler) : m_index(index), m_old(GetBuiltInHandler(index))
    {
        EXPECT_TRUE(SetBuiltInFunctionHandler(index, handler));
    }
    // Member handlers have their own pointer type, so a null handler must be cast to pick an
    // overload (see the test of rows without a handler).
    ScopedHandler(int32_t index, BuiltInMemberHandler handler) : m_index(index), m_old(GetBuiltInHandler(index))
    {
        EXPECT_TRUE(SetBuiltInMemberHandler(index, handler));
    }
    ~ScopedHandler()
    {
        // Restores the row through whichever setter matches what it held before; a row that held
        // no member handler gets its old plain handler back, even a null one.
        if (m_old.member)
            SetBuiltInMemberHandler(m_index, m_old.member);
        else
            SetBuiltInFunctionHandler(m_index, m_old.plain);
    }

private:
    int32_t m_index;
    BuiltInHandlerRow m_old;
};

}  // namespace

TEST_F(BuiltInFunctionsTest, TheTableHoldsEveryCommandOnceAndFindsItAgainAtItsIndex)
{
    // Exactly 210 rows; the indices set below must then run from 0 to 209 with no gap or
    // duplicate.
    ASSERT_EQ(210u, g_BuiltInFunctions.size());
    std::set<std::string> names;
    std::set<int32_t> indices;
    for (size_t i = 0; i < g_BuiltInFunctions.size(); ++i) {
        const BuiltInFunction& entry = g_BuiltInFunctions[i];
        names.insert(entry.name);
        indices.insert(entry.index);
        // FindBuiltInFunction returns the row's position, while BuiltInFunctionName takes the
        // row's index; both are checked against the same entry.
        EXPECT_EQ(static_cast<int>(i), FindBuiltInFunction(entry.name.c_str())) << entry.name;
        EXPECT_STREQ(entry.name.c_str(), BuiltInFunctionName(entry.index));
        if (i > 0) {
            // Strictly increasing names also rule out a repeated name.
            EXPECT_LT(g_BuiltInFunctions[i - 1].name, entry.name);  // ASCII names: byte order
        }
    }
    EXPECT_EQ(210u, names.size());
    EXPECT_EQ(210u, indices.size());
    EXPECT_EQ(0, *indices.begin());
    EXPECT_EQ(209, *indices.rbegin());
}

// Lookup is exact: a different case, a prefix ("Wai"), an extension ("Waits") and the empty name
// all miss and give -1.
TEST_F(BuiltInFunctionsTest, LookupIsExactAndCaseSensitive)
{
    const struct {
        const char* name;
        int32_t index;  // -1: not found
    } cases[] = {
        {"Wait", 7},          {"wait", -1},       {"WAIT", -1},           {"PromptInfo", 0},
        {"IsQX4Lite", 209},   {"Wai", -1},        {"Waits", -1},          {"", -1},
        {"AAAA", -1},         {"zzzz", -1},       {"StrLen", 157},        {"CustomerUI_PromptInfo", 110},
        {"ZB_Home", 123},     {"FG_Start", 47},   {"SaveTextToImageCaptureLogHeader", 51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int position = FindBuiltInFunction(c.name);
        if (c.index < 0) {
            EXPECT_EQ(-1, position);
        } else {
            ASSERT_GE(position, 0);
            EXPECT_EQ(c.index, g_BuiltInFunctions[static_cast<size_t>(position)].index);
        }
    }
    // An empty table finds nothing; SetUp rebuilds the table for the next test.
    g_BuiltInFunctions.clear();
    EXPECT_EQ(-1, FindBuiltInFunction("Wait"));
}

// A retired row fails with its fixed message in both passes, whatever the arguments.
TEST_F(BuiltInFunctionsTest, RetiredCommandsAlwaysFailWithTheirMessage)
{
    const struct {
        int index;
        const char* message;
    } cases[] = {
        {6, "SetPinchValveState() - Function is obsolete"},
        {23, "SetChannelDivider() - This function is obsolete as of V1.445 - please use "
             "CustomerUI_SetFlowSplit(isplit)."},
        {44, "FG_SetFlowRates() - not supported after V1.161"},
        {46, "FG_RunState() - not supported after V1.161"},
        {47, "FG_Start() - not supported after V1.161"},
        {45, "FG_SetPressures() - not supported after V1.491"},
        {48, "FG_Stop() - not supported after V1.491"},
        {60, "FG_DispenseAtConstPressure() - not supported after V1.491"},
        {73, "FG_ShowVolumeInFluigentView() - not supported after V1.491"},
        {89, "CustomerUI_SampleLoading() is obsolete. Please use ShowVideo()"},
        {92, "CustomerUI_SampleFlowing() is obsolete. Please use ShowVideo()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(c.message, Run(c.index, "();", true));
        EXPECT_EQ(c.message, Run(c.index, "();", false));
    }
    // Every retired row: 6, 23, 44 to 48, 53 to 68, 70 to 73, 89 to 92.
    int retired = 0;
    // 6, 23, 44 to 48 (5), 53 to 68 (16), 70 to 73 (4) and 89 to 92 (4) make 31 rows. Each message
    // starts with the command's name, and no handler can be installed on a retired row.
    for (int index = 0; index < kBuiltInFunctionCount; ++index) {
        if (const char* message = RetiredBuiltInFunctionMessage(index)) {
            ++retired;
            EXPECT_EQ(0, std::string(message).rfind(BuiltInFunctionName(index), 0)) << message;
            EXPECT_FALSE(SetBuiltInFunctionHandler(index, &Seen::Plain)) << index;
            EXPECT_EQ(message, Run(index, "();"));
        }
    }
    EXPECT_EQ(31, retired);
}

TEST_F(BuiltInFunctionsTest, IndicesOutsideTheTableAndRowsWithoutAHandlerFailClearly)
{
    // One past the last row and -1 are both refused with their number, and no handler can be set
    // there.
    EXPECT_EQ("Unknown function index: 210", Run(210, "();"));
    EXPECT_EQ("Unknown function index: -1", Run(-1, "();"));
    EXPECT_FALSE(SetBuiltInFunctionHandler(210, &Seen::Plain));

    // A row with a null handler is reported by the command's name instead of being called.
    ScopedHandler none(7, static_cast<BuiltInFunctionHandler>(nullptr));
    EXPECT_EQ("Wait() - internal error: no handler for this command", Run(7, "(5);"));
}

TEST_F(BuiltInFunctionsTest, RunScreenCommandsServeOnlyTheRunScreensInterpreterInBothPasses)
{
    // Every handler present: the refusal comes from the dispatcher itself,
    // before any handler or argument is looked at.
    std::vector<std::unique_ptr<ScopedHandler>> handlers;
    int screenCommands = 0;
    for (int index = 0; index < kBuiltInFunctionCount; ++index) {
        const std::string name = BuiltInFunctionName(index);
        if (name.rfind("CustomerUI_", 0) != 0 || RetiredBuiltInFunctionMessage(index))
            continue;
        SCOPED_TRACE(name);
        // The handlers are kept in unique_ptr so each row is restored exactly once at the end of
        // the test. Copying a ScopedHandler would run its restoring destructor twice.
        handlers.push_back(std::make_unique<ScopedHandler>(index, &Seen::Member));
        const bool helper = name == "CustomerUI_SetWorkflowLiveImageIntervalByImageType" ||
                            name == "CustomerUI_ClearWorkflowLiveImageIntervals";
        EXPECT_EQ(!helper, IsCustomerScreenCommand(index));
        if (helper) {
            // These two CustomerUI_ rows are not run-screen commands, so a plain interpreter may
            // use them.
            EXPECT_EQ("ok", Run(index, "(", true));
            continue;
        }
        ++screenCommands;
        // The refusal text spells this command with a lower-case "box".
        const std::string shown = name == "CustomerUI_GetCheckBoxState" ? "CustomerUI_GetCheckboxState" : name;
        const std::string refusal =
            "Script::" + shown + "() may only be called from the CustomerUI instance of the interpreter.";
        // The argument text "(" is cut short, yet the refusal still comes. The refusal therefore
        // happens before the arguments are parsed.
        EXPECT_EQ(refusal, Run(index, "(", true));
        EXPECT_EQ(refusal, Run(index, "();", false));
        EXPECT_EQ("ok", RunIn(customerScript, index, "();", false));
    }
    EXPECT_EQ(65, screenCommands);
    // Not a run-screen command: StopLiveImageCapture serves both interpreters.
    EXPECT_FALSE(IsCustomerScreenCommand(146));
}

TEST_F(BuiltInFunctionsTest, HandlersGetTheirArgumentsAsTheRowSays)
{
    // Two variables, so variableCount shows whether a handler got the whole list.
    variables.resize(2);
    {
        ScopedHandler plain(7, &Seen::Plain);
        EXPECT_EQ("ok", Run(7, "(5);", false));
        EXPECT_EQ("(5);", Seen::arguments);
        EXPECT_FALSE(Seen::checkOnly);
        EXPECT_EQ(2u, Seen::variableCount);
    }
    {
        ScopedHandler member(99, &Seen::Member);
        Seen::script = nullptr;
        EXPECT_EQ("ok", RunIn(customerScript, 99, "(1, \"x\");", true));
        EXPECT_EQ(&customerScript, Seen::script);
        EXPECT_TRUE(Seen::checkOnly);
    }
    {
        // ValidateDispense and ValidateAspirate only validate, also when the line runs.
        ScopedHandler dispense(9, &Seen::Plain);
        ScopedHandler aspirate(10, &Seen::Plain);
        // Rows 17 and 18 call through to the handlers installed at rows 9 and 10 in check-only
        // mode, even when the line runs.
        EXPECT_EQ("ok", Run(17, "(1, 50.0);", false));
        EXPECT_TRUE(Seen::checkOnly);
        EXPECT_EQ("(1, 50.0);", Seen::arguments);
        // Cleared so that the next true can only come from the row 18 call.
        Seen::checkOnly = false;
        EXPECT_EQ("ok", Run(18, "(2, 10.0);", false));
        EXPECT_TRUE(Seen::checkOnly);
    }
    {
        ScopedHandler backup(187, &Seen::Member);
        ScopedHandler split(203, &Seen::Plain);
        EXPECT_EQ("ok", RunIn(customerScript, 187, "();", false));
        // Rows 187 and 203 get an empty variable list although the fixture's list holds two.
        EXPECT_EQ(0u, Seen::variableCount);
        EXPECT_EQ("ok", Run(203, "();", false));
        EXPECT_EQ(0u, Seen::variableCount);
    }
    {
        // Acts in the check pass as well, and never looks at its arguments.
        ScopedHandler rotation(204, &Seen::Plain);
        // Row 204 runs with check_only false and empty arguments even in the check pass.
        EXPECT_EQ("ok", Run(204, "(anything at all", true));
        EXPECT_EQ("", Seen::arguments);
        EXPECT_FALSE(Seen::checkOnly);
    }
}

TEST_F(BuiltInFunctionsTest, SaveTextToImageCaptureLogHeaderQueuesOneTextAtRunTimeOnly)
{
    CreateImageCaptureLogHeaderSemaphore();
    std::vector<Tovanix::String> lines;
    // Drains anything queued earlier, so the counts below start at zero.
    TakeImageCaptureLogHeaderLines(lines);
    lines.clear();

    variables.resize(1);
    variables[0].type = kVariableString;
    variables[0].name = "note";
    variables[0].sValue = "from a variable";

    const struct {
        const char* arguments;
        const char* result;
    } cases[] = {
        {"(\"flow 5 ul/min\");", "ok"},
        {"( note ) ;", "ok"},
        {"(\"a\", \"b\");", "Missing ) after string parameter."},
        {"(\"a\",);", "Missing ) after string parameter."},
        {"(\"a\" \"b\");", "Expected , or ) after string parameter 1"},
        {"(5);", "Missing leading \" for string parameter 1"},
        {"(missing);", "Variable \"missing\" is not defined, expecting STRING parameter 1"},
        {"\"a\");", "Missing '('"},
        {"(", "missing );"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(c.result, Run(51, c.arguments, true));
    }
    EXPECT_EQ(0, TakeImageCaptureLogHeaderLines(lines));  // the check pass queues nothing

    EXPECT_EQ("ok", Run(51, "(\"flow 5 ul/min\");", false));
    EXPECT_EQ("ok", Run(51, "(note);", false));
    ASSERT_EQ(2, TakeImageCaptureLogHeaderLines(lines));
    const std::string first = lines[0].c_str();
    const std::string second = lines[1].c_str();
    // The first 12 characters are not compared; the rest is a tab and the text, taken from a
    // literal or from a STRING variable.
    EXPECT_EQ("\tflow 5 ul/min", first.substr(12));
    EXPECT_EQ("\tfrom a variable", second.substr(12));
}
