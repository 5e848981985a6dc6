/*
 * Builds the fractionation analysis window on the shared folder tool frame and ties its controls
 * to timers, settings and a worker run. The constructor lays out the rows, connects edits to
 * delayed saves and to the ROI logic, and copies the folder and set text into strings under
 * m_viewMutex, so the projection hook installed for the image views reads those strings and not
 * the widgets. A folder edit arms timer 1002, whose ReloadLog swaps in a fresh shared LogFileData.
 * Run builds a FractionationRequest, keeps the current log pointer and runs the analysis on the
 * worker; the function the worker returns reports errors, stores the report path and opens the
 * report. The destructor stops the worker before it removes the hooks.
 */
#include "tools/ui/FractionationAnalysisDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/VelloraApp.h"
#include "imaging/RenderOverlays.h"
#include "support/Profile.h"
#include "support/ShellUtils.h"
#include "support/ui/DialogControls.h"
#include "tools/FractionationRun.h"
#include "tools/ui/ToolWindows.h"

FractionationAnalysisDlg* g_FractionationAnalysisDlg = nullptr;

namespace {

// Fields follow Setup's order: the file list follows the folder and filter after 500 ms, timer
// 1003 makes the chosen ROI active, and timer 1004 reads the folder's rows. The true lets a
// background choice made during a run also set Preview.
const FolderToolWindow::Setup kSetup = {
    "FractionationAnalysisDlg",
    "Select directory with images to analyze.",
    500,
    1003,
    1004,
    true,
    &ToolLinesSources::fractionationTool,
    &ImageViewToolHooks::fractionationToolStore,
};

}  // namespace

FractionationAnalysisDlg::FractionationAnalysisDlg(QWidget* parent)
    : FolderToolWindow("Fractionation Analysis", kSetup, parent), m_settings(MakeFractionationToolSettings()) {
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    AddFolderRow(grid);
    // Both lists are filled afresh each time they drop down, so a new set or a
    // folder that gained its settings file shows at once.
    m_params = new RefillingCombo(1344, this);
    m_params->SetNameSource(ListFractionationParamSets);
    grid->addWidget(new QLabel("Projection Parameters", this), 1, 0);
    grid->addWidget(m_params, 1, 1, 1, 2);
    // The ROI names are read from the folder edit's text each time the list is refilled, so they
    // follow the current folder. If there is no folder edit, the folder passed is empty.
    MakeRoiControls([this] { return ListFractionationRois(FolderEdit() ? FolderEdit()->text().toStdString() : ""); },
                    "ROI Mgr", 1395);
    grid->addWidget(new QLabel("Region of interest", this), 2, 0);
    grid->addWidget(RoiCombo(), 2, 1, 1, 2);
    grid->addWidget(RoiManagerButton(), 2, 3);
    grid->addWidget(new QLabel("Filter", this), 3, 0);
    grid->addWidget(MakeFilterEdit(), 3, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addWidget(MakeFileList(), 1);
    layout->addWidget(MakeStatusLine());

    m_brightField = new QCheckBox("Bright Field", this);
    Tovanix::SetDlgCtrlID(m_brightField, 1389);
    QHBoxLayout* options = MakeBackgroundRow();
    // Index 0 puts the Bright Field box at the front of the background row.
    options->insertWidget(0, m_brightField);
    layout->addLayout(options);

    auto* buttons = new QHBoxLayout;
    m_openLog = MakeButton("Open LOG File", 1376, this);
    QPushButton* preview = MakePreviewButton();
    m_cancel = MakeButton("Cancel", 2, this);
    QPushButton* run = MakeRunButton();
    run->setText("Run Cell Fractionation Analysis");
    run->setDefault(true);
    // Open LOG stays off until ReloadLog finds a log with a path. Run stays off until
    // SetInputsEnabled finds background images chosen.
    m_openLog->setEnabled(false);
    run->setEnabled(false);
    buttons->addWidget(m_openLog);
    buttons->addWidget(preview);
    buttons->addStretch(1);
    buttons->addWidget(run);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    resize(520, 560);

    WatchFolderAndFilter();
    // A set change is saved a second after the last edit, so a burst of edits writes the settings
    // once.
    connect(m_params, &QComboBox::currentTextChanged, this, [this] { RestartTimer(kSaveTimer, 1000); });
    // The views draw their projection curves with the chosen set.
    connect(m_params, &RefillingCombo::closedUp, this, [] { theApp.InvalidateAllImageViews(); });
    connect(RoiCombo(), &QComboBox::currentTextChanged, this, [this] { RoiChanged(); });
    // Closing the list applies the named region again, also when its text
    // stayed: the active region may have changed elsewhere meanwhile.
    connect(RoiCombo(), &RefillingCombo::closedUp, this, [this] { RoiChanged(); });
    // Only a user click saves, after 300 ms; setChecked during LoadSettings does not emit clicked.
    connect(m_brightField, &QCheckBox::clicked, this, [this] { RestartTimer(kSaveTimer, 300); });
    // m_log is read at click time, so the button opens the log of the latest reload.
    connect(m_openLog, &QPushButton::clicked, this,
            [this] { Tovanix::OpenUsingDefaultApp(m_log->LogPath.c_str(), ".xls"); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { close(); });
    connect(run, &QPushButton::clicked, this, [this] { OnBnClickedRun(); });

    // The render thread reads the folder and the set, never the controls.
    connect(FolderEdit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        std::lock_guard<std::mutex> lock(m_viewMutex);
        m_viewFolder = text.toStdString();
    });
    connect(m_params, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        std::lock_guard<std::mutex> lock(m_viewMutex);
        m_viewSet = text.toStdString();
    });

    // Fill the lists before LoadSettings puts the stored texts into them. The migration is given
    // the settings file before the load reads it.
    RegisterFolderTool(this);
    InstallViewHooks();
    FillParamsCombo();
    FillRoiCombo();
    MigrateFractionationSettings(g_IniPath.GetString());
    LoadSettings();
    // The divider is always empty here, matching the empty ChannelDivider that SaveSettings
    // writes.
    ApplyChannelDividerText("");
}

