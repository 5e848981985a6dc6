/*
 * Builds the counting-parameter window and keeps it in step with the active image, the main
 * settings file and saved parameter sets. Number controls are QLineEdits and the other parameters
 * are QCheckBoxes, both stored by key and read or written together through ControlValues and
 * SetControlValues. Every change only restarts timers, which OnToolTimer dispatches: 1000 runs
 * process_image, 1001 saves the controls through SaveParams, 1002 loads the set named in the
 * combo, 1003 updates the Save button, and 1004 copies the region edits into g_ActiveROI.
 * LoadParams holds m_loading for its whole run, so SaveParams and UpdateSaveButton do nothing
 * while controls are being filled.
 */
#include "tools/ui/CountingAlgorithmDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include <filesystem>

#include "app/ActiveROI.h"
#include "app/FrameHooks.h"
#include "app/VelloraApp.h"
#include "imaging/ImageDoc.h"
#include "imaging/ImageView.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/Profile.h"
#include "support/ShellUtils.h"
#include "support/ui/DialogControls.h"
#include "tools/CountingRun.h"
#include "tools/ToolFrame.h"
#include "tools/ui/ActiveImageView.h"
#include "tools/ui/ParamSetCombo.h"

#include <opencv2/core.hpp>

CountingAlgorithmDlg* g_CountingAlgorithmDlg = nullptr;

