/*
 * Reads a built-in command's argument list from raw script text, moving the caller's cursor past
 * one parameter per call. Each reader works on a copy of the cursor. StartParameter skips blanks
 * and rejects the end of the text. The parameter is then taken either from a declared variable
 * found by LookUp or from a literal, and CloseParameter must find "," or ")" after it. Only when
 * all of that succeeds are the value, the found-variable pointer and the cursor written back, so a
 * failed call leaves the caller in place with only the error text set.
 */
#include "script/ArgumentReaders.h"

#include <cstring>
#include <string>

namespace {

// Chooses the type word printed in the missing-parameter and undefined-variable messages.
enum class Kind { String, Int, Double };

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::String: return "STRING";
    case Kind::Int: return "int";
    // Double is the only kind left once String and Int are handled, so it takes the default.
    default: return "double";
    }
}

// After a parameter: blanks, then ")" (cursor stays on it) or "," (stepped
// over with the blanks after it).
bool CloseParameter(const char*& cursor, const char* message, int number, CString& error)
{
    const char* p = SkipBlanks(cursor);
    if (*p == ')') {
        cursor = p;
        return true;
    }
    if (*p == ',') {
        // For "1 , 2" the cursor ends on the "2", ready for the next reader, while a ")" is left
        // in place for ArgumentListEnded or the command to see.
        cursor = SkipBlanks(p + 1);
        return true;
    }
    // message is a format with one %ld, filled with the 1-based parameter number; anything else
    // after the parameter, such as ";" or a stray word, fails here.
    error.Format(message, static_cast<long>(number));
    return false;
}

// The variable form of a parameter: the name at p must be declared.
Variable* LookUp(Kind kind, int number, const char*& p, std::vector<Variable>& variables, CString& error)
{
    const char* start = p;
    // The caller has already checked IsNameStart on the first character, so the name runs up to
    // the first character that IsNameChar rejects.
    while (IsNameChar(*p))
        ++p;
    // The text is not terminated at the end of the name, so the name is copied out before
    // FindVariable sees it.
    const std::string name(start, static_cast<size_t>(p - start));
    int index = -1;
    if (!FindVariable(variables, name.c_str(), &index)) {
        error.Format("Variable \"%s\" is not defined, expecting %s parameter %ld", name.c_str(), KindName(kind),
                     static_cast<long>(number));
        return nullptr;
    }
    // The pointer points into the vector, so it stays valid only while the vector is not resized.
    return &variables[static_cast<size_t>(index)];
}

// Steps over the characters that a number literal may continue with.
const char* SkipNumberRun(const char* p, const char* characters)
{
    // The *p test stops at the terminator, which strchr would otherwise report as found in
    // characters.
    while (*p && std::strchr(characters, *p))
        ++p;
    return p;
}

// Opens a parameter: blanks, then something must follow.
bool StartParameter(Kind kind, int number, const char*& p, CString& error, Variable** found)
{
    p = SkipBlanks(p);
    if (*p == '\0') {
        error.Format("Missing %s parameter %ld", KindName(kind), static_cast<long>(number));
        return false;
    }
    // Clearing here means a reader that fails after this point leaves *found null rather than
    // holding an earlier variable.
    if (found)
        *found = nullptr;
    return true;
}

}  // namespace

bool OpenArgumentList(const char*& cursor, CString& error)
{
    const char* p = SkipBlanks(cursor);
    if (*p != '(') {
        error = "Missing '('";
        return false;
    }
    p = SkipBlanks(p + 1);
    // "Cmd(" with nothing after it fails, while "Cmd()" passes with the cursor left on the ")".
    if (*p == '\0') {
        error = "missing );";
        return false;
    }
    cursor = p;
    return true;
}

bool ParseEmptyArgumentList(const char*& cursor, CString& error)
{
    const char* p = SkipBlanks(cursor);
    if (*p != '(') {
        error = "Missing '('";
        return false;
    }
    p = SkipBlanks(p + 1);
    if (*p != ')') {
        error = "missing )";
        return false;
    }
    p = SkipBlanks(p + 1);
    if (*p != ';') {
        error = "missing ; after )";
        return false;
    }
    // The cursor stays on the ";" rather than past it, so the caller consumes the end of the
    // statement.
    cursor = p;
    return true;
}

