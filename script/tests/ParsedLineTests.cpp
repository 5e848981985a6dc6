// The parsed form of a line gives the outcome the text readers give the same
// line: conditions against ParseCondition, assignments against
// FindLeadingVariable with AssignVariable, over a table of lines and many
// random ones, and again after the variables have moved or changed type.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "script/LineForms.h"
#include "script/ParsedLines.h"
#include "script/Variable.h"
#include "script/tests/ScriptTestSupport.h"

namespace {

// Every field of every variable, doubles to the bit.
std::string Dump(const std::vector<Variable>& variables)
{
    std::string text;
    for (const Variable& v : variables) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "%d %s %d %a %d [", v.type, v.name.c_str(), v.scope, v.dValue, v.iValue);
        text += buffer;
        text += v.sValue.c_str();
        text += "]\n";
    }
    return text;
}

// Variable lists the lines run against: the same names in other places and
// of other types, so a name found at one place is found again by its name.
const std::vector<std::vector<Variable>>& VariableLists()
{
    using scripttest::Declared;
    static const std::vector<std::vector<Variable>> lists{
        Declared({"int n = -2147483648;", "int a = 3;", "double d = 1e300;", "STRING s = \"abc\";", "int Count;"}),
        Declared({"STRING a = \"a\";", "double n = -0.5;", "int s = 7;", "double d = 2.5;", "STRING Count = \"\";"}),
        Declared({"double d = 0;", "int a = 0;", "STRING s = \"\";"}),
        Declared({"int big = 2147483647;", "double a = 1e-300;", "STRING n = \"12\";", "double s = 3;"}),
        {},
    };
    return lists;
}

const char* const kTokens[] = {
    " ", "\t", "=", "+=", "-=", "*=", "/=", "==", "<=", ">=", "!=", "<", ">", ";", "(", ")", ")", "\"", "\"abc\"",
    "\"\"", "\"a;b\"", "//", "a", "n", "s", "d", "Count", "A", "big", "nothing", "_x9", "5", "-", "+", ".", "E",
    "e", "1e5", "3-2", "2.5", "-0", "0", "2147483648", "-2147483649", "1e400", ",", "{", "x",
};

std::string RandomTail(std::mt19937& random, int maxTokens)
{
    std::uniform_int_distribution<size_t> pick(0, std::size(kTokens) - 1);
    std::uniform_int_distribution<int> count(0, maxTokens);
    std::string text;
    for (int i = count(random); i > 0; --i)
        text += kTokens[pick(random)];
    return text;
}

// The text readers' outcome and the parsed form's for one condition line,
// with the same parsed form run on every variable list in turn (twice each).
void ExpectSameCondition(const std::string& line)
{
    ParsedCondition parsed;
    parsed.Parse(line.c_str());
    std::vector<std::vector<Variable>> lists = VariableLists();
    for (int round = 0; round < 2; ++round) {
        for (std::vector<Variable>& variables : lists) {
            bool expectedResult = false, result = false;
            int expectedKind = -1, kind = -1;
            const bool expected = ParseCondition(line.c_str(), variables, expectedResult, expectedKind);
            const bool got = parsed.Evaluate(variables, result, kind);
            ASSERT_EQ(got, expected) << line << "\n" << Dump(variables);
            if (expected) {
                ASSERT_EQ(result, expectedResult) << line << "\n" << Dump(variables);
                ASSERT_EQ(kind, expectedKind) << line;
            }
        }
    }
}

// The same for one assignment line ("name rest").
void ExpectSameAssignment(const std::string& line)
{
    const char* start = SkipBlanks(line.c_str());
    size_t length = 0;
    while (start[length] && IsNameChar(start[length]))
        ++length;
    ASSERT_GT(length, 0u) << line;
    VariableName leading(std::string(start, length));
    ParsedAssignment parsed;
    parsed.Parse(start + length);

    for (int round = 0; round < 2; ++round) {
        for (const std::vector<Variable>& list : VariableLists()) {
            std::vector<Variable> expectedVariables = list;
            std::vector<Variable> variables = list;
            Tovanix::String statement(line.c_str());
            Variable* expectedTarget = nullptr;
            const bool found = FindLeadingVariable(statement, expectedVariables, expectedTarget);
            Variable* target = leading.Find(variables);
            ASSERT_EQ(target != nullptr, found) << line;
            if (!found)
                continue;
            CString error;
            const bool expected = AssignVariable(statement.c_str(), *expectedTarget, expectedVariables, error, false);
            const bool got = parsed.Run(*target, variables);
            ASSERT_EQ(got, expected) << line << "\n" << Dump(list);
            ASSERT_EQ(Dump(variables), Dump(expectedVariables)) << line;
        }
    }
}

