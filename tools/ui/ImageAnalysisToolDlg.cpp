/*
 * Builds the batch image analysis window directly on ToolWindow: folder and filter rows, three
 * parameter set lists each with a "..." button that opens the set's file, a Gd concentration and
 * two boxes. Edits restart timer 1000 (save), 1001 (file list) or 1002 (look for the acquisition
 * settings file), and OnToolTimer does the work when they fire. The Open Summary state is copied
 * into a shared atomic, so the worker can read it at the end of a run without touching the widget.
 * Run fills an ImageAnalysisRequest, lets Prepare check it into an ImageAnalysisRun, and runs
 * ImageAnalysisThread on the worker through an owner object made from the request and the worker
 * context.
 */
#include "tools/ui/ImageAnalysisToolDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ExperimentSettingsIni.h"
#include "app/VelloraApp.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/ShellUtils.h"
#include "support/ui/DialogControls.h"
#include "tools/CountingParamSet.h"
#include "tools/ImageAnalysisTool.h"
#include "tools/ui/ParamSetCombo.h"
#include "tools/ui/ToolWindows.h"

ImageAnalysisToolDlg* g_ImageAnalysisToolDlg = nullptr;

ImageAnalysisToolDlg::ImageAnalysisToolDlg(QWidget* parent)
    : ToolWindow("Image Analysis Tool", parent), m_settings(MakeImageAnalysisToolSettings()) {
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    grid->addWidget(new QLabel("Image Directory", this), 0, 0);
    grid->addWidget(MakeFolderEdit(), 0, 1, 1, 2);
    grid->addWidget(MakeBrowseButton(), 0, 3);
    grid->addWidget(new QLabel("Filter", this), 1, 0);
    grid->addWidget(MakeFilterEdit(), 1, 1, 1, 2);

    grid->addWidget(new QLabel("Algo Params Sets", this), 2, 0, 1, 2);
    m_circle = new ParamSetCombo(kCountingParamsExtension, 1218, this);
    m_epi = new ParamSetCombo(kEpiParamsExtension, 1219, this);
    m_lpCurve = new ParamSetCombo(kLPCurveExtension, 1220, this);
    // Three parallel arrays with the same index: i picks the list, its label and its extension. It
    // also picks grid row 3 + i and button id 1080 + i; for example the LP curve, at i = 2, sits
    // on row 5 with id 1082.
    ParamSetCombo* lists[3] = {m_circle, m_epi, m_lpCurve};
    const char* labels[3] = {"Circle", "Epi ", "LP Curve"};
    const char* extensions[3] = {kCountingParamsExtension, kEpiParamsExtension, kLPCurveExtension};
    for (int i = 0; i < 3; ++i) {
        m_editButtons[i] = new QPushButton("...", this);
        m_editButtons[i]->setMaximumWidth(32);
        m_editButtons[i]->setAutoDefault(false);
        Tovanix::SetDlgCtrlID(m_editButtons[i], 1080 + i);
        grid->addWidget(new QLabel(labels[i], this), 3 + i, 0);
        grid->addWidget(lists[i], 3 + i, 1, 1, 2);
        grid->addWidget(m_editButtons[i], 3 + i, 3);
        ParamSetCombo* list = lists[i];
        // The extension is copied into a std::string so the lambda holds its own copy.
        // list->Text() is read at click time, so the button opens the set named at that moment.
        const std::string extension = extensions[i];
        connect(m_editButtons[i], &QPushButton::clicked, this, [list, extension] {
            Tovanix::OpenUsingDefaultApp(ParamSetPath(list->Text(), extension).c_str(), ".txt");
        });
        connect(list, &QComboBox::editTextChanged, this, [this] { OnListChanged(); });
        // Closing a list's drop-down saves after 100 ms, sooner than the one second an edit waits.
        connect(list, &ParamSetCombo::closedUp, this, [this] { RestartTimer(1000, 100); });
    }
    m_gdConc = new QLineEdit(this);
    Tovanix::SetDlgCtrlID(m_gdConc, 1249);
    grid->addWidget(new QLabel("Gd conc", this), 6, 0);
    grid->addWidget(m_gdConc, 6, 1);
    grid->addWidget(new QLabel("mM", this), 6, 2);
    grid->setColumnStretch(1, 1);

    m_useAcquisition = new QCheckBox("Use Settings from Acquisition (Magnets, pp_mm)", this);
    Tovanix::SetDlgCtrlID(m_useAcquisition, 1348);
    // Hidden at start; timer 1002 shows it once the folder has an acquisition settings file.
    m_useAcquisition->hide();
    m_openSummary = new QCheckBox("Open Summary", this);
    Tovanix::SetDlgCtrlID(m_openSummary, 1232);
    layout->addWidget(m_useAcquisition);
    layout->addWidget(m_openSummary);
    layout->addWidget(MakeFileList(), 1);
    layout->addWidget(MakeStatusLine());
    auto* runRow = new QHBoxLayout;
    runRow->addStretch(1);
    runRow->addWidget(MakeRunButton());
    runRow->addWidget(MakeStopButton());
    layout->addLayout(runRow);
    resize(460, 560);

    // A folder change saves and refills the list a second after the last edit, and looks for the
    // acquisition file after 200 ms. A filter change does not repeat that lookup.
    connect(FolderEdit(), &QLineEdit::textChanged, this, [this] {
        RestartTimer(1000, 1000);
        RestartTimer(1001, 1000);
        RestartTimer(1002, 200);
    });
    connect(FilterEdit(), &QLineEdit::textChanged, this, [this] {
        RestartTimer(1000, 1000);
        RestartTimer(1001, 1000);
    });
    connect(m_gdConc, &QLineEdit::textChanged, this, [this] { RestartTimer(1000, 1000); });
    // toggled also fires for setChecked in LoadSettings, so the atomic follows the loaded state
    // too. clicked fires only for the user, and a click saves at once.
    connect(m_openSummary, &QCheckBox::toggled, this, [this](bool checked) { *m_openSummaryChecked = checked; });
    connect(m_openSummary, &QCheckBox::clicked, this, [this] { RestartTimer(1000, 0); });
    connect(m_useAcquisition, &QCheckBox::clicked, this, [this] { RestartTimer(1002, 200); });
    connect(BrowseButton(), &QPushButton::clicked, this,
            [this] { BrowseForFolder("Select a directory with images to analyze."); });
    connect(RunButton(), &QPushButton::clicked, this, [this] { OnBnClickedRun(); });

    LoadSettings();
    // The folder text set by LoadSettings has already armed these timers at 1000 and 200 ms.
    // Restarting them here moves the file list to 200 ms and the acquisition lookup to 500 ms.
    RestartTimer(1001, 200);
    RestartTimer(1002, 500);
}