// The run's returned function captures this, so the worker is stopped first. The hooks, which also
// capture this, are then removed so the views no longer call into the window.
FractionationAnalysisDlg::~FractionationAnalysisDlg() {
    StopWorker();
    RemoveViewHooks();
    DisconnectControls();
}

void FractionationAnalysisDlg::InstallViewHooks() {
    // While visible the views also draw projection curves with its set.
    InstallRowsHooks();
    ProjectionParamsSources sources = GetProjectionParamsSources();
    // Returns false while the window is hidden, so the views draw no curves from it then. The
    // strings are copied under the lock and the lock is released before the set is read, so the
    // control handlers never wait on that read. The error text is dropped; only the result counts.
    sources.fractionationTool = [this](ProjectionAnalysisParams& params) {
        if (!IsShown()) return false;
        std::string folder, set;
        {
            std::lock_guard<std::mutex> lock(m_viewMutex);
            folder = m_viewFolder;
            set = m_viewSet;
        }
        std::string error;
        return GetFractionationProjectionParams(folder, set, params, error);
    };
    SetProjectionParamsSources(sources);
}

void FractionationAnalysisDlg::RemoveViewHooks() {
    RemoveRowsHooks();
    ProjectionParamsSources sources = GetProjectionParamsSources();
    sources.fractionationTool = nullptr;
    SetProjectionParamsSources(sources);
}

void FractionationAnalysisDlg::LoadSettings() {
    // While the loading flag is set, SaveSettings refuses, so no save during the load can write
    // controls that are only partly filled.
    m_settings.SetLoading(true);
    m_settings.Load();
    FolderEdit()->setText(QString::fromStdString(m_settings.Get("Directory")));
    m_params->setEditText(QString::fromStdString(m_settings.Get("ProjectionAnalysisParams")));
    RoiCombo()->setEditText(QString::fromStdString(m_settings.Get("ROI")));
    FilterEdit()->setText(QString::fromStdString(m_settings.Get("Filter")));
    // Any stored text other than "FALSE" sets the box.
    m_brightField->setChecked(m_settings.GetFlag("BrightField", true));
    m_settings.SetLoading(false);
}

bool FractionationAnalysisDlg::SaveSettings() {
    // Returns false only while loading; otherwise every control is written and the file saved.
    if (m_settings.Loading()) return false;
    m_settings.Set("Directory", FolderEdit()->text().toStdString());
    m_settings.Set("ProjectionAnalysisParams", m_params->currentText().toStdString());
    m_settings.Set("ROI", RoiCombo()->currentText().toStdString());
    m_settings.Set("Filter", FilterEdit()->text().toStdString());
    m_settings.Set("ChannelDivider", "");
    m_settings.SetFlag("BrightField", m_brightField->isChecked());
    m_settings.Save();
    ApplyChannelDividerText("");
    return true;
}

bool FractionationAnalysisDlg::GetProjectionParams(ProjectionAnalysisParams& params, std::string& error) const {
    // Reads the widgets directly, so it is for the window's own thread. The render thread uses the
    // copied strings instead.
    return GetFractionationProjectionParams(FolderEdit()->text().toStdString(), m_params->currentText().toStdString(),
                                            params, error);
}

