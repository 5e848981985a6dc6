/*
 * Builds the four-channel contrast window and drives it through three timers, which OnToolTimer
 * dispatches: 1000 saves the settings, 1001 refills the file list and the image-type names, and
 * 1002 loads the channel images. Edits to the folder, the filter, a channel combo or the file
 * selection do no work directly; each one only restarts the timers it affects. LoadChannelImages
 * turns the selected file and each channel's type into up to four file names and shows a histogram
 * for each image it reads. SaveSettings does nothing while LoadSettings has the loading flag set.
 */
#include "tools/ui/ContrastDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <opencv2/imgcodecs.hpp>

#include <exception>

#include "analysis/ui/IntensityControlWidget.h"
#include "app/ImageFiles.h"
#include "support/ui/DialogControls.h"
#include "tools/ContrastTool.h"
#include "tools/ui/RefillingCombo.h"

ContrastDlg* g_ContrastDlg = nullptr;

namespace {
// Only the captions of the rows; index c here matches m_channels, m_histograms, m_channelFiles and
// kChannelKeys.
const char* const kChannelLabels[4] = {"Brighfield", "Red", "Green", "Blue"};
// Setting names under which each channel's type is loaded and saved, in the same channel order as
// the labels.
const char* const kChannelKeys[4] = {"Brightfield", "Red", "Green", "Blue"};
constexpr Tovanix::ControlColour kMarkerColour{150, 150, 75};
}  // namespace

// A free function so any ToolWindow can be refilled through it; it returns FillFileListBox's
// result unchanged.
bool FillImageListBox(ToolWindow& window) { return window.FillFileListBox(); }

// The controls are built and the signals connected before LoadSettings runs, so the loaded texts
// pass through the connected handlers and start the save and refill timers.
ContrastDlg::ContrastDlg(QWidget* parent) : ToolWindow("Contrast", parent), m_settings(MakeContrastSettings()) {
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QGridLayout;
    layout->addLayout(top);
    top->addWidget(MakeBrowseButton(1009), 0, 0);
    top->addWidget(MakeFolderEdit(), 0, 1, 1, 2);
    top->addWidget(new QLabel("Filter", this), 1, 0);
    top->addWidget(MakeFilterEdit(), 1, 1, 1, 2);
    top->setColumnStretch(1, 1);

    m_group = new QGroupBox(this);
    Tovanix::SetDlgCtrlID(m_group, 1400);
    auto* rows = new QGridLayout(m_group);
    for (int c = 0; c < 4; ++c) {
        m_channels[c] = new RefillingCombo(1389 + c, m_group);
        // The lambda reads m_imageTypeNames each time it is called, so the combos offer whatever
        // names timer 1001 last collected.
        m_channels[c]->SetNameSource([this] { return m_imageTypeNames; });
        m_channels[c]->setMinimumWidth(110);
        m_histograms[c] = new Tovanix::IntensityControlWidget(m_group);
        m_histograms[c]->setMinimumHeight(48);
        m_histograms[c]->Control().m_marker_colour = kMarkerColour;
        // Every histogram starts hidden; only LoadChannelImages shows one, and only after it has
        // read an image for that channel.
        m_histograms[c]->Control().m_hidden = true;
        m_histograms[c]->hide();
        rows->addWidget(new QLabel(kChannelLabels[c], m_group), c, 0);
        rows->addWidget(m_channels[c], c, 1);
        rows->addWidget(m_histograms[c], c, 2);
        // Keeps each row at least 56 pixels tall whether or not its histogram is shown.
        rows->setRowMinimumHeight(c, 56);
    }
    rows->setColumnStretch(2, 1);
    layout->addWidget(m_group);
    layout->addWidget(MakeFileList(), 1);
    Tovanix::SetDlgCtrlID(FileList(), 1363);
    resize(560, 600);

    for (QLineEdit* edit : {FolderEdit(), FilterEdit()}) {
        // Folder or filter edits both save and refill; each keystroke calls RestartTimer again, so
        // both wait for the typing to stop.
        connect(edit, &QLineEdit::textChanged, this, [this] {
            RestartTimer(1000, 1000);
            RestartTimer(1001, 1000);
        });
    }
    for (RefillingCombo* combo : m_channels) {
        // A new channel type changes which files are loaded but not the type names, so only timers
        // 1000 and 1002 are restarted.
        const auto changed = [this] {
            RestartTimer(1000, 1000);
            RestartTimer(1002, 1000);
        };
        connect(combo, &QComboBox::editTextChanged, this, changed);
        connect(combo, &RefillingCombo::closedUp, this, changed);
    }
    // A new file selection reloads the images after 300 ms, sooner than the 1000 ms used for typed
    // edits.
    connect(FileList(), &QListWidget::itemSelectionChanged, this, [this] { RestartTimer(1002, 300); });
    connect(BrowseButton(), &QPushButton::clicked, this, [this] { BrowseForFolder("Select a directory with images..."); });

    LoadSettings();
}

