/*
 * Builds the settings dialog's controls and keeps them in step with the main settings file,
 * holding each line edit and check box in one of two maps keyed by control id. The constructor
 * lays out the groups and then calls LoadSettings, which raises m_bLoading so that the textChanged
 * signals fired while filling do not start the save timer. After that, every edit or click
 * restarts a single-shot timer with a delay chosen for that control. When the timer runs out,
 * OnTimer calls SaveSettings, which gathers every control and reports each message
 * SaveExperimentSettings returns. Done stops the timer, saves once more and accepts.
 */
#include "program/ui/ExperimentSettingsDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ExperimentSettingsForm.h"
#include "app/VelloraApp.h"
#include "devices/TecanCentris.h"
#include "devices/ui/ZaberControlPanel.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/ShellUtils.h"
#include "support/ui/DialogControls.h"

namespace id = ExperimentSettingsId;

namespace {

// Decodes with the local 8-bit encoding, the same one SaveSettings and OnBrowse use to encode, so
// text loaded here is written back through the matching conversion.
QString Local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

// Logs the message first and then shows it in a modal box with an OK button; icon is or-ed into
// the style, and 0, as SaveSettings passes, adds no icon.
void ReportError(const std::string& message, unsigned icon) {
    LogErrAndInfo(__FILE__, __LINE__, message.c_str());
    platform::ShowMessageBox(message, "Vellora", platform::MB_OK | icon);
}

// Auto-default is off so that pressing Enter in a line edit does not press whichever button last
// had focus; Done sets itself as the default and so is the one Enter reaches.
QPushButton* Button(QWidget* parent, const char* text, int controlId) {
    auto* button = new QPushButton(text, parent);
    Tovanix::SetDlgCtrlID(button, controlId);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// The timer is single-shot, so a burst of changes ends in one save, and it is connected before any
// control exists. LoadSettings runs last because it only fills controls already registered in
// m_edits and m_checks by AddEdit and AddCheck.
ExperimentSettingsDlg::ExperimentSettingsDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Experiment Settings");
    m_saveTimer.setSingleShot(true);
    connect(&m_saveTimer, &QTimer::timeout, this, &ExperimentSettingsDlg::OnTimer);

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(BuildGeneral());
    left->addWidget(BuildWarnings());
    left->addWidget(BuildImageTypes());
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(BuildRendering());
    right->addWidget(BuildHardware());
    right->addStretch();
    columns->addLayout(left);
    columns->addLayout(right);

    auto* done = Button(this, "Done", id::Done);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &ExperimentSettingsDlg::OnDone);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(done);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(bottom);

    LoadSettings();
}

// Only OnDone calls accept, so closing the window any other way returns IDCANCEL. The timer is
// stopped afterwards, so a save still pending is dropped rather than run once the dialog is gone.
int ExperimentSettingsDlg::DoModal() {
    const int result = exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL;
    m_saveTimer.stop();
    return result;
}

// Registers the edit under its control id, where a repeated id would replace the earlier entry,
// and restarts the save timer with kEditDelayMs on every text change. Typing "120" therefore saves
// once, about a second after the last key. With a label the edit goes one column to the right of
// it; with a null label it takes the given column itself.
QLineEdit* ExperimentSettingsDlg::AddEdit(QGridLayout* grid, int row, int column, const char* label, int controlId) {
    auto* edit = new QLineEdit(this);
    Tovanix::SetDlgCtrlID(edit, controlId);
    m_edits[controlId] = edit;
    connect(edit, &QLineEdit::textChanged, this, [this] { RestartSaveTimer(kEditDelayMs); });
    if (label) grid->addWidget(new QLabel(label, this), row, column);
    grid->addWidget(edit, row, column + (label ? 1 : 0));
    return edit;
}

// Unlike textChanged, clicked fires only for user clicks and not for setChecked in LoadSettings;
// each check box carries its own delay.
QCheckBox* ExperimentSettingsDlg::AddCheck(const char* label, int controlId, int delayMs) {
    auto* check = new QCheckBox(label, this);
    Tovanix::SetDlgCtrlID(check, controlId);
    m_checks[controlId] = check;
    connect(check, &QCheckBox::clicked, this, [this, delayMs] { RestartSaveTimer(delayMs); });
    return check;
}

