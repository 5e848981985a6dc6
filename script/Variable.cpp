/*
 * Parses and evaluates script variables: declarations with the keywords double, int and STRING,
 * plain and compound assignments, and the lookup, scoping and removal of variables held in one
 * vector. ParseVariableType cuts the type keyword off a statement, and DeclareVariables then reads
 * the names and an optional initializer. AssignVariable handles a statement whose leading name
 * FindLeadingVariable has already cut off. Both routes evaluate a right-hand side through
 * EvaluateAssignmentValue, which copies another variable or scans a literal of the target's type.
 * Names compare case-insensitively in ASCII, and each variable carries the depth it was declared
 * at, so RemoveScopeVariables can drop a whole depth at once; int arithmetic wraps at 32 bits
 * while conversions from double clamp.
 */
#include "script/Variable.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Longest literal of a STRING assignment: the closing quote must be among
// the first 1000 characters after the opening one.
constexpr int kMaxQuotedAssignment = 1000;

// A type keyword must be followed by a character that IsBlank accepts, so "integer x" does not
// match int.
bool IsTypeEnd(char ch) { return IsBlank(ch); }

// Reads a name at text; returns its length (0 when none starts there).
int NameLength(const char* text)
{
    // A name is one IsNameStart character followed by any run of IsNameChar ones; the text itself
    // is not changed.
    if (!IsNameStart(*text))
        return 0;
    int length = 1;
    while (IsNameChar(text[length]))
        ++length;
    return length;
}

// Folds only the ASCII letters a to z, so the case of any other character must match exactly.
char FoldAscii(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

// Keeps the low 32 bits of the 64-bit result: 2147483647 + 1 computes 2147483648, which becomes
// -2147483648.
int32_t WrapToInt(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// Length of the run of characters that a double literal of an assignment
// consumes: digits, '.', 'E', 'e', '+', '-'.
int DoubleRunLength(const char* text)
{
    // For "2.5e3;" the count is 5, stopping at the ';'.
    int length = 0;
    while (text[length] != '\0' && ((text[length] >= '0' && text[length] <= '9') || std::strchr(".Ee+-", text[length])))
        ++length;
    return length;
}

// An optional sign, then digits.
int IntRunLength(const char* text)
{
    // For "-42;" the length is 3, and a lone sign gives 1.
    int length = (*text == '+' || *text == '-') ? 1 : 0;
    while (text[length] >= '0' && text[length] <= '9')
        ++length;
    return length;
}

// Copies the value of the declared variable whose name starts text into target, converting between
// types. An int target takes a double clamped by ClampDoubleToInt (7.9 gives 7), a double target
// takes a widened int, and a STRING target takes a number through a Tovanix::String constructor.
// The lookup ignores case, and only the name's length is added to consumed.
bool ReadVariableValue(Variable& target, const char* text, std::vector<Variable>& variables, CString& error,
                       int* consumed)
{
    const int length = NameLength(text);
    const std::string name(text, static_cast<size_t>(length));
    int index = -1;
    if (!FindVariable(variables, name.c_str(), &index)) {
        error.Format("Invalid assignment string \"%s\" has not been declared", name.c_str());
        return false;
    }
    // Copy first: the source may be the target itself.
    const Variable source = variables[static_cast<size_t>(index)];
    switch (target.type) {
    case kVariableDouble:
        if (source.type == kVariableDouble)
            target.dValue = source.dValue;
        else if (source.type == kVariableInt)
            target.dValue = source.iValue;
        else {
            error.Format("Invalid assignment string \"%s\" is not type double or int", name.c_str());
            return false;
        }
        break;
    case kVariableInt:
        if (source.type == kVariableInt)
            target.iValue = source.iValue;
        else if (source.type == kVariableDouble)
            target.iValue = ClampDoubleToInt(source.dValue);
        else {
            error.Format("Invalid assignment string \"%s\" is not type int or double", name.c_str());
            return false;
        }
        break;
    // Reached for any target type other than double or int; EvaluateAssignmentValue rejects any
    // other type before calling here.
    default:  // STRING
        if (source.type == kVariableString)
            target.sValue = source.sValue;
        else if (source.type == kVariableInt)
            target.sValue = Tovanix::String(source.iValue);
        else
            target.sValue = Tovanix::String(source.dValue);
        break;
    }
    if (consumed)
        *consumed += length;
    return true;
}

}  // namespace

// NaN maps to 0, and any value at or past an int limit maps to that limit, so 3e9 gives 2147483647
// and -2.7 gives -2.
int32_t ClampDoubleToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(value);  // truncates toward zero
}