void ImageAnalysisToolDlg::LoadSettings() {
    m_settings.SetLoading(true);
    m_settings.Load();
    FolderEdit()->setText(QString::fromStdString(m_settings.Get("Directory")));
    FilterEdit()->setText(QString::fromStdString(m_settings.Get("Filter")));
    m_circle->SetText(m_settings.Get("AlgoParamsSet"));
    m_epi->SetText(m_settings.Get("AlgoParamsSetEpi"));
    m_lpCurve->SetText(m_settings.Get("LPCurve"));
    // The box's current state is the default, so a missing key leaves it as it is.
    m_openSummary->setChecked(m_settings.GetFlag("OpenSummary", m_openSummary->isChecked()));
    m_gdConc->setText(QString::fromStdString(m_settings.Get("Gd_conc")));
    UpdateRunButton();
    m_settings.SetLoading(false);
}

void ImageAnalysisToolDlg::SaveSettings() {
    // Writes nothing while LoadSettings is filling the controls.
    if (m_settings.Loading()) return;
    m_settings.Set("Directory", FolderEdit()->text().toStdString());
    m_settings.Set("Filter", FilterEdit()->text().toStdString());
    m_settings.Set("AlgoParamsSet", m_circle->Text());
    m_settings.Set("AlgoParamsSetEpi", m_epi->Text());
    m_settings.Set("LPCurve", m_lpCurve->Text());
    m_settings.SetFlag("OpenSummary", m_openSummary->isChecked());
    m_settings.Set("Gd_conc", m_gdConc->text().toStdString());
    m_settings.Save();
    UpdateRunButton();
}

