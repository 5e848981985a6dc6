// A settings file that asks for the customer script at start-up (the
// customer scripts window's "run on start-up" with a chosen default script):
// the assembled program comes up with the run screen shown and that script
// running, started through the main window's own command.

#include "program/ui/tests/AssembledProgramFixture.h"

#include <QApplication>

#include "app/SuppliedFiles.h"
#include "operator/CustomerUI.h"
#include "operator/ui/CustomerScreen.h"
#include "script/Script.h"

namespace {

using programtest::AssembledProgramTest;
namespace fs = std::filesystem;

class RunOnStartupTest : public AssembledProgramTest {
public:
    // The settings file is in place, asking for the operator's chosen
    // customer script, before the program starts.
    static void SetUpTestSuite() {
        const fs::path dataRoot = fs::path(std::getenv("VELLORA_PUBLIC_DOCUMENTS")) / "Tessaly" / "Vellora";
        s_settings = dataRoot / "Vellora.ini";
        fs::create_directories(dataRoot);
        std::string error;
        if (!InstallMissingDataRootFiles(dataRoot.c_str(), &error)) s_arrangeFailure = error;
        std::error_code copied;
        fs::copy_file(dataRoot / "Default" / "Vellora.ini", s_settings, fs::copy_options::skip_existing, copied);
        if (!Tovanix::E_WritePrivateProfileString("CustomerUI", "DefaultScript", "FrontDesk.scr", s_settings.c_str()) ||
            !Tovanix::E_WritePrivateProfileString("CustomerUI", "RunOnStartup", "TRUE", s_settings.c_str())) {
            s_arrangeFailure = "the customer script settings could not be written";
        }
        const fs::path scripts = fs::path(std::getenv("VELLORA_PROGRAM_DIR")) / "CustomerUI" / "Scripts";
        fs::create_directories(scripts);
        std::ofstream(scripts / "FrontDesk.scr", std::ios::binary)
            << "STRING ev;\nCustomerUI_SetTitle(\"Front desk\");\nCustomerUI_Login(ev);\n";
        AssembledProgramTest::SetUpTestSuite();
    }
    // The next start in this process goes without the customer script.
    static void TearDownTestSuite() {
        AssembledProgramTest::TearDownTestSuite();
        Tovanix::E_WritePrivateProfileString("CustomerUI", "RunOnStartup", "FALSE", s_settings.c_str());
    }

protected:
    void SetUp() override {
        ASSERT_EQ(s_arrangeFailure, "");
        AssembledProgramTest::SetUp();
    }

    inline static fs::path s_settings;
    inline static std::string s_arrangeFailure;
};

CustomerScreen* ShownRunScreen() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* screen = qobject_cast<CustomerScreen*>(widget); screen && screen->isVisible()) return screen;
    }
    return nullptr;
}

TEST_F(RunOnStartupTest, TheChosenCustomerScriptRunsOnTheRunScreenOnceStartUpIsDone) {
    CString running;
    EXPECT_TRUE(Script::IsScriptRunning(1, &running)) << "the customer script runs as start-up ends";
    EXPECT_EQ(running.str(), "FrontDesk.scr");

    // The script's first screen asks the operator to log in.
    ASSERT_TRUE(WaitUntil([] { return g_CustomerUI.GetState() == customer_ui::kStateLogin && ShownRunScreen(); }));
    EXPECT_TRUE(g_CustomerUI.IsVisible());
    EXPECT_EQ(g_CustomerUI.Snapshot().content.m_strTitle, "Front desk");
    EXPECT_TRUE(TakeBoxTexts().empty()) << "nothing to report";
}

}  // namespace
