// The assembled program comes up as a user sees it after a first start.

#include "program/ui/tests/AssembledProgramFixture.h"

#include <QStatusBar>

namespace {

using programtest::AssembledProgramTest;

TEST_F(AssembledProgramTest, FirstStartComesUpReadyOnTheVirtualInstrument) {
    EXPECT_EQ(Frame().statusBar()->currentMessage().toStdString(), "Ready: pumps on COM5, stage on COM6");
    EXPECT_TRUE(Frame().isVisible());
    EXPECT_TRUE(programtest::fs::exists(DataRoot() / "Vellora.ini"));
    EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{"Vellora.ini file is created with default values."});
}

}  // namespace