void ImageAnalysisToolDlg::UpdateRunButton() {
    // During a run the button is left as SetInputsEnabled set it. An LP curve alone never enables
    // Run.
    if (IsRunning()) return;
    RunButton()->setEnabled(!m_circle->Text().empty() || !m_epi->Text().empty());
}

void ImageAnalysisToolDlg::OnToolTimer(int id) {
    switch (id) {
    case 1000:
        SaveSettings();
        break;
    case 1001:
        FillFileListBox();
        break;
    case 1002: {
        // An empty path means no acquisition settings file was found for the folder.
        m_acquisitionSettings = FindExperimentSettingsIni(FolderEdit()->text().toStdString().c_str()).c_str();
        if (m_acquisitionSettings.empty()) {
            // The box is changed only when its visibility flips: it is hidden and unchecked when
            // the file disappears, and shown and checked when one appears. While the file stays,
            // the user's own check is kept.
            if (!m_useAcquisition->isHidden()) {
                m_useAcquisition->hide();
                m_useAcquisition->setChecked(false);
            }
        } else if (m_useAcquisition->isHidden()) {
            m_useAcquisition->show();
            m_useAcquisition->setChecked(true);
        }
        break;
    }
    default:
        break;
    }
}

void ImageAnalysisToolDlg::SetInputsEnabled(bool enabled) {
    // Run is not in the list; when the inputs come back, UpdateRunButton decides it. The Open
    // Summary box stays usable during a run, and the run reads it at its end.
    for (QWidget* control : std::initializer_list<QWidget*>{FolderEdit(), BrowseButton(), FilterEdit(), m_circle, m_epi,
                                                            m_lpCurve, m_editButtons[0], m_editButtons[1],
                                                            m_editButtons[2], m_gdConc, FileList()}) {
        control->setEnabled(enabled);
    }
    if (enabled) UpdateRunButton();
}

bool ImageAnalysisToolDlg::OnBnClickedRun() {
    ImageAnalysisRequest request;
    request.fileNames = SelectedFileNames();
    request.cirSetName = m_circle->Text();
    request.epiSetName = m_epi->Text();
    request.lpCurveName = m_lpCurve->Text();
    request.gdConcText = m_gdConc->text().toStdString();
    request.folder = FolderEdit()->text().toStdString();
    const bool useAcquisition = !m_useAcquisition->isHidden() && m_useAcquisition->isChecked();
    // The acquisition file is used only when its box is both visible and checked; otherwise the
    // run uses the main settings file.
    request.magnetSettingsFile = useAcquisition ? m_acquisitionSettings : g_IniPath.str();

    auto run = std::make_shared<ImageAnalysisRun>();
    std::string error;
    bool warningOnly = false;
    // Prepare fills run or fails. warningOnly picks a warning box; anything else is also logged.
    // In both cases the run is refused.
    if (!request.Prepare(*run, &error, &warningOnly)) {
        if (warningOnly) {
            platform::ShowMessageBox(error, "Vellora", platform::MB_OK | platform::MB_ICONWARNING);
        } else {
            LogErrAndInfo(__FILE__, __LINE__, error.c_str());
            platform::ShowMessageBox(error, "Vellora", platform::MB_OK);
        }
        return false;
    }
    // The run's thread is the window's worker: Stop reaches it through the
    // worker's stop flag, and "Open Summary" is read as it stands at the end.
    return StartWorker([openSummary = m_openSummaryChecked, request,
                        run](const ToolWorkerContext& context) -> std::function<void()> {
        ImageAnalysisToolOwner owner(request, context);
        owner.SetOpenSummarySource([openSummary] { return openSummary->load(); });
        run->ownerDialog = &owner;
        ImageAnalysisThread(run);
        run->ownerDialog = nullptr;
        return nullptr;
    });
}

void ImageAnalysisToolDlg::showEvent(QShowEvent* event) {
    // The base's show handling runs first; then the window passes itself to ShowOnlyFolderTool.
    ToolWindow::showEvent(event);
    ShowOnlyFolderTool(this);
}
