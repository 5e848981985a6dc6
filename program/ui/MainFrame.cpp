/*
 * Builds the main window: an MDI area, menus and a toolbar whose actions all run through
 * OnCommand, and two fixed-width status panes. Each action is stored in m_actions under its
 * command id, twice when a command is both a menu entry and a button. A 250 ms timer, and each
 * menu as it opens, then calls UpdateCommandUI, which asks the command router for every action's
 * enabled and checked state. The experiment workflow drives its own QTimer through Timer1000 and
 * is published globally while the window lives. Close, minimise and session end are refused
 * through the main-window rules while work runs, and the destructor clears the LED lines.
 */
#include "program/ui/MainFrame.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QMimeData>
#include <QSessionManager>
#include <QStatusBar>
#include <QWindowStateChangeEvent>

#include "app/AdminMode.h"
#include "app/MainWindowRules.h"
#include "app/RecentFileList.h"
#include "app/VelloraApp.h"
#include "program/ui/ApplicationWindows.h"
#include "program/ui/PasswordDlg.h"
#include "app/ui/ToolBarEx.h"
#include "program/ui/ToolbarIcons.h"
#include "platform/Clock.h"
#include "platform/UiBridge.h"
#include "devices/DigitalIO.h"
#include "devices/SerialDiscovery.h"

namespace {

// Logical digital lines of the four LEDs.
constexpr int kFirstLedLine = 3;
constexpr int kLastLedLine = 6;
// A second minimise within this time is taken as the echo of the first.
constexpr uint32_t kMinimizeEchoMs = 1000;

// Commands whose windows come with their own subsystems: routed and enabled
// by their rules, they do nothing until those install their handlers.
constexpr int kCommandsAwaitingTheirWindows[] = {
    cmd::ID_FILE_OPEN,         cmd::ID_APP_ABOUT,           cmd::CaptureActiveImages,
    cmd::SingleWorkflowCapture, cmd::CameraSettings,        cmd::ExperimentSettings,
    cmd::StartExperimentWorkflow, cmd::LiveImage,           cmd::DioReset,
    cmd::SystemState,          cmd::FluidicScripts,         cmd::DioConfiguration,
    cmd::ControlPanel,         cmd::PumpInformation,        cmd::CountingAlgorithmParameters,
    cmd::ImageAnalysisTool,    cmd::EpiCellCountingParameters, cmd::AlgoIterator,
    cmd::WatchScriptVariables, cmd::StageControlPanel,      cmd::FocusTool,
    cmd::ProjectionAnalysisParameters, cmd::CustomerUIScripts, cmd::FlattenRows,
    cmd::EncryptedProfiles,    cmd::ROIManager,             cmd::FractionationAnalysisTool,
    cmd::CreateVideo,          cmd::FindMeniscus,           cmd::ProjectionAnalysisTool,
    cmd::Montage,
};

// The command's prompt text: the status-bar prompt, then after a line break
// the short name a tooltip shows, where the command has one.
const char* CommandPromptText(int id) {
    // Only these ids have prompts; every other id gives null, which CommandStatusPrompt turns into
    // an empty string, and then AddCommand sets no status tip. Of these, only the print-setup text
    // carries a line break and a short name after it.
    switch (id) {
        case cmd::ScaleIntensities: return "Scale Intensities";
        case cmd::AutoScaleIntensities: return "Auto Scale Intensities";
        case cmd::ZoomIn: return "Zoom In";
        case cmd::ZoomOut: return "Zoom Out";
        case cmd::FullScale: return "Zoom Full Scale";
        case cmd::SaveReferenceImage: return "Save this image, along with all on screen markers as a refreance image";
        case cmd::SingleWorkflowCapture: return "Single Workflow Capture";
        case cmd::DioReset: return "Reset the National Instruments Digital I/O system";
        case cmd::ID_FILE_PRINT_SETUP: return "Change the printer and printing options\nPrint Setup";
        case cmd::CaptureBackgroundImages: return "Capture background images to memory and then save to file";
        case cmd::UnloadBackgroundImages: return "Unload background images from memory";
        default: return nullptr;
    }
}

// A path as a menu entry's text: an ampersand is shown, not taken as a mnemonic.
QString MenuTextOfPath(int number, const std::string& path) {
    // With number 2 and path C:\a&b.tif the text is "&2 C:\a&&b.tif": the leading ampersand makes
    // the digit the mnemonic, and the doubled one inside the path shows as a literal ampersand.
    return QString("&%1 %2").arg(number).arg(QString::fromLocal8Bit(path.c_str()).replace("&", "&&"));
}

}  // namespace

