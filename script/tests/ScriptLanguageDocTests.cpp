// The users' reference of the script language (docs/ScriptLanguage.md) stays
// true: its examples go through the real check pass (and, where marked, a
// run), and its command tables list exactly the built-in commands, each with
// the parameters its handler reads.
//
// Fenced blocks of the reference: "scr" must pass the check pass, "scr run"
// must also run to its end (a comment "// name is value" states a variable's
// value after the run), "scr error" must fail the check pass with the message
// of the "text" block that follows it, and "scr include=Name.inc" is an
// include file for the others.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "script/tests/ScriptRunTestSupport.h"
#include "script/tests/ScriptTestSupport.h"

namespace {

using scripttest::ScriptFolderTest;

struct Example {
    std::string kind;  // "check", "run", "error" or "include"
    std::string name;  // of an include file
    std::string text;
    std::string expected;  // of an error example
    int line = 0;          // of the opening fence in the reference
};

struct CommandRow {
    std::string name;
    std::string section;
    std::string parameters;
};

std::string ReadReference()
{
    std::ifstream file(VELLORA_SCRIPT_LANGUAGE_REFERENCE, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text)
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

std::vector<Example> Examples(const std::vector<std::string>& lines)
{
    std::vector<Example> examples;
    bool awaitingMessage = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("```", 0) != 0)
            continue;
        const std::string info = lines[i].substr(3);
        std::string body;
        size_t end = i + 1;
        for (; end < lines.size() && lines[end] != "```"; ++end)
            body += lines[end] + "\n";
        const int fence = static_cast<int>(i) + 1;
        i = end;
        if (info == "text" && awaitingMessage) {
            examples.back().expected = body.substr(0, body.size() - 1);
            awaitingMessage = false;
            continue;
        }
        EXPECT_FALSE(awaitingMessage) << "an error example without its message before line " << fence;
        awaitingMessage = false;
        Example example;
        example.text = body;
        example.line = fence;
        if (info == "scr")
            example.kind = "check";
        else if (info == "scr run")
            example.kind = "run";
        else if (info == "scr error")
            example.kind = "error";
        else if (info.rfind("scr include=", 0) == 0) {
            example.kind = "include";
            example.name = info.substr(12);
        } else {
            ADD_FAILURE() << "unknown block \"" << info << "\" at line " << fence;
            continue;
        }
        awaitingMessage = example.kind == "error";
        examples.push_back(example);
    }
    EXPECT_FALSE(awaitingMessage) << "the last error example has no message";
    return examples;
}

// The rows "| `Name` | parameters | ... |" of the command tables, with the
// heading of the section they stand in.
std::vector<CommandRow> CommandRows(const std::vector<std::string>& lines)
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

bool ParseParameters(const std::string& cell, std::vector<Parameter>& parameters)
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
bool IsArgumentListRefusal(const std::string& message)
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

class ScriptLanguageReferenceTest : public ScriptFolderTest {
protected:
    void SetUp() override
    {
        ScriptFolderTest::SetUp();
        lines = Lines(ReadReference());
        ASSERT_FALSE(lines.empty()) << "cannot read " << VELLORA_SCRIPT_LANGUAGE_REFERENCE;
    }

    // The check pass of a call with the documented parameters: literals for
    // the values, variables for the results. The values pass most commands'
    // own checks (a stage axis "X", a prompt's default within its limits).
    std::string CheckCall(const std::string& name, const std::vector<Parameter>& parameters, size_t count)
    {
        std::string script, arguments;
        for (size_t i = 0; i < count; ++i) {
            const Parameter& parameter = parameters[i];
            const std::string value = parameter.type == "STRING" ? "\"X\"" : parameter.type == "int" ? "1" : "1.0";
            std::string argument = value;
            if (parameter.result) {
                argument = "r" + std::to_string(i + 1);
                script += parameter.type + " " + argument + " = " + value + ";\n";
            }
            arguments += (i ? ", " : "") + argument;
        }
        script += name + "(" + arguments + ");\n";
        Script instance(0);
        return Check(instance, script);
    }

    std::vector<std::string> lines;
};

