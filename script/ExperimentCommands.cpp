// The commands that prepare and run image-capture experiments: the
// experiment name and data folder, the recording workflow and single
// captures, the capture period, the image-type descriptions, the live view's
// intervals, system information and file-name checks. The work itself is in
// script/ExperimentControl; these handlers read the arguments and hand the
// answers to the script's variables.
//
// The answer-style commands (SetExperimentName with a reason variable,
// IsFilenameValid, IsFileExist) number their parameters from 0. A failure to
// read one of their optional answer variables (a literal where a variable is
// expected, a variable of another type, a name that is not declared) is
// ignored, in the check pass and in the run: the command acts as without that
// variable, and the next one is read from the argument after it.

#include <string>

#include "app/VelloraApp.h"
#include "platform/Files.h"
#include "platform/Sync.h"
#include "script/ArgumentReaders.h"
#include "script/BuiltInHandlers.h"
#include "script/ExperimentControl.h"
#include "script/Script.h"

namespace {

// The command numbers under which InstallExperimentCommands enters each handler below into the
// built-in table.
constexpr int32_t kStartRecordingWorkflow = 26;
constexpr int32_t kSingleWorkflowImageCapture = 28;
constexpr int32_t kSetImageCapturePeriodMS = 31;
constexpr int32_t kGetExperimentName = 34;
constexpr int32_t kSetExperimentName = 35;
constexpr int32_t kGetDataDirectory = 36;
constexpr int32_t kSetDataDirectory = 37;
constexpr int32_t kGetImageTypeDescription = 38;
constexpr int32_t kSetImageTypeDescription = 39;
constexpr int32_t kGetSystemInfo = 147;
constexpr int32_t kIsFilenameValid = 197;
constexpr int32_t kIsFileExist = 202;
constexpr int32_t kCustomerUI_SetWorkflowLiveImageIntervalByImageType = 206;

// Stores only into a STRING variable. A null pointer or a variable of another type is left
// untouched, so an answer variable the readers did not bind is skipped without error.
void StoreString(Variable* variable, const std::string& value)
{
    if (variable && variable->type == kVariableString)
        variable->sValue = value.c_str();
}

// The int counterpart of StoreString: a null target or one that is not an int variable gets
// nothing.
void StoreInt(Variable* variable, int32_t value)
{
    if (variable && variable->type == kVariableInt)
        variable->iValue = value;
}

// One STRING parameter (numbered 1), with the variable that supplied it.
bool ReadOneString(const char* arguments, std::vector<Variable>& variables, Tovanix::String& value,
                   Variable** found, CString& error)
{
    // The readers advance this copy, not arguments itself. The && stops at OpenArgumentList, so on
    // a malformed list no parameter is read and error holds the opener's message.
    const char* cursor = arguments;
    return OpenArgumentList(cursor, error) && ReadStringParameter(1, cursor, value, error, &variables, found);
}

// The answer form: a text (parameter 0), then an optional int variable
// (1) and an optional STRING variable (2).
struct Answer {
    // The text parameter's value, whether it came from a literal or a variable.
    Tovanix::String text;
    // The int variable that receives 1 or 0, or null when it was absent or could not be read.
    Variable* ok = nullptr;
    // The STRING variable that receives the reason text, or null on the same terms as ok.
    Variable* reason = nullptr;
};

bool ReadAnswerForm(const char* arguments, std::vector<Variable>& variables, Answer& answer, CString& error)
{
    // Only parameter 0 is required. Its failure is the only one that reaches the caller's error
    // and fails the command.
    const char* cursor = arguments;
    if (!OpenArgumentList(cursor, error) || !ReadStringParameter(0, cursor, answer.text, error, &variables, nullptr))
        return false;
    // The optional answers: what cannot be read is left out.
    if (ArgumentListEnded(cursor))
        return true;
    // The optional readers report into these throwaways, so an unreadable answer variable never
    // changes error or the command's result.
    CString ignoredError;
    int ignored = 0;
    // On failure ok is cleared, whatever the reader left in it. SkipArgument then moves past the
    // bad argument so that the reason variable is read from the next one. For example, (name, 5,
    // r$) leaves ok null and still binds r$.
    if (!ReadIntParameter(1, cursor, ignored, ignoredError, &variables, &answer.ok)) {
        answer.ok = nullptr;
        SkipArgument(cursor);
    }
    if (ArgumentListEnded(cursor))
        return true;
    // Only the variable pointer matters here; the STRING's current text is read into this and
    // dropped.
    Tovanix::String unused;
    // Nothing is read after the reason, so a failure needs only the pointer cleared and no skip.
    if (!ReadStringParameter(2, cursor, unused, ignoredError, &variables, &answer.reason))
        answer.reason = nullptr;
    return true;
}

}  // namespace

