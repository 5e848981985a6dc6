// The commands that talk to the operator: information, continue or cancel, a
// number, a text, custom buttons, the timed wait and the operator notice.
// Argument errors show in the check pass; the windows open only at run time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/UiBridge.h"
#include "script/ArgumentReaders.h"
#include "script/BuiltInHandlers.h"
#include "script/Script.h"
#include "script/ScriptPrompts.h"
#include "support/AppLogs.h"

namespace {

// Registers nine operator-facing script commands under their command numbers and runs each in two
// passes. In the check pass a handler only reads its arguments with the shared readers and reports
// their errors. At run time it asks for an answer through Ask, which tries the UI bridge's answer
// script first, then the windows installed by SetScriptPromptWindows, and otherwise logs and
// reports a cancel. A cancel fails the continue/cancel, value and string prompts with "Script
// Stopped". An answer is range-checked first, then stored only in a target variable of the
// matching type. The timed wait polls every 100 ms and ends early once the script's running flag
// clears.
constexpr int32_t kPromptInfo = 0;
constexpr int32_t kPromptContinueCancel = 1;
constexpr int32_t kPromptForValue = 14;
constexpr int32_t kWaitWithTimer = 19;
constexpr int32_t kPromptForString = 29;
constexpr int32_t kPromptForValueInt = 50;
constexpr int32_t kPromptCustom = 52;
constexpr int32_t kInformOperator = 69;
constexpr int32_t kShowFluidicSystemState = 133;

// The main window's command that toggles the system state window.
constexpr int kSystemStateCommand = 32805;

// The error text that every cancelled prompt returns with false.
constexpr char kScriptStopped[] = "Script Stopped";
// Typed answers from a window are cut to this many characters before they are parsed or stored.
constexpr int kMaxValueText = 1023;

// Null until SetScriptPromptWindows installs the windows; every handler loads it afresh, so
// installing or clearing it takes effect at the next command.
std::atomic<ScriptPromptWindows*> g_promptWindows{nullptr};

// Only space and tab count as blanks; a newline before ")" is not stepped over.
bool IsBlankChar(char c) { return c == ' ' || c == '\t'; }

// After a single STRING parameter the reader must have stopped on ")"; it
// steps over a "," to a next parameter, which these commands do not take.
bool RequireCloseAfterString(const char* arguments, const char* cursor, CString& error)
{
    // Walks back over blanks to the last non-blank character before the cursor, which shows
    // whether the reader stepped over a ",".
    const char* before = cursor;
    while (before > arguments && IsBlankChar(before[-1]))
        --before;
    // For ("hi", ) the reader stops on ")" but the character before the blanks is ",", so this
    // fails; for ("hi") it passes.
    if (*cursor != ')' || (before > arguments && before[-1] == ',')) {
        error = "Missing ) after string parameter.";
        return false;
    }
    return true;
}

// The result of one modal prompt.
struct PromptAnswer {
    // Starts cancelled, so an Ask answered by neither the bridge nor a window counts as a cancel.
    bool cancelled = true;
    std::string text;  // the typed value, or a scripted answer's custom button
    // -1 means no window set it; PromptCustom then maps the scripted text to a button instead.
    int button = -1;   // the custom button the window reports
};

// Asks the answer script of the bridge first, then the operator's window.
template <class AskWindow>
PromptAnswer Ask(const char* command, const std::string& text, AskWindow askWindow)
{
    PromptAnswer answer;
    std::string scripted;
    // A scripted answer wins over any window; only the exact text "Cancel" counts as a cancel, and
    // any other text is taken as the value.
    if (platform::GetUiBridge().AnswerPrompt(command, text, &scripted)) {
        answer.cancelled = scripted == "Cancel";
        answer.text = scripted;
        return answer;
    }
    if (ScriptPromptWindows* windows = g_promptWindows.load()) {
        // The window callback fills in the cancel flag and the value or button itself.
        askWindow(*windows, answer);
        return answer;
    }
    // With no bridge answer and no window, the prompt text is logged and the answer stays
    // cancelled.
    std::string message = std::string(command) + "() : no operator window to answer: " + text;
    LogErrAndInfo(__FILE__, __LINE__, message.c_str());
    return answer;
}

PromptAnswer AskValue(const char* command, const std::string& prompt, const std::string& value)
{
    return Ask(command, prompt, [&](ScriptPromptWindows& windows, PromptAnswer& answer) {
        // The window edits a copy of the default, so the caller's default is untouched when the
        // window is cancelled.
        std::string edited = value;
        answer.cancelled = windows.PromptForValue(prompt, edited) != platform::IDOK;
        if (!answer.cancelled)
            answer.text = edited.substr(0, kMaxValueText);
    });
}

// Formats one double into a 512-byte buffer, cutting longer output; "%4.2lf" with 2.5 gives
// "2.50".
std::string Formatted(const char* format, double value)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Opens the argument list and reads the first STRING parameter, which may be a literal or a
// variable.
bool ReadPromptAndMessage(const char*& cursor, Tovanix::String& text, std::vector<Variable>& variables,
                          CString& error)
{
    return OpenArgumentList(cursor, error) && ReadStringParameter(1, cursor, text, error, &variables, nullptr);
}

// The button of a custom prompt named by a scripted answer: its number, or
// else one of the first four labels; 0 (no button) for anything else.
int CustomButtonFromAnswer(const std::string& answer, const std::string& labels)
{
    Tovanix::String list(labels.c_str());
    std::unique_ptr<Tovanix::String[]> fields;
    // Counts at most four labels. For labels "Yes;No;Retry": "2" gives 2, "5" gives 0, "No" gives
    // 2 and "Maybe" gives 0.
    const int32_t shown = std::min<int32_t>(list.Split(fields, ';'), 4);
    char* end = nullptr;
    const long number = std::strtol(answer.c_str(), &end, 10);
    // Counts as a number only when strtol takes the whole answer, so "2x" is compared with the
    // labels instead.
    if (end != answer.c_str() && *end == '\0')
        return number >= 0 && number <= shown ? static_cast<int>(number) : 0;
    for (int32_t i = 0; i < shown; ++i) {
        if (answer == fields[static_cast<size_t>(i)].c_str())
            return i + 1;
    }
    return 0;
}

}  // namespace

