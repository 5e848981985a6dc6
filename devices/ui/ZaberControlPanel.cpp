/*
 * Builds the manual stage panel and routes every stage exchange through one WorkerThread, with the
 * results posted back to the UI thread. BuildAxis makes the focus and X parts alike: each button
 * reads its edit text on the UI thread and hands a StagePanel call to RunOnWorker, which keeps
 * that button disabled until the job is done. A one-second timer requests positions while the
 * panel is visible, and m_refreshing allows only one position job to be pending at a time. A
 * single-shot timer saves the four edits one second after the last change. Without a stage port
 * the constructor stops once the controls are built.
 */
#include "devices/ui/ZaberControlPanel.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "app/VelloraApp.h"
#include "platform/ui/UiThreadCalls.h"
#include "support/Profile.h"
#include "support/ui/DialogControls.h"

ZaberControlPanel* g_ZaberControlPanel = nullptr;

namespace {

// Reads one key of the Zaber section into a 256-byte buffer; a failed read returns an empty
// QString, which clears the edit it fills.
QString ZaberSetting(const char* key) {
    char buffer[256];
    if (!Tovanix::E_GetPrivateProfileString("Zaber", key, "", buffer, sizeof(buffer), g_IniPath)) return {};
    return QString::fromUtf8(buffer);
}

// Four decimals in a field at least six wide; 12.5 becomes "12.5000".
QString PositionText(double mm) { return QString::asprintf("%6.4lf", mm); }

}  // namespace

ZaberControlPanel::ZaberControlPanel(QWidget* parent, StagePanel::LogSink log)
    : QDialog(parent), m_stage(std::move(log)) {
    setWindowTitle("Zaber Control Panel");

    m_port = new QLabel("COM", this);
    m_baud = new QLabel("Baud", this);
    m_model = new QLabel("Model", this);
    m_serial = new QLabel("Serial Number", this);
    Tovanix::SetDlgCtrlID(m_port, 1308);
    Tovanix::SetDlgCtrlID(m_baud, 1309);
    Tovanix::SetDlgCtrlID(m_model, 1003);
    Tovanix::SetDlgCtrlID(m_serial, 1004);
    auto* identity = new QGridLayout;
    identity->addWidget(m_port, 0, 0);
    identity->addWidget(m_baud, 0, 1);
    identity->addWidget(m_model, 1, 0);
    identity->addWidget(m_serial, 1, 1);

    // The ids follow BuildAxis's parameters: first jog, increment, position, home, stop, move abs,
    // target, velocity, velocity back, velocity forward.
    QWidget* focusPart = BuildAxis(StagePanel::Axis::Focus, &m_focus, 1310, 1316, 1317, 1318, 1037, 1038, 1319,
                                   1331, 1332, 1333);
    m_separator = new QFrame(this);
    m_separator->setFrameShape(QFrame::HLine);
    m_separator->setFrameShadow(QFrame::Sunken);
    Tovanix::SetDlgCtrlID(m_separator, 1330);
    m_xPart = BuildAxis(StagePanel::Axis::X, &m_x, 1320, 1326, 1327, 1328, 1039, 1040, 1329, 1334, 1335, 1336);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(identity);
    layout->addWidget(focusPart);
    layout->addWidget(m_separator);
    layout->addWidget(m_xPart);
    layout->addStretch(1);

    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(1000);
    // The timer stops itself once the panel is hidden; showEvent starts it again.
    connect(m_refreshTimer, &QTimer::timeout, this, [this] {
        if (isVisible()) {
            RefreshPositions();
        } else {
            m_refreshTimer->stop();
        }
    });
    m_saveTimer = new QTimer(this);
    m_saveTimer->setSingleShot(true);
    // Single shot restarted by every change, so the save runs once, a second after the last
    // keystroke.
    m_saveTimer->setInterval(1000);
    connect(m_saveTimer, &QTimer::timeout, this, [this] { SaveSettings(); });
    for (QLineEdit* edit : {m_focus.target, m_x.target, m_focus.velocity, m_x.velocity}) {
        connect(edit, &QLineEdit::textChanged, this, &ZaberControlPanel::OnEditChanged);
    }

    // Opening: nothing is filled or read without a stage port.
    if (theApp.m_nStageComPort == 0) return;
    m_stage.LoadSettings();
    // Port 3, for example, is shown as "COM3".
    m_port->setText(QString::asprintf("COM%ld", static_cast<long>(theApp.m_nStageComPort)));
    m_baud->setText(QString::asprintf("%lu baud", static_cast<unsigned long>(theApp.m_nStageBaudRate)));
    // Runs on the worker; the model and serial labels fill in later, when identityShown is
    // emitted.
    QueryIdentity();
    m_focus.increment->setCurrentIndex(0);
    m_x.increment->setCurrentIndex(0);
    // Each setText below fires textChanged and starts the save timer; SaveSettings returns false
    // only while this flag is set.
    m_loading = true;
    m_focus.target->setText(ZaberSetting(StagePanel::kMoveAbsPosFocusKey));
    m_x.target->setText(ZaberSetting(StagePanel::kMoveAbsPosXAxisKey));
    m_focus.velocity->setText(ZaberSetting(StagePanel::kMoveVelocityFocusKey));
    m_x.velocity->setText(ZaberSetting(StagePanel::kMoveVelocityXAxisKey));
    m_loading = false;
    // Fills the position edits at once instead of waiting for the first timer tick.
    RefreshPositions();
    // Without the X axis only the focus part is shown.
    m_xPart->setVisible(m_stage.xAxisEnabled);
    adjustSize();
}