// A plain widget with zero margins rather than a group box. Column 0 holds labels, column 1 edits
// and the daily-subdirectory check, and column 2 the buttons.
QWidget* ExperimentSettingsDlg::BuildGeneral() {
    auto* box = new QWidget(this);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    AddEdit(grid, 0, 0, "Data Directory", id::DataDirectory);
    auto* browse = Button(this, "...", id::Browse);
    connect(browse, &QPushButton::clicked, this, &ExperimentSettingsDlg::OnBrowse);
    grid->addWidget(browse, 0, 2);
    grid->addWidget(AddCheck("Create Daily Sub Directory", id::CreateDailySubDirectory, kCheckDelayMs), 1, 1);
    auto* openIni = Button(this, "Open Vellora.ini", id::OpenSettingsFile);
    connect(openIni, &QPushButton::clicked, this, &ExperimentSettingsDlg::OnOpenSettingsFile);
    grid->addWidget(openIni, 1, 2);
    AddEdit(grid, 2, 0, "Experiment Name", id::ExperimentName);
    auto* openLog = Button(this, "Open Session Log", id::OpenRunLog);
    connect(openLog, &QPushButton::clicked, this, &ExperimentSettingsDlg::OnOpenRunLog);
    grid->addWidget(openLog, 2, 2);
    AddEdit(grid, 3, 0, "Image Capture Period (ms) (zero for single capture)", id::ImageCapturePeriod);
    AddEdit(grid, 4, 0, "Image Capture Count", id::ImageCaptureCount);
    return box;
}

QWidget* ExperimentSettingsDlg::BuildWarnings() {
    auto* box = new QGroupBox("Acquisition Warnings", this);
    auto* grid = new QGridLayout(box);
    AddEdit(grid, 0, 0, "Warning if fraction of dark pixels exceeds", id::DarkPixelsMaxFraction);
    AddEdit(grid, 1, 0, "Dark pixels have intensity at or below (counts)", id::DarkPixelThreshold);
    AddEdit(grid, 2, 0, "Warning if fraction of satured pixels exceeds", id::SatPixelsMaxFraction);
    AddEdit(grid, 3, 0, "Saturated pixels have intensity at or above (counts)", id::SatPixelThreshold);
    return box;
}

// The three tables give the ids of row type+1 for each of the four image types. The loop bound of
// 4 must match their length. Active checks use kActiveTypeDelayMs, the shortest delay of all.
QWidget* ExperimentSettingsDlg::BuildImageTypes() {
    static constexpr int kActive[] = {id::IsActive1, id::IsActive2, id::IsActive3, id::IsActive4};
    static constexpr int kName[] = {id::ImageTypeName1, id::ImageTypeName2, id::ImageTypeName3, id::ImageTypeName4};
    static constexpr int kExposure[] = {id::ImageTypeExposure1, id::ImageTypeExposure2, id::ImageTypeExposure3,
                                        id::ImageTypeExposure4};
    auto* box = new QGroupBox("Image Types", this);
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel("Active", this), 0, 0);
    grid->addWidget(new QLabel("Name", this), 0, 1);
    grid->addWidget(new QLabel("Exposure (us)", this), 0, 2);
    for (int type = 0; type < 4; ++type) {
        grid->addWidget(AddCheck("", kActive[type], kActiveTypeDelayMs), type + 1, 0);
        AddEdit(grid, type + 1, 1, nullptr, kName[type]);
        AddEdit(grid, type + 1, 2, nullptr, kExposure[type]);
    }
    return box;
}

QWidget* ExperimentSettingsDlg::BuildRendering() {
    auto* box = new QGroupBox("Rendering", this);
    auto* grid = new QGridLayout(box);
    // The check spans both columns, so it sits above the label and the edit of the rows below.
    grid->addWidget(AddCheck("Lock Aspect Ratio", id::LockAspectRatio, kCheckDelayMs), 0, 0, 1, 2);
    AddEdit(grid, 1, 0, "Width/Height", id::AspectRatio);
    AddEdit(grid, 2, 0, "Monitor scale factor", id::MonitorScaleFactor);
    return box;
}

// Each stage check is connected twice: through AddCheck to the save timer, and to
// OnStageStartupClicked. The labelled edits land in column 1 under the Focus check, and the
// unlabelled ones in column 2 under X-Axis.
QWidget* ExperimentSettingsDlg::BuildHardware() {
    auto* box = new QGroupBox("H/W Configuration", this);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(AddCheck("Tecan dual syringe pumps", id::InitializeTecanPumps, kCheckDelayMs));
    auto* pumpGrid = new QGridLayout;
    AddEdit(pumpGrid, 0, 0, "Tecan: Min time between commands (ms)", id::PumpMinTimeBetweenCommands)
        ->setMinimumWidth(60);
    layout->addLayout(pumpGrid);

    auto* zaber = new QGroupBox("Zaber", box);
    auto* grid = new QGridLayout(zaber);
    auto* focus = AddCheck("Focus", id::InitializeZaber, kCheckDelayMs);
    auto* xAxis = AddCheck("X-Axis", id::InitializeZaberXAxis, kCheckDelayMs);
    connect(focus, &QCheckBox::clicked, this, &ExperimentSettingsDlg::OnStageStartupClicked);
    connect(xAxis, &QCheckBox::clicked, this, &ExperimentSettingsDlg::OnStageStartupClicked);
    grid->addWidget(focus, 1, 1);
    grid->addWidget(xAxis, 1, 2);
    AddEdit(grid, 2, 0, "Device", id::ZaberFocusDeviceIndex);
    AddEdit(grid, 2, 2, nullptr, id::ZaberXAxisDeviceIndex);
    AddEdit(grid, 3, 0, "Axis", id::ZaberFocusAxisIndex);
    AddEdit(grid, 3, 2, nullptr, id::ZaberXAxisIndex);
    AddEdit(grid, 4, 0, "Steps per mm", id::ZaberStepsPerMM_Z);
    AddEdit(grid, 4, 2, nullptr, id::ZaberStepsPerMM_X);
    layout->addWidget(zaber);
    return box;
}