// Keeps the text before the first line break. When there is none, find returns npos and substr
// takes the whole text, so "Zoom In" stays as it is, while the print-setup prompt loses "\nPrint
// Setup".
std::string CommandStatusPrompt(int id) {
    const char* text = CommandPromptText(id);
    if (!text) return std::string();
    const std::string prompt = text;
    return prompt.substr(0, prompt.find('\n'));
}

namespace {

// Any result other than OK returns false and leaves typed untouched; typed must not be null.
bool AskPasswordWithDialog(QWidget* parent, const std::string& prompt, std::string* typed) {
    PasswordDlg dialog(parent);
    dialog.m_strPrompt = prompt.c_str();
    if (dialog.DoModal() != platform::IDOK) return false;
    *typed = dialog.m_strPassword.GetString();
    return true;
}

}  // namespace

// Lets the workflow run its timer by period without knowing about Qt. The period is narrowed to
// int, QTimer's interval type, and start restarts a running timer with the new period.
void CMainFrame::Timer1000::SetTimer(uint32_t periodMs) {
    m_timer.start(static_cast<int>(periodMs));
}

void CMainFrame::Timer1000::KillTimer() { m_timer.stop(); }

// Handlers and rules are installed before the menus and toolbar create their actions, so the first
// UpdateCommandUI below finds every action already tied to the router.
CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent), m_mdiArea(new QMdiArea(this)) {
    setCentralWidget(m_mdiArea);
    setAcceptDrops(true);

    InstallHandlers();
    AddMainFrameRules(m_router);
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    setWindowTitle(QString::fromLocal8Bit(theApp.m_strDisplayName.GetString()));
    resize(1280, 800);

    // A precise timer keeps millisecond accuracy, whereas Qt's default coarse timer may drift by
    // up to 5% of the interval.
    m_workflowTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_workflowTimer, &QTimer::timeout, this, [this] { m_workflow.OnTimer(); });
    SetMainWindowWorkflow(&m_workflow);

    // Menus and buttons follow their rules while the program is idle.
    connect(&m_updateTimer, &QTimer::timeout, this, &CMainFrame::UpdateCommandUI);
    // Polling every 250 ms keeps enabled and checked states current even when no command has run.
    m_updateTimer.start(250);
    UpdateCommandUI();

#ifndef QT_NO_SESSIONMANAGER
    // When the session manager asks for data to be committed, a false QueryEndSession cancels the
    // logout or shutdown.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [](QSessionManager& manager) {
        if (!QueryEndSession()) manager.cancel();
    });
#endif
}

// The global pointer is cleared and the timer stopped before the members are destroyed, so no
// timeout can reach m_workflow during teardown.
CMainFrame::~CMainFrame() {
    SetMainWindowWorkflow(nullptr);
    m_workflowTimer.stop();
    // An LED left on would light the channel until the next start.
    for (int line = kFirstLedLine; line <= kLastLedLine; ++line) {
        // Each line's error text goes to a discarded string, so a failure on one LED does not stop
        // the rest from being cleared.
        CString ignored;
        ClearDIOLine(line, &ignored);
    }
}

void CMainFrame::InstallHandlers() {
    // An empty handler lets each of these commands route, and lets its rule enable it, before its
    // own subsystem installs the real handler through Commands(); a click before then does
    // nothing.
    for (int id : kCommandsAwaitingTheirWindows) m_router.SetHandler(id, [] {});
    m_router.SetHandler(cmd::AdminMode, [this] {
        // The password prompt is a dialog parented to this window; what the answer unlocks is left
        // to RunAdminModeCommand.
        RunAdminModeCommand([this](const std::string& prompt, std::string* typed) {
            return AskPasswordWithDialog(this, prompt, typed);
        });
    });
    m_router.SetHandler(cmd::CustomerUI, [] { OnCustomerUI(); });
    m_router.SetHandler(cmd::RunUserInterface, [this] { OnRunUserInterface(); });
    m_router.SetHandler(cmd::Manual, [] { OnManual(); });
    m_router.SetHandler(cmd::CloseLivePreview, [] { OnCloseLivePreview(); });
    m_router.SetHandler(cmd::StopExperimentWorkflow, [this] { m_workflow.Stop(); });
}

// Menu text is decoded as UTF-8, while prompts are decoded as local 8-bit. Triggering goes through
// OnCommand, so a menu choice refreshes the command UI like any other command.
QAction* CMainFrame::AddCommand(QMenu* menu, int id, const char* text) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    action->setData(id);
    const std::string prompt = CommandStatusPrompt(id);
    if (!prompt.empty()) action->setStatusTip(QString::fromLocal8Bit(prompt.c_str()));
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    m_actions.emplace(id, action);
    return action;
}

