// The check pass (ScriptCode::Load with Script::load_function and
// ScriptCode::BindArguments) and the executor (ScriptCode::Execute with
// Script::run_included_function), which runs the stored lines from their
// parsed form (script/ParsedLines.h).

#include <cstring>
#include <sstream>
#include <string>

#include "script/ArgumentReaders.h"
#include "script/BuiltInFunctions.h"
#include "script/LineForms.h"
#include "script/Script.h"
#include "script/ScriptLines.h"
#include "script/ScriptRun.h"
#include "support/AppLogs.h"

namespace {

// The innermost while block on the stack, or -1.
long InnermostWhile(const std::vector<CodeBlock>& blocks)
{
    // Scans from the top of the stack down, so nested loops resolve to the nearest while, and if
    // blocks between are passed over.
    for (long i = static_cast<long>(blocks.size()) - 1; i >= 0; --i) {
        if (blocks[static_cast<size_t>(i)].kind == kConditionWhile)
            return i;
    }
    // With no enclosing while, Load refuses the break or continue and Execute reports an internal
    // error.
    return -1;
}

// Leaves the blocks from the top down to and including block `target`, with
// the variables declared in them.
void LeaveBlocks(std::vector<CodeBlock>& blocks, long target, std::vector<Variable>& variables, int& depth)
{
    // Block i is opened at depth i + 1, so scopes from depth down to target + 1 are emptied; with
    // three blocks open and target 1, depths 3 and 2 lose their variables and one block stays.
    for (int d = depth; d > target; --d)
        RemoveScopeVariables(variables, d);
    blocks.resize(static_cast<size_t>(target));
    depth = static_cast<int>(blocks.size());
}

}  // namespace

