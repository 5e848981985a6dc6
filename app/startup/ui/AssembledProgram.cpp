/*
 * Assembles the main window and the subsystems' windows for start-up, and takes them down again.
 * The constructor only hands start-up a set of callbacks that build into Parts. Start runs
 * CVelloraApp::InitInstance and, when it succeeds, needs the main window that createMainWindow
 * made; it then adds live view and the ready message. The destructor undoes all of this in reverse
 * order and ends with ExitInstance.
 */
#include "app/startup/ui/AssembledProgram.h"

#include <QCoreApplication>
#include <QStatusBar>

#include <optional>
#include <string>

#include "app/FrameHooks.h"
#include "app/VelloraApp.h"
#include "app/startup/ApplicationCommands.h"
#include "app/startup/StartUp.h"
#include "app/startup/ui/ApplicationWindows.h"
#include "app/ui/CartridgeDialogs.h"
#include "app/ui/ExperimentSettingsDlg.h"
#include "app/ui/MainFrame.h"
#include "app/ui/SettingsWindows.h"
#include "devices/ui/DeviceWindows.h"
#include "imaging/ExperimentFolders.h"
#include "imaging/ImageDoc.h"
#include "imaging/ui/DocTemplate.h"
#include "imaging/ui/ImageViewCommands.h"
#include "imaging/ui/LivePreview.h"
#include "operator/CustomerUICommands.h"
#include "operator/ui/CUIScriptsDlg.h"
#include "operator/ui/CustomerScreen.h"
#include "operator/ui/PromptWindows.h"
#include "operator/ui/ScriptWindows.h"
#include "platform/ui/QtUiBridge.h"
#include "script/DispatcherCommands.h"
#include "tools/ui/ToolWindows.h"

// Declared in the order they are made; they go in the reverse order.
struct AssembledProgram::Parts {
    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<CMultiDocTemplate> imageDocTemplate;
    std::optional<ScopedImageDocTemplate> installedImageDocTemplate;
    std::unique_ptr<OperatorPromptWindows> operatorPromptWindows;
    std::optional<ScopedApplicationWindows> applicationWindows;
    // Made last, by Start, from the main window's commands; the destructor resets it first.
    std::optional<ScopedLiveView> liveView;
};

AssembledProgram::AssembledProgram(platform::QtUiBridge& bridge, std::function<void(CMainFrame*)> onMainWindow)
    : m_parts(std::make_unique<Parts>()) {
    Parts& parts = *m_parts;
    StartupWindows windows;
    // Captures parts and the caller's bridge by reference, so the bridge must outlive this object;
    // the destructor drops the callbacks with SetStartupWindows({}).
    windows.createMainWindow = [&parts, &bridge, onMainWindow] {
        parts.frame = std::make_unique<CMainFrame>();
        CMainFrame* frame = parts.frame.get();
        // The caller's hook sees the window before it becomes the message-box parent and the
        // target of posted commands.
        if (onMainWindow) onMainWindow(frame);
        bridge.SetMessageBoxParent(frame);
        // Posted commands (the serial recovery among them) go to the main window.
        bridge.SetCommandHandler([frame](int command) { frame->OnCommand(command); });
        // OnSerialPortFailure posts its recovery command only while this is set.
        theApp.m_pMainWnd = frame;
        parts.imageDocTemplate = std::make_unique<CMultiDocTemplate>(frame->mdiArea());
        parts.installedImageDocTemplate.emplace(parts.imageDocTemplate.get());

        // The windows of the subsystems, each on the main window's commands.
        InstallApplicationCommands(frame->Commands());
        parts.applicationWindows.emplace(frame->Commands(), frame, parts.imageDocTemplate.get());
        InstallDeviceWindows(frame->Commands(), frame);
        InstallImageViewCommands(frame->Commands(), frame->mdiArea(), frame->StatusPane(2), frame);
        InstallSettingsWindows(frame->Commands(), frame, [](const std::string& name, CString& error) {
            return CreateNewExperiment(name.c_str(), error);
        });
        parts.operatorPromptWindows = InstallOperatorPromptWindows(frame->Commands(), frame);
        InstallScriptWindows(frame->Commands(), frame);
        InstallCustomerScriptChooser(frame->Commands(), frame);
        InstallCustomerUICommands();
        SetExperimentSettingsWindow([frame] {
            platform::RunOnUiThread([frame] { ExperimentSettingsDlg(frame).DoModal(); });
        });
        InstallToolWindows(frame->Commands(), frame);
        frame->show();
        frame->statusBar()->showMessage("Starting...");
        return true;
    };
    windows.createModelessWindows = [] { InstallCustomerScreen(); };
    // Dereferences parts.frame, so it is valid only after createMainWindow has run.
    windows.runUserInterface = [&parts] { parts.frame->OnRunUserInterface(); };
    SetStartupWindows(windows);
}

bool AssembledProgram::Start() {
    if (!theApp.InitInstance()) return false;
    CMainFrame* frame = m_parts->frame.get();
    m_parts->liveView.emplace(frame->Commands(), [frame] { return ChooseCartridgeForLiveImage(frame); });
    // Pumps on COM3 and the stage on COM5 give "Ready: pumps on COM3, stage on COM5"; port 0 means
    // none was found.
    QString text = theApp.m_nPumpComPort ? QString("Ready: pumps on COM%1").arg(theApp.m_nPumpComPort)
                                         : QString("Ready: no pumps");
    if (theApp.m_nStageComPort) text += QString(", stage on COM%1").arg(theApp.m_nStageComPort);
    frame->statusBar()->showMessage(text);
    return true;
}

// Null until createMainWindow has run.
CMainFrame* AssembledProgram::MainWindow() const { return m_parts->frame.get(); }

AssembledProgram::~AssembledProgram() {
    m_parts->liveView.reset();
    // A run still going may wait for an answer from this thread.
    StopStartupThreads([] { QCoreApplication::processEvents(); });
    // Drops the callbacks, and with them their references to parts and the bridge, before those
    // go.
    SetStartupWindows({});
    SetFrameHooks({});
    m_parts->applicationWindows.reset();
    m_parts->installedImageDocTemplate.reset();
    SetExperimentSettingsWindow(nullptr);
    // Runs after the windows are taken down; it writes the cached logs' remaining lines and
    // reports any failure.
    theApp.ExitInstance();
    // Cleared before the body ends; the frame itself is destroyed afterwards, together with
    // m_parts.
    theApp.m_pMainWnd = nullptr;
}
