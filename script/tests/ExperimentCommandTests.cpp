// The experiment and workflow commands: their refusals in the check pass and
// at run time, the name checks in their answer and error forms, the settings
// they read and write, and a recording started, re-timed and followed by a
// single capture on the virtual camera.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/ExperimentWorkflow.h"
#include "app/FrameHooks.h"
#include "app/ImageTypes.h"
#include "imaging/ExperimentFolders.h"
#include "imaging/ImageCaptureWorkflow.h"
#include "imaging/LiveView.h"
#include "imaging/tests/CaptureTestSupport.h"
#include "platform/Sync.h"
#include "script/BuiltInFunctions.h"
#include "script/ExperimentControl.h"
#include "script/Script.h"
#include "script/tests/ScriptTestSupport.h"
#include "support/Profile.h"

namespace {

namespace fs = std::filesystem;
using scripttest::Declared;
using scripttest::Describe;

// Runs one command line through the built-in table the way the executor would. The command name is
// the text before the first '(' or blank. The rest of the line, from that character on, is handed
// over as the argument text. The result is "ok" or the error the command reported. A name missing
// from the table gives "no command" plus that name, and nothing is executed.
std::string RunLine(Script& script, std::vector<Variable>& variables, const std::string& line, bool check_only)
{
    // Stopping at a blank as well as at '(' lets a line such as "Wait (1);" find its command as
    // "Wait", just like "Wait(1);".
    const size_t open = line.find_first_of("( ");
    // A negative position means the name is not in the table that SetUp builds with
    // BuildBuiltInFunctionTable.
    const int position = FindBuiltInFunction(line.substr(0, open).c_str());
    if (position < 0)
        return "no command " + line.substr(0, open);
    CString error;
    // The command is dispatched by the entry's own index field, not by its position in the table,
    // so the two may differ.
    const int index = g_BuiltInFunctions[static_cast<size_t>(position)].index;
    // With check_only set, the command does the load-time check: it parses its arguments but, as
    // the tests below expect, assigns no variable and writes no setting. Without it the command
    // actually runs.
    return script.ExecuteBuiltInFunction(index, line.c_str() + open, variables, check_only, error) ? "ok"
                                                                                                    : error.str();
}

// Timer 1000 of a main window, as calls.
class RecordingTimer : public WorkflowTimer {
public:
    // Each call is logged as "set " plus the period, so a test can compare the exact order, e.g.
    // {"kill", "set 1000"} when a recording starts with a 1000 ms period.
    void SetTimer(uint32_t periodMs) override { calls.push_back("set " + std::to_string(periodMs)); }
    // Logged as a plain "kill" so that stopping and restarting show up as two entries.
    void KillTimer() override { calls.push_back("kill"); }
    // Returns the calls logged since the previous Take and empties the log, so each check sees
    // only what the last command did.
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        // The swap moves the log out and leaves calls empty, ready for the next command.
        taken.swap(calls);
        return taken;
    }
    // Entries appear in the order the workflow made the calls.
    std::vector<std::string> calls;
};

// Four image types in settings-file form. Type 1 is active, named BF, with exposure 2000. Type 2
// is inactive, named GFP, with an exposure that is no number (read back as 100 below). Type 3 is
// active with a lower-case "true" and has an empty name. Type 4 has only its activity.
const char kBrightField[] = "IsActive1=TRUE\r\nImageTypeName1=BF\r\nImageTypeExposure1=2000\r\n"
                            "IsActive2=FALSE\r\nImageTypeName2=GFP\r\nImageTypeExposure2=abc\r\n"
                            "IsActive3=true\r\nImageTypeName3=\r\nIsActive4=FALSE\r\n";

// Each test gets the virtual camera of the base fixture, a fresh settings file holding the four
// types, and a Data folder under the test root.
class ExperimentCommandTest : public capturetest::VirtualCaptureTest {
protected:
    // The order matters: the base fixture comes first, then the command table that RunLine
    // searches, then the settings the commands read.
    void SetUp() override
    {
        VirtualCaptureTest::SetUp();
        // Without this table FindBuiltInFunction finds nothing, and every line would come back as
        // "no command".
        BuildBuiltInFunctionTable();
        // Set the same way the executor tests set it before Execute, since commands run inside a
        // running script.
        script.running = true;
        // The capture period starts at 0 and the count at 3, so a recording takes three images.
        // The data folder is set to root/Data, with no daily subfolder.
        WriteSettings(std::string(kBrightField) + "DataDirectory=" + (root / "Data").string() +
                      "\r\nCreateDailySubDirectory=FALSE\r\nImageCapturePeriod=0\r\nImageCaptureCount=3\r\n");
        // The folder must exist, because SetDataDirectory refuses a path that is not an existing
        // directory.
        fs::create_directories(root / "Data");
    }
    // Undoes the global workflow state that the recording test installs: the running flag, the
    // main-window workflow, the capture chain, the event, the frame hooks, the image-type box and
    // the live-interval table. A later test then starts with none of them.
    void TearDown() override
    {
        theApp.m_bWorkflowRunning = false;
        SetMainWindowWorkflow(nullptr);
        SetWorkflowCaptureChain(nullptr);
        g_WorkflowEvent.reset();
        SetFrameHooks(FrameHooks{});
        ImageTypeBox::Detach();
        {
            // The live-interval table and its changed flag are only touched under
            // g_LiveIntervalLock.
            std::lock_guard<std::mutex> lock(g_LiveIntervalLock);
            g_LiveIntervalByImageType.clear();
            g_LiveIntervalChanged = false;
        }
        // The base fixture is torn down last, after everything that could still reach its camera
        // has been detached.
        VirtualCaptureTest::TearDown();
    }

