/*
 * Builds the Digital I/O Configuration window. Twelve line check boxes, eight for port 0 and four
 * for port 1, drive output lines when clicked and are refreshed once a second from the hardware.
 * Twelve lists map the LED and interlock signals to a port and line in the ini file's DIO_Config
 * section. Showing the window polls once, starts polling, fills the lists from stored values,
 * reloads the mapping and disables boxes whose lines serve as interlock inputs. Hiding it stops
 * the polling.
 */
#include "devices/ui/DigitalIOConfigurationDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "app/VelloraApp.h"
#include "devices/DigitalIO.h"
#include "devices/DigitalIOConfiguration.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/Profile.h"
#include "support/ui/DialogControls.h"

DigitalIOConfigurationDlg* g_DigitalIOConfigurationDlg = nullptr;

namespace {

// When a list writes its setting: at every selection the user makes, or
// only when its drop-down closes (a keyboard change of a closed list then
// waits until the list is opened and closed).
enum class WriteOn { Selection, CloseUp };

struct ListKey {
    int id;
    const char* key;
    int count;     // 2 for a port, 8 for a line
    int fallback;  // the value of a setting that is not a number
    bool interlock;
    WriteOn writeOn;
};
// The constructor reads this table by position: 0–3 are LED ports, 4–7 LED lines, 8–9 cartridge
// port and line, 10–11 clamp port and line. The LED line fallbacks are 0 to 3, so LED n defaults
// to line n.
const ListKey kLists[] = {
    {1080, "LED0_port", 2, 0, false, WriteOn::CloseUp},      {1081, "LED1_port", 2, 0, false, WriteOn::Selection},
    {1082, "LED2_port", 2, 0, false, WriteOn::Selection},    {1083, "LED3_port", 2, 0, false, WriteOn::Selection},
    {1084, "LED0_line", 8, 0, false, WriteOn::Selection},    {1085, "LED1_line", 8, 1, false, WriteOn::Selection},
    {1086, "LED2_line", 8, 2, false, WriteOn::Selection},    {1087, "LED3_line", 8, 3, false, WriteOn::Selection},
    {1100, "Cartridge_Port", 2, 0, true, WriteOn::CloseUp},  {1101, "Cartridge_Line", 8, 0, true, WriteOn::CloseUp},
    {1102, "Clamp_Port", 2, 0, true, WriteOn::CloseUp},      {1103, "Clamp_Line", 8, 0, true, WriteOn::Selection},
};

// A list that tells when its drop-down closes. Qt also calls hidePopup when
// the list itself is hidden (the window closing): that is no close-up.
class CloseUpComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Set only for lists that write on close-up; the others use the activated signal instead.
    std::function<void()> closedUp;
    void showPopup() override {
        // Marking the list open before showing it lets hidePopup tell a real close-up from the
        // hide that comes with the window closing.
        m_open = true;
        QComboBox::showPopup();
    }
    void hidePopup() override {
        QComboBox::hidePopup();
        if (!m_open) return;
        m_open = false;
        if (closedUp) closedUp();
    }

private:
    bool m_open = false;
};

// A stored value that is not a number keeps the fallback, and the result is clamped into the
// list's range. For example, "9" for a line gives 7, "-1" gives 0, and "3x" scans as 3.
int HeldSetting(const ListKey& list) {
    char buffer[64];
    int value = list.fallback;
    if (Tovanix::E_GetPrivateProfileString("DIO_Config", list.key, "", buffer, sizeof(buffer), g_IniPath) &&
        std::sscanf(buffer, "%d", &value) != 1) {
        value = list.fallback;
    }
    return std::clamp(value, 0, list.count - 1);
}

// Each error is both logged and shown to the user, with the caller choosing the message box type.
void Report(const CString& error, unsigned type) {
    LogErrAndInfo("DigitalIOConfigurationDlg", __LINE__, error.GetString());
    platform::ShowMessageBox(error.GetString(), "Vellora", type);
}

}  // namespace

