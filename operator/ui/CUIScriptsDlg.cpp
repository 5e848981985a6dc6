/*
 * Builds the customer script chooser on top of ScriptFolderDlg, adding a default-script combo and
 * a run-on-startup check box whose edits are written through a single-shot timer, so only the last
 * change in a burst is saved. OnRun makes the customer screen through a frame hook if needed,
 * starts the selected script on it and locks the buttons. A ScriptWindowObserver for interpreter 1
 * then feeds each line being run into SetStatusText and restores the buttons through
 * OnScriptEnded. g_CUIScriptsDlg holds the one instance: the command handler creates it lazily and
 * it is reset to null when the dialog is destroyed, which the observer's null check relies on.
 */
#include "operator/ui/CUIScriptsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/FrameCommands.h"
#include "app/FrameHooks.h"
#include "app/VelloraApp.h"
#include "operator/CustomerScriptChooser.h"
#include "operator/CustomerUI.h"
#include "operator/ScriptsConsole.h"
#include "operator/ui/ScriptWindowObserver.h"
#include "platform/UiBridge.h"
#include "script/ScriptRun.h"
#include "support/AppLogs.h"
#include "support/ui/DialogControls.h"

CUIScriptsDlg* g_CUIScriptsDlg = nullptr;

namespace {

namespace chooser = CustomerScriptChooser;

// The default-script box tells when its list is about to open.
class DropDownCombo : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Called just before the popup list opens; when left empty the box behaves like a plain
    // QComboBox.
    std::function<void()> aboutToDrop;
    void showPopup() override {
        if (aboutToDrop) aboutToDrop();
        QComboBox::showPopup();
    }
};

}  // namespace

