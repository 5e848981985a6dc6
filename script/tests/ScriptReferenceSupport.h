#pragma once

// Reading the users' reference of the script language (docs/ScriptLanguage.md)
// in tests: its lines, the rows of its command tables and their documented
// parameters. The test target defines VELLORA_SCRIPT_LANGUAGE_REFERENCE, the
// reference's path.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace scripttest {

inline std::string ReadReference()
{
    std::ifstream file(VELLORA_SCRIPT_LANGUAGE_REFERENCE, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

struct CommandRow {
    std::string name;
    std::string section;
    std::string parameters;
};

// The rows "| `Name` | parameters | ... |" of the command tables, with the
// heading of the section they stand in.
inline std::vector<CommandRow> CommandRows(const std::vector<std::string>& lines)
{
    static const std::regex row(R"(^\| `([A-Za-z0-9_]+)` \| ([^|]*) \|)");
    std::vector<CommandRow> rows;
    std::string section;
    for (const std::string& line : lines) {
        if (line.rfind("### ", 0) == 0)
            section = line.substr(4);
        std::smatch match;
        if (std::regex_search(line, match, row))
            rows.push_back({match[1], section, match[2]});
    }
    return rows;
}

// One documented parameter: "int ipump", "out double volume", "[out int ok]".
struct Parameter {
    std::string type;
    bool result = false;
    bool optional = false;
};

inline bool ParseParameters(const std::string& cell, std::vector<Parameter>& parameters)
{
    parameters.clear();
    if (cell == "()")
        return true;
    static const std::regex item(R"(^(\[)?(out )?(int|double|STRING) [A-Za-z_][A-Za-z0-9_]*(\])?$)");
    std::stringstream in(cell);
    std::string text;
    while (std::getline(in, text, ',')) {
        if (!text.empty() && text.front() == ' ')
            text.erase(0, 1);
        std::smatch match;
        if (!std::regex_match(text, match, item) || match[1].matched != match[4].matched)
            return false;
        parameters.push_back({match[3], match[2].matched, match[1].matched});
    }
    return true;
}

// The messages with which a command refuses the shape of its argument list:
// a parameter missing, of another type, or a literal where a variable belongs.
inline bool IsArgumentListRefusal(const std::string& message)
{
    static const char* const kRefusals[] = {
        "Missing '('", "missing );", "missing )", "missing ; after )", "parameter",
        "Missing ) after", "must be a variable", "must be an int variable", "is not type",
        "Missing leading", "Missing trailing",
    };
    for (const char* refusal : kRefusals) {
        if (message.find(refusal) != std::string::npos)
            return true;
    }
    return false;
}

// A literal argument of the type that passes most commands' own checks (a
// stage axis "X", a prompt's default within its limits).
inline std::string SampleValue(const std::string& type)
{
    return type == "STRING" ? "\"X\"" : type == "int" ? "1" : "1.0";
}

// The documented parameters of a row are the ones its command reads: a call
// with all of them is not refused for its argument list (the check pass may
// still refuse a value), one without the last required parameter fails, and
// the optional ones, which come last, may be left out. check(parameters,
// count) runs the check pass of a call with the first count parameters:
// literals for the values, variables for the results; "ok" on success.
template <class CheckCall>
void ExpectDocumentedParameters(const CommandRow& row, CheckCall check)
{
    SCOPED_TRACE(row.name + "(" + row.parameters + ")");
    std::vector<Parameter> parameters;
    ASSERT_TRUE(ParseParameters(row.parameters, parameters));
    size_t required = 0;
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (!parameters[i].optional) {
            EXPECT_EQ(required, i) << "a required parameter after an optional one";
            ++required;
        }
    }
    const std::string all = check(parameters, parameters.size());
    EXPECT_FALSE(IsArgumentListRefusal(all)) << all;
    if (required < parameters.size()) {
        const std::string fewer = check(parameters, required);
        EXPECT_FALSE(IsArgumentListRefusal(fewer)) << fewer;
    }
    if (required > 0) {
        EXPECT_NE(check(parameters, required - 1), "ok");
    }
}

}  // namespace scripttest