    // Runs the command for real; it may change variables and settings.
    std::string Run(const std::string& line) { return RunLine(script, variables, line, false); }
    // Does only the load-time check of the same line through the same path.
    std::string Check(const std::string& line) { return RunLine(script, variables, line, true); }
    std::string Setting(const char* key, const std::string& file = std::string())
    {
        // The zeroed buffer of 1024 bytes is also the size limit passed to the read.
        char buffer[1024] = {};
        Tovanix::E_GetPrivateProfileString("ExperimentSettings", key, "<none>", buffer, sizeof buffer,
                                           file.empty() ? g_IniPath.GetString() : file.c_str());
        return buffer;
    }

    // One script object serves every line of a test, so state a command leaves in it carries over
    // to the next line.
    Script script{0};
    // Every variable starts with a known value (ok 5, why "old", n 7, s "x", t "y", d 0.5), so a
    // test can tell an untouched variable from one a command wrote.
    std::vector<Variable> variables =
        Declared({"int ok = 5;", "STRING why = \"old\";", "int n = 7;", "STRING s = \"x\";", "STRING t = \"y\";",
                  "double d = 0.5;"});
};

// Each line is checked and then run. Argument-type errors already stop the check. Value errors
// (empty, too long, refused characters, ranges) pass the check and are only reported when the line
// runs.
TEST_F(ExperimentCommandTest, RefusalsAtLoadTimeAndWhenTheLineRuns)
{
    // 33 characters, one more than the 32 the name rules allow.
    const std::string name33(33, 'a');
    // The loop sends the first 11 copies of the character into cjk11 and the other 22 into cjk33.
    // Prefixing cjk11 then gives cjk33 all 33 copies.
    std::string cjk11, cjk33;
    for (int i = 0; i < 33; ++i)
        (i < 11 ? cjk11 : cjk33) += "実";
    cjk33 = cjk11 + cjk33;
    // A null run means the check already refused the line. Running it is then expected to give the
    // same message, since running parses the arguments again.
    const struct {
        std::string line;
        const char* check;
        const char* run;  // after a check that passed
    } cases[] = {
        {"StartRecordingWorkflow(\"\");", "ok", "StartRecordingWorkflow() - exp_name may not be empty."},
        {"StartRecordingWorkflow(\" \t \");", "ok", "StartRecordingWorkflow() - exp_name may not be empty."},
        {"StartRecordingWorkflow(\"\t\t\t\");", "ok", "StartRecordingWorkflow() - exp_name may not be empty."},
        {"StartRecordingWorkflow(\"run: \");", "ok",
         "StartRecordingWorkflow() - exp_name contains invalid characters. Only valid Windows file name characters "
         "are allowed."},
        {"StartRecordingWorkflow(\"" + name33 + "\");", "ok",
         "StartRecordingWorkflow() - exp_name may not be longer than 32 characers."},
        {"StartRecordingWorkflow(\"run:1\");", "ok",
         "StartRecordingWorkflow() - exp_name contains invalid characters. Only valid Windows file name characters "
         "are allowed."},
        {"StartRecordingWorkflow(\"" + cjk33 + "\");", "ok",
         "StartRecordingWorkflow() - exp_name may not be longer than 32 characers."},
        {"StartRecordingWorkflow(\"..\");", "ok", "StartRecordingWorkflow() - exp_name may not be made of dots only."},
        {"SetExperimentName(\"" + cjk33 + "\");", "ok",
         "SetExperimentName() : experiment name may be no longer than 32 characters."},
        {"SetExperimentName(\"実:験\");", "ok",
         "SetExperimentName() : 実_験 has invalid characters, only valid Windows file name characters allowed."},
        {"SetExperimentName(\"...\");", "ok",
         "SetExperimentName() : ... has invalid characters, only valid Windows file name characters allowed."},
        {"StartRecordingWorkflow(5);", "Missing leading \" for string parameter 1", nullptr},
        {"SingleWorkflowImageCapture(\"" + name33 + "\");", "ok",
         "SingleWorkflowImageCapture() - image type must not be longer than 32 characters"},
        {"SingleWorkflowImageCapture(\"B/F\");", "ok",
         "SingleWorkflowImageCapture() - image type must be a valid Windows file name string"},
        // Type names compare with letter case.
        {"SingleWorkflowImageCapture(\"bf\");", "ok",
         "SingleWorkflowImageCapture() - the given image type not found in ExperimentSettings.ini"},
        {"SetImageCapturePeriodMS(3600001);", "ok",
         "SetImageCapturePeriodMS () : value must be between 0 and 3600000, where zero indicates that only a single "
         "image will be captured"},
        {"SetImageCapturePeriodMS(-1);", "ok",
         "SetImageCapturePeriodMS () : value must be between 0 and 3600000, where zero indicates that only a single "
         "image will be captured"},
        {"SetExperimentName(\"ab\");", "ok", "SetExperimentName() : experiment name must be at least 3 characters."},
        // The name is not optional.
        {"SetExperimentName(abc, ok, why);", "Variable \"abc\" is not defined, expecting STRING parameter 0", nullptr},
        {"IsFilenameValid(5, ok, why);", "Missing leading \" for string parameter 0", nullptr},
        {"IsFileExist(ok);", "Variable ok is not type STRING, parameter 0 expected STRING", nullptr},
        {"SetDataDirectory(\"/no/such/folder\");", "ok",
         "SetExperimentName() : /no/such/folder is not an existing directory."},
        {"GetImageTypeDescription(5, n, s, n);", "ok",
         "GetImageTypeDescription() : itype must be an integer between 1 and 4"},
        {"GetImageTypeDescription(1, n, s);", "Invalid int parameter 4", nullptr},
        {"SetImageTypeDescription(0, 1, \"a\", 100, 0);", "ok",
         "SetImageTypeDescription() : itype must be an integer between 1 and 4"},
        {"SetImageTypeDescription(1, 1, \"" + name33 + "\", 100, 0);", "ok",
         "SetImageTypeDescription() : name may not be more than 32 characters"},
        {"SetImageTypeDescription(1, 1, \"a*b\", 100, 0);", "ok",
         "SetImageTypeDescription() : name may only contain valid Windows file name chacters"},
        {"SetImageTypeDescription(1, 1, \"BF\", 28, 0);", "ok",
         "SetImageTypeDescription() exp_us must be between 29 and 1000000."},
        {"SetImageTypeDescription(1, 1, \"BF\", 1000001, 0);", "ok",
         "SetImageTypeDescription() exp_us must be between 29 and 1000000."},
        {"GetSystemInfo(s);", "Missing leading \" for string parameter 2", nullptr},
        {"CustomerUI_SetWorkflowLiveImageIntervalByImageType(\"BF\", 9);", "ok",
         "CustomerUI_SetWorkflowLiveImageIntervalByImageType () : interval must be between 10ms and 100000ms"},
        {"CustomerUI_SetWorkflowLiveImageIntervalByImageType(\"BF\", 100001);", "ok",
         "CustomerUI_SetWorkflowLiveImageIntervalByImageType () : interval must be between 10ms and 100000ms"},
    };
    // SCOPED_TRACE puts the line into any failure message, because the loop body is shared by all
    // rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The check pass comes first. It writes nothing, so running the same line afterwards
        // starts from the same state.
        EXPECT_EQ(c.check, Check(c.line));
        // A refused check stands in for the run's expected result, because running stops at the
        // same argument.
        EXPECT_EQ(c.run ? c.run : c.check, Run(c.line));
    }
    // None of them changed a setting.
    EXPECT_EQ("<none>", Setting("ExperimentName"));
    // Still the 0 written in SetUp: neither -1 nor 3600001 was stored.
    EXPECT_EQ("0", Setting("ImageCapturePeriod"));
    // Still the name from kBrightField, so the refused SetImageTypeDescription calls left type 1
    // alone.
    EXPECT_EQ("BF", Setting("ImageTypeName1"));

    // Without a camera the single capture cannot even load; the recording is refused when it runs.
    theApp.m_pCamera.Reset();
    // Without a camera the single capture is refused even by the check. The recording passes its
    // check and is only refused when it runs.
    EXPECT_EQ("SingleWorkflowImageCapture() - no camera", Check("SingleWorkflowImageCapture(\"\");"));
    EXPECT_EQ("ok", Check("StartRecordingWorkflow(\"Run\");"));
    EXPECT_EQ("StartRecordingWorkflow() - no camera found.", Run("StartRecordingWorkflow(\"Run\");"));

    // Names count characters, not bytes: eleven CJK characters (33 bytes)
    // pass the name rules.
    EXPECT_EQ("StartRecordingWorkflow() - no camera found.", Run("StartRecordingWorkflow(\"" + cjk11 + "\");"));
    // The command makes no folder: a blank at the end passes the name rules.
    EXPECT_EQ("StartRecordingWorkflow() - no camera found.", Run("StartRecordingWorkflow(\"Run \");"));
    // 11 characters of 33 bytes are accepted. Since 33 bytes would break a 32 limit, the length is
    // counted in characters.
    EXPECT_EQ("ok", Run("SetExperimentName(\"" + cjk11 + "\");"));
    // The name is stored exactly as given.
    EXPECT_EQ(cjk11, Setting("ExperimentName"));
}

