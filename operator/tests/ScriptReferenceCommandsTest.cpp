// The users' reference of the script language lists, for every command, the
// parameters it reads: here with the run screen's commands installed, in the
// run screen's instance, so that its own commands are checked as well.

#include <string>
#include <vector>

#include "operator/tests/CustomerUICommandsTestSupport.h"
#include "script/BuiltInFunctions.h"
#include "script/tests/ScriptReferenceSupport.h"

namespace {

using customer_ui_testing::CustomerUICommandsTest;

TEST_F(CustomerUICommandsTest, TheReferenceListsTheParametersEachCommandReads) {
    const std::vector<std::string> lines = scripttest::Lines(scripttest::ReadReference());
    ASSERT_FALSE(lines.empty()) << "cannot read " << VELLORA_SCRIPT_LANGUAGE_REFERENCE;
    int screenCommands = 0;
    for (const scripttest::CommandRow& row : scripttest::CommandRows(lines)) {
        const int found = FindBuiltInFunction(row.name.c_str());
        if (found < 0) continue;  // the script library's tests name it
        const int32_t index = g_BuiltInFunctions[static_cast<size_t>(found)].index;
        if (RetiredBuiltInFunctionMessage(index)) continue;
        if (IsCustomerScreenCommand(index)) ++screenCommands;
        scripttest::ExpectDocumentedParameters(
            row, [&](const std::vector<scripttest::Parameter>& parameters, size_t count) {
                variables.clear();
                std::string arguments;
                for (size_t i = 0; i < count; ++i) {
                    std::string argument = scripttest::SampleValue(parameters[i].type);
                    if (parameters[i].result) {
                        argument = "r" + std::to_string(i + 1);
                        Declare(parameters[i].type, argument);
                        Variable& variable = Var(argument);
                        variable.iValue = 1;
                        variable.dValue = 1.0;
                        variable.sValue = "X";
                    }
                    arguments += (i ? ", " : "") + argument;
                }
                const std::string error = Call(row.name + "(" + arguments + ");", true);
                return error.empty() ? std::string("ok") : error;
            });
    }
    EXPECT_GT(screenCommands, 60);
}

}  // namespace