// Ids with no matching control are ignored, and controls with no value keep their text. The timer
// is stopped before the flag drops, so loading never leads to a write.
void ExperimentSettingsDlg::LoadSettings() {
    m_bLoading = true;
    const ExperimentSettingsValues values = LoadExperimentSettings(g_IniPath, theApp.m_strDataRoot);
    for (const auto& [control, text] : values.texts) {
        if (auto found = m_edits.find(control); found != m_edits.end()) found->second->setText(Local(text));
    }
    for (const auto& [control, on] : values.checks) {
        if (auto found = m_checks.find(control); found != m_checks.end()) found->second->setChecked(on);
    }
    m_saveTimer.stop();
    m_bLoading = false;
}

// Writes the whole form on each save, not only the control that changed. Each returned message is
// logged and shown, yet the result is still true: true means a save was attempted, not that every
// value was accepted.
bool ExperimentSettingsDlg::SaveSettings() {
    if (m_bLoading) return false;
    ExperimentSettingsValues values;
    for (const auto& [control, edit] : m_edits) values.texts[control] = edit->text().toLocal8Bit().toStdString();
    for (const auto& [control, check] : m_checks) values.checks[control] = check->isChecked();
    const std::vector<std::string> messages =
        SaveExperimentSettings(values, g_IniPath, TecanCentris::SetMinimumTimeBetweenCommands);
    for (const std::string& message : messages) ReportError(message, 0);
    return true;
}

void ExperimentSettingsDlg::OnTimer() {
    m_saveTimer.stop();
    SaveSettings();
}

// Starting an active timer restarts it with the new interval, so the last change decides the
// delay. For example, a check clicked 50 ms after typing makes the save run 100 ms later, dropping
// the edit's 1000 ms.
void ExperimentSettingsDlg::RestartSaveTimer(int delayMs) {
    if (m_bLoading) return;
    m_saveTimer.start(delayMs);
}

void ExperimentSettingsDlg::OnBrowse() {
    // Relies on BuildGeneral having registered this id; operator[] would otherwise insert a null
    // pointer.
    QLineEdit* edit = m_edits[id::DataDirectory];
    Tovanix::String folder(DialogStartFolder(edit->text().toLocal8Bit().toStdString()).c_str());
    // On confirmation setText fires textChanged, so the chosen folder is saved after the edit
    // delay, just like typed text. On cancel the edit is left untouched.
    if (folder.BrowseForFolder("Select Data Directory...")) edit->setText(QString::fromLocal8Bit(folder.c_str()));
}

void ExperimentSettingsDlg::OnOpenSettingsFile() {
    CString error;
    // A failure's text comes back in error and is logged and shown with an error icon.
    if (!OpenMainSettingsFileForEditing(theApp.m_strDataRoot, error)) ReportError(error.str(), platform::MB_ICONERROR);
}

void ExperimentSettingsDlg::OnOpenRunLog() {
    // Passes ".xls" as the extension to open the run log by.
    Tovanix::OpenUsingDefaultApp(theApp.m_strRunLogPath, ".xls");
}

void ExperimentSettingsDlg::OnStageStartupClicked() {
    // The panel reads the stage settings when it is made; the next
    // "Zaber (Focus)" command makes it anew.
    if (g_ZaberControlPanel != nullptr) {
        // The global is cleared before close and delete, so it never points at a panel while that
        // panel is being destroyed.
        ZaberControlPanel* panel = g_ZaberControlPanel;
        g_ZaberControlPanel = nullptr;
        panel->close();
        delete panel;
    }
}

// Saves at once, so the last change is written even if its delay has not yet run; accept makes
// DoModal return IDOK.
void ExperimentSettingsDlg::OnDone() {
    m_saveTimer.stop();
    SaveSettings();
    accept();
}