void ContrastDlg::LoadSettings() {
    // While the flag is set, SaveSettings returns false without writing.
    m_settings.SetLoading(true);
    m_settings.Load();
    FolderEdit()->setText(QString::fromStdString(m_settings.Get("ImageDirectory")));
    FilterEdit()->setText(QString::fromStdString(m_settings.Get("Filter")));
    for (int c = 0; c < 4; ++c) m_channels[c]->SetText(m_settings.Get(kChannelKeys[c]));
    m_settings.SetLoading(false);
}

bool ContrastDlg::SaveSettings() {
    if (m_settings.Loading()) return false;
    m_settings.Set("ImageDirectory", FolderEdit()->text().toStdString());
    m_settings.Set("Filter", FilterEdit()->text().toStdString());
    for (int c = 0; c < 4; ++c) m_settings.Set(kChannelKeys[c], m_channels[c]->Text());
    return m_settings.Save();
}

void ContrastDlg::CollectImageTypeNames() {
    m_imageTypeNames = ContrastImageTypeNamesOfFolder(FolderEdit()->text().toStdString());
}

// Hides every histogram and clears m_channelFiles first, so a failed or partial load leaves no
// stale histograms. Returns false only when BuildChannelFileNames fails. A channel with no file
// name or no readable image stays hidden, but the result is still true.
bool ContrastDlg::LoadChannelImages() {
    for (auto* histogram : m_histograms) {
        histogram->Control().m_hidden = true;
        histogram->hide();
    }
    m_channelFiles = {};
    const QList<QListWidgetItem*> selected = FileList()->selectedItems();
    // Only the first selected item is used; with no selection an empty name goes to
    // BuildChannelFileNames.
    const std::string name = selected.isEmpty() ? std::string() : selected.first()->text().toStdString();
    std::array<std::string, 4> types;
    for (int c = 0; c < 4; ++c) types[c] = m_channels[c]->Text();
    if (!BuildChannelFileNames(FolderEdit()->text().toStdString(), name, types, m_channelFiles)) return false;
    for (int c = 0; c < 4; ++c) {
        if (m_channelFiles[c].empty()) continue;
        cv::Mat image;
        try {
            image = ReadImageFile(m_channelFiles[c], cv::IMREAD_UNCHANGED);
        } catch (const std::exception&) {
        }
        if (image.empty()) continue;
        Tovanix::IntensityControl& control = m_histograms[c]->Control();
        control.m_hidden = false;
        // The error text from SetHistogramFromImage is not used.
        CString ignored;
        control.SetHistogramFromImage(image, ignored);
        m_histograms[c]->show();
        m_histograms[c]->update();
    }
    return true;
}

// After the range check the casts are in range; for example lower 100 and upper 4000 are stored
// as-is, while lower 5 and upper 5 return false and leave the markers unchanged.
bool ContrastDlg::SetLowerAndUpperIntensities(int channel, long lower, long upper) {
    if (!IsValidChannelRange(channel, lower, upper)) return false;
    Tovanix::IntensityControl& control = m_histograms[static_cast<size_t>(channel)]->Control();
    control.m_lower_intensity = static_cast<uint16_t>(lower);
    control.m_upper_intensity = static_cast<uint16_t>(upper);
    return true;
}

// No bounds check here; channel must be 0..3.
long ContrastDlg::LowerIntensity(int channel) const {
    return m_histograms[static_cast<size_t>(channel)]->Control().m_lower_intensity;
}

long ContrastDlg::UpperIntensity(int channel) const {
    return m_histograms[static_cast<size_t>(channel)]->Control().m_upper_intensity;
}

// Independent ifs, each firing only on its own id.
void ContrastDlg::OnToolTimer(int id) {
    if (id == 1000) SaveSettings();
    if (id == 1001) {
        FillImageListBox(*this);
        CollectImageTypeNames();
    }
    if (id == 1002) LoadChannelImages();
}

void ContrastDlg::resizeEvent(QResizeEvent* event) {
    ToolWindow::resizeEvent(event);
    // Each resize restarts timer 1002, so the images reload 1000 ms after the last resize.
    RestartTimer(1002, 1000);
}
