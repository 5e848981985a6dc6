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

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "script/tests/ScriptReferenceSupport.h"
#include "script/tests/ScriptRunTestSupport.h"
#include "script/tests/ScriptTestSupport.h"

namespace {

using namespace scripttest;

struct Example {
    std::string kind;  // "check", "run", "error" or "include"
    std::string name;  // of an include file
    std::string text;
    std::string expected;  // of an error example
    int line = 0;          // of the opening fence in the reference
};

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

class ScriptLanguageReferenceTest : public ScriptFolderTest {
protected:
    void SetUp() override
    {
        ScriptFolderTest::SetUp();
        lines = Lines(ReadReference());
        ASSERT_FALSE(lines.empty()) << "cannot read " << VELLORA_SCRIPT_LANGUAGE_REFERENCE;
    }

    // The check pass of a call with the documented parameters: literals for
    // the values, variables for the results.
    std::string CheckCall(const std::string& name, const std::vector<Parameter>& parameters, size_t count)
    {
        std::string script, arguments;
        for (size_t i = 0; i < count; ++i) {
            const Parameter& parameter = parameters[i];
            const std::string value = SampleValue(parameter.type);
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

// The documented parameters are the ones the command reads (see
// ExpectDocumentedParameters), in the check pass of the scripts console.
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
        ExpectDocumentedParameters(row, [&](const std::vector<Parameter>& parameters, size_t count) {
            return CheckCall(row.name, parameters, count);
        });
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

}  // namespace