// Leading whitespace (space and \t to \r) and one sign are allowed, but a digit must follow, or
// the scan fails with value untouched. Values out of range clamp, so "99999999999" gives
// 2147483647; characters after the digits are ignored.
bool ScanIntLiteral(const char* text, int32_t& value)
{
    const char* start = text;
    while (*start == ' ' || (*start >= '\t' && *start <= '\r'))
        ++start;
    const char* digits = start + ((*start == '+' || *start == '-') ? 1 : 0);
    if (!(*digits >= '0' && *digits <= '9'))
        return false;
    errno = 0;
    const long long wide = std::strtoll(start, nullptr, 10);
    value = static_cast<int32_t>(std::clamp<long long>(wide, INT32_MIN, INT32_MAX));
    return true;
}

// Succeeds whenever strtod consumes at least one character, which includes the forms it accepts
// such as "inf" and hex; value is left unchanged on failure.
bool ScanDoubleLiteral(const char* text, double& value)
{
    char* end = nullptr;
    const double read = std::strtod(text, &end);
    if (end == text)
        return false;
    value = read;
    return true;
}

// Applies op to value in place. A zero divisor fails in the run pass, but in the check pass it
// returns success with value unchanged, so checking goes on. Any operator other than * / + - fails
// in both passes.
bool ApplyDoubleOperator(double& value, double operand, char op, bool check_only, CString* error)
{
    switch (op) {
    case '*': value *= operand; return true;
    case '+': value += operand; return true;
    case '-': value -= operand; return true;
    case '/':
        if (operand == 0.0) {
            if (check_only)
                return true;  // the check pass divides by 1
            if (error)
                *error = "Attempt to divide by zero.";
            return false;
        }
        value /= operand;
        return true;
    default:
        if (error)
            *error = "Invalid math operator, must be * / + -";
        return false;
    }
}

// Follows the same rules as the double version, but each result is computed in 64 bits and wrapped
// to 32: 2000000000 * 2 gives -294967296.
bool ApplyIntOperator(int32_t& value, int32_t operand, char op, bool check_only, CString* error)
{
    switch (op) {
    case '*': value = WrapToInt(static_cast<int64_t>(value) * operand); return true;
    case '+': value = WrapToInt(static_cast<int64_t>(value) + operand); return true;
    case '-': value = WrapToInt(static_cast<int64_t>(value) - operand); return true;
    case '/':
        if (operand == 0) {
            if (check_only)
                return true;
            if (error)
                *error = "Attempt to divide by zero.";
            return false;
        }
        // In 64 bits the most negative int divided by -1 does not trap;
        // it wraps back to itself like the other int operations.
        value = WrapToInt(static_cast<int64_t>(value) / operand);
        return true;
    default:
        if (error)
            *error = "Invalid math operator, must be * / + -";
        return false;
    }
}

// Dispatches on this variable's own type and reads the matching field of operand, so operand must
// already hold a value of that type, as AssignVariable arranges. STRING supports only + and
// appends: "ab" += "cd" gives "abcd".
bool Variable::ApplyOperator(const Variable& operand, char op, CString& error, bool check_only)
{
    switch (type) {
    case kVariableDouble:
        return ApplyDoubleOperator(dValue, operand.dValue, op, check_only, &error);
    case kVariableInt:
        return ApplyIntOperator(iValue, operand.iValue, op, check_only, &error);
    case kVariableString:
        if (op != '+') {
            error = "Invalid math operator, must be +";
            return false;
        }
        sValue.Append(operand.sValue.c_str());
        return true;
    default:
        error.Format("Variable %s has undefined type", name.c_str());
        return false;
    }
}

// Keywords are case-sensitive and tried in the order double, int, STRING. On a match, the leading
// blanks and the keyword are cut from statement while the blank after the keyword stays, so "  int
// a;" becomes " a;".
bool ParseVariableType(Tovanix::String& statement, int& type)
{
    const char* text = statement.c_str();
    const char* start = SkipBlanks(text);
    struct Keyword {
        const char* word;
        int length;
        int type;
    };
    static const Keyword keywords[] = {{"double", 6, kVariableDouble}, {"int", 3, kVariableInt},
                                       {"STRING", 6, kVariableString}};
    for (const Keyword& keyword : keywords) {
        if (std::strncmp(start, keyword.word, static_cast<size_t>(keyword.length)) == 0 &&
            IsTypeEnd(start[keyword.length])) {
            type = keyword.type;
            statement.Delete(0, static_cast<int32_t>(start - text) + keyword.length);
            return true;
        }
    }
    return false;
}