bool ReadStringParameter(int number, const char*& cursor, Tovanix::String& value, CString& error,
                         std::vector<Variable>* variables, Variable** found)
{
    const char* p = cursor;
    if (!StartParameter(Kind::String, number, p, error, found))
        return false;
    // Variable names are tried only when a list is passed; without a list, a name fails below as a
    // missing leading quote.
    if (variables && IsNameStart(*p)) {
        Variable* variable = LookUp(Kind::String, number, p, *variables, error);
        if (!variable)
            return false;
        if (variable->type != kVariableString) {
            error.Format("Variable %s is not type STRING, parameter %ld expected STRING", variable->name.c_str(),
                         static_cast<long>(number));
            return false;
        }
        if (!CloseParameter(p, "Expected ',' or ')' after parameter %ld", number, error))
            return false;
        // The value is copied only after the closing "," or ")" is confirmed, so a failed call
        // never changes the output.
        value = variable->sValue;
        if (found)
            *found = variable;
        cursor = p;
        return true;
    }
    if (*p != '"') {
        error.Format("Missing leading \" for string parameter %ld", static_cast<long>(number));
        return false;
    }
    const char* start = p + 1;
    const char* end = start;
    // There is no escape sequence: the first '"' after the opening one ends the literal.
    while (*end && *end != '"') {
        // The check runs before each content character, so with kMaxStringParameter at 1024 the
        // longest literal accepted has 1023 characters, and a 1024th character fails here.
        if (end - start >= kMaxStringParameter - 1) {
            error.Format("String parameter is too large, must be less than %ld characters",
                         static_cast<long>(kMaxStringParameter));
            return false;
        }
        ++end;
    }
    if (*end != '"') {
        error.Format("Missing trailing \" for string parameter %ld", static_cast<long>(number));
        return false;
    }
    p = end + 1;
    if (!CloseParameter(p, "Expected , or ) after string parameter %ld", number, error))
        return false;
    // An empty literal "" assigns an empty string instead of calling Assign with a length of zero.
    if (end == start)
        value = "";
    else
        value.Assign(start, static_cast<int32_t>(end - start));
    cursor = p;
    return true;
}

bool ReadIntParameter(int number, const char*& cursor, int& value, CString& error,
                      std::vector<Variable>* variables, Variable** found)
{
    const char* p = cursor;
    if (!StartParameter(Kind::Int, number, p, error, found))
        return false;
    int32_t read = 0;
    Variable* variable = nullptr;
    if (variables && IsNameStart(*p)) {
        variable = LookUp(Kind::Int, number, p, *variables, error);
        if (!variable)
            return false;
        if (variable->type == kVariableInt)
            read = variable->iValue;
        else if (variable->type == kVariableDouble)
            read = ClampDoubleToInt(variable->dValue);
        else {
            error.Format("Variable %s is not type int, parameter %ld expected int", variable->name.c_str(),
                         static_cast<long>(number));
            return false;
        }
    } else {
        // The literal is scanned starting at p, and SkipNumberRun then moves p over the digits and
        // signs, so "12 )" leaves p on the blank before ")" for CloseParameter.
        if (!ScanIntLiteral(p, read)) {
            error.Format("Invalid int parameter %ld", static_cast<long>(number));
            return false;
        }
        p = SkipNumberRun(p, "0123456789+-");
    }
    if (!CloseParameter(p, "Expected ',' or ')' after parameter %ld", number, error))
        return false;
    value = read;
    if (found)
        *found = variable;
    cursor = p;
    return true;
}

bool ReadDoubleParameter(int number, const char*& cursor, double& value, CString& error,
                         std::vector<Variable>* variables, Variable** found)
{
    const char* p = cursor;
    if (!StartParameter(Kind::Double, number, p, error, found))
        return false;
    double read = 0.0;
    Variable* variable = nullptr;
    if (variables && IsNameStart(*p)) {
        variable = LookUp(Kind::Double, number, p, *variables, error);
        if (!variable)
            return false;
        if (variable->type == kVariableDouble)
            read = variable->dValue;
        else if (variable->type == kVariableInt)
            read = variable->iValue;
        else {
            error.Format("Variable %s is not type double, parameter %ld expected double", variable->name.c_str(),
                         static_cast<long>(number));
            return false;
        }
    } else {
        if (!ScanDoubleLiteral(p, read)) {
            error.Format("Invalid double parameter %ld", static_cast<long>(number));
            return false;
        }
        // A lower-case "e" is not passed over, so "1e5" stops the parameter there.
        p = SkipNumberRun(p, "0123456789+-.E");
    }
    if (!CloseParameter(p, "Expected ',' or ')' after parameter %ld", number, error))
        return false;
    value = read;
    if (found)
        *found = variable;
    cursor = p;
    return true;
}

bool ArgumentListEnded(const char* cursor)
{
    // Blanks are skipped only for the test; the cursor itself is not moved.
    return *SkipBlanks(cursor) == ')';
}

void SkipArgument(const char*& cursor)
{
    const char* p = cursor;
    bool quoted = false;
    for (; *p; ++p) {
        // Each quote toggles the state, so an unclosed quote makes the rest of the text part of
        // the argument and the scan runs to the terminator.
        if (*p == '"')
            quoted = !quoted;
        else if (!quoted && (*p == ',' || *p == ')'))
            break;
    }
    // For "\"a,b\" , 3)" the scan passes the quoted comma, stops at the "," after the blank and
    // leaves the cursor on "3"; on a ")" or at the end of the text the cursor rests there.
    cursor = *p == ',' ? SkipBlanks(p + 1) : p;
}