// Blank, comment-only and include lines are not stored, and the next stored line after a condition
// must be "{", so Execute can find each condition directly before its "{". Blocks here hold file
// line numbers and are used only for nesting checks.
bool ScriptCode::Load(Script& owner, std::istream& file, const char* path, long firstLine, CString& error,
                      bool function_body)
{
    lines.clear();
    blocks.clear();
    std::vector<Variable> checkVariables;
    // Parameters are declared first so the body's lines can name them while being checked.
    if (function_body) {
        for (size_t i = 0; i < parameterNames.size(); ++i) {
            Variable parameter;
            parameter.type = parameterTypes[i];
            parameter.name = parameterNames[i].c_str();
            CString ignored;
            AddVariable(checkVariables, parameter, ignored);
        }
    }
    int depth = 0;
    bool codeSeen = false;
    bool expectBlockBegin = false;
    int lastKind = -1;
    long lineNumber = firstLine;

    std::string line;
    bool tooLong = false;
    while (ReadScriptLine(file, line, tooLong)) {
        ++lineNumber;
        if (tooLong) {
            // Cutting it would run its tail as a statement of its own.
            error.Format("%s at line %ld is longer than %ld characters.", path, lineNumber, kMaxScriptLineLength);
            return false;
        }
        CutScriptComment(line);
        const std::string trimmed = TrimmedCopy(line);
        if (trimmed.empty())
            continue;
        const char* text = trimmed.c_str();

        // Include lines are handled while loading and never stored, so Execute never meets them.
        if (std::strncmp(text, "#include ", 9) == 0) {
            if (codeSeen) {
                error.Format("%s at line %ld, include statements must precede any code.", path, lineNumber);
                return false;
            }
            CString includeError;
            if (!owner.ProcessInclude(text, includeError)) {
                error.Format("%s at line %ld : %s.", path, lineNumber, includeError.GetString());
                return false;
            }
            continue;
        }
        codeSeen = true;

        // The block records the condition's kind so later break and continue lines can find an
        // enclosing while.
        if (expectBlockBegin) {
            if (!IsBlockBegin(text)) {
                error.Format("%s at line %ld expected new code block beginning {", path, lineNumber);
                return false;
            }
            ++depth;
            lines.push_back(line);
            blocks.push_back(CodeBlock{static_cast<int32_t>(lineNumber), lastKind});
            expectBlockBegin = false;
            continue;
        }
        if (IsBlockEnd(text)) {
            // In a function body a "}" at depth 0 closes the function itself: reading stops there
            // and the rest of the file is left unread.
            if (depth == 0) {
                if (function_body)
                    return true;
                error.Format("%s at line %ld unexpected code block end }", path, lineNumber);
                return false;
            }
            // Variables declared inside the block leave scope with it, so later lines that name
            // them fail the check as they would when run.
            RemoveScopeVariables(checkVariables, depth);
            --depth;
            lines.push_back(line);
            blocks.pop_back();
            continue;
        }
        if (IsReturnStatement(text)) {
            lines.push_back(line);
            continue;
        }
        if (IsContinueStatement(text) || IsBreakStatement(text)) {
            if (InnermostWhile(blocks) < 0) {
                error.Format("%s at line %ld invalid %s statement, not inside a while loop", path, lineNumber,
                             IsContinueStatement(text) ? "continue" : "break");
                return false;
            }
            lines.push_back(line);
            continue;
        }
        // Any line without a trailing ";" must be an if() or while() condition, checked against
        // the variables declared so far; its kind is kept for the "{" that must follow.
        if (!EndsWithSemicolon(trimmed)) {
            bool result = false;
            int kind = -1;
            if (!ParseCondition(text, checkVariables, result, kind)) {
                error.Format("%s at line %ld does not end with ; and is not valid if() or while() statement.", path,
                             lineNumber);
                return false;
            }
            lastKind = kind;
            lines.push_back(line);
            expectBlockBegin = true;
            continue;
        }

        Tovanix::String statement(text);
        int type = -1;
        Variable* target = nullptr;
        CString lineError;
        // A statement is tried as a declaration, then as an assignment to a known variable, then
        // as a function call, in that order.
        if (ParseVariableType(statement, type)) {
            if (!DeclareVariables(statement, type, checkVariables, depth, lineError)) {
                error.Format("%s invalid line %ld : %s", path, lineNumber, lineError.GetString());
                return false;
            }
        } else if (FindLeadingVariable(statement, checkVariables, target)) {
            if (!AssignVariable(statement.c_str(), *target, checkVariables, lineError, true)) {
                error.Format("%s invalid line %ld : %s", path, lineNumber, lineError.GetString());
                return false;
            }
        } else {
            Tovanix::String name, arguments;
            if (!SplitFunctionCall(Tovanix::String(text), name, arguments)) {
                error.Format("%s invalid line %ld does not begin with valid variable name or function name", path,
                             lineNumber);
                return false;
            }
            const int builtIn = FindBuiltInFunction(name.c_str());
            int function = -1;
            if (builtIn >= 0) {
                // Execute makes the same call with false in place of this true and with the run's
                // variables instead of the check variables.
                if (!owner.ExecuteBuiltInFunction(g_BuiltInFunctions[static_cast<size_t>(builtIn)].index,
                                                  arguments.c_str(), checkVariables, true, lineError)) {
                    error.Format("%s at line %ld : %s", path, lineNumber, lineError.GetString());
                    return false;
                }
            } else if (owner.FindIncludedFunction(name.c_str(), &function)) {
                // A call of an included function is checked by reading and checking its body
                // again, which also refills that function's stored lines.
                if (!owner.load_function(function, arguments.c_str(), checkVariables, lineError)) {
                    error.Format("%s at line %ld : %s", path, lineNumber, lineError.GetString());
                    return false;
                }
            } else {
                error.Format("%s invalid line %ld no such function: %s", path, lineNumber, name.c_str());
                return false;
            }
        }
        lines.push_back(line);
    }
    // A condition on the last line, or a "{" never closed, leaves the script unbalanced.
    if (!blocks.empty() || expectBlockBegin) {
        error.Format("Did not close out all code blocks before the end of the script file: %s", path);
        return false;
    }
    return true;
}