// Reads comma-separated names into variables at scope depth; a ',' or ';' adds the pending name,
// and a ';' also cuts the declaration off statement. An initializer ends the declaration: "int a =
// 1;" works, but "int a = 1, b;" fails because ';' must follow the value. Only one blank is
// skipped between a name and its punctuation, and AddVariable refuses duplicates even when their
// case differs.
bool DeclareVariables(Tovanix::String& statement, int type, std::vector<Variable>& variables, int depth,
                      CString& error)
{
    // text points into statement, which is changed only just before each return, so the pointer
    // stays valid through the loop.
    const char* text = statement.c_str();
    int pos = 0;
    for (;;) {
        pos = static_cast<int>(SkipBlanks(text + pos) - text);
        const int length = NameLength(text + pos);
        if (length == 0) {
            error.Format("Invalid variable name: %s", text + pos);
            return false;
        }
        Variable variable;
        variable.type = type;
        variable.scope = depth;
        variable.name.Assign(text + pos, length);
        pos += length;
        if (IsBlank(text[pos]))
            ++pos;

        const char ch = text[pos];
        if (ch == ';') {
            if (!AddVariable(variables, variable, error))
                return false;
            statement.Delete(0, pos + 1);
            return true;
        }
        if (ch == ',') {
            if (!AddVariable(variables, variable, error))
                return false;
            ++pos;
            continue;
        }
        if (ch == '=') {
            const int valueStart = pos + 1;
            pos = static_cast<int>(SkipBlanks(text + valueStart) - text);
            int consumed = 0;
            if (!EvaluateAssignmentValue(variable, text + pos, variables, error, &consumed))
                return false;
            pos = static_cast<int>(SkipBlanks(text + pos + consumed) - text);
            if (text[pos] != ';') {
                error = "Expected ';' after variable assignment.";
                return false;
            }
            if (!AddVariable(variables, variable, error))
                return false;
            // The cut is placed by running ParseQuotedString from the start of the value, so a ';'
            // inside a quoted STRING initializer does not end it; when that search fails, the ';'
            // found after the value is used instead.
            int end = valueStart;
            if (!ParseQuotedString(text, end, error))
                end = pos;
            statement.Delete(0, end + 1);
            return true;
        }
        // Anything else: the name just read is dropped and reading goes on
        // from here ("int a b;" declares only b).
    }
}

// Matches a declared name at the start of statement, ignoring case, and cuts the blanks and the
// name off it. found points into variables, so it becomes invalid once the vector reallocates.
// When no declared name leads, it returns false with statement untouched.
bool FindLeadingVariable(Tovanix::String& statement, std::vector<Variable>& variables, Variable*& found)
{
    const char* text = statement.c_str();
    const char* start = SkipBlanks(text);
    const int length = NameLength(start);
    if (length == 0)
        return false;
    const std::string name(start, static_cast<size_t>(length));
    int index = -1;
    if (!FindVariable(variables, name.c_str(), &index))
        return false;
    found = &variables[static_cast<size_t>(index)];
    statement.Delete(0, static_cast<int32_t>(start - text) + length);
    return true;
}

// Expects the text right after the variable name: either '=' then a value and ';', or a compound
// operator such as "+=". For an int x holding 5, "*= 3" evaluates 3 into a temporary of x's type
// and leaves 15 in x. The compound form passes no consumed count, so what follows its value is not
// examined.
bool AssignVariable(const char* text, Variable& target, std::vector<Variable>& variables, CString& error,
                    bool check_only)
{
    text = SkipBlanks(text);
    if (*text == '=') {
        text = SkipBlanks(text + 1);
        int consumed = 0;
        if (!EvaluateAssignmentValue(target, text, variables, error, &consumed))
            return false;
        text = SkipBlanks(text + consumed);
        if (*text != ';') {
            error = "Expected ';' after variable assignment.";
            return false;
        }
        return true;
    }
    if ((*text == '*' || *text == '/' || *text == '+' || *text == '-') && text[1] == '=') {
        const char op = *text;
        text = SkipBlanks(text + 2);
        Variable operand;
        operand.type = target.type;
        if (!EvaluateAssignmentValue(operand, text, variables, error, nullptr))
            return false;
        return target.ApplyOperator(operand, op, error, check_only);
    }
    error = "Expected '=' following variable name.";
    return false;
}

