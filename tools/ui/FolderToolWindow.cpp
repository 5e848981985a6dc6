/*
 * Shared base for tool windows that work on a folder of images. A Setup supplies the timer ids,
 * delays, browse title, log source and member pointers into the global hook tables. The Make and
 * Add helpers create the folder row, ROI combo, background row and preview button and connect
 * them; the members they set are used later by OnToolTimer and SetBackgroundImages. OnToolTimer
 * dispatches the save timer to SaveSettings, the file-list timer to FillFileListBox, roiTimer to
 * activating the chosen ROI, and rowsTimer to reloading the calibration rows of the folder.
 * InstallRowsHooks and RemoveRowsHooks add and remove this window's entries in the shared line and
 * store hooks.
 */
#include "tools/ui/FolderToolWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/ActiveROI.h"
#include "app/VelloraApp.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/String.h"
#include "support/ui/DialogControls.h"
#include "tools/ui/ImageSelectionDlg.h"
#include "tools/ui/ToolWindows.h"

FolderToolWindow::FolderToolWindow(const QString& caption, const Setup& setup, QWidget* parent)
    : ToolWindow(caption, parent), m_setup(setup) {
    setSizeGripEnabled(true);
}

// Turning autoDefault off keeps a focused button from becoming the dialog's default, so Enter does
// not press it.
QPushButton* FolderToolWindow::MakeButton(const char* text, int id, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    Tovanix::SetDlgCtrlID(button, id);
    return button;
}

void FolderToolWindow::AddFolderRow(QGridLayout* grid) {
    grid->addWidget(new QLabel("Image Directory", this), 0, 0);
    grid->addWidget(MakeFolderEdit(), 0, 1, 1, 2);
    grid->addWidget(MakeBrowseButton(), 0, 3);
    connect(BrowseButton(), &QPushButton::clicked, this, [this] { BrowseForFolder(m_setup.browseTitle); });
}

void FolderToolWindow::MakeRoiControls(std::function<std::vector<std::string>()> names, const char* managerText,
                                       int managerId) {
    m_roi = new RefillingCombo(1362, this);
    m_roi->SetNameSource(std::move(names));
    m_roiManager = MakeButton(managerText, managerId, this);
    connect(m_roiManager, &QPushButton::clicked, this, [this] { ShowROIManagerFrom(this); });
}

QHBoxLayout* FolderToolWindow::MakeBackgroundRow() {
    auto* row = new QHBoxLayout;
    m_background = MakeButton("Select Background Images", 1367, this);
    m_bgCount = new QLineEdit("0", this);
    m_bgCount->setReadOnly(true);
    m_bgCount->setMaximumWidth(40);
    Tovanix::SetDlgCtrlID(m_bgCount, 1373);
    row->addWidget(m_background);
    row->addWidget(new QLabel("bg image count", this));
    row->addWidget(m_bgCount);
    row->addStretch(1);
    connect(m_background, &QPushButton::clicked, this, [this] { OnBnClickedSelectBackgroundImages(); });
    return row;
}

QPushButton* FolderToolWindow::MakePreviewButton() {
    m_preview = MakeButton("Preview", 1375, this);
    m_preview->setEnabled(false);
    connect(m_preview, &QPushButton::clicked, this, [this] { PreviewSelectedFiles(*this); });
    return m_preview;
}

void FolderToolWindow::WatchFolderAndFilter() {
    // Only a folder change calls OnFolderEdited and reloads the calibration rows; a filter change
    // only saves and refills the list.
    connect(FolderEdit(), &QLineEdit::textChanged, this, [this] {
        RestartTimer(kSaveTimer, 1000);
        RestartTimer(kFileListTimer, m_setup.fileListDelayMs);
        OnFolderEdited();
        RestartTimer(m_setup.rowsTimer, 1000);
    });
    connect(FilterEdit(), &QLineEdit::textChanged, this, [this] {
        RestartTimer(kSaveTimer, 1000);
        RestartTimer(kFileListTimer, m_setup.fileListDelayMs);
    });
}

void FolderToolWindow::RoiChanged() {
    RestartTimer(kSaveTimer, 1000);
    RestartTimer(m_setup.roiTimer, 1000);
}