// SetExperimentName answers in ok and why only when a STRING reason variable follows ok. With ok
// alone, or with a literal in the reason's place, a bad name stops the script and ok keeps its 5.
TEST_F(ExperimentCommandTest, NameChecksAnswerInVariablesOnlyWithAReasonVariable)
{
    // One character over the limit, used for the "32 characters max." answer.
    const std::string name33(33, 'n');
    const struct {
        std::string line;
        const char* result;
        const char* ok;
        const char* why;
    } cases[] = {
        {"SetExperimentName(\"ab\", ok, why);", "ok", "int 0", "STRING Experiment name 3 characters min."},
        {"SetExperimentName(\"" + name33 + "\", ok, why);", "ok", "int 0", "STRING Experiment name 32 characters max."},
        {"SetExperimentName(\"a:b?c\", ok, why);", "ok", "int 0",
         "STRING Invalid experiment name. Must be valid Windows file name."},
        // Without a reason variable the problems stop the script; ok is left alone.
        {"SetExperimentName(\"a:b?c\", ok);",
         "SetExperimentName() : a_b_c has invalid characters, only valid Windows file name characters allowed.",
         "int 5", "STRING old"},
        {"SetExperimentName(\"" + name33 + "\");",
         "SetExperimentName() : experiment name may be no longer than 32 characters.", "int 5", "STRING old"},
        // A literal in the reason's place is no variable: the error form.
        {"SetExperimentName(\"ab\", ok, \"r\");", "SetExperimentName() : experiment name must be at least 3 characters.",
         "int 5", "STRING old"},
        {"IsFilenameValid(\"\", ok, why);", "ok", "int 0", "STRING Filename can't be an empty string."},
        {"IsFilenameValid(\"a|b\", ok, why);", "ok", "int 0", "STRING The entered filename has invalid character(s)."},
        // Longer than 256 characters: not examined.
        {"IsFilenameValid(\"" + std::string(300, '|') + "\", ok, why);", "ok", "int 1", "STRING "},
        {"IsFilenameValid(\"run 5 (b).png\", ok, why);", "ok", "int 1", "STRING "},
    };
    // The same checks run for every row; only the command line and the expected values change.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Redeclared for each row, so an answer written by one row cannot be mistaken for the next
        // row's.
        variables = Declared({"int ok = 5;", "STRING why = \"old\";"});
        EXPECT_EQ(c.result, Run(c.line));
        EXPECT_EQ(c.ok, Describe(variables, "ok"));
        EXPECT_EQ(c.why, Describe(variables, "why"));
    }
    // No refused name reached the settings, whichever form reported it. IsFilenameValid never
    // wrote one at all.
    EXPECT_EQ("<none>", Setting("ExperimentName"));

    // An accepted name sets ok to 1, empties why and is stored.
    variables = Declared({"int ok = 5;", "STRING why = \"old\";"});
    EXPECT_EQ("ok", Run("SetExperimentName(\"Run 7\", ok, why);"));
    EXPECT_EQ("int 1", Describe(variables, "ok"));
    EXPECT_EQ("STRING ", Describe(variables, "why"));
    EXPECT_EQ("Run 7", Setting("ExperimentName"));
    // Without answer variables an accepted name is stored all the same.
    EXPECT_EQ("ok", Run("SetExperimentName(\"Run 8\");"));
    EXPECT_EQ("Run 8", Setting("ExperimentName"));
}