// Installs the windows that every prompt command uses; null leaves only the bridge and the log.
void SetScriptPromptWindows(ScriptPromptWindows* windows) { g_promptWindows.store(windows); }
ScriptPromptWindows* GetScriptPromptWindows() { return g_promptWindows.load(); }

std::string ExpandPromptEscapes(const std::string& text)
{
    std::string expanded;
    expanded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Turns only \n and \t into newline and tab. "\\n" written with two backslashes gives one
        // backslash and a newline, because the first backslash is kept as it stands.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 't')) {
            expanded += text[i + 1] == 'n' ? '\n' : '\t';
            ++i;
        } else {
            expanded += text[i];
        }
    }
    return expanded;
}

// Shows the message and goes on; neither a cancel nor a missing window fails the command.
bool Script::PromptInfo(const char* arguments, std::vector<Variable>& variables, bool check_only, CString& error)
{
    const char* cursor = arguments;
    Tovanix::String message;
    if (!ReadPromptAndMessage(cursor, message, variables, error) ||
        !RequireCloseAfterString(arguments, cursor, error))
        return false;
    if (check_only)
        return true;
    // Escapes are expanded only at run time, after the check pass has read the message.
    const std::string text = ExpandPromptEscapes(message.c_str());
    // Goes on whichever way the prompt was closed.
    Ask("PromptInfo", text, [&](ScriptPromptWindows& windows, PromptAnswer& answer) {
        answer.cancelled = windows.PromptInfo(text) != platform::IDOK;
    });
    return true;
}

