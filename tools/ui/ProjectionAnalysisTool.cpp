/*
 * Builds the projection analysis window on FolderToolWindow, keeps its control values in
 * ToolSettings, and starts runs on the base window's worker. Each control edit restarts timer 1000
 * rather than saving at once, and m_saving with the settings' loading flag stop a load and a save
 * from running inside each other. Run turns the controls into a ProjectionRunRequest and lets
 * PrepareProjectionRun refuse it or fill m_runParams and m_runLPCurve. The worker analyses copies
 * of these, and the closure it returns writes the parameters and the result back and shows the
 * run's messages.
 */
#include "tools/ui/ProjectionAnalysisTool.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

#include "app/NamedROIList.h"
#include "app/VelloraApp.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/ShellUtils.h"
#include "support/ui/DialogControls.h"
#include "tools/ImageAnalysisTool.h"
#include "tools/ProjectionTool.h"
#include "tools/ui/FractionationAnalysisDlg.h"
#include "tools/ui/ParamSetCombo.h"
#include "tools/ui/ToolWindows.h"

ProjectionAnalysisTool* g_ProjectionAnalysisTool = nullptr;

namespace {

// The base window's setup, holding this tool's name and the prompt its folder browser shows.
const FolderToolWindow::Setup kSetup = {
    "ProjectionAnalysisTool",
    "Select a directory with images to process.",
    1000,
    1002,
    1003,
    false,
    &ToolLinesSources::projectionTool,
    &ImageViewToolHooks::projectionToolStore,
};

// The named ROIs of the main settings file, sorted.
std::vector<std::string> NamedRoiNames() {
    // Reads the settings file on each call; when it does not load, the list stays empty, and
    // SortedAt gives the names in sorted order.
    std::vector<std::string> names;
    NamedROIList list;
    if (list.LoadFromIni(g_IniPath.GetString())) {
        for (int i = 0; i < list.count; ++i) names.push_back(list.SortedAt(i)->name.c_str());
    }
    return names;
}

// A narrow "..." button, at most 32 pixels wide, set beside a drop-down list.
QPushButton* MakeDotsButton(int id, QWidget* parent) {
    QPushButton* button = FolderToolWindow::MakeButton("...", id, parent);
    button->setMaximumWidth(32);
    return button;
}

}  // namespace