// The three answer commands, each line checked (which reads its arguments and
// writes nothing) and then run: SetExperimentName checks the file name, then
// the longest, then the shortest name, answering in its reason variable or,
// without one, stopping the script; IsFilenameValid and IsFileExist always
// answer. Names that break two rules, hold tabs, are longer than 256
// characters or end in a blank; and answer variables that cannot be read (a
// literal or a variable of another type where a variable is expected, a name
// that is not declared), which each command leaves out, reading the next one
// from the argument after it.
TEST_F(ExperimentCommandTest, AnswerCommandsAnswerInTheirOrderAndLeaveOutVariablesTheyCannotRead)
{
    // The three reason texts written into why, in the order the command checks them: characters,
    // then the longest, then the shortest length.
    const char* invalid = "Invalid experiment name. Must be valid Windows file name.";
    const char* longest = "Experiment name 32 characters max.";
    const char* shortest = "Experiment name 3 characters min.";
    // Builds the stop message. shown is the name as the message prints it, with each refused
    // character replaced by '_', e.g. "a:b?c" becomes "a_b_c".
    const auto invalidMessage = [](const std::string& shown) {
        return "SetExperimentName() : " + shown + " has invalid characters, only valid Windows file name characters "
                                                  "allowed.";
    };
    const std::string longMessage = "SetExperimentName() : experiment name may be no longer than 32 characters.";
    const std::string shortMessage = "SetExperimentName() : experiment name must be at least 3 characters.";
    // The reason IsFilenameValid gives for refused characters; an empty name has its own reason.
    const char* badCharacters = "The entered filename has invalid character(s).";
    // A bar code and a sample: 41 characters with a colon.
    const std::string barcode = "410-000-0001-20261212-plate07-well:B12-x1";
    // cjk32 gets the first 32 copies and cjk100 the other 68; after the prefix, cjk100 holds all
    // 100 copies.
    std::string cjk32, cjk100;
    for (int i = 0; i < 100; ++i)
        (i < 32 ? cjk32 : cjk100) += "\xe5\xae\x9f";
    cjk100 = cjk32 + cjk100;

    // The defaults are the values declared below and the name "before" written ahead of each row.
    // A row therefore states only what its command changes.
    struct Row {
        std::string line;
        // Every row must pass the check pass, whatever its run gives.
        std::string result;  // of the run; the check pass always passes
        std::string ok = "int 5";
        std::string why = "STRING old";
        std::string n = "int 7";
        std::string s = "STRING x";
        std::string named = "before";  // ExperimentName afterwards
    };
    // Rows from all the tables below are run by the one loop at the end.
    std::vector<Row> rows;
    // For example call("IsFilenameValid", "a", ", ok") gives IsFilenameValid("a", ok);.
    const auto call = [](const char* command, const std::string& name, const char* answers) {
        return std::string(command) + "(\"" + name + "\"" + answers + ");";
    };

    // SetExperimentName with its reason variable (the answer), with ok only
    // and with no answer variable (the script stops with the message).
    const struct {
        // An empty name is a real name here, the empty string; only a null reason means
        // "accepted".
        std::string name;
        // Null when the command must accept the name.
        const char* reason;  // null: accepted
        // The stop message given when no reason variable can take the answer.
        std::string message;
    } names[] = {
        // Two rules broken: the first in the command's order answers.
        {barcode, invalid, invalidMessage("410-000-0001-20261212-plate07-well_B12-x1")},
        {cjk32 + "/", invalid, invalidMessage(cjk32 + "_")},
        {std::string(36, '.'), invalid, invalidMessage(std::string(36, '.'))},  // dots alone, too long
        {"a:", invalid, invalidMessage("a_")},
        {"..", invalid, invalidMessage("..")},
        {std::string(40, ' '), longest, longMessage},  // blanks, counted as empty, and too long
        // Tabs are refused characters, also among blanks; only plain blanks
        // count as empty.
        {"\t\t\t", invalid, invalidMessage("___")},
        {" \t ", invalid, invalidMessage(" _ ")},
        {"Run\t6", invalid, invalidMessage("Run_6")},
        {"   ", shortest, shortMessage},
        {"  ", shortest, shortMessage},
        {"", shortest, shortMessage},
        // Longer than 256 characters: the file-name rule does not examine it.
        {std::string(256, ':'), invalid, invalidMessage(std::string(256, '_'))},
        {std::string(257, ':'), longest, longMessage},
        {std::string(300, ':'), longest, longMessage},
        {std::string(300, '\t'), longest, longMessage},
        // Characters are counted, not bytes: 101 characters (301 bytes).
        {cjk100 + ":", invalid, invalidMessage(cjk100 + "_")},
        // A blank at the end: the command makes no folder.
        {"Run ", nullptr, ""},
        {"ab ", nullptr, ""},
        {" Run 9", nullptr, ""},
        {std::string(40, 'a') + " ", longest, longMessage},
        {"a: ", invalid, invalidMessage("a_ ")},
        {std::string(33, 'b'), longest, longMessage},
    };
    // Every name yields three rows: with ok and why, with ok alone, and with no answer variable.
    for (const auto& c : names) {
        // A refused name with why answers ok 0 plus the reason and returns "ok". The two other
        // forms return the stop message and leave ok, why and the stored name alone.
        if (c.reason) {
            rows.push_back({call("SetExperimentName", c.name, ", ok, why"), "ok", "int 0",
                            std::string("STRING ") + c.reason});
            rows.push_back({call("SetExperimentName", c.name, ", ok"), c.message});
            rows.push_back({call("SetExperimentName", c.name, ""), c.message});
        } else {
            // An accepted name with why answers ok 1 and an empty why.
            rows.push_back({call("SetExperimentName", c.name, ", ok, why"), "ok", "int 1", "STRING "});
            // Whichever form is used, an accepted name replaces "before" in the settings.
            rows.back().named = c.name;
            // With ok alone, why keeps "old" and only ok changes.
            rows.push_back({call("SetExperimentName", c.name, ", ok"), "ok", "int 1"});
            rows.back().named = c.name;
            // With no answer variables, the name is still stored.
            rows.push_back({call("SetExperimentName", c.name, ""), "ok"});
            rows.back().named = c.name;
        }
    }

    // Answer variables that cannot be read are left out.
    const std::vector<Row> unread = {
        // A STRING where the int ok goes: no answer variable at all.
        {"SetExperimentName(\"Run 6\", why);", "ok", "int 5", "STRING old", "int 7", "STRING x", "Run 6"},
        {"SetExperimentName(\"ab\", why);", shortMessage},
        {"SetExperimentName(\"a:b\", why);", invalidMessage("a_b")},
        // ... and the reason after it answers.
        {"SetExperimentName(\"ab\", s, why);", "ok", "int 5", std::string("STRING ") + shortest},
        {"SetExperimentName(\"Run 6\", s, why);", "ok", "int 5", "STRING ", "int 7", "STRING x", "Run 6"},
        // An int where the STRING reason goes: no reason, so no answer.
        {"SetExperimentName(\"ab\", ok, n);", shortMessage},
        {"SetExperimentName(\"Run 7\", ok, n);", "ok", "int 1", "STRING old", "int 7", "STRING x", "Run 7"},
        // Literals, a number written wrongly, names not declared.
        {"SetExperimentName(\"ab\", 1.5, why);", "ok", "int 5", std::string("STRING ") + shortest},
        {"SetExperimentName(\"ab\", \"x,y)\", why);", "ok", "int 5", std::string("STRING ") + shortest},
        {"SetExperimentName(\"ab\", okay, why);", "ok", "int 5", std::string("STRING ") + shortest},
        {"SetExperimentName(\"ab\", ok, reasn);", shortMessage},
        {"SetExperimentName(\"ab\", ok, \"r\");", shortMessage},
        {"SetExperimentName(\"ab\", 3, 4);", shortMessage},
        {"SetExperimentName(\"abc\", ok why);", "ok", "int 5", "STRING old", "int 7", "STRING x", "abc"},
        {"IsFilenameValid(\"a|b\", why);", "ok"},
        {"IsFilenameValid(\"a|b\", s, why);", "ok", "int 5", std::string("STRING ") + badCharacters},
        {"IsFilenameValid(\"a|b\", ok, n);", "ok", "int 0"},
        {"IsFilenameValid(\"a|b\", okay);", "ok"},
        {"IsFilenameValid(\"a|b\", 1.5, why);", "ok", "int 5", std::string("STRING ") + badCharacters},
        {"IsFileExist(\"/\", why);", "ok"},
        {"IsFileExist(\"/\", s, why);", "ok", "int 5", "STRING "},
        {"IsFileExist(\"/\", ok, 3);", "ok", "int 1"},
        {"IsFileExist(\"/\", ok, n);", "ok", "int 1"},
        {"IsFileExist(\"/\", okay, reasn);", "ok"},
    };
    // The unreadable-variable rows go through the same loop as the generated ones.
    rows.insert(rows.end(), unread.begin(), unread.end());

    // IsFilenameValid: every character a file name may hold, or longer than
    // 256 characters; a blank at the end is such a character.
    const struct {
        std::string name;
        const char* ok;
        const char* why;
    } fileNames[] = {
        {"a:", "int 0", badCharacters},
        {"", "int 0", "Filename can't be an empty string."},
        {"\t\t\t", "int 0", badCharacters},
        {" \t ", "int 0", badCharacters},
        {"   ", "int 1", ""},
        {"Run ", "int 1", ""},
        {"..", "int 1", ""},
        {std::string(256, ':'), "int 0", badCharacters},
        {std::string(257, ':'), "int 1", ""},
        {std::string(300, '\t'), "int 1", ""},
    };
    // Three blanks and ".." pass here, while SetExperimentName refuses them as too short and as
    // invalid.
    for (const auto& c : fileNames) {
        rows.push_back({call("IsFilenameValid", c.name, ", ok, why"), "ok", c.ok, std::string("STRING ") + c.why});
        rows.push_back({call("IsFilenameValid", c.name, ", ok"), "ok", c.ok});
        rows.push_back({call("IsFilenameValid", c.name, ""), "ok"});
    }

    // IsFileExist: a path that ends in a blank, holds a tab or is longer
    // than 256 characters names nothing here.
    const std::string data = (root / "Data").string();
    const struct {
        std::string path;
        const char* exists;
    } paths[] = {
        {data, "int 1"},
        {data + " ", "int 0"},
        {data + "\t", "int 0"},
        {data + "/" + std::string(300, 'x'), "int 0"},
    };
    // IsFileExist leaves why empty for both answers, so only ok tells whether the path exists.
    for (const auto& c : paths) {
        rows.push_back({call("IsFileExist", c.path, ", ok, why"), "ok", c.exists, "STRING "});
        rows.push_back({call("IsFileExist", c.path, ", ok"), "ok", c.exists});
        rows.push_back({call("IsFileExist", c.path, ""), "ok"});
    }

    // n and s are declared so that rows can place an int where a STRING is wanted, and the
    // reverse.
    const std::vector<std::string> declarations = {"int ok = 5;", "STRING why = \"old\";", "int n = 7;",
                                                   "STRING s = \"x\";"};
    // The trace shows at most 80 characters of the line, since some names are hundreds of
    // characters long.
    for (const Row& row : rows) {
        SCOPED_TRACE("[" + row.line.substr(0, 80) + "]");
        // The stored name is reset before every row, so named compares only against what this row
        // wrote. An ASSERT is used because every later comparison depends on it.
        ASSERT_TRUE(Tovanix::E_WritePrivateProfileString("ExperimentSettings", "ExperimentName", "before", g_IniPath));
        variables = Declared(declarations);
        // The check pass must accept every row and leave ok and why as declared.
        EXPECT_EQ("ok", Check(row.line));
        EXPECT_EQ("int 5", Describe(variables, "ok"));
        EXPECT_EQ("STRING old", Describe(variables, "why"));
        // Then the same line runs, and every variable and the stored name are compared with the
        // row.
        EXPECT_EQ(row.result, Run(row.line));
        EXPECT_EQ(row.ok, Describe(variables, "ok"));
        EXPECT_EQ(row.why, Describe(variables, "why"));
        EXPECT_EQ(row.n, Describe(variables, "n"));
        EXPECT_EQ(row.s, Describe(variables, "s"));
        EXPECT_EQ(row.named, Setting("ExperimentName"));
    }
}

