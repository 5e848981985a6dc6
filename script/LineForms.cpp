/*
 * Recognizes the fixed line forms of a script and evaluates if and while conditions straight from
 * the line text, looking up each named operand in the variable list on every call. A condition is
 * read left to right: the keyword, "(", a first operand tried as a double, then an int, then a
 * STRING, and an optional operator. If there is an operator, a second operand follows, read as the
 * first operand's type, then ")" and a line end. The operand readers move the caller's cursor and
 * share the Compare template with the exported comparison functions.
 */
#include "script/LineForms.h"

#include <cstring>
#include <string>

namespace {

// A lone brace, with blanks allowed on both sides: "  }  // end" matches, "} else" does not.
bool IsBlockLine(const char* line, char brace)
{
    const char* p = SkipBlanks(line);
    if (*p != brace)
        return false;
    return IsLineEnd(SkipBlanks(p + 1));
}

// The keyword is matched as a prefix, and only optional blanks may lie between it and the ";", so
// "return ;" matches and "returned;" does not. Nothing may follow the ";" except a "//" comment,
// so "return; " with a trailing blank fails.
bool IsKeywordStatement(const char* line, const char* keyword)
{
    const char* p = SkipBlanks(line);
    const size_t length = std::strlen(keyword);
    if (std::strncmp(p, keyword, length) != 0)
        return false;
    p = SkipBlanks(p + length);
    if (*p != ';')
        return false;
    return IsLineEnd(p + 1);
}

// The name at the cursor, when one starts there.
bool ReadName(const char*& p, std::string& name)
{
    if (!IsNameStart(*p))
        return false;
    const char* start = p;
    while (IsNameChar(*p))
        ++p;
    name.assign(start, static_cast<size_t>(p - start));
    return true;
}

const Variable* FindNamed(const std::string& name, std::vector<Variable>& variables)
{
    int index = -1;
    return FindVariable(variables, name.c_str(), &index) ? &variables[static_cast<size_t>(index)] : nullptr;
}

// The longest run of the given characters at p.
std::string Run(const char* p, const char* characters)
{
    // The *end test is needed because strchr also finds the terminating NUL of characters; without
    // it the scan would run past the end of p.
    const char* end = p;
    while (*end && std::strchr(characters, *end))
        ++end;
    return std::string(p, static_cast<size_t>(end - p));
}

// The comparison of two values; unordered values (a NaN) make every
// comparison but "!=" false.
template <typename T>
bool Compare(const T& a, const T& b, ConditionOperator op)
{
    // None, the operator of a condition with no comparison, falls to default and gives false, so
    // callers test for None before calling.
    switch (op) {
    case ConditionOperator::Equal: return a == b;
    case ConditionOperator::NotEqual: return !(a == b);
    case ConditionOperator::Less: return a < b;
    case ConditionOperator::LessEqual: return a <= b;
    case ConditionOperator::Greater: return a > b;
    case ConditionOperator::GreaterEqual: return a >= b;
    default: return false;
    }
}

}  // namespace

bool ReadConditionOperator(const char*& p, ConditionOperator& op)
{
    // The two-character operators come before "<" and ">", so "<=" is never read as "<" followed
    // by a stray "=". A lone "=" matches nothing and leaves p where it was.
    static const struct {
        const char* text;
        ConditionOperator op;
    } operators[] = {{"==", ConditionOperator::Equal},        {"<=", ConditionOperator::LessEqual},
                     {">=", ConditionOperator::GreaterEqual}, {"<", ConditionOperator::Less},
                     {">", ConditionOperator::Greater},       {"!=", ConditionOperator::NotEqual}};
    for (const auto& candidate : operators) {
        const size_t length = std::strlen(candidate.text);
        if (std::strncmp(p, candidate.text, length) == 0) {
            p += length;
            op = candidate.op;
            return true;
        }
    }
    return false;
}

bool CompareDoubles(double a, double b, ConditionOperator op) { return Compare(a, b, op); }
bool CompareInts(int a, int b, ConditionOperator op) { return Compare(a, b, op); }

bool IsBlockBegin(const char* line) { return IsBlockLine(line, '{'); }
bool IsBlockEnd(const char* line) { return IsBlockLine(line, '}'); }
bool IsContinueStatement(const char* line) { return IsKeywordStatement(line, "continue"); }
bool IsBreakStatement(const char* line) { return IsKeywordStatement(line, "break"); }
bool IsReturnStatement(const char* line) { return IsKeywordStatement(line, "return"); }

bool SplitFunctionCall(const Tovanix::String& line, Tovanix::String& name, Tovanix::String& arguments)
{
    const char* p = SkipBlanks(line.c_str());
    std::string identifier;
    if (!ReadName(p, identifier))
        return false;
    p = SkipBlanks(p);
    // "ResetDIO;" has always been accepted without its parentheses.
    if (*p != '(' && !(identifier == "ResetDIO" && *p == ';'))
        return false;
    // On success the argument text keeps its "(" (or ";"): "  Wait (100);" gives the name "Wait"
    // and the arguments "(100);".
    name = identifier.c_str();
    arguments = p;
    return true;
}