// The check pass reads only the name. The name rules, the running test and the camera test are in
// ::StartRecordingWorkflow, so a bad name fails only during the run.
bool Script::StartRecordingWorkflow(const char* arguments, std::vector<Variable>& variables, bool check_only,
                                    CString& error)
{
    Tovanix::String name;
    if (!ReadOneString(arguments, variables, name, nullptr, error))
        return false;
    if (check_only)
        return true;
    return ::StartRecordingWorkflow(name.c_str(), error);
}

// The camera test comes before check_only, so a script fails in the check pass on a system with no
// camera. The run tests again inside ::SingleWorkflowImageCapture.
bool Script::SingleWorkflowImageCapture(const char* arguments, std::vector<Variable>& variables, bool check_only,
                                        CString& error)
{
    Tovanix::String type;
    if (!ReadOneString(arguments, variables, type, nullptr, error))
        return false;
    if (!theApp.m_pCamera) {
        error = "SingleWorkflowImageCapture() - no camera";
        return false;
    }
    if (check_only)
        return true;
    return ::SingleWorkflowImageCapture(type.c_str(), error);
}

// Parameter 1 is the period in milliseconds. The 0..3600000 range is enforced only in the run, by
// ::SetImageCapturePeriodMS.
bool Script::SetImageCapturePeriodMS(const char* arguments, std::vector<Variable>& variables, bool check_only,
                                     CString& error)
{
    const char* cursor = arguments;
    int period = 0;
    if (!OpenArgumentList(cursor, error) || !ReadIntParameter(1, cursor, period, error, &variables, nullptr))
        return false;
    if (check_only)
        return true;
    return ::SetImageCapturePeriodMS(period, error);
}

// The parameter's current text is read and ignored; only the variable that supplied it matters. If
// none was found, the setting is still read in the run but stored nowhere.
bool Script::GetExperimentName(const char* arguments, std::vector<Variable>& variables, bool check_only,
                               CString& error)
{
    Tovanix::String ignored;
    Variable* target = nullptr;
    if (!ReadOneString(arguments, variables, ignored, &target, error))
        return false;
    if (!check_only)
        StoreString(target, ReadExperimentSetting("ExperimentName"));
    return true;
}

bool Script::SetExperimentName(const char* arguments, std::vector<Variable>& variables, bool check_only,
                               CString& error)
{
    Answer answer;
    if (!ReadAnswerForm(arguments, variables, answer, error))
        return false;
    if (check_only)
        return true;
    // From here the steps are run-time only: the check pass never looks at the name's content.
    const std::string name = answer.text.c_str();
    // Only with a reason variable (a STRING variable that could be read) do
    // the problems become answers.
    const bool answers = answer.reason != nullptr;
    // With a reason variable, a refusal sets ok to 0, stores the reason and lets the command
    // succeed. Without one, the command fails with message. An ok variable alone does not switch
    // to answers.
    auto refuse = [&](const char* reason, const CString& message) {
        if (!answers) {
            error = message;
            return false;
        }
        StoreInt(answer.ok, 0);
        StoreString(answer.reason, reason);
        return true;
    };
    // This command's own order: the file name, the longest, then the
    // shortest name. The file-name rule examines no name longer than 256
    // characters, as IsFilenameValid; a blank at the end passes it, since the
    // command makes no folder (the name prompt, which does, cleans it).
    const size_t characters = CountNameCharacters(name);
    // The order decides which reason is given. A 40-character name holding '?' is refused for its
    // characters, not its length. A 300-character name skips the character test and is refused as
    // too long.
    if (characters <= kMaxExaminedFileNameLength && !IsValidExperimentFileName(name))
        return refuse("Invalid experiment name. Must be valid Windows file name.",
                      CString::Formatted("SetExperimentName() : %s has invalid characters, only valid Windows file "
                                         "name characters allowed.",
                                         ReplaceRefusedNameCharacters(name).c_str()));
    // The limit is compared against the count from CountNameCharacters, the same count the
    // character test used.
    if (characters > kMaxExperimentNameLength)
        return refuse("Experiment name 32 characters max.",
                      "SetExperimentName() : experiment name may be no longer than 32 characters.");
    // A name of plain blanks counts as empty (a tab is refused above).
    const bool blank = name.find_first_not_of(' ') == std::string::npos;
    // Three blanks pass the length test but are caught by blank and refused as too short, as is
    // any name of 1 or 2 characters.
    if (blank || characters < 3)
        return refuse("Experiment name 3 characters min.",
                      "SetExperimentName() : experiment name must be at least 3 characters.");
    // A failed settings write fails the command even in answer mode. The refusal lambda is not
    // used here, so error carries the write's message.
    if (!WriteExperimentSetting("ExperimentName", name, "SetExperimentName()", error))
        return false;
    // On success, ok is 1 and the reason is cleared, so a variable reused from an earlier refusal
    // holds no stale text.
    StoreInt(answer.ok, 1);
    StoreString(answer.reason, "");
    return true;
}