// IsFileExist finds folders and files even when the path's letter case differs from the names on
// disk. A path that names nothing, including the empty one, answers 0.
TEST_F(ExperimentCommandTest, FilesAndFoldersExistWhateverTheirLetterCase)
{
    // The folder and the file are created with mixed case, so the lower- and upper-case paths
    // below must still match them.
    fs::create_directories(root / "Data" / "Plates");
    imagingtest::WriteText(root / "Data" / "Plates" / "Map.txt", "x");
    const struct {
        std::string path;
        const char* exists;
    } cases[] = {
        {(root / "Data" / "Plates").string(), "int 1"},
        {(root / "Data" / "plates" / "MAP.TXT").string(), "int 1"},
        {(root / "Data" / "Plates" / "other.txt").string(), "int 0"},
        {"", "int 0"},
    };
    // Each case gets fresh variables, so a 1 left by one case cannot hide a 0 in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        variables = Declared({"int ok = 5;", "STRING why = \"old\";"});
        // Whether or not the path exists, the command itself returns "ok".
        EXPECT_EQ("ok", Run("IsFileExist(\"" + c.path + "\", ok, why);"));
        EXPECT_EQ(c.exists, Describe(variables, "ok"));
        EXPECT_EQ("STRING ", Describe(variables, "why"));
    }
    // The answer variables may be left out.
    variables = Declared({"int ok = 5;"});
    // Without why, ok still gets the answer.
    EXPECT_EQ("ok", Run("IsFileExist(\"" + root.string() + "\", ok);"));
    EXPECT_EQ("int 1", Describe(variables, "ok"));
    // Without any answer variable the command still returns "ok".
    EXPECT_EQ("ok", Run("IsFileExist(\"" + root.string() + "\");"));
}