// Rejects an unknown target type first. When text starts a name, the value is taken from that
// variable; otherwise a literal of the target's type is scanned. consumed grows by the characters
// taken, so callers can then look for the closing ';'.
bool EvaluateAssignmentValue(Variable& target, const char* text, std::vector<Variable>& variables,
                             CString& error, int* consumed)
{
    if (target.type != kVariableDouble && target.type != kVariableInt && target.type != kVariableString) {
        error.Format("Variable %s has undefined type", target.name.c_str());
        return false;
    }
    if (IsNameStart(*text))
        return ReadVariableValue(target, text, variables, error, consumed);

    switch (target.type) {
    case kVariableDouble: {
        double value = 0.0;
        if (!ScanDoubleLiteral(text, value)) {
            error.Format("Invalid assignment string \"%s\" for variable %s", text, target.name.c_str());
            return false;
        }
        target.dValue = value;
        if (consumed)
            *consumed += DoubleRunLength(text);
        return true;
    }
    case kVariableInt: {
        int32_t value = 0;
        if (!ScanIntLiteral(text, value)) {
            error.Format("Invalid assignment string \"%s\" for variable %s", text, target.name.c_str());
            return false;
        }
        target.iValue = value;
        if (consumed)
            *consumed += IntRunLength(text);
        return true;
    }
    default: {
        if (*text != '"')
            return true;  // not a STRING value: nothing read, nothing changed
        // The search stops at the end of the text as well as after 1000 characters.
        int close = 1;
        while (close <= kMaxQuotedAssignment && text[close] && text[close] != '"')
            ++close;
        if (close > kMaxQuotedAssignment) {
            error.Format("Invalid assignment end quote not found after 1000 characters while assigning variable %s",
                         target.name.c_str());
            return false;
        }
        if (text[close] != '"') {
            error.Format("Invalid assignment end quote not found while assigning variable %s", target.name.c_str());
            return false;
        }
        // For "ab"; the search stops with close at 3, the value becomes ab, and consumed grows by
        // 4 to cover both quotes.
        if (close == 1)
            target.sValue = "";
        else
            target.sValue.Assign(text + 1, close - 1);
        if (consumed)
            *consumed += close + 1;
        return true;
    }
    }
}

// Moves position from its start point past an optional quoted string to the next ',' or ';',
// leaving position on that character; position is changed only on success. In = "a;b"; it ends on
// the final ';' when started just after the '='.
bool ParseQuotedString(const char* text, int& position, CString& error)
{
    int pos = static_cast<int>(SkipBlanks(text + position) - text);
    if (text[pos] == '"') {
        ++pos;
        while (text[pos] && text[pos] != '"')
            ++pos;
        if (!text[pos]) {
            error = "ParseQuotedString () : missing closing quote";
            return false;
        }
        ++pos;
    }
    while (text[pos] && text[pos] != ',' && text[pos] != ';')
        ++pos;
    if (!text[pos]) {
        error = "ParseQuotedString () : missing , or ;";
        return false;
    }
    position = pos;
    return true;
}

// Refuses a name already present in any case and at any scope, so an inner block cannot reuse an
// outer name.
bool AddVariable(std::vector<Variable>& variables, const Variable& variable, CString& error)
{
    if (FindVariable(variables, variable.name.c_str(), nullptr)) {
        error.Format("Variable %s has already been defined.", variable.name.c_str());
        return false;
    }
    variables.push_back(variable);
    return true;
}

// Removes every variable declared at exactly this depth, keeping shallower and deeper ones.
bool RemoveScopeVariables(std::vector<Variable>& variables, int depth)
{
    std::erase_if(variables, [depth](const Variable& variable) { return variable.scope == depth; });
    return true;
}

// Returns true only when both strings also end together: "Abc" and "aBC" match, while "ab" and
// "abc" do not.
bool VariableNamesEqual(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        if (FoldAscii(*a) != FoldAscii(*b))
            return false;
    }
    return *a == *b;
}

// A linear scan that returns the first match in declaration order; index may be null when only
// existence matters.
bool FindVariable(const std::vector<Variable>& variables, const char* name, int* index)
{
    for (size_t i = 0; i < variables.size(); ++i) {
        if (VariableNamesEqual(variables[i].name.c_str(), name)) {
            if (index)
                *index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}