std::vector<std::string> FractionationAnalysisDlg::GetSelectedImageFiles() const {
    std::vector<std::string> paths;
    for (const std::string& name : SelectedFileNames()) {
        // Each selected name is joined with the folder text as it stands at the call.
        paths.push_back(JoinToolFolder(FolderEdit()->text().toStdString(), name));
    }
    return paths;
}

bool FractionationAnalysisDlg::ReloadLog() {
    // Open LOG is disabled first so that a failed load leaves it off. The new log replaces m_log
    // even when the load fails. A run that already holds the old log keeps it alive through its
    // own shared_ptr.
    m_openLog->setEnabled(false);
    auto log = std::make_shared<LogFileData>();
    std::string error;
    const bool loaded = log->Load(FolderEdit()->text().toStdString(), error);
    m_log = std::move(log);
    if (!loaded) {
        ReportError(error);
        return false;
    }
    m_openLog->setEnabled(m_log->LogPath.HasText());
    return true;
}

bool FractionationAnalysisDlg::OnBnClickedRun() {
    // A second Run during a run is refused without a message.
    if (IsRunning()) return false;
    if (m_params->currentText().isEmpty()) {
        ReportError("You must select Projection Parameters from the drop down");
        return false;
    }
    if (RoiCombo()->currentText().isEmpty()) {
        ReportError("You must select Region of interest from the drop down");
        return false;
    }
    // A folder change arms the log's reload; a run started before it fires
    // would read the previous folder's log.
    if (IsTimerActive(1002)) {
        KillTimer(1002);
        if (!ReloadLog()) return false;
    }
    // A log with no rows gets a second try through LoadFromText. If that fails, the run is refused
    // with its error.
    if (m_log->Rows.count == 0) {
        std::string error;
        if (!m_log->LoadFromText(error)) {
            ReportError(error);
            return false;
        }
    }
    FractionationRequest request;
    request.folder = FolderEdit()->text().toStdString();
    // Background names are joined with the folder in the same way as the selected image paths.
    for (const std::string& name : m_backgrounds) request.backgroundPaths.push_back(JoinToolFolder(request.folder, name));
    request.roiName = RoiCombo()->currentText().toStdString();
    request.paramSetName = m_params->currentText().toStdString();
    request.imagePaths = GetSelectedImageFiles();
    request.brightField = m_brightFieldImages;
    request.programName = theApp.m_strDisplayName.GetString();
    request.programVersion = theApp.m_strFileVersion.GetString();
    // The run holds the log it starts on; a reload replaces the window's.
    std::shared_ptr<const LogFileData> log = m_log;
    // The worker lambda copies the request and the log pointer, so the run reads no controls. The
    // result is held by a shared_ptr so the returned std::function, which must be copyable,
    // carries it without copying it.
    return StartWorker([this, request, log](const ToolWorkerContext& context) -> std::function<void()> {
        auto result = std::make_shared<FractionationResult>(WORKER_THREAD_AnalyzeFractionation(request, *log, context));
        return [this, result] {
            for (const std::string& error : result->errors) ReportError(error);
            // Set even when empty, so an empty LastReport means the last run wrote no report.
            m_lastReport = result->reportPath;
            if (!result->reportPath.empty()) Tovanix::OpenUsingDefaultApp(result->reportPath.c_str(), ".xls");
        };
    });
}

void FractionationAnalysisDlg::OnToolTimer(int id) {
    // Only the log reload is handled here; the save, file list, ROI and rows timers go to the
    // base.
    if (id == 1002)
        ReloadLog();
    else
        FolderToolWindow::OnToolTimer(id);
}

// Each folder edit pushes the log reload back to a second after the last edit. OnBnClickedRun does
// the reload early if this timer is still pending.
void FractionationAnalysisDlg::OnFolderEdited() { RestartTimer(1002, 1000); }

void FractionationAnalysisDlg::SetInputsEnabled(bool enabled) {
    // Cancel is part of the list too, so it is disabled during a run along with the inputs.
    for (QWidget* control : std::initializer_list<QWidget*>{FolderEdit(), BrowseButton(), m_params, RoiCombo(),
                                                            FilterEdit(), FileList(), BackgroundButton(), m_cancel}) {
        control->setEnabled(enabled);
    }
    // Run comes back only when the inputs are enabled and at least one background image is chosen.
    RunButton()->setEnabled(enabled && !m_backgrounds.empty());
}

void FractionationAnalysisDlg::FillParamsCombo() { m_params->Refill(); }

void FractionationAnalysisDlg::FillRoiCombo() { RoiCombo()->Refill(); }

// Both lists are refilled on every show, after the base's show handling.
void FractionationAnalysisDlg::showEvent(QShowEvent* event) {
    FolderToolWindow::showEvent(event);
    FillParamsCombo();
    FillRoiCombo();
}