void FolderToolWindow::InstallRowsHooks() {
    // While visible the views draw this tool's rows and store picked rows in
    // its folder.
    ToolLinesSources lines = GetToolLinesSources();
    // Reads the whole table, replaces only the slot chosen by linesSource and writes it back, so
    // other tools' entries stay as they were. The source returns false while the window is not
    // shown, and otherwise copies its four rows.
    lines.*m_setup.linesSource = [this](int32_t rows[4]) {
        if (!IsShown()) return false;
        m_rows.CopyTo(rows);
        return true;
    };
    SetToolLinesSources(lines);
    ImageViewToolHooks hooks = GetImageViewToolHooks();
    // Returns false while hidden; otherwise it stores the row for key in this window's folder and
    // reports that result through *stored.
    hooks.*m_setup.storeHook = [this](const char* key, int row, bool* stored) {
        if (!isVisible()) return false;
        *stored = StoreCalibrationValue(key, row);
        return true;
    };
    SetImageViewToolHooks(hooks);
}

void FolderToolWindow::RemoveRowsHooks() {
    // Clears only the slots named by this window's Setup.
    ToolLinesSources lines = GetToolLinesSources();
    lines.*m_setup.linesSource = nullptr;
    SetToolLinesSources(lines);
    ImageViewToolHooks hooks = GetImageViewToolHooks();
    hooks.*m_setup.storeHook = nullptr;
    SetImageViewToolHooks(hooks);
}

void FolderToolWindow::ReportError(const std::string& text) const {
    LogErrAndInfo(m_setup.logSource, __LINE__, text.c_str());
    platform::ShowMessageBox(text, "Vellora", platform::MB_OK | platform::MB_ICONERROR);
}

bool FolderToolWindow::LoadCalibrationValues() {
    std::string error;
    if (!m_rows.Load(FolderEdit()->text().toStdString(), error)) {
        // A failed load with an empty error message is not reported.
        if (!error.empty()) ReportError(error);
        return false;
    }
    return true;
}

bool FolderToolWindow::StoreCalibrationValue(const std::string& key, int32_t row) {
    return m_rows.Store(FolderEdit()->text().toStdString(), key, row);
}

// The count is always updated. While a run is going, only the preview button may change, and only
// when the Setup allows preview during a run.
void FolderToolWindow::SetBackgroundImages(const std::vector<std::string>& names) {
    m_backgrounds = names;
    m_bgCount->setText(QString::number(static_cast<int>(names.size())));
    const bool any = !names.empty();
    // During a run the end of the run enables what the choice allows.
    if (IsRunning()) {
        if (m_setup.previewDuringRun) m_preview->setEnabled(any);
        return;
    }
    RunButton()->setEnabled(any);
    m_preview->setEnabled(any);
}

void FolderToolWindow::OnBnClickedSelectBackgroundImages() {
    ImageSelectionList list = SelectedFileItems(*this);
    // At least one file must be selected in the list.
    if (list.empty()) {
        platform::ShowMessageBox(kSelectAtLeastOneFile, "Vellora", platform::MB_OK);
        return;
    }
    // The dialog marks items of the list in place; cancelling it leaves the current backgrounds
    // unchanged.
    ImageSelectionDlg grid(&list, this);
    if (grid.exec() != QDialog::Accepted) return;
    std::vector<std::string> names;
    for (const ImageSelectionItem& item : list) {
        if (!item.selected) continue;
        Tovanix::String name;
        // Each selected path is reduced by GetPathPart, and its result is kept as the background
        // name.
        Tovanix::GetPathPart(name, item.path.c_str(), false, true, true);
        names.emplace_back(name.c_str());
    }
    SetBackgroundImages(names);
}

void FolderToolWindow::OnToolTimer(int id) {
    if (id == kSaveTimer) {
        SaveSettings();
    } else if (id == kFileListTimer) {
        FillFileListBox();
    } else if (id == m_setup.roiTimer) {
        // An empty ROI combo activates nothing.
        if (!m_roi->currentText().isEmpty()) SetActiveROIByName(m_roi->currentText().toStdString().c_str());
    } else if (id == m_setup.rowsTimer) {
        LoadCalibrationValues();
    }
}

void FolderToolWindow::showEvent(QShowEvent* event) {
    ToolWindow::showEvent(event);
    ShowOnlyFolderTool(this);
    // The chosen ROI is applied again 100 ms after the window is shown.
    RestartTimer(m_setup.roiTimer, 100);
}

void FolderToolWindow::closeEvent(QCloseEvent* event) {
    // The views go back to their own lines and curves.
    theApp.InvalidateAllImageViews();
    ToolWindow::closeEvent(event);
}