namespace {

// Pairs a number parameter with the control id given to its spinner.
struct SpinnerSpec {
    const char* key;
    int id;
};
constexpr SpinnerSpec kSpinners[] = {
    {"ObjectRadius1", 1248},     {"ObjectRadius2", 1249},     {"ObjectRadiusSweep1", 1261}, {"ObjectRadiusSweep2", 1262},
    {"MFilterSamples1", 1250},   {"MFilterSamples2", 1251},   {"MFilterThreshold1", 1252},  {"MFilterThreshold2", 1253},
    {"CFilterThreshold1", 1254}, {"CFilterThreshold2", 1255}, {"CFilterMinSize1", 1256},    {"CFilterMinSize2", 1257},
};

// Pairs each checkbox key with its caption. The key also picks the box's control id from
// kCountingParamKeys. The two UseInnerRing boxes have no caption because the grid's "Use Inner"
// column header labels them.
const char* kBoxCaptions[][2] = {
    {"EdgeProcessing", "Edge processing"},
    {"MFilter1", "M Filter 1"},
    {"MFilter2", "M Filter 2"},
    {"CFilter1", "C Filter 1"},
    {"CFilter2", "C Filter 2"},
    {"RestoreImage", "Restore Image"},
    {"UseInnerRing1", ""},
    {"UseInnerRing2", ""},
    {"ProximityFilteringWithinType1", "Proximity Filtering Within Type 1"},
    {"ProximityFilteringWithinType2", "Proximity Filtering Within Type 2"},
    {"ProximityFilteringBetweenType1_2", "Proximity Filtering Between Type 1,2"},
};

// Keeps the file name without its last extension: "sets/Fast.txt" gives "Fast", "a.b.c" gives
// "a.b", and a name with no dot is returned whole.
std::string SetNameOfPath(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Reads a key of [CalibrationSettings] from the main settings file into a buffer of at most 1023
// characters, and returns the fallback when the call reports failure.
std::string ReadMagnet(const char* key, const char* fallback) {
    char buffer[1024] = "";
    if (!Tovanix::E_GetPrivateProfileString("CalibrationSettings", key, fallback, buffer, 1023, g_IniPath.GetString()))
        return fallback;
    return buffer;
}

}  // namespace

CountingAlgorithmDlg::CountingAlgorithmDlg(QWidget* parent) : ToolWindow("Counting Algorithm", parent) {
    auto* layout = new QVBoxLayout(this);

    auto* setRow = new QHBoxLayout;
    m_setName = new ParamSetCombo(kCountingParamsExtension, 1214, this);
    m_save = new QPushButton("Save", this);
    m_save->setAutoDefault(false);
    Tovanix::SetDlgCtrlID(m_save, 1080);
    setRow->addWidget(new QLabel("Parameter Set", this));
    setRow->addWidget(m_setName, 1);
    setRow->addWidget(m_save);
    layout->addLayout(setRow);

    // CountingParamIndex(key) must give a valid index into kCountingParamKeys for every caption
    // key, because the result is used unchecked.
    for (const auto& [key, caption] : kBoxCaptions) {
        auto* box = new QCheckBox(caption, this);
        Tovanix::SetDlgCtrlID(box, kCountingParamKeys[static_cast<size_t>(CountingParamIndex(key))].controlId);
        m_boxes[key] = box;
    }
    // One edit for each Number parameter, including Left, Right, Top and Bottom, which the region
    // group below takes from m_edits.
    for (const CountingParamKey& key : kCountingParamKeys) {
        if (key.kind != CountingParamKind::Number) continue;
        auto* edit = new QLineEdit(this);
        edit->setMaximumWidth(64);
        Tovanix::SetDlgCtrlID(edit, key.controlId);
        m_edits[key.key] = edit;
    }

    // The two cell types side by side, one column per option.
    auto* types = new QGroupBox(" Cell Types ", this);
    auto* grid = new QGridLayout(types);
    const char* columns[] = {"Radius (um)", "+/-", "Samples", "Threshold", "Use Inner"};
    for (int c = 0; c < 5; ++c) grid->addWidget(new QLabel(columns[c], this), 0, c + 1);
    grid->addWidget(new QLabel("C Threshold", this), 0, 6);
    grid->addWidget(new QLabel("Min Size", this), 0, 7);
    for (int type = 1; type <= 2; ++type) {
        const std::string n = std::to_string(type);
        grid->addWidget(new QLabel(QString("Type %1").arg(type), this), type, 0);
        // An empty key marks the Use Inner column; for type 2, c = 4 places
        // m_boxes["UseInnerRing2"] in grid column 5.
        const std::string keys[] = {"ObjectRadius" + n, "ObjectRadiusSweep" + n, "MFilterSamples" + n,
                                    "MFilterThreshold" + n, "", "CFilterThreshold" + n, "CFilterMinSize" + n};
        for (int c = 0; c < 7; ++c) {
            if (keys[c].empty()) {
                grid->addWidget(m_boxes["UseInnerRing" + n], type, c + 1, Qt::AlignCenter);
                continue;
            }
            auto* cell = new QHBoxLayout;
            cell->setSpacing(0);
            cell->addWidget(m_edits[keys[c]]);
            // The scrollbar acts as a spin button. Its range is 0..2 and it rests at 1, so both
            // arrows always have room to produce a single step.
            auto* spin = new QScrollBar(Qt::Vertical, this);
            spin->setFixedSize(14, 22);
            spin->setRange(0, 2);
            spin->setValue(1);
            // A key with no matching SpinnerSpec leaves its spinner without a control id.
            for (const SpinnerSpec& spec : kSpinners) {
                if (keys[c] == spec.key) Tovanix::SetDlgCtrlID(spin, spec.id);
            }
            const std::string key = keys[c];
            connect(spin, &QScrollBar::actionTriggered, this, [this, spin, key](int action) {
                if (action == QAbstractSlider::SliderSingleStepSub) Spin(key.c_str(), true);
                if (action == QAbstractSlider::SliderSingleStepAdd) Spin(key.c_str(), false);
                // actionTriggered comes before Qt applies the new value, so the reset to 1 is
                // queued to run after it; a direct setValue would be overwritten by the step.
                QMetaObject::invokeMethod(spin, [spin] { spin->setValue(1); }, Qt::QueuedConnection);
            });
            cell->addWidget(spin);
            grid->addLayout(cell, type, c + 1);
        }
    }
    layout->addWidget(types);

    auto* filters = new QGridLayout;
    const char* filterKeys[] = {"EdgeProcessing", "MFilter1", "MFilter2", "CFilter1", "CFilter2", "RestoreImage"};
    // Three boxes per row: i = 4 ("CFilter2") goes to row 1, column 1.
    for (int i = 0; i < 6; ++i) filters->addWidget(m_boxes[filterKeys[i]], i / 3, i % 3);
    filters->addWidget(m_boxes["ProximityFilteringWithinType1"], 2, 0);
    filters->addWidget(m_boxes["ProximityFilteringWithinType2"], 2, 1);
    filters->addWidget(m_boxes["ProximityFilteringBetweenType1_2"], 2, 2);
    layout->addLayout(filters);

    auto* regionRow = new QHBoxLayout;
    auto* roi = new QGroupBox(" Region of Interest", this);
    auto* roiGrid = new QGridLayout(roi);
    const char* roiKeys[] = {"Left", "Right", "Top", "Bottom"};
    for (int i = 0; i < 4; ++i) {
        // Two pairs per row: i = 3 ("Bottom") puts its label in row 1, column 2 and its edit in
        // column 3.
        roiGrid->addWidget(new QLabel(roiKeys[i], this), i / 2, (i % 2) * 2);
        roiGrid->addWidget(m_edits[roiKeys[i]], i / 2, (i % 2) * 2 + 1);
        // The region edits cannot be typed into; their text comes from SetRoiEdits or from loaded
        // parameters.
        m_edits[roiKeys[i]]->setEnabled(false);
    }
    regionRow->addWidget(roi);
    auto* magnets = new QGroupBox(" Magnet Height ", this);
    auto* magnetGrid = new QGridLayout(magnets);
    m_upperMagnet = new QLineEdit(this);
    m_lowerMagnet = new QLineEdit(this);
    Tovanix::SetDlgCtrlID(m_upperMagnet, 1211);
    Tovanix::SetDlgCtrlID(m_lowerMagnet, 1212);
    for (QLineEdit* edit : {m_upperMagnet, m_lowerMagnet}) {
        // The magnet heights are display only, refreshed from [CalibrationSettings] on each
        // LoadParams.
        edit->setEnabled(false);
        edit->setMaximumWidth(64);
    }
    magnetGrid->addWidget(new QLabel("Upper", this), 0, 0);
    magnetGrid->addWidget(m_upperMagnet, 0, 1);
    magnetGrid->addWidget(new QLabel("Lower", this), 1, 0);
    magnetGrid->addWidget(m_lowerMagnet, 1, 1);
    regionRow->addWidget(magnets);
    layout->addLayout(regionRow);

    auto* runRow = new QHBoxLayout;
    m_autoRun = new QCheckBox("Auto Run On Change", this);
    m_createResults = new QCheckBox("Create Results Files", this);
    m_openSummary = new QCheckBox("Open Summary", this);
    Tovanix::SetDlgCtrlID(m_autoRun, 1041);
    Tovanix::SetDlgCtrlID(m_createResults, 1215);
    Tovanix::SetDlgCtrlID(m_openSummary, 1216);
    auto* run = MakeRunButton();
    auto* done = new QPushButton("Done", this);
    done->setAutoDefault(false);
    Tovanix::SetDlgCtrlID(done, 1043);
    runRow->addWidget(m_autoRun);
    runRow->addWidget(m_createResults);
    runRow->addWidget(m_openSummary);
    runRow->addStretch(1);
    runRow->addWidget(run);
    runRow->addWidget(done);
    layout->addLayout(runRow);

    // Change notifications.
    connect(m_boxes["EdgeProcessing"], &QCheckBox::clicked, this, [this] { OnParamChanged(); });
    for (const auto& [key, box] : m_boxes) {
        if (key != "EdgeProcessing") connect(box, &QCheckBox::clicked, this, [this] { OnParamControlChanged(); });
    }
    for (const auto& [key, edit] : m_edits) {
        const bool roiEdit = key == "Left" || key == "Right" || key == "Top" || key == "Bottom";
        // Region edits go to OnEnChangeRoi, which also publishes the region through timer 1004;
        // every other edit goes to OnParamControlChanged.
        connect(edit, &QLineEdit::textChanged, this, [this, roiEdit] { roiEdit ? OnEnChangeRoi() : OnParamControlChanged(); });
    }
    connect(m_setName, &QComboBox::editTextChanged, this, [this] { OnParamControlChanged(); });
    // Closing the popup saves the current controls at 1000 ms, and then loads the chosen set at
    // 1100 ms, so the save always comes first.
    connect(m_setName, &ParamSetCombo::closedUp, this, [this] {
        RestartTimer(1001, 1000);
        RestartTimer(1002, 1100);
    });
    for (QCheckBox* box : {m_createResults, m_openSummary}) {
        // These two choices are saved almost at once.
        connect(box, &QCheckBox::clicked, this, [this] { RestartTimer(1001, 10); });
    }
    connect(m_save, &QPushButton::clicked, this, [this] { OnBnClickedSave(); });
    // A zero delay still runs process_image from the timer rather than inside the click handler.
    connect(run, &QPushButton::clicked, this, [this] { RestartTimer(1000, 0); });
    connect(done, &QPushButton::clicked, this, [this] { OnBnClickedDone(); });

    // The set of the last session.
    CountingToolChoices choices;
    // Restores the set of the last session only when it has a name and its file exists; otherwise
    // the controls keep their initial empty state.
    ReadCountingToolChoices(choices);
    const std::string path = ParamSetPath(choices.paramSetName, kCountingParamsExtension);
    if (!choices.paramSetName.empty() && std::filesystem::exists(path)) {
        LoadParams(path);
        RestartTimer(1003, 350);
    }
}

// Returns null for an unknown key. ControlValues, SetControlValues and the region code use the
// result unchecked, so every key they pass must have a control.
QLineEdit* CountingAlgorithmDlg::Edit(const char* key) const {
    auto found = m_edits.find(key);
    return found == m_edits.end() ? nullptr : found->second;
}

QCheckBox* CountingAlgorithmDlg::Box(const char* key) const {
    auto found = m_boxes.find(key);
    return found == m_boxes.end() ? nullptr : found->second;
}

// Number parameters come from edit texts and all others from checkbox states, so every non-number
// key in kCountingParamKeys needs a box made from kBoxCaptions.
CountingParamValues CountingAlgorithmDlg::ControlValues() const {
    CountingParamValues values;
    for (const CountingParamKey& key : kCountingParamKeys) {
        if (key.kind == CountingParamKind::Number) {
            values.Set(key.key, Edit(key.key)->text().toStdString());
        } else {
            values.SetFlag(key.key, Box(key.key)->isChecked());
        }
    }
    return values;
}

void CountingAlgorithmDlg::SetControlValues(const CountingParamValues& values) {
    for (const CountingParamKey& key : kCountingParamKeys) {
        if (key.kind == CountingParamKind::Number) {
            Edit(key.key)->setText(QString::fromStdString(values.Get(key.key)));
        } else {
            Box(key.key)->setChecked(values.Flag(key.key));
        }
    }
}

bool CountingAlgorithmDlg::LoadParams(const std::string& path) {
    // m_loading stays set until the guard is destroyed, which covers every control write below.
    LoadingGuard guard(m_loading);
    m_setName->SetText(SetNameOfPath(path));
    CountingToolChoices choices;
    // The current check states are passed in, so anything ReadCountingToolChoices leaves unchanged
    // keeps its current state.
    choices.createResultsFiles = m_createResults->isChecked();
    choices.openSummary = m_openSummary->isChecked();
    ReadCountingToolChoices(choices);
    m_createResults->setChecked(choices.createResultsFiles);
    m_openSummary->setChecked(choices.openSummary);
    UpdateLowerMagnetDisplay();
    UpdateUpperMagnetDisplay();
    // The current control values are passed in, so any parameter ReadCountingParams leaves
    // unchanged keeps the value it has now.
    CountingParamValues values = ControlValues();
    ReadCountingParams(path, values);
    SetControlValues(values);
    return true;
}

bool CountingAlgorithmDlg::SaveParams(const std::string& path) {
    // Refuses to write while LoadParams is filling controls; otherwise writes the tool's choices
    // and then the parameters.
    if (m_loading) return false;
    CountingToolChoices choices;
    choices.paramSetName = m_setName->Text();
    choices.createResultsFiles = m_createResults->isChecked();
    choices.openSummary = m_openSummary->isChecked();
    WriteCountingToolChoices(choices);
    // With an empty path the parameters go to the main settings file.
    WriteCountingParams(path.empty() ? g_IniPath.str() : path, ControlValues());
    // Edge processing decides how the default region is drawn: recompute it
    // and show it in the ROI manager.
    UpdateDefaultROI();
    InvalidateImageViews();
    return true;
}

// Kills timer 1003 so a pending update does not run again. A blank or whitespace-only name, or a
// load in progress, changes nothing. Otherwise the controls are written to the working copy, and
// Save is enabled only when the named set differs from it.
void CountingAlgorithmDlg::UpdateSaveButton() {
    KillTimer(1003);
    const std::string name = m_setName->Text();
    if (name.find_first_not_of(" \t") == std::string::npos || m_loading) return;
    // The controls reach the working copy through the tool's own save, with
    // all it does besides: the main settings file takes the tool's choices
    // and the default region is recomputed and shown.
    SaveParams(ClearCountingWorkingCopy());
    m_save->setEnabled(CountingParamSetDiffersFromWorkingCopy(name));
}

void CountingAlgorithmDlg::OnBnClickedSave() {
    std::string error;
    // On failure the error is shown and nothing else changes.
    if (!SaveCountingParamSet(m_setName->Text(), ControlValues(), &error)) {
        platform::ShowMessageBox(error, "Vellora", platform::MB_OK);
        return;
    }
    SaveParams();  // the main settings file follows the saved set
    // Rechecks the Save button after the set has been written.
    RestartTimer(1003, 350);
}

void CountingAlgorithmDlg::UpdateLowerMagnetDisplay() {
    m_lowerMagnet->setText(QString::fromStdString(ReadMagnet("LowerMagnet", "1800")));
}

void CountingAlgorithmDlg::UpdateUpperMagnetDisplay() {
    m_upperMagnet->setText(QString::fromStdString(ReadMagnet("UpperMagnet", "100")));
}

// Takes left, top, right, bottom, but writes the edits in the order left, right, top, bottom.
void CountingAlgorithmDlg::SetRoiEdits(int left, int top, int right, int bottom) {
    Edit("Left")->setText(QString::number(left));
    Edit("Right")->setText(QString::number(right));
    Edit("Top")->setText(QString::number(top));
    Edit("Bottom")->setText(QString::number(bottom));
}

void CountingAlgorithmDlg::OnParamChanged() {
    RestartTimer(1003, 350);
    // With auto run on, a run starts 600 ms after the last change.
    if (m_autoRun->isChecked()) RestartTimer(1000, 600);
}

void CountingAlgorithmDlg::OnParamControlChanged() {
    OnParamChanged();
    RestartTimer(1001, 1000);
}

void CountingAlgorithmDlg::OnEnChangeRoi() {
    OnParamChanged();
    RestartTimer(1001, 1000);
    // The edited region reaches g_ActiveROI and the views after 500 ms.
    RestartTimer(1004, 500);
}

// An unknown key is ignored, and a nullopt from SpinCountingParam leaves the text as it is.
void CountingAlgorithmDlg::Spin(const char* key, bool up) {
    QLineEdit* edit = Edit(key);
    if (!edit) return;
    const std::optional<std::string> text = SpinCountingParam(key, edit->text().toStdString(), up);
    if (text) edit->setText(QString::fromStdString(*text));
}

void CountingAlgorithmDlg::OnToolTimer(int id) {
    switch (id) {
    case 1000:
        RestartTimer(1003, 350);
        process_image();
        break;
    case 1001:
        SaveParams();
        RestartTimer(1003, 350);
        break;
    case 1002:
        LoadParams(ParamSetPath(m_setName->Text(), kCountingParamsExtension));
        RestartTimer(1003, 350);
        break;
    case 1003:
        // A hidden window never updates its Save button or writes the working copy.
        if (isVisible()) UpdateSaveButton();
        break;
    case 1004: {
        // toInt gives 0 for empty or non-numeric text, so such an edit becomes a 0 edge.
        auto read = [this](const char* key) { return Edit(key)->text().toInt(); };
        g_ActiveROI = ROIRect{read("Left"), read("Top"), read("Right"), read("Bottom")};
        InvalidateImageViews();
        break;
    }
    default:
        break;
    }
}

void CountingAlgorithmDlg::showEvent(QShowEvent* event) {
    ToolWindow::showEvent(event);
    RestartTimer(1003, 350);
    // On showing, the Save button state is refreshed and the region in the edits is published
    // again.
    RestartTimer(1004, 500);
}

namespace {

// The run's region becomes the default region, shown in the ROI manager when
// its window exists.
void KeepRegionAsDefault(const CountingAlgoOptions& options) {
    // If WriteActiveROI fails, the ROI manager is not asked to show the region.
    if (!WriteActiveROI(ROIRect{options.Left, options.Top, options.Right, options.Bottom}))
        return;
    const FrameHooks hooks = GetFrameHooks();
    if (hooks.showCurrentROI) hooks.showCurrentROI();
}

}  // namespace

// Does nothing without an active view and document. The wait cursor is undone by CursorRestorer on
// every return path. processed(false) is emitted only for invalid parameters; an early return
// before validation emits nothing.
void CountingAlgorithmDlg::process_image() {
    CImageView* view = ActiveImageView();
    if (!view || !view->GetDocument()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct CursorRestorer {
        ~CursorRestorer() { QApplication::restoreOverrideCursor(); }
    } restorer;
    CImageDoc* document = view->GetDocument();
    // Every run starts from the stored image, not from an earlier output.
    CString reloadError;
    // Reloading also restores the original image when an earlier run replaced m_pImage with its
    // output.
    if (!document->ReloadFromFile(reloadError) || !document->m_pImage) return;

    const CountingRequest request = CountingRequest::FromControls(
        ControlValues(), m_upperMagnet->text().toStdString(), m_lowerMagnet->text().toStdString(),
        m_createResults->isChecked(), m_openSummary->isChecked());
    // The parameters are checked against the image's row count before any counting.
    const std::vector<std::string> problems = request.Validate(document->m_pImage->rows);
    if (!problems.empty()) {
        const std::string message = JoinMessageLines(problems);
        LogErrAndInfo(__FILE__, __LINE__, message.c_str());
        // The error icon is used only when the joined message is exactly this text, so it is not
        // used when other problems are listed with it.
        const bool sweep = message == "Radius sweep must be between 0 and 20";
        platform::ShowMessageBox(message, "Vellora", sweep ? platform::MB_OK | platform::MB_ICONERROR : platform::MB_OK);
        emit processed(false);
        return;
    }

    CountingResult result;
    RunCounting(*document->m_pImage, request, result);
    // The region is kept as the default even when the run produced no output image.
    KeepRegionAsDefault(request.Options());
    if (!result.outputImage.empty()) {
        cv::Mat shown;
        // The output is converted to the document's own image type before it replaces the document
        // image.
        result.outputImage.convertTo(shown, document->m_pImage->type());
        *document->m_pImage = shown;
    }
    view->SetCellDetections(result.detections[0], result.detections[1]);
    view->m_bRedraw = true;
    view->Invalidate();

    if (request.createResultsFiles) {
        const std::string reportPath = ChooseCountingReportPath(document->GetPathName().str());
        std::string error;
        if (!WriteCountingReports(document->GetPathName().str(), request, result, reportPath, &error)) {
            LogErrAndInfo(__FILE__, __LINE__, error.c_str());
            platform::ShowMessageBox(error, "Vellora", platform::MB_OK);
            // The counting itself succeeded, so processed(true) is emitted even though the reports
            // could not be written.
            emit processed(true);
            return;
        }
        // The summary path is derived from the report path and opened with the default application
        // for ".xls".
        if (request.openSummary) Tovanix::OpenUsingDefaultApp(CountingSummaryPath(reportPath).c_str(), ".xls");
    }
    emit processed(true);
}

void CountingAlgorithmDlg::OnBnClickedDone() {
    // An enabled Save button means the controls differ from the saved set. Cancel keeps the window
    // open, Yes saves first, and No drops the changes.
    if (m_save->isEnabled()) {
        const int answer = platform::ShowMessageBox("Save changes?", "Vellora",
                                                    platform::MB_YESNOCANCEL | platform::MB_ICONQUESTION);
        if (answer == platform::IDCANCEL) return;
        if (answer == platform::IDYES) OnBnClickedSave();
    }
    // Clears the active region so the views stop drawing it once the window is hidden.
    g_ActiveROI = ROIRect{};
    InvalidateImageViews();
    hide();
}