void CMainFrame::CreateMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    AddCommand(file, cmd::ID_FILE_OPEN, "&Open...")->setShortcut(QKeySequence("Ctrl+O"));
    AddCommand(file, cmd::SaveAs, "Save &As...");
    file->addSeparator();
    // Four placeholder entries; UpdateRecentFileMenu sets their text and decides which ones show.
    for (int id = cmd::ID_FILE_MRU_FILE1; id <= cmd::ID_FILE_MRU_FILE4; ++id) AddCommand(file, id, "Recent File");

    QMenu* view = menuBar()->addMenu("&View");
    AddCommand(view, cmd::ScaleIntensities, "Scale Intensities");
    AddCommand(view, cmd::AutoScaleIntensities, "Auto Scale Intensities");
    AddCommand(view, cmd::ZoomIn, "Zoom In");
    AddCommand(view, cmd::ZoomOut, "Zoom Out");
    AddCommand(view, cmd::FullScale, "Full Scale");

    QMenu* action = menuBar()->addMenu("&Action");
    AddCommand(action, cmd::LiveImage, "Live Image")->setCheckable(true);
    AddCommand(action, cmd::CaptureActiveImages, "Capture Active Image(s) to File");
    AddCommand(action, cmd::StartExperimentWorkflow, "Start Experiment Workflow");
    AddCommand(action, cmd::StopExperimentWorkflow, "Stop Experiment Workflow");
    AddCommand(action, cmd::SaveImageToExperiment, "Save Image To Experiment [F1]")->setShortcut(QKeySequence(Qt::Key_F1));
    AddCommand(action, cmd::SaveReferenceImage, "Save Reference Image");
    AddCommand(action, cmd::ChannelAndMagnetPositions, "Channel and Magnet Positions");
    action->addSeparator();
    AddCommand(action, cmd::ExperimentSettings, "Experiment Settings");
    AddCommand(action, cmd::CameraSettings, "Camera Settings");
    action->addSeparator();
    AddCommand(action, cmd::FluidicScripts, "Fluidic System Scripts");
    AddCommand(action, cmd::ControlPanel, "Fluidic System Control Panel");
    AddCommand(action, cmd::SystemState, "Show Fluidic System State");
    AddCommand(action, cmd::WatchScriptVariables, "Watch Script Variables");
    AddCommand(action, cmd::CustomerUI, "Customer UI");
    AddCommand(action, cmd::CustomerUIScripts, "Customer UI Scripts");
    action->addSeparator();
    AddCommand(action, cmd::StageControlPanel, "Zaber (Focus)");
    AddCommand(action, cmd::PumpInformation, "Pump Information Dialog");
    AddCommand(action, cmd::DioConfiguration, "D I/O Configuration");
    AddCommand(action, cmd::DioReset, "D I/O Reset");
    action->addSeparator();
    AddCommand(action, cmd::ImageAnalysisTool, "Image Analysis Tool");
    AddCommand(action, cmd::CountingAlgorithmParameters, "Counting Algorithm Parameters");
    AddCommand(action, cmd::EpiCellCountingParameters, "Epi Cell Counting Algo Parameters");
    AddCommand(action, cmd::ProjectionAnalysisParameters, "Projection Analysis Parameters");
    AddCommand(action, cmd::AlgoIterator, "Algo Iterator Tool");
    AddCommand(action, cmd::FocusTool, "Focus Tool");
    AddCommand(action, cmd::FractionationAnalysisTool, "Fractionation Analysis Tool");
    AddCommand(action, cmd::ProjectionAnalysisTool, "Projection Analysis Tool");
    AddCommand(action, cmd::CreateVideo, "Create a Video from Images");
    AddCommand(action, cmd::Montage, "Create Montage Image From Sample Flow...");
    AddCommand(action, cmd::FindMeniscus, "Find Meniscus");
    AddCommand(action, cmd::ROIManager, "ROI Manager");
    action->addSeparator();
    AddCommand(action, cmd::EncryptedProfiles, "Encrypted Profiles");
    AddCommand(action, cmd::AdminMode, "Admin Mode")->setCheckable(true);

    QMenu* help = menuBar()->addMenu("&Help");
    AddCommand(help, cmd::ID_APP_ABOUT, "&About Vellora...");

    // Refreshing just before a menu opens makes its entries current even between the 250 ms ticks.
    for (QMenu* menu : {file, view, action, help}) connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
}