ProjectionAnalysisTool::ProjectionAnalysisTool(QWidget* parent)
    : FolderToolWindow("Projection Analysis Tool", kSetup, parent), m_settings(MakeProjectionToolSettings()) {
    auto* layout = new QVBoxLayout(this);
    // The wide controls and the file list reach to 3 pixels from the right
    // and the list to 3 pixels from the bottom of the window.
    layout->setContentsMargins(9, 9, 3, 3);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    AddFolderRow(grid);
    grid->addWidget(new QLabel("Filter", this), 1, 0);
    grid->addWidget(MakeFilterEdit(), 1, 1, 1, 3);

    // Lists only the parameter sets that carry kProjectionParamsExtension.
    m_paramSet = new ParamSetCombo(kProjectionParamsExtension, 1344, this);
    m_editParams = MakeDotsButton(1396, this);
    grid->addWidget(new QLabel("Projection Analysis Params", this), 2, 0);
    grid->addWidget(m_paramSet, 2, 1, 1, 2);
    grid->addWidget(m_editParams, 2, 3);

    // NamedRoiNames is passed as a function, not as its result, so the ROI names are read from the
    // settings file again on each call.
    MakeRoiControls(NamedRoiNames, "...", 1397);
    RoiManagerButton()->setMaximumWidth(32);
    grid->addWidget(new QLabel("ROI", this), 3, 0);
    grid->addWidget(RoiCombo(), 3, 1, 1, 2);
    grid->addWidget(RoiManagerButton(), 3, 3);

    m_lpCurve = new ParamSetCombo(kLPCurveExtension, 1220, this);
    m_openLPCurve = MakeDotsButton(1082, this);
    grid->addWidget(new QLabel("LP Curve", this), 4, 0);
    grid->addWidget(m_lpCurve, 4, 1, 1, 2);
    grid->addWidget(m_openLPCurve, 4, 3);

    m_gd = new QLineEdit(this);
    Tovanix::SetDlgCtrlID(m_gd, 1249);
    m_openSummary = new QCheckBox("Open Summary", this);
    Tovanix::SetDlgCtrlID(m_openSummary, 1232);
    auto* gdRow = new QHBoxLayout;
    gdRow->addWidget(m_gd);
    gdRow->addWidget(new QLabel("mM", this));
    gdRow->addSpacing(12);
    gdRow->addWidget(m_openSummary);
    gdRow->addStretch(1);
    grid->addWidget(new QLabel("Gd conc", this), 5, 0);
    grid->addLayout(gdRow, 5, 1, 1, 3);
    grid->setColumnStretch(1, 1);

    layout->addLayout(MakeBackgroundRow());

    auto* runRow = new QHBoxLayout;
    runRow->addWidget(MakePreviewButton());
    runRow->addStretch(1);
    runRow->addWidget(MakeRunButton());
    runRow->addWidget(MakeStopButton());
    layout->addLayout(runRow);
    layout->addWidget(MakeStatusLine());
    layout->addWidget(MakeFileList(), 1);
    // Lets the list shrink to 19 by 19 pixels, so the window can be made small.
    FileList()->setMinimumSize(19, 19);
    // Run, like Preview, waits for a background choice.
    RunButton()->setEnabled(false);
    resize(480, 600);

    WatchFolderAndFilter();
    // Every edit restarts timer 1000, the settings save, so a run of quick changes ends in one
    // save after the last.
    connect(m_paramSet, &QComboBox::editTextChanged, this, [this] { RestartTimer(1000, 1000); });
    connect(m_paramSet, &ParamSetCombo::closedUp, this, [this] { RestartTimer(1000, 1000); });
    // ROI edits go through RoiChanged rather than only the save timer.
    connect(RoiCombo(), &QComboBox::editTextChanged, this, [this] { RoiChanged(); });
    connect(RoiCombo(), &RefillingCombo::closedUp, this, [this] { RoiChanged(); });
    connect(m_lpCurve, &QComboBox::currentTextChanged, this, [this] { RestartTimer(1000, 1000); });
    connect(m_lpCurve, &ParamSetCombo::closedUp, this, [this] { RestartTimer(1000, 1000); });
    connect(m_gd, &QLineEdit::textChanged, this, [this] { RestartTimer(1000, 1000); });
    connect(m_openSummary, &QCheckBox::clicked, this, [this] { RestartTimer(1000, 1000); });

    connect(m_editParams, &QPushButton::clicked, this, [this] { ShowProjectionParamEditor(parentWidget()); });
    connect(m_openLPCurve, &QPushButton::clicked, this, [this] {
        // Opens the LP curve file named in the list, found by its extension, with the default
        // application for ".txt".
        Tovanix::OpenUsingDefaultApp(ParamSetPath(m_lpCurve->Text(), kLPCurveExtension).c_str(), ".txt");
    });
    connect(RunButton(), &QPushButton::clicked, this, [this] { OnBnClickedRun(); });

    RegisterFolderTool(this);
    // The views ask this tool before the fractionation tool.
    InstallRowsHooks();
    // Runs after the connections, so filling the controls here restarts the save timer just as the
    // user's edits do.
    LoadSettings();
}

ProjectionAnalysisTool::~ProjectionAnalysisTool() {
    // The worker is stopped first, because the closure it returns captures this window.
    StopWorker();
    RemoveRowsHooks();
    DisconnectControls();
}

void ProjectionAnalysisTool::LoadSettings() {
    // A load asked for while a save is running is dropped, so the values being written are not
    // overwritten mid-save.
    if (m_saving) return;
    // While the flag is set, SaveSettings refuses, so controls that are only half filled are never
    // written back.
    m_settings.SetLoading(true);
    m_settings.Load();
    FolderEdit()->setText(QString::fromStdString(m_settings.Get("Directory")));
    m_paramSet->SetText(m_settings.Get("ProjectionAnalysisParams"));
    RoiCombo()->setEditText(QString::fromStdString(m_settings.Get("ROI")));
    FilterEdit()->setText(QString::fromStdString(m_settings.Get("Filter")));
    m_lpCurve->SetText(m_settings.Get("LPCurve"));
    // The box's current state is the default, so a missing key leaves the box as it is.
    m_openSummary->setChecked(m_settings.GetFlag("OpenSummary", m_openSummary->isChecked()));
    m_gd->setText(QString::fromStdString(m_settings.Get("Gd_conc")));
    m_settings.SetLoading(false);
}