DigitalIOConfigurationDlg::DigitalIOConfigurationDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Digital I/O Configuration");

    // Each box is stored at its id minus kFirstPort0Box. A click writes the line directly; on
    // failure the error is reported and the box stays toggled.
    auto makePort = [this](const char* title, int port, int lines) {
        auto* group = new QGroupBox(title, this);
        auto* column = new QVBoxLayout(group);
        for (int line = 0; line < lines; ++line) {
            auto* box = new QCheckBox(QString(" %1").arg(line), group);
            const int id = DigitalIOConfiguration::GetLineButtonId(port, line);
            Tovanix::SetDlgCtrlID(box, id);
            m_lines[id - DigitalIOConfiguration::kFirstPort0Box] = box;
            column->addWidget(box);
            connect(box, &QCheckBox::clicked, this, [port, line](bool checked) {
                CString error;
                if (!DigitalIOConfiguration::SetLineState(port, line, checked, &error)) {
                    Report(error, platform::MB_OK);
                }
            });
        }
        column->addStretch(1);
        return group;
    };

    auto makeList = [this](const ListKey& list) {
        auto* combo = new CloseUpComboBox(this);
        for (int i = 0; i < list.count; ++i) combo->addItem(QString::number(i));
        Tovanix::SetDlgCtrlID(combo, list.id);
        // activated fires only on user selection, so the setCurrentIndex calls in FillCombos never
        // write settings back.
        const auto changed = [this, combo, list] { OnListChanged(combo, list.key, list.interlock); };
        if (list.writeOn == WriteOn::CloseUp) {
            combo->closedUp = changed;
        } else {
            connect(combo, QOverload<int>::of(&QComboBox::activated), this, changed);
        }
        return combo;
    };

    auto* leds = new QGroupBox("LED illuminators Mapping ", this);
    auto* ledGrid = new QGridLayout(leds);
    ledGrid->addWidget(new QLabel("Port", leds), 0, 1);
    ledGrid->addWidget(new QLabel("Line", leds), 0, 2);
    for (int n = 0; n < 4; ++n) {
        ledGrid->addWidget(new QLabel(QString("LED %1").arg(n), leds), n + 1, 0);
        ledGrid->addWidget(makeList(kLists[n]), n + 1, 1);
        ledGrid->addWidget(makeList(kLists[4 + n]), n + 1, 2);
    }
    auto* interlock = new QGroupBox("Interlock Mapping ", this);
    auto* lockGrid = new QGridLayout(interlock);
    lockGrid->addWidget(new QLabel("Port", interlock), 0, 1);
    lockGrid->addWidget(new QLabel("Line", interlock), 0, 2);
    lockGrid->addWidget(new QLabel("Cart Inserted", interlock), 1, 0);
    lockGrid->addWidget(makeList(kLists[8]), 1, 1);
    lockGrid->addWidget(makeList(kLists[9]), 1, 2);
    lockGrid->addWidget(new QLabel("Clamp ", interlock), 2, 0);
    lockGrid->addWidget(makeList(kLists[10]), 2, 1);
    lockGrid->addWidget(makeList(kLists[11]), 2, 2);

    auto* ports = new QHBoxLayout;
    ports->addWidget(makePort("Port 0 lines", 0, 8));
    ports->addWidget(makePort("Port 1 lines", 1, 4));
    auto* left = new QVBoxLayout;
    left->addLayout(ports);
    auto* right = new QVBoxLayout;
    right->addWidget(leds);
    right->addWidget(interlock);
    right->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(right);

    m_poll = new QTimer(this);
    m_poll->setInterval(1000);
    connect(m_poll, &QTimer::timeout, this, &DigitalIOConfigurationDlg::PollLines);
}

void DigitalIOConfigurationDlg::PollLines() {
    if (!isVisible()) return;
    CString error;
    unsigned char port0 = 0;
    unsigned char port1 = 0;
    // Initialize_DIO runs before each port read. Any failure leaves the boxes as they were,
    // without a report, until the next tick.
    if (!Initialize_DIO(&error, false) || !ReadDIOLines(0, &port0, &error) || !Initialize_DIO(&error, false) ||
        !ReadDIOLines(1, &port1, &error)) {
        return;
    }
    // Port 0 supplies bits 0–7 and port 1 bits 8 and up. For example, port0 = 5 and port1 = 2 give
    // 517, which checks boxes 0, 2 and 9; only port 1's low four bits have boxes.
    const unsigned value = port1 * 256u + port0;
    for (int i = 0; i < 12; ++i) m_lines[i]->setChecked((value >> i) & 1u);
}

void DigitalIOConfigurationDlg::FillCombos() {
    // The lists are filled at once; 100 ms later the Mapping key is set to Interlock, the mapping
    // is reloaded with error icons, and the box states are recomputed.
    QTimer::singleShot(100, this, [this] {
        Tovanix::E_WritePrivateProfileString("DIO_Config", "Mapping", "Interlock", g_IniPath);
        ReloadMapping(platform::MB_ICONERROR);
        RefreshLineButtons();
    });
    for (const ListKey& list : kLists) {
        qobject_cast<QComboBox*>(Tovanix::GetDlgItem(this, list.id))->setCurrentIndex(HeldSetting(list));
    }
}

void DigitalIOConfigurationDlg::RefreshLineButtons() {
    // Enabling every box first means a line that stopped being an interlock input becomes
    // clickable again. A problem found while collecting the inputs is logged but not shown.
    for (QCheckBox* box : m_lines) box->setEnabled(true);
    std::string problem;
    for (int id : DigitalIOConfiguration::InterlockInputBoxes(&problem)) {
        m_lines[id - DigitalIOConfiguration::kFirstPort0Box]->setEnabled(false);
    }
    if (!problem.empty()) LogErrAndInfo("DigitalIOConfigurationDlg", __LINE__, problem.c_str());
}

void DigitalIOConfigurationDlg::ReloadMapping(unsigned iconType) {
    CString error;
    if (!LoadDIOMapping(&error)) Report(error, iconType);
}

void DigitalIOConfigurationDlg::OnListChanged(QComboBox* list, const char* key, bool interlock) {
    CString error;
    if (!DigitalIOConfiguration::WriteMappingChoice(key, list->currentIndex(), &error)) Report(error, platform::MB_OK);
    // Only interlock lists refresh the boxes, because remapping them moves which line is an input.
    if (interlock) RefreshLineButtons();
}

void DigitalIOConfigurationDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // An immediate poll shows the current line states before the first one-second tick.
    PollLines();
    m_poll->start();
    FillCombos();
    ReloadMapping(platform::MB_OK);
    RefreshLineButtons();
}

void DigitalIOConfigurationDlg::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    m_poll->stop();
}
