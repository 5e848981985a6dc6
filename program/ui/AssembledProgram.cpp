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
#include "support/ShellUtils.h"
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
// the step that installs it. Most are installed by one subsystem's Install...
// call (or a scoped part of Parts, removed in reverse order when the program
// goes); those that must be installed where their window or state is made
// are named with their place. ProgramWiringTest checks after the real
// start-up that each has its installer's answer.
//
//   before this object (program/main/main.cpp)
//     the user-interface bridge (SetUiBridge)    ScopedUiBridge over the Qt bridge
//   this constructor
//     StartupWindows: the main window, the modeless windows, the run screen's
//       default script                           SetStartupWindows, for InitInstance
//   main window (createMainWindow, here)
//     message boxes' owner, posted commands     QtUiBridge: SetMessageBoxParent, SetCommandHandler
//     theApp.m_pMainWnd, MainWindowParts        the run screen's owner, the image windows, the toolbar
//     the series of the main window             SetMainWindowWorkflow, in CMainFrame's constructor
//                                               (program/ui/MainFrame.cpp)
//     image-type box (ImageTypeBox)             attached by the toolbar the main window makes (CToolBarEx)
//     image documents: theApp.m_pImageDocTemplate, the document opener
//       (SetImageDocumentOpener), the render function (SetRenderImageFunction),
//       the view invalidator (theApp.SetImageViewInvalidator)
//                                               ScopedImageDocTemplate (imaging/ui/DocTemplate.cpp)
//     About, Open, recent files, Print Setup,
//       IdleWindows (closeDocument, showVideoWindow)  ScopedApplicationWindows (program/ui/ApplicationWindows.cpp)
//     application commands                      InstallApplicationCommands
//     device windows' commands                  InstallDeviceWindows
//     FrameHooks: selectROIByName, showCurrentROI  InstallImageViewCommands
//     settings and cartridge windows            InstallSettingsWindows
//     the scripts' experiment settings window   SetExperimentSettingsWindow (here)
//     ScriptPromptWindows, VariableWatchSink    InstallOperatorPromptWindows
//     ScriptRunObserver, AdminModeChangedHook,
//       FrameHooks: isScriptRunning, scriptsConsoleExists   InstallScriptWindows
//     the chooser's ScriptRunObserver           InstallCustomerScriptChooser (while its run goes)
//     customer-screen script commands           InstallCustomerUICommands
//     ImageViewToolHooks, FrameHooks: imageAnalysisRunning, the tools' windows
//                                               InstallToolWindows; the fractionation and projection
//                                               tools add their view hooks (SetToolLinesSources,
//                                               SetProjectionParamsSources) while their windows are open
//   modeless windows (createModelessWindows, here)
//     run screen: FrameHooks customerUi..., SetCustomerScreenVisibleQuery,
//       RunScreenRenderHooks, SetLiveChannelChangeHandler,
//       g_CustomerUI.SetToolbarAccess           InstallCustomerScreen (operator/ui/CustomerScreen.cpp)
//   start-up sequence (theApp.InitInstance, program/StartupSequence.cpp)
//     profile hooks: g_E_GetPrivateProfileStringHook, g_E_WritePrivateProfileStringHook,
//       g_MainSettingsPath                      InitializeEncryptedProfiles (program/EncryptedProfiles.cpp),
//                                               when the data root holds the key file
//     the series' capture chain                 SetWorkflowCaptureChain, in CreateImageCaptureWorkflowThread
//     serial failure hook (g_SerialPortFailureHook)  InitInstance, again after each serial recovery
//                                               (devices/SerialDiscovery.cpp)
//     pump-timing callback (g_PumpTimingLogCallback)  the serial discovery, when it finds the pumps
//                                               (devices/SerialDiscovery.cpp)
//   after InitInstance (Start, here)
//     FrameHooks: livePreviewOpen, closeLivePreview, Live Image   ScopedLiveView
//   elsewhere, where their state is made
//     AppLogSources                             CVelloraApp's constructor (app/VelloraApp.cpp)
//     the script commands' handlers             the script library's own table, beside the
//                                               customer-screen commands above
//
// Left at their defaults, which are the program's own behaviour; only tests
// replace them: the clock (SetClock), the camera re-initializer, the disk
// free-space query, the cartridge offsets writer, the profile files' writer
// (SetProfileFileWriter), the manufacturing-test symbol drawer, the image
// views' dialog runner, the folder dialog, the process starter, the counting
// tools' active view source, the script thread starter, the sound output
// device and IdleWindows::saveReferenceImage (SaveReferenceImage).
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
    // otherwise keep its thread on the screen's objects as they go. After a
    // termination signal they have had most of their wait already: the rest
    // keeps the exit within the time a shutdown allows.
    const bool signalled = m_parts->frame && m_parts->frame->ClosedForTermination();
    EndScriptRunsForExit([] { QCoreApplication::processEvents(); },
                         signalled ? std::chrono::seconds(3) : std::chrono::seconds(10));
    StopStartupThreads([] { QCoreApplication::processEvents(); });
    SetStartupWindows({});
    SetFrameHooks({});
    m_parts->applicationWindows.reset();
    m_parts->installedImageDocTemplate.reset();
    SetExperimentSettingsWindow(nullptr);
    // Nothing opens a file any more. A desktop opener that fails from now on
    // is not reported: the message boxes' bridge and the logs' sources go
    // with the exit. A report being made may show its box yet.
    Tovanix::EndOpenerWatchers([] { QCoreApplication::processEvents(); });
    theApp.ExitInstance();
    theApp.m_pMainWnd = nullptr;
    SetMainWindowParts({});
}