// This follows the same pattern as GetExperimentName, for the DataDirectory key.
bool Script::GetDataDirectory(const char* arguments, std::vector<Variable>& variables, bool check_only,
                              CString& error)
{
    Tovanix::String ignored;
    Variable* target = nullptr;
    if (!ReadOneString(arguments, variables, ignored, &target, error))
        return false;
    if (!check_only)
        StoreString(target, ReadExperimentSetting("DataDirectory"));
    return true;
}

// Whether the folder exists is checked only in the run, by ::SetDataDirectory.
bool Script::SetDataDirectory(const char* arguments, std::vector<Variable>& variables, bool check_only,
                              CString& error)
{
    Tovanix::String folder;
    if (!ReadOneString(arguments, variables, folder, nullptr, error))
        return false;
    if (check_only)
        return true;
    return ::SetDataDirectory(folder.c_str(), error);
}

// Parameter 1 is the type number. Parameters 2 to 4 must be variables that receive the activity,
// name and exposure. Unlike the answer form, a failure to read any of them fails the command in
// both passes.
bool Script::GetImageTypeDescription(const char* arguments, std::vector<Variable>& variables, bool check_only,
                                     CString& error)
{
    const char* cursor = arguments;
    int itype = 0, ignored = 0;
    Tovanix::String unused;
    Variable* active = nullptr;
    Variable* name = nullptr;
    Variable* exposure = nullptr;
    if (!OpenArgumentList(cursor, error) || !ReadIntParameter(1, cursor, itype, error, &variables, nullptr) ||
        !ReadIntParameter(2, cursor, ignored, error, &variables, &active) ||
        !ReadStringParameter(3, cursor, unused, error, &variables, &name) ||
        !ReadIntParameter(4, cursor, ignored, error, &variables, &exposure))
        return false;
    if (check_only)
        return true;
    ImageTypeDescription description;
    // The range test on itype (1..4) is inside ::GetImageTypeDescription. An out-of-range number
    // therefore passes the check pass and fails only in the run.
    if (!::GetImageTypeDescription(itype, description, error))
        return false;
    // The activity reaches the script as 1 or 0.
    StoreInt(active, description.active ? 1 : 0);
    StoreString(name, description.name);
    StoreInt(exposure, description.exposureUs);
    return true;
}

// All five parameters are values. A nonzero alsoExperiment, for example 2, counts as true.
bool Script::SetImageTypeDescription(const char* arguments, std::vector<Variable>& variables, bool check_only,
                                     CString& error)
{
    const char* cursor = arguments;
    int itype = 0, active = 0, exposure = 0, alsoExperiment = 0;
    Tovanix::String name;
    if (!OpenArgumentList(cursor, error) || !ReadIntParameter(1, cursor, itype, error, &variables, nullptr) ||
        !ReadIntParameter(2, cursor, active, error, &variables, nullptr) ||
        !ReadStringParameter(3, cursor, name, error, &variables, nullptr) ||
        !ReadIntParameter(4, cursor, exposure, error, &variables, nullptr) ||
        !ReadIntParameter(5, cursor, alsoExperiment, error, &variables, nullptr))
        return false;
    if (check_only)
        return true;
    return ::SetImageTypeDescription(itype, active, name.c_str(), exposure, alsoExperiment != 0, error);
}