TEST(ParsedLineTest, ConditionsReadAsTheTextReadersReadThem)
{
    const char* const lines[] = {
        "if (a > 2)", "while (n < a)", "if (d == d)", "if (s == \"abc\")", "if (\"abc\" != s)", "if (s < Count)",
        "if (a)", "if (s)", "if (\"\")", "if (0)", "if (-0.0)", "if (5-3 > 1)", "if (1e400 > d)",
        "if (2147483648 == 2147483647)", "if (+ > 1)", "if (A >= a) // same name", "if (a > 2) x", "if (a > 2",
        "if a > 2)", "if (nothing > 1)", "if (a > nothing)", "if (s > 1)", "if (1 > s)", "if (a > s)",
        "while(Count<=a)", "if ( a  !=  n )", "if (\"a\" == \"a\") //", "if (\"a\" == )", "if (a == \"a\")",
        "iffy (a)", "if (a =< 2)", "if (3 < big)", "{",
    };
    for (const char* line : lines)
        ExpectSameCondition(line);

    std::mt19937 random(20261212);
    for (int i = 0; i < 8000; ++i) {
        const char* prefix = i % 3 == 0 ? "while (" : "if (";
        ExpectSameCondition(prefix + RandomTail(random, 6));
    }
}

TEST(ParsedLineTest, AssignmentsChangeWhatTheTextReadersChange)
{
    const char* const lines[] = {
        "a = 5;", "a = -7 ;", "a = 2147483648;", "a = d;", "a = s;", "a = n;", "d = 1.5e3;", "d = a;", "d = -.5;",
        "d = 3-2;", "s = \"x y\";", "s = \"\";", "s = a;", "s = d;", "s = s;", "s = ;", "s = 5;", "s = \"a;b\" ;",
        "a += 1;", "a -= n;", "a *= d;", "a /= 0;", "d /= 0;", "a /= a;", "n /= -1;", "d += d;", "s += s;",
        "s += \"tail\";", "s += a;", "s += d;", "s -= \"x\";", "s += 5;", "a += 2 garbage;", "a = 2 garbage;",
        "a == 2;", "a 2;", "a=d;", "Count = a;", "A = 1;", "s = \"unclosed;", "nothing = 1;", "a = nothing;",
        "a += nothing;", "big += 1;",
    };
    for (const char* line : lines)
        ExpectSameAssignment(line);

    const char* const names[] = {"a", "n", "d", "s", "Count", "big"};
    std::mt19937 random(1212);
    for (int i = 0; i < 8000; ++i)
        ExpectSameAssignment(std::string(names[i % std::size(names)]) + RandomTail(random, 5));
}

TEST(ParsedLineTest, BlockEndsAreTheClosingBracesOfTheStoredLines)
{
    ParsedCode code;
    code.Update({"if (a > 1)", "{", "  {", "  }", "  // none", "}", "{", "{", "}"});
    EXPECT_EQ(code.BlockEnd(1), 5);
    EXPECT_EQ(code.BlockEnd(2), 3);
    EXPECT_EQ(code.BlockEnd(6), -1);  // the code ends first
    EXPECT_EQ(code.BlockEnd(7), 8);
    EXPECT_EQ(code.BlockEnd(6), -1);  // kept

    // Other lines of the same count are parsed again.
    code.Update({"{", "}", "x;", "y;", "z;", "w;", "v;", "u;", "t;"});
    EXPECT_EQ(code.BlockEnd(0), 1);
    EXPECT_TRUE(code[0].blockBegin);
    EXPECT_EQ(code[2].kind, LineKind::Statement);
}

}  // namespace