// A setting that cannot be written ends the command with the reason; the
// recording does not start on a name it could not keep.
TEST_F(ExperimentCommandTest, SettingsWritesThatFailEndTheCommand)
{
    // Kept so that the real settings path can be put back at the end of the test.
    const CString settings = g_IniPath;
    // A directory stands at the settings path, so every profile write there fails.
    const fs::path unwritable = root / "Unwritable.ini";
    fs::create_directories(unwritable / "a folder in the way");
    // All settings commands now write to that path.
    g_IniPath = unwritable.c_str();
    // Each failure message names this path.
    const std::string ini = unwritable.string();
    const struct {
        std::string line;
        std::string error;
    } cases[] = {
        {"StartRecordingWorkflow(\"Run\");",
         "StartRecordingWorkflow() : unable to write [ExperimentSettings] ExperimentName to " + ini},
        {"SetExperimentName(\"Plate 3\", ok, why);",
         "SetExperimentName() : unable to write [ExperimentSettings] ExperimentName to " + ini},
        {"SetDataDirectory(\"" + (root / "Data").string() + "\");",
         "SetDataDirectory() : unable to write [ExperimentSettings] DataDirectory to " + ini},
        {"SetImageCapturePeriodMS(500);",
         "SetImageCapturePeriodMS () : unable to write [ExperimentSettings] ImageCapturePeriod to " + ini},
        {"SetImageTypeDescription(1, 1, \"Bright\", 29, 0);",
         "SetImageTypeDescription() : unable to write [ExperimentSettings] IsActive1 to " + ini},
    };
    // Each failure returns the command's own prefix and the key it could not write. For
    // SetImageTypeDescription that is IsActive1, which is written first.
    for (const auto& c : cases)
        EXPECT_EQ(c.error, Run(c.line)) << c.line;
    // The recording did not start after its name could not be stored.
    EXPECT_FALSE(theApp.m_bWorkflowRunning);
    // SetExperimentName failed before answering, so ok still holds its declared 5.
    EXPECT_EQ("int 5", Describe(variables, "ok")) << "no answer given for a name that was not kept";
    // Restored before TearDown, so the base fixture works on the real settings again.
    g_IniPath = settings;
}