// Checks one call of an included function: first its argument text against the caller's variables,
// then the function's body, read again from its file.
bool Script::load_function(int index, const char* arguments, std::vector<Variable>& variables, CString& error)
{
    if (index < 0 || index >= static_cast<int>(functions.size())) {
        error = "load_function () internal error #1";
        return false;
    }
    ScriptCode& code = functions[static_cast<size_t>(index)];
    // With no locals or passed lists, binding only checks the argument text against the parameter
    // types.
    if (!code.BindArguments(arguments, variables, error, nullptr, nullptr))
        return false;
    std::istringstream file;
    std::string refusal;
    if (!OpenScriptFile(code.file, file, &refusal)) {
        error.Format("laod_function () unable to open file for reading: %s%s", code.file.c_str(), refusal.c_str());
        return false;
    }
    // Up to and including the "{" line after the definition.
    std::string skipped;
    bool tooLong = false;
    for (long i = 0; i <= code.definitionLine; ++i) {
        if (!ReadScriptLine(file, skipped, tooLong)) {
            error.Format("load_function () internal error #2 : %s", code.file.c_str());
            return false;
        }
    }
    // Every call met while checking a body checks the callee once more, so the nesting of checks
    // is bounded by this counter, which is lowered again on each way out.
    if (++functionCallDepth > kMaxFunctionCallDepth) {
        --functionCallDepth;
        error.Format("load_function() : maximum recursion depth exceeded: %ld", static_cast<long>(kMaxFunctionCallDepth));
        return false;
    }
    // Load clears and refills code.lines and code.blocks; those lines are what
    // run_included_function later executes.
    const bool loaded = code.Load(*this, file, code.file.c_str(), code.definitionLine + 1, error, true);
    --functionCallDepth;
    return loaded;
}

// Parses "(arg, ...);" for the parameters in order. With locals given, each parameter becomes a
// local holding its argument's value; with passed given, the caller variable found for each
// argument, or nullptr, is kept at that parameter's position.
bool ScriptCode::BindArguments(const char* arguments, std::vector<Variable>& callerVariables, CString& error,
                               std::vector<Variable>* locals, std::vector<Variable*>* passed) const
{
    // A null argument text is treated as empty and fails on the missing "(".
    const char* cursor = SkipBlanks(arguments ? arguments : "");
    if (*cursor != '(') {
        error = "Missing '('";
        return false;
    }
    cursor = SkipBlanks(cursor + 1);
    // Text ending right after "(" is refused, while "()" passes: the loop reads nothing for a
    // function without parameters and ")" is then found.
    if (*cursor == '\0') {
        error = "missing );";
        return false;
    }
    for (size_t i = 0; i < parameterTypes.size(); ++i) {
        const int number = static_cast<int>(i);
        Variable value;
        value.type = parameterTypes[i];
        value.name = parameterNames[i].c_str();
        Variable* found = nullptr;
        bool read = false;
        // Each reader moves cursor past its argument and reports through found the caller variable
        // it named.
        switch (parameterTypes[i]) {
        case kVariableInt:
            read = ReadIntParameter(number, cursor, value.iValue, error, &callerVariables, &found);
            break;
        case kVariableDouble:
            read = ReadDoubleParameter(number, cursor, value.dValue, error, &callerVariables, &found);
            break;
        case kVariableString:
            read = ReadStringParameter(number, cursor, value.sValue, error, &callerVariables, &found);
            break;
        default:
            error = "load_function () internal error #2";
            return false;
        }
        if (!read)
            return false;
        if (locals) {
            CString ignored;
            AddVariable(*locals, value, ignored);
        }
        if (passed)
            passed->push_back(found);
    }
    cursor = SkipBlanks(cursor);
    if (*cursor != ')') {
        error = "Missing \")\" after parameters.";
        return false;
    }
    cursor = SkipBlanks(cursor + 1);
    if (*cursor != ';') {
        error = "Missing \";\" after function call.";
        return false;
    }
    cursor = SkipBlanks(cursor + 1);
    // After the ";" only blanks or a "//" comment may follow.
    if (*cursor != '\0' && !(cursor[0] == '/' && cursor[1] == '/')) {
        error = "Invalid characters following \";\"";
        return false;
    }
    return true;
}