bool Script::PromptContinueCancel(const char* arguments, std::vector<Variable>& variables, bool check_only,
                                  CString& error)
{
    const char* cursor = arguments;
    Tovanix::String message;
    if (!ReadPromptAndMessage(cursor, message, variables, error) ||
        !RequireCloseAfterString(arguments, cursor, error))
        return false;
    if (check_only)
        return true;
    const std::string text = ExpandPromptEscapes(message.c_str());
    const PromptAnswer answer =
        Ask("PromptContinueCancel", text, [&](ScriptPromptWindows& windows, PromptAnswer& result) {
            result.cancelled = windows.PromptContinueCancel(text) != platform::IDOK;
        });
    // This also fails when nothing can answer, since the default answer is cancelled.
    if (answer.cancelled) {
        error = kScriptStopped;
        return false;
    }
    return true;
}

bool Script::PromptForValue(const char* arguments, std::vector<Variable>& variables, bool check_only,
                            CString& error)
{
    const char* cursor = arguments;
    Tovanix::String prompt;
    double value = 0, minimum = 0, maximum = 0;
    Variable* target = nullptr;
    // Parameter 2 may name a variable, and target then points at it for the result; the limits are
    // read only as values.
    if (!ReadPromptAndMessage(cursor, prompt, variables, error) ||
        !ReadDoubleParameter(2, cursor, value, error, &variables, &target) ||
        !ReadDoubleParameter(3, cursor, minimum, error, &variables, nullptr) ||
        !ReadDoubleParameter(4, cursor, maximum, error, &variables, nullptr))
        return false;
    // These checks of the default run in the check pass too, so a default outside its limits fails
    // before the script runs.
    if (minimum > value) {
        error.Format("Default value %4.2lf is less than min value %4.2lf", value, minimum);
        return false;
    }
    if (value > maximum) {
        error.Format("Default value %4.2lf is greater than max value %4.2lf", value, maximum);
        return false;
    }
    if (check_only)
        return true;

    const PromptAnswer answer = AskValue("PromptForValue", prompt.c_str(), Formatted("%4.2lf", value));
    if (answer.cancelled) {
        error = kScriptStopped;
        return false;
    }
    double entered = 0;
    // NaN would pass both limits, so it counts as unreadable.
    if (std::sscanf(answer.text.c_str(), "%lf", &entered) != 1 || std::isnan(entered)) {
        error.Format("Entered value is not a valid floating point number: %s", answer.text.c_str());
        return false;
    }
    if (entered < minimum) {
        error.Format("Entered value %4.2lf is less than minimum value %4.2lf", entered, minimum);
        return false;
    }
    if (entered > maximum) {
        error.Format("Entered value: %4.2lf is greater than maximum value %4.2lf", entered, maximum);
        return false;
    }
    // Only a double variable in parameter 2 receives the value; a literal default receives
    // nothing, yet the command still succeeds.
    if (target && target->type == kVariableDouble)
        target->dValue = entered;
    return true;
}