TEST_F(ExperimentCommandTest, SettingsAreReadAndWrittenAsTheCommandsSay)
{
    // A directory set through the script is read back unchanged.
    ASSERT_EQ("ok", Run("SetDataDirectory(\"" + (root / "Data").string() + "\");"));
    ASSERT_EQ("ok", Run("GetDataDirectory(s);"));
    EXPECT_EQ("STRING " + (root / "Data").string(), Describe(variables, "s"));
    // The name is read back into t, so the earlier s is not overwritten.
    ASSERT_EQ("ok", Run("SetExperimentName(\"Plate 3\");"));
    ASSERT_EQ("ok", Run("GetExperimentName(t);"));
    EXPECT_EQ("STRING Plate 3", Describe(variables, "t"));
    // A literal or a variable of another type receives nothing.
    ASSERT_EQ("ok", Run("GetExperimentName(\"lit\");"));

    // Lower-case "true" is active; an exposure that is no number reads 100.
    ASSERT_EQ("ok", Run("GetImageTypeDescription(3, n, s, ok);"));
    // Type 3's lower-case "true" reads as active (1); its empty name reads back as an empty
    // STRING.
    EXPECT_EQ("int 1", Describe(variables, "n"));
    EXPECT_EQ("STRING ", Describe(variables, "s"));
    ASSERT_EQ("ok", Run("GetImageTypeDescription(2, n, s, ok);"));
    EXPECT_EQ("int 0", Describe(variables, "n"));
    EXPECT_EQ("STRING GFP", Describe(variables, "s"));
    // Type 2's exposure "abc" reads back as 100.
    EXPECT_EQ("int 100", Describe(variables, "ok"));
    ASSERT_EQ("ok", Run("GetImageTypeDescription(1, d, s, ok);"));
    // d is a double where the int activity goes, so it keeps its 0.5 while the other answers are
    // written.
    EXPECT_EQ("double 0.5", Describe(variables, "d"));
    EXPECT_EQ("int 2000", Describe(variables, "ok"));

    // Active 2 is "FALSE"; only the activity goes into the experiment's copy.
    CString error;
    // The new experiment gets its own copy of the settings, and ExperimentFile names that file.
    ASSERT_TRUE(CreateNewExperiment("Plate", error)) << error.GetString();
    const std::string copy = Setting("ExperimentFile");
    // An activity argument of 2 is stored as "FALSE". The main settings take name and exposure
    // too, while the copy gets only the new IsActive1 and keeps the name BF.
    ASSERT_EQ("ok", Run("SetImageTypeDescription(1, 2, \"Bright\", 29, 1);"));
    EXPECT_EQ("FALSE", Setting("IsActive1"));
    EXPECT_EQ("Bright", Setting("ImageTypeName1"));
    EXPECT_EQ("29", Setting("ImageTypeExposure1"));
    EXPECT_EQ("FALSE", Setting("IsActive1", copy));
    EXPECT_EQ("BF", Setting("ImageTypeName1", copy));
    // An activity of 1 gives "TRUE". An empty name and the top exposure of 1000000 are both
    // accepted.
    ASSERT_EQ("ok", Run("SetImageTypeDescription(2, 1, \"\", 1000000, 0);"));
    EXPECT_EQ("TRUE", Setting("IsActive2"));
    EXPECT_EQ("", Setting("ImageTypeName2"));
    // The copy's IsActive2 is unchanged by this call.
    EXPECT_EQ("FALSE", Setting("IsActive2", copy));

    // Both ends of the range 0..3600000 are accepted and stored as written.
    ASSERT_EQ("ok", Run("SetImageCapturePeriodMS(0);"));
    EXPECT_EQ("0", Setting("ImageCapturePeriod"));
    ASSERT_EQ("ok", Run("SetImageCapturePeriodMS(3600000);"));
    EXPECT_EQ("3600000", Setting("ImageCapturePeriod"));

    // Names that differ only in letter case are two entries.
    ASSERT_EQ("ok", Run("CustomerUI_SetWorkflowLiveImageIntervalByImageType(\"BF\", 10);"));
    // "bf" is stored as its own entry, separate from "BF".
    ASSERT_EQ("ok", Run("CustomerUI_SetWorkflowLiveImageIntervalByImageType(\"bf\", 100000);"));
    {
        // The table is read under the same lock that guards its writes.
        std::lock_guard<std::mutex> lock(g_LiveIntervalLock);
        EXPECT_EQ((std::map<std::string, int>{{"BF", 10}, {"bf", 100000}}), g_LiveIntervalByImageType);
        // Storing an interval sets the changed flag.
        EXPECT_TRUE(g_LiveIntervalChanged);
    }

    theApp.m_strFileVersion = "1.4.2.17";
    // s gets at most the first 15 characters of the computer name; t gets the file version as set
    // above.
    ASSERT_EQ("ok", Run("GetSystemInfo(s, t);"));
    EXPECT_EQ("STRING " + platform::GetComputerName().substr(0, 15), Describe(variables, "s"));
    EXPECT_EQ("STRING 1.4.2.17", Describe(variables, "t"));
}