// Runs the stored lines in order from their parsed form. Blocks here hold indices into lines, not
// file line numbers. True when the code runs out, reaches return or sees the owner's running flag
// cleared; false with error on a failing line.
bool ScriptCode::Execute(Script& owner, std::vector<Variable>& variables, CString& error, const char* scriptFileName)
{
    const long count = static_cast<long>(lines.size());
    int depth = 0;
    bool expectBlockBegin = false;
    int lastKind = -1;
    blocks.clear();
    m_parsed.Update(lines);

    for (long index = 0; index < count; ++index) {
        // Checked before every line, so a stop from another thread ends the run before its next
        // line and still counts as success.
        if (!owner.running.load()) {
            blocks.clear();
            return true;
        }
        const std::string& stored = lines[static_cast<size_t>(index)];
        // Observers are shown the variables and the line about to run, not their state after it.
        if (ScriptRunObserver* observer = GetScriptRunObserver()) {
            if (observer->IsVariableWatchVisible())
                observer->SetVariables(variables);
            observer->ShowCurrentLine(owner.handle, stored);
        }
        if (VariableWatchSink* watch = GetVariableWatchSink()) {
            if (watch->IsVisible())
                watch->SetVariables(variables);
        }
        ParsedLine& line = m_parsed[static_cast<size_t>(index)];

        // Reached only after a true condition, and Load required the "{" to come next.
        if (expectBlockBegin) {
            if (!line.blockBegin) {
                error = "Internal scripting error #10";
                return false;
            }
            blocks.push_back(CodeBlock{static_cast<int32_t>(index), lastKind});
            ++depth;
            expectBlockBegin = false;
            continue;
        }
        switch (line.kind) {
        case LineKind::BlockEnd: {
            if (depth == 0 || blocks.empty()) {
                error = "Internal scripting error #11";
                return false;
            }
            RemoveScopeVariables(variables, depth);
            const CodeBlock block = blocks.back();
            blocks.pop_back();
            --depth;
            if (block.kind == kConditionWhile)
                index = block.line - 2;  // the while line runs next
            continue;
        }
        // Ends only this code; in an included function control goes back to the caller's line.
        case LineKind::Return:
            blocks.clear();
            return true;
        case LineKind::Continue:
        case LineKind::Break: {
            const bool isContinue = line.kind == LineKind::Continue;
            const long loop = InnermostWhile(blocks);
            if (loop < 0) {
                error = isContinue ? "internal scripting error #16" : "internal scripting error #16a";
                return false;
            }
            const long open = blocks[static_cast<size_t>(loop)].line;
            // The while block itself is left too, with every block inside it, so its "}" must not
            // be handled again.
            LeaveBlocks(blocks, loop, variables, depth);
            if (isContinue) {
                // As at the while's "}", the condition at open - 1 runs next.
                index = open - 2;
                continue;
            }
            const long end = m_parsed.BlockEnd(open);
            if (end < 0) {
                error = "Internal scripting error #15a";
                return false;
            }
            // The loop's ++ then moves past the index BlockEnd gave for the while's "{", whose
            // block was already left.
            index = end;
            continue;
        }
        case LineKind::Condition: {
            bool result = false;
            int kind = -1;
            if (!line.condition->Evaluate(variables, result, kind)) {
                // A condition that cannot be evaluated also clears the owner's running flag.
                owner.running = false;
                error = "Internal scripting error #22";
                return false;
            }
            if (result) {
                expectBlockBegin = true;
                lastKind = kind;
                continue;
            }
            // A false condition skips its whole block: the next line run is the one after the
            // index BlockEnd gives.
            const long open = index + 1;
            if (open >= count || !m_parsed[static_cast<size_t>(open)].blockBegin) {
                error = "Internal scripting error #15";
                return false;
            }
            const long end = m_parsed.BlockEnd(open);
            if (end < 0) {
                error = "Internal scripting error #15";
                return false;
            }
            index = end;
            continue;
        }
        case LineKind::Declaration: {
            Tovanix::String statement(line.declaration.c_str());
            CString ignored;
            // A declaration runs each time its line is reached, at the current depth; inside a
            // loop the "}" removed the previous copy, so it is declared anew each pass.
            if (!DeclareVariables(statement, line.declarationType, variables, depth, ignored)) {
                error = "Internal scripting error #3";
                return false;
            }
            continue;
        }
        case LineKind::Statement:
            break;
        }

        // A leading name that matches no live variable falls through and is tried as a function
        // call.
        if (line.hasLeadingName) {
            if (Variable* target = line.leading.Find(variables)) {
                if (!line.assignment->Run(*target, variables)) {
                    error = "Internal scripting error #4";
                    return false;
                }
                continue;
            }
        }
        if (!line.isCall) {
            error = "Internal scripting error #1";
            return false;
        }
        const char* text = line.text.c_str();
        const int builtIn = FindBuiltInFunction(line.callName.c_str());
        CString callError;
        if (builtIn >= 0) {
            // The call is logged before it runs, with this code's file and the stored line.
            LogScriptLine(file.c_str(), stored.c_str());
            if (!owner.ExecuteBuiltInFunction(g_BuiltInFunctions[static_cast<size_t>(builtIn)].index,
                                              line.callArguments.c_str(), variables, false, callError)) {
                error.Format("%s : %s", text, callError.GetString());
                return false;
            }
            continue;
        }
        int function = -1;
        if (!owner.FindIncludedFunction(line.callName.c_str(), &function)) {
            error = "Internal scripting error #2.1";
            return false;
        }
        LogScriptLine(file.c_str(), stored.c_str());
        // The included function runs on its own variables; only parameters passed as variables are
        // written back.
        if (!owner.run_included_function(function, line.callArguments.c_str(), variables, callError)) {
            error.Format("%s : %s", line.callName.c_str(), callError.GetString());
            return false;
        }
    }
    // Blocks still open at the end are only logged; the run still counts as success.
    if (!blocks.empty()) {
        CString message;
        message.Format("Internal scripting error #12 at line: %ld file: %s", count, scriptFileName ? scriptFileName : "");
        LogErrAndInfo("Script", __LINE__, message.GetString());
    }
    return true;
}