bool Script::PromptForValueInt(const char* arguments, std::vector<Variable>& variables, bool check_only,
                               CString& error)
{
    const char* cursor = arguments;
    Tovanix::String prompt;
    int value = 0, minimum = 0, maximum = 0;
    Variable* target = nullptr;
    if (!ReadPromptAndMessage(cursor, prompt, variables, error) ||
        !ReadIntParameter(2, cursor, value, error, &variables, &target) ||
        !ReadIntParameter(3, cursor, minimum, error, &variables, nullptr) ||
        !ReadIntParameter(4, cursor, maximum, error, &variables, nullptr))
        return false;
    if (minimum > value) {
        error.Format("Default value %ld is less than min value %ld", static_cast<long>(value),
                     static_cast<long>(minimum));
        return false;
    }
    if (value > maximum) {
        error.Format("Default value %ld is greater than max value %ld", static_cast<long>(value),
                     static_cast<long>(maximum));
        return false;
    }
    if (check_only)
        return true;

    const PromptAnswer answer =
        AskValue("PromptForValueInt", prompt.c_str(), std::to_string(static_cast<long>(value)));
    if (answer.cancelled) {
        error = kScriptStopped;
        return false;
    }
    // Reads the leading number as "%ld" does ("12abc" gives 12); a number
    // beyond the 32-bit range is held at its limit, so the range check sees it.
    const char* text = answer.text.c_str();
    char* end = nullptr;
    errno = 0;
    // strtoll also reads a leading number, so "12abc" gives 12; errno is reset but the result is
    // checked by clamping instead.
    const long long parsed = std::strtoll(text, &end, 10);
    // Fails only when no digits are read at all, as for "abc" or an empty answer.
    if (end == text) {
        error.Format("Entered value is not a valid floating point number: %s", text);
        return false;
    }
    // "-5000000000" becomes INT32_MIN, and the minimum check then rejects it unless the minimum is
    // INT32_MIN.
    const int32_t entered = parsed > INT32_MAX ? INT32_MAX : parsed < INT32_MIN ? INT32_MIN : static_cast<int32_t>(parsed);
    if (entered < minimum) {
        error.Format("Entered value %ld is less than minimum value %ld", static_cast<long>(entered),
                     static_cast<long>(minimum));
        return false;
    }
    if (entered > maximum) {
        error.Format("Entered value: %ld is greater than maximum value %ld", static_cast<long>(entered),
                     static_cast<long>(maximum));
        return false;
    }
    // Only an int variable in parameter 2 receives the value.
    if (target && target->type == kVariableInt)
        target->iValue = entered;
    return true;
}

bool Script::PromptForString(const char* arguments, std::vector<Variable>& variables, bool check_only,
                             CString& error)
{
    const char* cursor = arguments;
    Tovanix::String prompt, value;
    Variable* target = nullptr;
    if (!ReadPromptAndMessage(cursor, prompt, variables, error) ||
        !ReadStringParameter(2, cursor, value, error, &variables, &target))
        return false;
    if (check_only)
        return true;
    // The field opens empty, whatever the variable holds.
    const PromptAnswer answer = AskValue("PromptForString", prompt.c_str(), std::string());
    if (answer.cancelled) {
        error = kScriptStopped;
        return false;
    }
    // Stores the typed text, at most 1023 characters, only into a STRING variable.
    if (target && target->type == kVariableString)
        target->sValue = answer.text.c_str();
    return true;
}

bool Script::PromptCustom(const char* arguments, std::vector<Variable>& variables, bool check_only, CString& error)
{
    const char* cursor = arguments;
    Tovanix::String message, labels;
    int button = 0;
    Variable* target = nullptr;
    if (!ReadPromptAndMessage(cursor, message, variables, error) ||
        !ReadStringParameter(2, cursor, labels, error, &variables, nullptr) ||
        !ReadIntParameter(3, cursor, button, error, &variables, &target))
        return false;
    // The button must go into a variable; a literal third parameter fails in the check pass as
    // well.
    if (!target) {
        error = "Third parameter must be an int variable.";
        return false;
    }
    if (check_only)
        return true;

    const std::string text = message.c_str();
    const std::string list = labels.c_str();
    const PromptAnswer answer = Ask("PromptCustom", text, [&](ScriptPromptWindows& windows, PromptAnswer& result) {
        int pressed = 0;
        result.cancelled = windows.PromptCustom(text, list, pressed) != platform::IDOK;
        // A cancelled window reports button 0, not -1, so its cancel flag alone decides the result
        // below.
        result.button = result.cancelled ? 0 : pressed;
    });
    // Escape is no cancel here: it answers button 0.
    int pressed = 0;
    if (!answer.cancelled)
        pressed = answer.button >= 0 ? answer.button : CustomButtonFromAnswer(answer.text, list);
    // A variable of another type receives nothing, yet the command succeeds.
    if (target->type == kVariableInt)
        target->iValue = pressed;
    return true;
}