ZaberControlPanel::~ZaberControlPanel() { WaitForWorker(); }

void ZaberControlPanel::WaitForWorker() { m_worker.WaitForDone(); }

// Builds one axis in a six-column grid and stores the widgets the panel reads later in *controls.
// The click lambdas keep that pointer, which points at one of the panel's own members.
QWidget* ZaberControlPanel::BuildAxis(StagePanel::Axis axis, AxisControls* controls, int firstJogId, int incrementId,
                                      int positionId, int homeId, int stopId, int moveAbsId, int targetId,
                                      int velocityId, int velocityBackId, int velocityFwdId) {
    auto* part = new QWidget(this);
    auto* grid = new QGridLayout(part);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QLabel(axis == StagePanel::Axis::Focus ? "Focus" : "X axis", part), 0, 0, 1, 6);

    // The jog buttons, from the largest step back to the largest step forward.
    struct Jog {
        const char* text;
        int idOffset;
        double factor;
    };
    // idOffset places each jog id relative to firstJogId, out of screen order: for focus, < is
    // 1310, <<< 1311, << 1312, > 1313, >>> 1314 and >> 1315.
    const Jog jogs[] = {{"<<<", 1, -100}, {"<<", 2, -10}, {"<", 0, -1}, {">", 3, 1}, {">>", 5, 10}, {">>>", 4, 100}};
    int column = 0;
    for (const Jog& jog : jogs) {
        auto* button = new QPushButton(jog.text, part);
        Tovanix::SetDlgCtrlID(button, firstJogId + jog.idOffset);
        grid->addWidget(button, 1, column++);
        const double factor = jog.factor;
        connect(button, &QPushButton::clicked, this, [this, button, axis, factor, controls] {
            // The step is read at click time from the increment list's current index and
            // multiplied by the button's factor, so << moves ten steps back and >>> a hundred
            // forward.
            const double distance = StagePanel::IncrementMm(controls->increment->currentIndex()) * factor;
            RunOnWorker(button, [this, axis, distance] { m_stage.MoveRelative_mm(axis, distance); });
        });
    }

    grid->addWidget(new QLabel("Increment (mm)", part), 2, 0, 1, 2);
    controls->increment = new QComboBox(part);
    // The item order is the index order passed to IncrementMm; the constructor selects index 0.
    controls->increment->addItems({"0.001", "0.010", "0.100"});
    Tovanix::SetDlgCtrlID(controls->increment, incrementId);
    grid->addWidget(controls->increment, 2, 2);
    grid->addWidget(new QLabel("Position", part), 2, 3);
    controls->position = new QLineEdit(part);
    controls->position->setReadOnly(true);
    Tovanix::SetDlgCtrlID(controls->position, positionId);
    grid->addWidget(controls->position, 2, 4, 1, 2);

    auto* home = new QPushButton("Home", part);
    auto* stop = new QPushButton("Stop", part);
    auto* moveAbs = new QPushButton("Move Abs", part);
    controls->target = new QLineEdit(part);
    Tovanix::SetDlgCtrlID(home, homeId);
    Tovanix::SetDlgCtrlID(stop, stopId);
    Tovanix::SetDlgCtrlID(moveAbs, moveAbsId);
    Tovanix::SetDlgCtrlID(controls->target, targetId);
    grid->addWidget(home, 3, 0);
    grid->addWidget(stop, 3, 1);
    grid->addWidget(moveAbs, 3, 2);
    grid->addWidget(controls->target, 3, 3, 1, 3);
    connect(home, &QPushButton::clicked, this, [this, home, axis] { RunOnWorker(home, [this, axis] { m_stage.Home(axis); }); });
    connect(stop, &QPushButton::clicked, this, [this, stop, axis] { RunOnWorker(stop, [this, axis] { m_stage.Stop(axis); }); });
    connect(moveAbs, &QPushButton::clicked, this, [this, moveAbs, axis, controls] {
        // The target text is copied on the UI thread; the worker job only gets the string and
        // never touches the widgets.
        const std::string text = controls->target->text().toStdString();
        RunOnWorker(moveAbs, [this, axis, text] { m_stage.MoveAbsolute(axis, text); });
    });

    grid->addWidget(new QLabel("Velocity (mm/s)", part), 4, 0, 1, 2);
    controls->velocity = new QLineEdit(part);
    Tovanix::SetDlgCtrlID(controls->velocity, velocityId);
    grid->addWidget(controls->velocity, 4, 2, 1, 2);
    auto* back = new QPushButton("<", part);
    auto* forward = new QPushButton(">", part);
    Tovanix::SetDlgCtrlID(back, velocityBackId);
    Tovanix::SetDlgCtrlID(forward, velocityFwdId);
    grid->addWidget(back, 4, 4);
    grid->addWidget(forward, 4, 5);
    // Back gives sign -1 and forward +1, passed with the velocity text to MoveVelocity.
    for (auto [button, sign] : {std::pair{back, -1}, std::pair{forward, +1}}) {
        // Init-captures copy the structured bindings, which a C++17 lambda cannot capture by name.
        connect(button, &QPushButton::clicked, this, [this, button = button, sign = sign, axis, controls] {
            const std::string text = controls->velocity->text().toStdString();
            RunOnWorker(button, [this, axis, text, sign] { m_stage.MoveVelocity(axis, text, sign); });
        });
    }
    return part;
}