CUIScriptsDlg::CUIScriptsDlg(QWidget* parent)
    : ScriptFolderDlg(parent, "Customer UI Scripts", &ScriptsConsole::CustomerScriptsFolder, "CUIScriptsDlg",
                      platform::MB_ICONERROR) {
    auto* label = new QLabel("Default Script", this);
    auto* combo = new DropDownCombo(this);
    // The list is rebuilt from the scripts folder each time it opens, so scripts added since the
    // last opening show up.
    combo->aboutToDrop = [this] { OnCbnDropdownDefaultScript(); };
    m_defaultScript = combo;
    // Editable, so a name that is not in the list can still be typed and saved.
    m_defaultScript->setEditable(true);
    m_defaultScript->setInsertPolicy(QComboBox::InsertAlphabetically);
    m_runOnStartup = new QCheckBox("Run On Startup", this);
    m_runOnStartup->setLayoutDirection(Qt::RightToLeft);  // text left of the box
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    Tovanix::SetDlgCtrlID(m_defaultScript, 1358);
    Tovanix::SetDlgCtrlID(m_runOnStartup, 1359);

    auto* settings = new QHBoxLayout;
    settings->addWidget(label);
    settings->addWidget(m_defaultScript, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(settings);
    layout->addWidget(m_runOnStartup, 0, Qt::AlignLeft);
    layout->addWidget(separator);
    AddScriptControls(layout);
    resize(300, 360);

    m_saveTimer = new QTimer(this);
    // Single-shot, and start() on an active timer restarts its countdown, so a burst of typing
    // saves once, kSaveDelayMs after the last change.
    m_saveTimer->setSingleShot(true);
    connect(m_saveTimer, &QTimer::timeout, this, &CUIScriptsDlg::SaveSettingsNow);

    // Typing, picking from the list and clicking the box all go through the same delayed save.
    connect(m_defaultScript->lineEdit(), &QLineEdit::textEdited, this, &CUIScriptsDlg::OnDefaultScriptChanged);
    connect(m_defaultScript, &QComboBox::activated, this, &CUIScriptsDlg::OnDefaultScriptChanged);
    connect(m_runOnStartup, &QCheckBox::clicked, this, &CUIScriptsDlg::OnDefaultScriptChanged);
    // Runs after the connections are made; m_bLoading keeps the programmatic fill from queueing a
    // save.
    OnInitDialog();
}

void CUIScriptsDlg::OnInitDialog() {
    // Set around the programmatic fill so OnDefaultScriptChanged ignores any signal it raises.
    m_bLoading = true;
    const chooser::Settings settings = chooser::LoadSettings();
    m_defaultScript->setEditText(QString::fromStdString(settings.defaultScript));
    m_runOnStartup->setChecked(settings.runOnStartup);
    m_bLoading = false;
}

void CUIScriptsDlg::UpdateButtons() {
    const chooser::Buttons b =
        chooser::ComputeButtons(SelectedName(), theApp.m_bAdminMode, chooser::CustomerScriptRunning());
    m_edit->setEnabled(b.edit);
    m_run->setEnabled(b.run);
    m_stop->setEnabled(b.stop);
    m_list->setEnabled(b.list);
}

void CUIScriptsDlg::OnCbnDropdownDefaultScript() {
    // clear() also wipes the edit text, so the typed text is kept and put back after the list is
    // refilled.
    const QString text = m_defaultScript->currentText();
    m_defaultScript->clear();
    for (const std::string& name : ScriptsConsole::ListScripts(Folder()))
        m_defaultScript->addItem(QString::fromStdString(name));
    m_defaultScript->setEditText(text);
}

void CUIScriptsDlg::OnDefaultScriptChanged() {
    if (m_bLoading) return;
    // Example: changes at 0 ms and 600 ms leave a single save at 1600 ms.
    m_saveTimer->start(kSaveDelayMs);
}

bool CUIScriptsDlg::SavePending() const { return m_saveTimer->isActive(); }

void CUIScriptsDlg::SaveSettingsNow() {
    // Stopping first means a direct call cancels the queued save instead of writing the same
    // settings twice.
    m_saveTimer->stop();
    chooser::SaveSettings({m_defaultScript->currentText().toStdString(), m_runOnStartup->isChecked()});
}

void CUIScriptsDlg::OnRun() {
    const std::string path = SelectedPath();
    const FrameHooks hooks = GetFrameHooks();
    // Creates the customer screen only when a create hook exists and either no existence check is
    // set or it reports no screen.
    if (hooks.createCustomerUi && !(hooks.customerUiExists && hooks.customerUiExists())) hooks.createCustomerUi();
    CString error;
    bool started = false;
    if (!g_CustomerUI.StartScript(path.c_str(), error, &started)) {
        // An already-running error is only logged; any other failure goes through Report.
        if (chooser::IsAlreadyRunningError(error.str()))
            LogErrAndInfo("CUIScriptsDlg", __LINE__, error.GetString());
        else
            Report(__LINE__, error.str());
        return;
    }
    // A missing script or one without code runs nothing (the screen logged
    // why): the chooser stays ready for another choice.
    if (!started) return;
    // The chooser stays locked for the run; OnScriptEnded restores the buttons.
    m_stop->setEnabled(true);
    m_run->setEnabled(false);
    m_edit->setEnabled(false);
    m_list->setEnabled(false);
}

// Interpreter 1 is the one the customer run screen uses.
void CUIScriptsDlg::OnStop() { Script::StopScript(1); }

void CUIScriptsDlg::SetStatusText(const std::string& text) { m_currentLine->setText(QString::fromStdString(text)); }

void CUIScriptsDlg::OnScriptEnded() {
    m_currentLine->clear();
    // The edit button's current state is passed in so ButtonsAfterRun can take it into account.
    const chooser::Buttons b = chooser::ButtonsAfterRun(SelectedName(), theApp.m_bAdminMode, m_edit->isEnabled());
    m_stop->setEnabled(b.stop);
    m_run->setEnabled(b.run);
    m_edit->setEnabled(b.edit);
    m_list->setEnabled(b.list);
}

namespace {

// The run screen is reset on the script thread as interpreter 1 ends; the
// chooser follows on its own thread, behind the run's last line.
ScriptWindowObserver g_chooserObserver({
    1,
    [] { return g_CUIScriptsDlg != nullptr; },
    [](const std::string& line) { g_CUIScriptsDlg->SetStatusText(line); },
    [] { g_CUIScriptsDlg->OnScriptEnded(); },
    &CustomerScriptChooser::EndCustomerRun,
});

}  // namespace

void InstallCustomerScriptChooser(CommandRouter& commands, QWidget* parent) {
    commands.SetHandler(cmd::CustomerUIScripts, [parent] {
        // Made on first use; the destroyed connection nulls the pointer so the next command builds
        // a fresh dialog and the observer stops calling into it.
        if (g_CUIScriptsDlg == nullptr) {
            g_CUIScriptsDlg = new CUIScriptsDlg(parent);
            QObject::connect(g_CUIScriptsDlg, &QObject::destroyed, [] { g_CUIScriptsDlg = nullptr; });
        }
        // Each command flips visibility; raise() brings a newly shown chooser to the front.
        g_CUIScriptsDlg->setVisible(!g_CUIScriptsDlg->isVisible());
        if (g_CUIScriptsDlg->isVisible()) g_CUIScriptsDlg->raise();
    });
    // The observer is installed here whether or not the chooser exists yet; its null check covers
    // the gap.
    g_chooserObserver.Install();
}