void CMainFrame::CreateToolBar() {
    m_wndToolBar = new CToolBarEx(this);
    m_wndToolBar->setObjectName("MainToolBar");
    m_wndToolBar->setIconSize(kToolbarButtonSize);
    m_wndToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_wndToolBar->setMovable(true);
    m_wndToolBar->setAllowedAreas(Qt::AllToolBarAreas);

    struct Button {
        int id;
        const char* tip;
    };
    // 0 stands for a separator.
    const Button buttons[] = {
        {cmd::RunUserInterface, "Run the user interface"},
        {0, nullptr},
        {cmd::ID_FILE_OPEN, "Open"},
        {0, nullptr},
        {cmd::LiveImage, "Capture + Auto Refresh"},
        {0, nullptr},
        {cmd::ImageTypePlaceholder, nullptr},
        {0, nullptr},
        {cmd::StartExperimentWorkflow, "Start Experiment Workflow"},
        {cmd::StopExperimentWorkflow, "Stop Experiment Workflow"},
        {0, nullptr},
        {cmd::SingleWorkflowCapture, "Single Workflow Capture"},
        {0, nullptr},
        {cmd::AutoScaleIntensities, "Auto Scale Intensities"},
        {cmd::ScaleIntensities, "Scale Intensities"},
        {0, nullptr},
        {cmd::ZoomIn, "Zoom In"},
        {cmd::ZoomOut, "Zoom Out"},
        {cmd::FullScale, "Full Scale"},
        {0, nullptr},
        {cmd::Manual, "Manual"},
    };
    // Id 0 adds a separator. The image-type placeholder gets its icon and id but no tooltip,
    // handler or m_actions entry, so UpdateCommandUI never changes its state.
    for (const Button& button : buttons) {
        if (button.id == 0) {
            m_wndToolBar->addSeparator();
            continue;
        }
        QAction* action = m_wndToolBar->addAction(ToolbarIcon(button.id), button.tip ? button.tip : "");
        action->setData(button.id);
        if (button.id == cmd::ImageTypePlaceholder) continue;
        action->setToolTip(button.tip);
        const std::string prompt = CommandStatusPrompt(button.id);
        // Prefers the command's prompt and falls back to the button's tip, so Open, which has no
        // prompt, shows "Open".
        action->setStatusTip(prompt.empty() ? button.tip : QString::fromLocal8Bit(prompt.c_str()));
        if (button.id == cmd::LiveImage) action->setCheckable(true);
        const int id = button.id;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        // m_actions is a multimap, so this button and the menu entry for the same command both
        // stay registered and both get updated.
        m_actions.emplace(id, action);
    }
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);

    m_wndToolBar->CreateImageTypeCombo();
    // The toolbar's own controls post their commands, which queues them instead of running them
    // inside the toolbar's handler.
    m_wndToolBar->SetCommandPoster([this](int id) { PostCommand(id); });
    m_wndToolBar->SetLiveImageChecked([this] { return IsLiveImageChecked(); });
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    // Two permanent, sunken, 250-pixel panes to the right of the message area; StatusPane numbers
    // them from 1.
    for (int pane = 1; pane <= 2; ++pane) {
        auto* label = new QLabel(bar);
        label->setFixedWidth(250);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        bar->addPermanentWidget(label);
        m_statusPanes.push_back(label);
    }
    bar->showMessage("Ready");
}

QLabel* CMainFrame::StatusPane(int index) const {
    // One-based: 1 and 2 return the panes, and 0 or 3 return null.
    return index >= 1 && index <= static_cast<int>(m_statusPanes.size()) ? m_statusPanes[static_cast<size_t>(index - 1)]
                                                                          : nullptr;
}

bool CMainFrame::OnCommand(int id) {
    // Serial recovery bypasses the router and the UI refresh and always counts as handled.
    if (id == cmd::SerialRecovery) {
        // Whatever the outcome, the failure hook is back in place afterwards.
        RecoverSerialPortDevices();
        return true;
    }
    const bool handled = m_router.Execute(id);
    // Refreshes after each routed command, so a change in some rule's outcome shows at once, not
    // at the next tick.
    UpdateCommandUI();
    return handled;
}