bool ReadDoubleOperand(const char*& cursor, double& value, std::vector<Variable>& variables)
{
    const char* p = SkipBlanks(cursor);
    cursor = p;  // the blanks stay skipped
    if (*p == '\0')
        return false;
    std::string name;
    // A name is always taken as a variable. An INT variable is widened to double, while a STRING
    // or undeclared name fails and is never read as a literal.
    if (ReadName(p, name)) {
        const Variable* variable = FindNamed(name, variables);
        if (!variable || variable->type == kVariableString)
            return false;
        value = variable->type == kVariableDouble ? variable->dValue : variable->iValue;
        cursor = p;
        return true;
    }
    // A literal is the longest run of number characters: "2.5e3)" gives "2.5e3". ScanDoubleLiteral
    // decides whether that run is a number, and on success the cursor moves past the whole run.
    const std::string run = Run(p, "0123456789+-.Ee");
    if (run.empty() || !ScanDoubleLiteral(run.c_str(), value))
        return false;
    cursor = p + run.size();
    return true;
}

bool ReadIntOperand(const char*& cursor, int& value, std::vector<Variable>& variables)
{
    const char* p = SkipBlanks(cursor);
    cursor = p;
    if (*p == '\0')
        return false;
    std::string name;
    if (ReadName(p, name)) {
        const Variable* variable = FindNamed(name, variables);
        if (!variable || variable->type == kVariableString)
            return false;
        // A DOUBLE variable is narrowed through ClampDoubleToInt. The literal run has no ".", so
        // "2.5" reads as 2 and leaves ".5" at the cursor, which the caller then rejects.
        value = variable->type == kVariableInt ? variable->iValue : ClampDoubleToInt(variable->dValue);
        cursor = p;
        return true;
    }
    const std::string run = Run(p, "0123456789+-");
    int32_t read = 0;
    if (run.empty() || !ScanIntLiteral(run.c_str(), read))
        return false;
    value = read;
    cursor = p + run.size();
    return true;
}

bool ReadStringOperand(const char*& cursor, Tovanix::String& value, std::vector<Variable>& variables)
{
    const char* p = SkipBlanks(cursor);
    cursor = p;
    if (*p == '\0')
        return false;
    std::string name;
    if (ReadName(p, name)) {
        const Variable* variable = FindNamed(name, variables);
        if (!variable || variable->type != kVariableString)
            return false;
        value = variable->sValue;
        cursor = p;
        return true;
    }
    // A literal runs from one double quote to the next. There is no escape, so a STRING literal
    // cannot hold a quote, and a quote that is never closed fails.
    if (*p != '"')
        return false;
    const char* close = std::strchr(p + 1, '"');
    if (!close)
        return false;
    if (close == p + 1)
        value = "";
    else
        value.Assign(p + 1, static_cast<int32_t>(close - p - 1));
    cursor = close + 1;
    return true;
}

bool ParseCondition(const char* line, std::vector<Variable>& variables, bool& result, int& kind)
{
    const char* p = SkipBlanks(line);
    // kind is set as soon as the keyword matches, even when the line then proves malformed and
    // false is returned.
    if (std::strncmp(p, "if", 2) == 0) {
        kind = kConditionIf;
        p += 2;
    } else if (std::strncmp(p, "while", 5) == 0) {
        kind = kConditionWhile;
        p += 5;
    } else {
        return false;
    }
    p = SkipBlanks(p);
    if (*p != '(')
        return false;
    ++p;

    enum class Type { Double, Int, String } type;
    double d1 = 0.0, d2 = 0.0;
    int i1 = 0, i2 = 0;
    Tovanix::String s1, s2;
    // The double reader is tried first and accepts INT variables too, so an INT variable as first
    // operand makes a double comparison. A failed reader has already skipped the blanks, so the
    // next reader starts right at the operand.
    if (ReadDoubleOperand(p, d1, variables))
        type = Type::Double;
    else if (ReadIntOperand(p, i1, variables))
        type = Type::Int;
    else if (ReadStringOperand(p, s1, variables))
        type = Type::String;
    else
        return false;

    p = SkipBlanks(p);
    ConditionOperator op = ConditionOperator::None;
    // Without an operator the condition is a truth test. Otherwise the second operand must have
    // the first one's type, so "if (n == "a")" with n a number fails to parse.
    if (*p != ')') {
        if (!ReadConditionOperator(p, op))
            return false;
        bool read = false;
        switch (type) {
        case Type::Double: read = ReadDoubleOperand(p, d2, variables); break;
        case Type::Int: read = ReadIntOperand(p, i2, variables); break;
        case Type::String: read = ReadStringOperand(p, s2, variables); break;
        }
        if (!read)
            return false;
        p = SkipBlanks(p);
        if (*p != ')')
            return false;
    }
    // Both paths leave p at ")", so p + 1 is the text after it, which may hold only blanks and a
    // "//" comment.
    if (!IsLineEnd(SkipBlanks(p + 1)))
        return false;

    switch (type) {
    // For example, "if (count >= 3)" with count an INT holding 5 compares 5.0 with 3.0 and sets
    // result to true. "if (name)" is true for any non-empty STRING.
    case Type::Double: result = op == ConditionOperator::None ? d1 != 0.0 : Compare(d1, d2, op); break;
    case Type::Int: result = op == ConditionOperator::None ? i1 != 0 : Compare(i1, i2, op); break;
    case Type::String: {
        if (op == ConditionOperator::None) {
            result = s1.c_str()[0] != '\0';
        } else {
            // strcmp orders by unsigned characters, a proper prefix first.
            const int order = std::strcmp(s1.c_str(), s2.c_str());
            result = Compare(order, 0, op);
        }
        break;
    }
    }
    return true;
}