bool ProjectionAnalysisTool::SaveSettings() {
    // Returns false with nothing written while LoadSettings is filling the controls.
    if (m_settings.Loading()) return false;
    m_saving = true;
    m_settings.Set("Directory", FolderEdit()->text().toStdString());
    m_settings.Set("ProjectionAnalysisParams", m_paramSet->Text());
    m_settings.Set("ROI", RoiCombo()->currentText().toStdString());
    m_settings.Set("Filter", FilterEdit()->text().toStdString());
    m_settings.Set("LPCurve", m_lpCurve->Text());
    m_settings.SetFlag("OpenSummary", m_openSummary->isChecked());
    m_settings.Set("Gd_conc", m_gd->text().toStdString());
    m_settings.Save();
    m_saving = false;
    return true;
}

void ProjectionAnalysisTool::DisableControls() {
    // Leaves Stop as the only one of these buttons enabled during a run.
    SetInputsEnabled(false);
    StopButton()->setEnabled(true);
}

void ProjectionAnalysisTool::EnableControls() {
    // Stop is disabled again; Run and Preview come back only when background images are chosen.
    SetInputsEnabled(true);
    StopButton()->setEnabled(false);
}

void ProjectionAnalysisTool::SetInputsEnabled(bool enabled) {
    // "Select Background Images" and the count stay as they are: a choice
    // made during a run counts for the next one.
    for (QWidget* control : std::initializer_list<QWidget*>{FolderEdit(), BrowseButton(), FilterEdit(), m_lpCurve,
                                                            m_openLPCurve, m_gd, FileList(), m_openSummary, m_paramSet,
                                                            m_editParams, RoiManagerButton(), RoiCombo()}) {
        control->setEnabled(enabled);
    }
    // Run and Preview need a background image.
    const bool withBackground = enabled && !m_backgrounds.empty();
    RunButton()->setEnabled(withBackground);
    PreviewButton()->setEnabled(withBackground);
}

ProjectionRunRequest ProjectionAnalysisTool::BuildRunRequest() const {
    // Copies the controls' text as it stands, with no checks; PrepareProjectionRun does the
    // checking.
    ProjectionRunRequest request;
    request.folder = FolderEdit()->text().toStdString();
    request.fileNames = SelectedFileNames();
    request.backgroundNames = m_backgrounds;
    request.paramSetName = m_paramSet->Text();
    request.roiName = RoiCombo()->currentText().toStdString();
    request.lpCurveName = m_lpCurve->Text();
    request.gdText = m_gd->text().toStdString();
    request.openSummary = m_openSummary->isChecked();
    request.programName = theApp.m_strDisplayName.GetString();
    request.programVersion = theApp.m_strFileVersion.GetString();
    return request;
}

void ProjectionAnalysisTool::ShowRunMessage(const ProjectionRunMessage& message) const {
    // Logged messages also go to the log under this tool's name; only messages with errorIcon show
    // the error icon.
    if (message.logged) LogErrAndInfo("ProjectionAnalysisTool", __LINE__, message.text.c_str());
    platform::ShowMessageBox(message.text, "Vellora",
                             platform::MB_OK | (message.errorIcon ? platform::MB_ICONERROR : 0u));
}

bool ProjectionAnalysisTool::OnBnClickedRun() {
    // A click during a run is refused without a message.
    if (IsRunning()) return false;
    const ProjectionRunRequest request = BuildRunRequest();
    ProjectionRunMessage refusal;
    // On success this fills m_runParams and m_runLPCurve, which the worker's copies below are
    // taken from.
    if (!PrepareProjectionRun(request, m_runParams, m_runLPCurve, refusal)) {
        ShowRunMessage(refusal);
        return false;
    }
    // The worker has copies of its own; what it leaves in the parameters
    // (baseline, scale) comes back to the window when it ends.
    auto params = std::make_shared<ProjectionAnalysisParams>(m_runParams);
    const LPCurveParams lpCurve = m_runLPCurve;
    // The outer lambda does the analysis with the worker's context and returns the closure that
    // finishes the run when the worker ends.
    return StartWorker([this, request, params, lpCurve](const ToolWorkerContext& context) -> std::function<void()> {
        auto result = std::make_shared<ProjectionRunResult>(
            WORKER_THREAD_AnalyzeProjections(request, *params, lpCurve, context));
        return [this, params, result] {
            // Overwrites the window's parameters with what the worker left in its copy, then shows
            // the run's messages in their order.
            m_runParams = *params;
            m_lastResult = *result;
            for (const ProjectionRunMessage& message : result->messages) ShowRunMessage(message);
        };
    });
}