bool Script::GetSystemInfo(const char* arguments, std::vector<Variable>& variables, bool check_only, CString& error)
{
    const char* cursor = arguments;
    Tovanix::String unused;
    Variable* computer = nullptr;
    Variable* version = nullptr;
    // Both parameters are STRING variables whose current text is ignored; only the variables are
    // kept.
    if (!OpenArgumentList(cursor, error) || !ReadStringParameter(1, cursor, unused, error, &variables, &computer) ||
        !ReadStringParameter(2, cursor, unused, error, &variables, &version))
        return false;
    if (check_only)
        return true;
    // The computer name is cut to its first 15 characters; a shorter name is kept whole.
    StoreString(computer, platform::GetComputerName().substr(0, 15));
    StoreString(version, theApp.m_strFileVersion.str());
    return true;
}

// Once the text is read, the run never fails. The result exists only as answers, so a call with no
// answer variables has no visible effect.
bool Script::IsFilenameValid(const char* arguments, std::vector<Variable>& variables, bool check_only,
                             CString& error)
{
    Answer answer;
    if (!ReadAnswerForm(arguments, variables, answer, error))
        return false;
    if (check_only)
        return true;
    const std::string name = answer.text.c_str();
    // Empty text is tested first because IsValidFileNameText accepts it: its loop has nothing to
    // reject.
    if (name.empty()) {
        StoreInt(answer.ok, 0);
        StoreString(answer.reason, "Filename can't be an empty string.");
    } else if (IsValidFileNameText(name)) {
        StoreInt(answer.ok, 1);
        StoreString(answer.reason, "");
    } else {
        StoreInt(answer.ok, 0);
        StoreString(answer.reason, "The entered filename has invalid character(s).");
    }
    return true;
}

bool Script::IsFileExist(const char* arguments, std::vector<Variable>& variables, bool check_only, CString& error)
{
    Answer answer;
    if (!ReadAnswerForm(arguments, variables, answer, error))
        return false;
    if (check_only)
        return true;
    // Paths written on the instrument's computer ignore letter case.
    const std::string path = answer.text.c_str();
    // An empty path counts as absent without a search. Otherwise the path is converted to native
    // form and exists when the case-ignoring search returns a non-empty result.
    const bool exists = !path.empty() && !platform::FindFileIgnoringCase(platform::NativePath(path)).empty();
    // The reason is always cleared here; this command gives no reason text.
    StoreString(answer.reason, "");
    StoreInt(answer.ok, exists ? 1 : 0);
    return true;
}

// Parameter 1 is the image type name as exact text, and parameter 2 is the interval. The
// 10..100000 ms range is checked only in the run.
bool Script::CustomerUI_SetWorkflowLiveImageIntervalByImageType(const char* arguments,
                                                                std::vector<Variable>& variables, bool check_only,
                                                                CString& error)
{
    const char* cursor = arguments;
    Tovanix::String type;
    int interval = 0;
    if (!OpenArgumentList(cursor, error) || !ReadStringParameter(1, cursor, type, error, &variables, nullptr) ||
        !ReadIntParameter(2, cursor, interval, error, &variables, nullptr))
        return false;
    if (check_only)
        return true;
    return SetWorkflowLiveImageIntervalByImageType(type.c_str(), interval, error);
}

// Each entry pairs a command number from the constants above with its Script member handler.
void InstallExperimentCommands(BuiltInHandlerTable& table)
{
    table.Set(kStartRecordingWorkflow, &Script::StartRecordingWorkflow);
    table.Set(kSingleWorkflowImageCapture, &Script::SingleWorkflowImageCapture);
    table.Set(kSetImageCapturePeriodMS, &Script::SetImageCapturePeriodMS);
    table.Set(kGetExperimentName, &Script::GetExperimentName);
    table.Set(kSetExperimentName, &Script::SetExperimentName);
    table.Set(kGetDataDirectory, &Script::GetDataDirectory);
    table.Set(kSetDataDirectory, &Script::SetDataDirectory);
    table.Set(kGetImageTypeDescription, &Script::GetImageTypeDescription);
    table.Set(kSetImageTypeDescription, &Script::SetImageTypeDescription);
    table.Set(kGetSystemInfo, &Script::GetSystemInfo);
    table.Set(kIsFilenameValid, &Script::IsFilenameValid);
    table.Set(kIsFileExist, &Script::IsFileExist);
    table.Set(kCustomerUI_SetWorkflowLiveImageIntervalByImageType,
              &Script::CustomerUI_SetWorkflowLiveImageIntervalByImageType);
}