TEST_F(ScriptLanguageReferenceTest, EveryExampleGetsTheOutcomeTheReferenceGivesIt)
{
    const std::vector<Example> examples = Examples(lines);
    std::map<std::string, int> kinds;
    for (const Example& example : examples) {
        ++kinds[example.kind];
        if (example.kind == "include")
            Write("Includes/" + example.name, example.text);
    }
    // Each kind is there, so a change of the fences cannot empty this test.
    for (const char* kind : {"check", "run", "error", "include"})
        EXPECT_GT(kinds[kind], 0) << kind;

    static const std::regex claim(R"(//\s*([A-Za-z_][A-Za-z0-9_]*) is (.+)$)");
    for (const Example& example : examples) {
        if (example.kind == "include")
            continue;
        SCOPED_TRACE("the example at line " + std::to_string(example.line));
        Script script(0);
        const std::string result = Check(script, example.text);
        if (example.kind == "error") {
            EXPECT_EQ(result, example.expected);
            continue;
        }
        ASSERT_EQ(result, "ok");
        if (example.kind != "run")
            continue;
        std::vector<Variable> variables;
        CString error;
        script.running = true;
        EXPECT_TRUE(script.mainCode.Execute(script, variables, error, "main.scr")) << error.str();
        for (const std::string& line : Lines(example.text)) {
            std::smatch match;
            if (!std::regex_search(line, match, claim))
                continue;
            std::string value = match[2];
            const std::string described = scripttest::Describe(variables, match[1].str().c_str());
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                EXPECT_EQ(described, "STRING " + value.substr(1, value.size() - 2)) << line;
            else
                EXPECT_EQ(described.substr(described.find(' ') + 1), value) << line;
        }
    }
}

TEST_F(ScriptLanguageReferenceTest, TheCommandTablesListEachBuiltInCommandOnce)
{
    std::map<std::string, int> listed;
    for (const CommandRow& row : CommandRows(lines))
        ++listed[row.name];
    std::set<std::string> table;
    for (int32_t index = 0; index < kBuiltInFunctionCount; ++index) {
        const std::string name = BuiltInFunctionName(index);
        table.insert(name);
        EXPECT_EQ(listed[name], 1) << name;
    }
    for (const auto& [name, count] : listed)
        EXPECT_TRUE(table.count(name)) << name << " is not a built-in command";
}

TEST_F(ScriptLanguageReferenceTest, RetiredCommandsAreListedAsRetired)
{
    for (const CommandRow& row : CommandRows(lines)) {
        const int found = FindBuiltInFunction(row.name.c_str());
        if (found < 0)
            continue;
        const int32_t index = g_BuiltInFunctions[static_cast<size_t>(found)].index;
        EXPECT_EQ(row.section == "Retired commands", RetiredBuiltInFunctionMessage(index) != nullptr) << row.name;
    }
}

// The documented parameters are the ones the command reads: a call with all
// of them is not refused for its argument list (the check pass may still
// refuse a value), one without the last required parameter fails, and the
// optional ones may be left out.
TEST_F(ScriptLanguageReferenceTest, TheDocumentedParametersAreTheOnesEachCommandReads)
{
    int checked = 0;
    for (const CommandRow& row : CommandRows(lines)) {
        const int found = FindBuiltInFunction(row.name.c_str());
        if (found < 0)
            continue;
        const int32_t index = g_BuiltInFunctions[static_cast<size_t>(found)].index;
        // The run screen's commands belong to its own interpreter and layer.
        if (RetiredBuiltInFunctionMessage(index) || IsCustomerScreenCommand(index))
            continue;
        SCOPED_TRACE(row.name + "(" + row.parameters + ")");
        std::vector<Parameter> parameters;
        ASSERT_TRUE(ParseParameters(row.parameters, parameters));
        // Optional parameters come last.
        size_t required = 0;
        for (const Parameter& parameter : parameters) {
            if (!parameter.optional) {
                EXPECT_EQ(required, static_cast<size_t>(&parameter - parameters.data())) << "after an optional one";
                ++required;
            }
        }

        const std::string all = CheckCall(row.name, parameters, parameters.size());
        EXPECT_FALSE(IsArgumentListRefusal(all)) << all;
        if (required < parameters.size()) {
            const std::string fewer = CheckCall(row.name, parameters, required);
            EXPECT_FALSE(IsArgumentListRefusal(fewer)) << fewer;
        }
        if (required > 0) {
            EXPECT_NE(CheckCall(row.name, parameters, required - 1), "ok");
        }
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

}  // namespace