bool Script::WaitWithTimer(Script& script, const char* arguments, std::vector<Variable>& variables, bool check_only,
                           CString& error)
{
    const char* cursor = arguments;
    double seconds = 0;
    Tovanix::String message;
    int countUp = 0;
    if (!OpenArgumentList(cursor, error) || !ReadDoubleParameter(1, cursor, seconds, error, &variables, nullptr) ||
        !ReadStringParameter(2, cursor, message, error, &variables, nullptr))
        return false;
    // The count-up flag may be left out; one that is given must read.
    if (*cursor != ')' && !ReadIntParameter(3, cursor, countUp, error, &variables, nullptr))
        return false;
    if (check_only)
        return true;
    // Checked only at run time; the negated form also rejects NaN. For example, 0.5 or 36001
    // fails.
    if (!(seconds >= 1 && seconds <= 36000)) {
        error = "WaitWithTimer() seconds must be between 1 and 36000";
        return false;
    }
    // Rounded to the nearest second, so 1.5 waits 2.
    const int whole = static_cast<int>(std::lround(seconds));
    platform::Clock& clock = platform::GetClock();
    constexpr auto kPoll = std::chrono::milliseconds(100);

    if (ScriptPromptWindows* windows = g_promptWindows.load()) {
        windows->ShowWaitWithTimer(whole, message.c_str(), countUp);
        // With a window, the wait lasts as long as the window is shown, however long that is.
        while (windows->IsWaitWithTimerVisible()) {
            // A stopped script closes the window and ends the wait without an error.
            if (!script.running.load()) {
                windows->EndWaitWithTimer();
                return true;
            }
            clock.SleepFor(kPoll);
        }
        return true;
    }
    // No window: the same wait, counted on the clock.
    const auto end = clock.Now() + std::chrono::seconds(whole);
    // A stopped script ends this wait early; it also returns true.
    while (clock.Now() < end) {
        if (!script.running.load())
            return true;
        clock.SleepFor(kPoll);
    }
    return true;
}

bool Script::InformOperator(const char* arguments, std::vector<Variable>& variables, bool check_only,
                            CString& error)
{
    const char* cursor = arguments;
    Tovanix::String message;
    int seconds = 0;
    if (!ReadPromptAndMessage(cursor, message, variables, error) ||
        !ReadIntParameter(2, cursor, seconds, error, &variables, nullptr))
        return false;
    if (check_only)
        return true;
    // The seconds value is passed to the window unchecked; without a window the message is only
    // logged.
    if (ScriptPromptWindows* windows = g_promptWindows.load())
        windows->InformOperator(ExpandPromptEscapes(message.c_str()), seconds);
    else
        LogErrAndInfo(__FILE__, __LINE__,
                      (std::string("InformOperator() - no operator window to show: ") + message.c_str()).c_str());
    return true;
}

bool Script::ShowFluidicSystemState(const char* arguments, std::vector<Variable>&, bool check_only, CString& error)
{
    const char* cursor = arguments;
    // Accepts only an empty argument list; each run-time call posts the toggle once.
    if (!ParseEmptyArgumentList(cursor, error))
        return false;
    if (!check_only)
        platform::PostCommand(kSystemStateCommand);
    return true;
}

void InstallPromptCommands(BuiltInHandlerTable& table)
{
    // Binds each command number to its handler; the numbers are the ones the table is indexed by.
    table.Set(kPromptInfo, &Script::PromptInfo);
    table.Set(kPromptContinueCancel, &Script::PromptContinueCancel);
    table.Set(kPromptForValue, &Script::PromptForValue);
    table.Set(kPromptForValueInt, &Script::PromptForValueInt);
    table.Set(kPromptForString, &Script::PromptForString);
    table.Set(kPromptCustom, &Script::PromptCustom);
    table.Set(kWaitWithTimer, &Script::WaitWithTimer);
    table.Set(kInformOperator, &Script::InformOperator);
    table.Set(kShowFluidicSystemState, &Script::ShowFluidicSystemState);
}