void CMainFrame::PostCommand(int id) {
    // With this as the context object, Qt runs the call on the window's thread in a later pass of
    // its event loop and drops it if the window is destroyed first.
    QMetaObject::invokeMethod(this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
}

// Forwards to the free function of the same name; the :: prefix keeps the member from calling
// itself.
void CMainFrame::StartExperimentWorkflow() { ::StartExperimentWorkflow(); }

void CMainFrame::StopExperimentWorkflow() { ::StopExperimentWorkflow(); }

void CMainFrame::OnRunUserInterface() { ::OnRunUserInterface(); }

// Entry i shows file i when there is one. With two files, entries 1 and 2 read "&1 path" and "&2
// path" and entries 3 and 4 are hidden. With none, only entry 1 stays, reading "Recent File", and
// the router decides whether it is enabled.
void CMainFrame::UpdateRecentFileMenu() {
    const std::vector<std::string> files = RecentFileList();
    for (int id = cmd::ID_FILE_MRU_FILE1; id <= cmd::ID_FILE_MRU_FILE4; ++id) {
        const size_t index = static_cast<size_t>(id - cmd::ID_FILE_MRU_FILE1);
        const auto [first, last] = m_actions.equal_range(id);
        for (auto it = first; it != last; ++it) {
            QAction* action = it->second;
            // An empty list shows one greyed "Recent File" entry.
            action->setVisible(index < files.size() || (files.empty() && index == 0));
            action->setText(index < files.size() ? MenuTextOfPath(static_cast<int>(index) + 1, files[index])
                                                 : QString("Recent File"));
        }
    }
}

void CMainFrame::UpdateCommandUI() {
    UpdateRecentFileMenu();
    for (const auto& [id, action] : m_actions) {
        const CommandState state = m_router.State(id);
        action->setEnabled(state.enabled);
        // Only checkable actions, such as Live Image and Admin Mode, take the router's checked
        // state.
        if (action->isCheckable()) action->setChecked(state.checked);
    }
    // The first pane is rewritten only when there is script text; otherwise it keeps its last
    // text. This relies on CreateStatusBar having made the panes.
    if (const std::optional<std::string> text = ScriptStatusPaneText()) {
        m_statusPanes[0]->setText(QString::fromLocal8Bit(text->c_str()));
    }
}

// Reads the router's rule rather than the button, so the answer is current even before the next
// refresh.
bool CMainFrame::IsLiveImageChecked() const { return m_router.State(cmd::LiveImage).checked; }

namespace {

std::vector<std::string> DroppedFiles(const QMimeData* data) {
    std::vector<std::string> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        // Only local-file URLs are kept, converted to local 8-bit paths, so a drop of web links
        // gives an empty list.
        if (url.isLocalFile()) files.push_back(url.toLocalFile().toLocal8Bit().constData());
    }
    return files;
}

}  // namespace

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    // Accepting only drags that carry a local file leaves every other drag refused.
    if (!DroppedFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
    const std::vector<std::string> files = DroppedFiles(event->mimeData());
    if (files.empty()) return;
    event->acceptProposedAction();
    activateWindow();
    // Files open one by one, in the order the drop listed them.
    for (const std::string& file : files) OpenImageFileAsDocument(file);
}

void CMainFrame::CloseForTermination() {
    // The flag is set before close so that closeEvent skips the refusal; it stays set, and
    // ClosedForTermination reports it.
    m_closingForTermination = true;
    close();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // A user's close is ignored whenever the rule refuses it, given whether Live Image is on.
    if (!m_closingForTermination && RefuseMinimizeOrClose(IsLiveImageChecked())) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Only a change into the minimised state goes on. before drops the minimise bit from the
    // earlier state, so a window minimised from maximised comes back maximised, not normal.
    if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized)) return;
    const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState() & ~Qt::WindowMinimized;
    // Nothing is done when a restore is already queued, or when the busy reason is empty, which
    // means the minimise is allowed.
    if (m_minimizeRefusalQueued || MainWindowBusyReason(IsLiveImageChecked()).empty()) return;
    // The window comes back first, then the reason is shown over it. Some
    // window systems report the minimising again after the window came back;
    // the window comes back again, but the reason is shown once.
    m_minimizeRefusalQueued = true;
    // Queued so that the minimise finishes before setWindowState undoes it.
    QMetaObject::invokeMethod(
        this,
        [this, before] {
            setWindowState(before);
            const uint32_t now = platform::GetTickCount();
            // The reason is shown again only when the last call did not refuse or is more than
            // 1000 ms old. For example, after a refusal at tick 5000, an echo at 5400 is 400 ms
            // later and restores silently, while a minimise at 7000 shows the reason again.
            // Unsigned subtraction keeps the gap correct across a tick-count wrap.
            if (!m_minimizeRefused || now - m_lastMinimizeRefusalTick > kMinimizeEchoMs) {
                m_minimizeRefused = RefuseMinimizeOrClose(IsLiveImageChecked());
                m_lastMinimizeRefusalTick = now;
            }
            m_minimizeRefusalQueued = false;
        },
        Qt::QueuedConnection);
}
