#pragma once

// The parsed form of the stored lines that the executor runs.
//
// A stored line is read once into its kind and the parts its statement needs:
// the names it uses, its literal values, its operator, the block end a jump
// goes to. Running the line then works on those parts and the variables
// alone, so a loop does not read its text again on every pass.
//
// Each line has exactly the outcome that the text readers (ParseCondition,
// ParseVariableType with DeclareVariables, FindLeadingVariable with
// AssignVariable, SplitFunctionCall) give the same line with the same
// variables. Where their outcome depends on the variables (whether a leading
// name is a variable, the type a value or an operand is read as), the parsed
// form holds what they read for each case and the choice is made when the
// line runs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "script/LineForms.h"
#include "script/Variable.h"

// A variable that a parsed line names. It is looked up by name at each use;
// the place it was last found at is tried first, which gives the same
// variable as FindVariable because a list holds each name once.
class VariableName {
public:
    VariableName() = default;
    explicit VariableName(std::string name) : m_name(std::move(name)) {}
    Variable* Find(std::vector<Variable>& variables);

private:
    std::string m_name;
    size_t m_slot = 0;
};

// The value of an assignment ("= value;" or "op= value"), as
// EvaluateAssignmentValue reads it for a target of each type.
struct AssignedValue {
    bool isName = false;
    VariableName variable;
    // For a literal, per type (indexed by kVariableDouble, kVariableInt,
    // kVariableString): whether it reads, and what it reads.
    bool reads[3] = {};
    double number = 0.0;
    int32_t integer = 0;
    bool quoted = false;  // a STRING target takes the text only when quoted
    std::string text;
    // Whether ";" follows the value (after blanks), per type of target.
    bool semicolonAfter[3] = {};
};

// The rest of a statement after the name of a variable: AssignVariable.
class ParsedAssignment {
public:
    void Parse(const char* text);
    // Runs it on target; false where AssignVariable fails (at run time).
    bool Run(Variable& target, std::vector<Variable>& variables);

private:
    bool AssignPlain(Variable& target, std::vector<Variable>& variables);
    bool Combine(Variable& target, std::vector<Variable>& variables);

    char m_op = 0;  // '=' for a plain assignment; '*', '/', '+', '-' compound; 0 neither
    AssignedValue m_value;
};

// The condition of an if or while line: ParseCondition.
class ParsedCondition {
public:
    void Parse(const char* line);
    bool Evaluate(std::vector<Variable>& variables, bool& result, int& kind);

private:
    struct Operand {
        bool isName = false;
        VariableName variable;
        bool reads = false;  // a literal read as the plan's type
        double number = 0.0;
        int integer = 0;
        std::string text;
    };
    // The line read with its first operand of one type (the types in the
    // order ParseCondition tries them: double, int, STRING).
    struct Plan {
        bool valid = false;  // the whole line reads with this type
        Operand first, second;
        ConditionOperator op = ConditionOperator::None;
    };
    enum { kDouble, kInt, kString, kTypes };
    static void ParsePlan(const char* operands, int type, Plan& plan);

    bool m_form = false;  // "if" or "while", then "("
    int m_kind = -1;
    bool m_firstIsName = false;
    Plan m_plans[kTypes];
};

enum class LineKind { BlockEnd, Return, Continue, Break, Condition, Declaration, Statement };

struct ParsedLine {
    std::string stored;  // the stored line this was parsed from
    std::string text;    // trimmed
    bool blockBegin = false;
    LineKind kind = LineKind::Statement;
    // Of a "{" line: the index of the "}" that closes its block; -1 none,
    // -2 not yet known.
    long blockEnd = -2;
    std::unique_ptr<ParsedCondition> condition;
    // A declaration: its type and the text after the keyword.
    int declarationType = kVariableUndefined;
    std::string declaration;
    // A statement: the name it starts with, the assignment after that name
    // (used when the name is a variable), and the call form of the line.
    bool hasLeadingName = false;
    VariableName leading;
    std::unique_ptr<ParsedAssignment> assignment;
    bool isCall = false;
    std::string callName;
    std::string callArguments;
};

// The parsed lines of one piece of code. A copy starts empty and parses again.
class ParsedCode {
public:
    ParsedCode() = default;
    ParsedCode(const ParsedCode&) {}
    ParsedCode(ParsedCode&&) = default;
    ParsedCode& operator=(const ParsedCode&)
    {
        m_lines.clear();
        return *this;
    }
    ParsedCode& operator=(ParsedCode&&) = default;

    // Parses the lines unless they are the lines parsed last.
    void Update(const std::vector<std::string>& lines);
    ParsedLine& operator[](size_t index) { return m_lines[index]; }
    // From the line after a "{" at `open`, the index of the "}" that closes
    // it, or -1 when the code ends first (found once, then kept).
    long BlockEnd(long open);

private:
    std::vector<ParsedLine> m_lines;
};