// Runs an included function with arguments bound from the caller's variables, then copies each
// parameter's final value into the caller variable passed for it, so such parameters act as
// in-out.
bool Script::run_included_function(int index, const char* arguments, std::vector<Variable>& variables,
                                   CString& error)
{
    if (index < 0) {
        error = "run_included_function () Error #1";
        return false;
    }
    if (index >= static_cast<int>(functions.size())) {
        error = "run_included_function () Error #2";
        return false;
    }
    // Bounds nesting while running; the counter is lowered again on each way out below.
    if (++functionCallDepth > kMaxFunctionCallDepth) {
        --functionCallDepth;
        error.Format("run_included_function () : Maximum recursion depth %ld exceeded.",
                     static_cast<long>(kMaxFunctionCallDepth));
        return false;
    }
    ScriptCode& code = functions[static_cast<size_t>(index)];
    std::vector<Variable> locals;
    std::vector<Variable*> passed;
    // locals holds only the parameters, so the body cannot see the caller's variables.
    if (!code.BindArguments(arguments, variables, error, &locals, &passed)) {
        --functionCallDepth;
        return false;
    }
    const bool ran = code.Execute(*this, locals, error, fileName.c_str());
    --functionCallDepth;
    if (!ran)
        return false;

    // Hand the parameters back to the variables passed for them.
    for (size_t i = 0; i < passed.size() && i < code.parameterNames.size(); ++i) {
        Variable* caller = passed[i];
        // An argument that was not a caller variable has nothing to write back to.
        if (!caller)
            continue;
        int local = -1;
        if (!FindVariable(locals, code.parameterNames[i].c_str(), &local)) {
            error = "run_included_function() error #1";
            return false;
        }
        const Variable& value = locals[static_cast<size_t>(local)];
        if (value.type != caller->type) {
            error = "run_included_function() error #2 : Variable::Assign () failed because types don't match.";
            return false;
        }
        // All three value fields are copied whatever the type, once the types are known to match.
        caller->dValue = value.dValue;
        caller->iValue = value.iValue;
        caller->sValue = value.sValue;
    }
    return true;
}
