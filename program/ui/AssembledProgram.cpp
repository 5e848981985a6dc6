#include "program/ui/AssembledProgram.h"

#include <QCoreApplication>
#include <QStatusBar>

#include <optional>
#include <string>

#include "app/FrameHooks.h"
#include "app/VelloraApp.h"
#include "app/ui/MainWindowParts.h"
#include "program/ApplicationCommands.h"
#include "program/StartUp.h"
#include "program/ui/ApplicationWindows.h"
#include "program/ui/CartridgeDialogs.h"
#include "program/ui/ExperimentSettingsDlg.h"
#include "program/ui/MainFrame.h"
#include "program/ui/SettingsWindows.h"
#include "devices/ui/DeviceWindows.h"
#include "imaging/ExperimentFolders.h"
#include "imaging/ImageDoc.h"
#include "imaging/ui/DocTemplate.h"
#include "imaging/ui/ImageViewCommands.h"
#include "imaging/ui/LivePreview.h"
#include "operator/CustomerUICommands.h"
#include "operator/ScriptRunsAtExit.h"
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
    std::optional<ScopedLiveView> liveView;
};

// How the program is put together: every seam that a lower floor calls, and
// the step below that installs it. Most are installed by one subsystem's
// Install... call (or a scoped part of Parts, removed in reverse order when
// the program goes); those that must be installed where their window or
// state is made are named with their place. ProgramWiringTest checks that
// each has its installer's answer after start-up.
//
//   main window (createMainWindow, here)
//     message boxes' owner, posted commands     QtUiBridge: SetMessageBoxParent, SetCommandHandler
//     theApp.m_pMainWnd, MainWindowParts        the run screen's owner, the image windows, the toolbar
//     image-type box (ImageTypeBox)             attached by the toolbar the main window makes (CToolBarEx)
//     document template, view invalidator       ScopedImageDocTemplate (imaging/ui/DocTemplate)
//     About, Open, recent files, Print Setup,
//       IdleWindows                             ScopedApplicationWindows (program/ui/ApplicationWindows)
//     application commands                      InstallApplicationCommands
//     device windows' commands                  InstallDeviceWindows
//     FrameHooks: selectROIByName, showCurrentROI  InstallImageViewCommands
//     settings and cartridge windows            InstallSettingsWindows, SetExperimentSettingsWindow (here)
//     ScriptPromptWindows, VariableWatchSink    InstallOperatorPromptWindows
//     ScriptRunObserver, AdminModeChangedHook,
//       FrameHooks: isScriptRunning, scriptsConsoleExists   InstallScriptWindows
//     the chooser's ScriptRunObserver           InstallCustomerScriptChooser (while its run goes)
//     customer-screen script commands           InstallCustomerUICommands
//     ImageViewToolHooks, FrameHooks: imageAnalysisRunning, the tools' windows
//                                               InstallToolWindows; the fractionation and projection
//                                               tools add their view hooks while their windows are open
//   modeless windows (createModelessWindows, here)
//     run screen: FrameHooks customerUi..., RunScreenRenderHooks, live channel
//       handler, run screen query, ToolbarAccess  InstallCustomerScreen
//   after InitInstance (Start, here)
//     FrameHooks: livePreviewOpen, closeLivePreview, Live Image   ScopedLiveView
//   elsewhere, where their state is made
//     AppLogSources                             CVelloraApp's constructor (app/VelloraApp.cpp)
//     serial failure hook (g_SerialPortFailureHook)  InitInstance (program/StartupSequence.cpp),
//                                               again after each serial recovery (devices/SerialDiscovery.cpp)
//   StartupWindows                              this constructor, for InitInstance
AssembledProgram::AssembledProgram(platform::QtUiBridge& bridge, std::function<void(CMainFrame*)> onMainWindow)
    : m_parts(std::make_unique<Parts>()) {
    Parts& parts = *m_parts;
    StartupWindows windows;
    windows.createMainWindow = [&parts, &bridge, onMainWindow] {
        parts.frame = std::make_unique<CMainFrame>();
        CMainFrame* frame = parts.frame.get();
        if (onMainWindow) onMainWindow(frame);
        bridge.SetMessageBoxParent(frame);
        // Posted commands (the serial recovery among them) go to the main window.
        bridge.SetCommandHandler([frame](int command) { frame->OnCommand(command); });
        theApp.m_pMainWnd = frame;
        // The run screen's owner, the image windows and the image-type box
        // for the windows below the top.
        SetMainWindowParts({frame, frame->mdiArea(), frame->ToolBar()});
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
    windows.runUserInterface = [&parts] { parts.frame->OnRunUserInterface(); };
    SetStartupWindows(windows);
}

bool AssembledProgram::Start() {
    if (!theApp.InitInstance()) return false;
    CMainFrame* frame = m_parts->frame.get();
    m_parts->liveView.emplace(frame->Commands(), [frame] { return ChooseCartridgeForLiveImage(frame); });
    QString text = theApp.m_nPumpComPort ? QString("Ready: pumps on COM%1").arg(theApp.m_nPumpComPort)
                                         : QString("Ready: no pumps");
    if (theApp.m_nStageComPort) text += QString(", stage on COM%1").arg(theApp.m_nStageComPort);
    frame->statusBar()->showMessage(text);
    return true;
}

CMainFrame* AssembledProgram::MainWindow() const { return m_parts->frame.get(); }

AssembledProgram::~AssembledProgram() {
    m_parts->liveView.reset();
    // A run still going may wait for an answer from this thread. Script runs
    // end first: a run screen command waiting for the operator would
    // otherwise keep its thread on the screen's objects as they go.
    EndScriptRunsForExit([] { QCoreApplication::processEvents(); });
    StopStartupThreads([] { QCoreApplication::processEvents(); });
    SetStartupWindows({});
    SetFrameHooks({});
    m_parts->applicationWindows.reset();
    m_parts->installedImageDocTemplate.reset();
    SetExperimentSettingsWindow(nullptr);
    theApp.ExitInstance();
    theApp.m_pMainWnd = nullptr;
    SetMainWindowParts({});
}