TEST_F(ExperimentCommandTest, ARecordingStartedByAScriptIsRetimedAndFilesEveryStep)
{
    // Records the calls the workflow makes on its timer.
    RecordingTimer timer;
    ExperimentWorkflow workflow(timer);
    // Script commands reach this workflow through the main-window registration; TearDown clears
    // it.
    SetMainWindowWorkflow(&workflow);
    // g_WorkflowEvent is created for the recording; TearDown resets it.
    g_WorkflowEvent = std::make_unique<platform::Event>(true, false);
    // Captures taken during the workflow go through the imaging capture chain.
    SetWorkflowCaptureChain(&ImageCaptureWorkflowChain());
    std::string boxText;
    // The box keeps the last image-type text it was given.
    ImageTypeBox::Attach([&boxText](const std::string& text) { boxText = text; });
    // Counts how often the first image type of the customer UI is checked.
    int radioChecks = 0;
    FrameHooks hooks;
    hooks.customerUiExists = [] { return true; };
    hooks.checkCustomerUiFirstImageType = [&radioChecks] { ++radioChecks; };
    SetFrameHooks(hooks);

    CString error;
    // The experiment directory created here is where the images and the log go.
    ASSERT_TRUE(CreateNewExperiment("Series", error)) << error.GetString();
    const fs::path experiment = Setting("ExperimentDirectory");
    // A 1000 ms period is what the timer should be set to when the recording starts.
    Tovanix::E_WritePrivateProfileString("ExperimentSettings", "ImageCapturePeriod", "1000", g_IniPath);
    // With type 3 switched off, BF (type 1) is the only active type; types 2 and 4 are already
    // inactive, so every image is a BF image.
    Tovanix::E_WritePrivateProfileString("ExperimentSettings", "IsActive3", "FALSE", g_IniPath);

    // Exactly 32 characters, the longest name accepted.
    const std::string name32 = "Thirty two characters long name.";
    ASSERT_EQ(32u, name32.size());
    ASSERT_EQ("ok", Run("StartRecordingWorkflow(\"" + name32 + "\");"));
    EXPECT_TRUE(theApp.m_bWorkflowRunning);
    EXPECT_EQ(name32, Setting("ExperimentName"));
    // Starting kills the timer and sets it again with the stored 1000 ms period.
    EXPECT_EQ((std::vector<std::string>{"kill", "set 1000"}), timer.Take());
    // The recording checks the first image type once and shows BF in the box.
    EXPECT_EQ(1, radioChecks);
    EXPECT_EQ("BF", boxText);
    // The hand-over the start left waiting is served here and must succeed before the next command
    // runs.
    ASSERT_TRUE(ServeWorkflowHandOver());

    // While the series runs, a second recording and a single capture are both refused.
    EXPECT_EQ("StartRecordingWorkflow() - Experiment recording workflow is already running.",
              Run("StartRecordingWorkflow(\"Again\");"));
    EXPECT_EQ("SingleWorkflowImageCapture() - Can't capture image while image workflow is active.",
              Run("SingleWorkflowImageCapture(\"\");"));

    // A new period: the next step at once, then the timer with the new period.
    ASSERT_EQ("ok", Run("SetImageCapturePeriodMS(2500);"));
    // The new period kills the timer and sets it to 2500.
    EXPECT_EQ((std::vector<std::string>{"kill", "set 2500"}), timer.Take());
    // One capture has been counted since the series started.
    EXPECT_EQ(1, g_WorkflowCaptureIndex.load());
    ASSERT_TRUE(ServeWorkflowHandOver());
    // The timer step takes the third and last image; with the count of 3 reached, the workflow
    // stops running.
    workflow.OnTimer();  // the last of three
    EXPECT_FALSE(theApp.m_bWorkflowRunning);
    ASSERT_TRUE(ServeWorkflowHandOver());
    // Stop and the timer calls it makes are discarded, so the check at the end of the test sees
    // only later calls.
    workflow.Stop();
    timer.Take();

    std::vector<std::string> images;
    for (const auto& entry : fs::directory_iterator(experiment / "Images"))
        images.push_back(entry.path().filename().string());
    std::sort(images.begin(), images.end());
    // Each image is named after the experiment folder, then _BF_ and a number, so the sorted names
    // run 0000, 0001, 0002.
    const std::string prefix = experiment.filename().string() + "_BF_000";
    EXPECT_EQ((std::vector<std::string>{prefix + "0.png", prefix + "1.png", prefix + "2.png"}), images);
    const auto rows = FlushedLog((experiment / (experiment.filename().string() + ".log")).string());
    ASSERT_FALSE(rows.empty());
    // The last row of the log has the last image's file name as its first field.
    EXPECT_EQ(prefix + "2.png", capturetest::Fields(rows.back())[0]);

    // Once the series has ended a single capture is taken on the script's thread.
    const int grabs = Device().counters.grabs;
    EXPECT_EQ("ok", Run("SingleWorkflowImageCapture(\"BF\");"));
    EXPECT_EQ(grabs + 1, Device().counters.grabs);
    // With the period unchanged while nothing runs, the timer is left alone.
    ASSERT_EQ("ok", Run("SetImageCapturePeriodMS(700);"));
    // With no series running, a new period does not touch the timer.
    EXPECT_TRUE(timer.Take().empty());
}

}  // namespace