// Disables the button at once and enables it again from the UI thread after the job, because
// widgets may only be touched there.
void ZaberControlPanel::RunOnWorker(QPushButton* button, std::function<void()> work) {
    button->setEnabled(false);
    m_worker.Post([this, button, work = std::move(work)] {
        work();
        platform::PostToUiThread(this, [button] { button->setEnabled(true); });
    });
}

void ZaberControlPanel::QueryIdentity() {
    // The controller may be busy with a script's exchanges: ask on the worker
    // and fill the labels when the answers are in.
    m_worker.Post([this] {
        std::string model, serial;
        const bool haveModel = m_stage.GetDeviceId(&model);
        // The serial number is asked for only when the model answer succeeded.
        const bool haveSerial = haveModel && m_stage.GetSerialNumber(&serial);
        platform::PostToUiThread(this, [this, haveModel, haveSerial, model, serial] {
            // A failed answer leaves the label's text as it was, "Model" or "Serial Number" when
            // nothing has been filled yet.
            if (haveModel) m_model->setText(QString::fromStdString(model));
            if (haveSerial) m_serial->setText(QString::fromStdString(serial));
            emit identityShown();
        });
    });
}

void ZaberControlPanel::RefreshPositions() {
    // Skips while a refresh is still pending, so a slow controller does not pile up one job per
    // timer tick.
    if (m_refreshing) return;
    m_refreshing = true;
    // The X flag is copied on the UI thread, where showEvent changes it, and the same copy decides
    // both the read and the display.
    const bool withX = m_stage.xAxisEnabled;
    m_worker.Post([this, withX] {
        double focus = 0;
        double x = 0;
        m_stage.GetPosition_mm(StagePanel::Axis::Focus, &focus);
        if (withX) m_stage.GetPosition_mm(StagePanel::Axis::X, &x);
        platform::PostToUiThread(this, [this, focus, x, withX] {
            m_focus.position->setText(PositionText(focus));
            if (withX) m_x.position->setText(PositionText(x));
            // Cleared on the UI thread only after the edits are filled, so the next tick can post
            // again.
            m_refreshing = false;
            emit positionsRefreshed();
        });
    });
}

void ZaberControlPanel::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The X axis setting is read again at every show, before the timer's refreshes use it.
    m_stage.xAxisEnabled = StagePanel::XAxisEnabledSetting();
    m_refreshTimer->start();
}

void ZaberControlPanel::OnEditChanged() { m_saveTimer->start(); }

bool ZaberControlPanel::SaveSettings() {
    // Refuses to write while the constructor is filling the edits.
    if (m_loading) return false;
    return StagePanel::SaveEdits(m_focus.target->text().toStdString(), m_x.target->text().toStdString(),
                                 m_focus.velocity->text().toStdString(), m_x.velocity->text().toStdString());
}
