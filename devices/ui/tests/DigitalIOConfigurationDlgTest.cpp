#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <cstdlib>

#include "devices/DigitalIO.h"
#include "devices/tests/VirtualInstrumentFixture.h"
#include "devices/ui/DigitalIOConfigurationDlg.h"
#include "platform/testsupport/QtTestApplication.h"
#include "support/ui/DialogControls.h"

namespace {

class DigitalIOConfigurationDlgTest : public VirtualInstrumentTest {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        VirtualInstrumentTest::SetUp();
        g_DIOPort0InputTask = nullptr;
        g_DIOPort0OutputTask = nullptr;
        g_DIOPort1Task = nullptr;
        g_DIOPortTable = {};
        // The section written before each test; the window changes the mapping itself once it
        // opens.
        WriteSettings("[DIO_Config]\r\nMapping=Fluigent\r\nLED1_line=9\r\nCartridge_Port=0\r\nCartridge_Line=4\r\n"
                      "Clamp_Port=1\r\nClamp_Line=2\r\n");
    }
    template <class T>
    static T* Control(QWidget& dlg, int id) {
        return qobject_cast<T*>(Tovanix::GetDlgItem(&dlg, id));
    }
    // The window writes the interlock mapping shortly after it opens; wait
    // for that (however busy the machine is), then let the events settle.
    void Settle() {
        // Waits at most 20 seconds and stops as soon as the mapping appears; the final 50 ms lets
        // the events that follow be processed.
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && ReadSettings().find("Mapping=Interlock") == std::string::npos) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
};

TEST_F(DigitalIOConfigurationDlgTest, OpeningSetsTheInterlockMappingAndDisablesItsInputBoxes) {
    DigitalIOConfigurationDlg dlg;
    dlg.show();
    Settle();
    EXPECT_NE(ReadSettings().find("Mapping=Interlock"), std::string::npos);
    EXPECT_EQ(Control<QComboBox>(dlg, 1085)->currentIndex(), 7);  // LED1_line=9 is held to 7
    EXPECT_FALSE(Control<QCheckBox>(dlg, 1057)->isEnabled());     // cartridge, port 0 line 4
    EXPECT_FALSE(Control<QCheckBox>(dlg, 1063)->isEnabled());     // clamp, port 1 line 2
    EXPECT_TRUE(Control<QCheckBox>(dlg, 1062)->isEnabled());

    // Moving the cartridge to line 6 moves the disabled box at once.
    QComboBox* cartridgeLine = Control<QComboBox>(dlg, 1101);
    cartridgeLine->setCurrentIndex(6);
    cartridgeLine->showPopup();
    cartridgeLine->hidePopup();
    EXPECT_TRUE(Control<QCheckBox>(dlg, 1057)->isEnabled());
    EXPECT_FALSE(Control<QCheckBox>(dlg, 1059)->isEnabled());
    if (const char* folder = std::getenv("VELLORA_SCREENSHOTS")) dlg.grab().save(QString(folder) + "/DigitalIO.png");
}

TEST_F(DigitalIOConfigurationDlgTest, ACollidingLedLineIsWrittenAndItsCollisionShown) {
    DigitalIOConfigurationDlg dlg;
    dlg.show();
    Settle();
    const size_t boxesBefore = ui.ShownBoxes().size();
    QComboBox* led1Line = Control<QComboBox>(dlg, 1085);
    led1Line->setCurrentIndex(0);
    // Emitted by hand because setCurrentIndex alone does not emit activated, and the write happens
    // at the choice.
    emit led1Line->activated(0);
    ASSERT_EQ(ui.ShownBoxes().size(), boxesBefore + 1);
    EXPECT_EQ(ui.ShownBoxes().back().text, "D I/O line assignment collision. LED0 + LED1 assigned to port 0 line 0\n");
    // The line is written despite the collision, and the list keeps index 0.
    EXPECT_NE(ReadSettings().find("LED1_line=0"), std::string::npos);
    EXPECT_EQ(led1Line->currentIndex(), 0);
}

// Four lists write when their drop-down closes; the others at every choice,
// a keyboard choice in the closed list included.
TEST_F(DigitalIOConfigurationDlgTest, ListsWriteAtTheirChoiceOrWhenTheirDropDownCloses) {
    DigitalIOConfigurationDlg dlg;
    dlg.show();
    Settle();
    const struct {
        int id;
        const char* key;
        bool onCloseUp;
    } lists[] = {{1080, "LED0_port", true},       {1081, "LED1_port", false},     {1084, "LED0_line", false},
                 {1100, "Cartridge_Port", true},  {1101, "Cartridge_Line", true}, {1102, "Clamp_Port", true},
                 {1103, "Clamp_Line", false}};
    for (const auto& list : lists) {
        QComboBox* combo = Control<QComboBox>(dlg, list.id);
        const int before = combo->currentIndex();
        // One step from the current index: down from 0, otherwise up.
        const int after = before == 0 ? 1 : before - 1;
        const std::string written = std::string(list.key) + "=" + std::to_string(after) + "\r\n";
        // An arrow key on the closed list changes the index as a user would.
        QTest::keyClick(combo, before == 0 ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_EQ(combo->currentIndex(), after) << list.key;
        // Lists that write at close-up must not have written yet; the others must already have.
        EXPECT_EQ(ReadSettings().find(written) != std::string::npos, !list.onCloseUp) << list.key;
        // Opening and closing the popup makes the close-up lists write; for the others the value
        // is already there.
        combo->showPopup();
        combo->hidePopup();
        EXPECT_NE(ReadSettings().find(written), std::string::npos) << list.key;
    }
}

}  // namespace
