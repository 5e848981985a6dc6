// The assembled program's own wiring: after the real start-up every seam
// that a lower layer calls has its installer's answer, and the paths that
// run through those seams work as a user meets them (the live preview of a
// fluorescence type, the counting tools following the views, a script's
// video request, the console's script in the status bar).

#include "program/ui/tests/AssembledProgramFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMouseEvent>
#include <QPushButton>
#include <QWidget>

#include <strings.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/ActiveROI.h"
#include "app/AdminMode.h"
#include "app/ExperimentWorkflow.h"
#include "app/FrameCommands.h"
#include "app/FrameHooks.h"
#include "app/ImageTypes.h"
#include "app/ui/MainWindowParts.h"
#include "app/ui/ToolBarEx.h"
#include "program/IdleQueues.h"
#include "imaging/ImageCapture.h"
#include "imaging/ImageCaptureWorkflow.h"
#include "imaging/ImageDoc.h"
#include "imaging/ImageView.h"
#include "imaging/LiveView.h"
#include "imaging/ReferenceImage.h"
#include "imaging/RenderList.h"
#include "imaging/RenderOverlays.h"
#include "operator/CustomerUI.h"
#include "imaging/ui/ChildFrame.h"
#include "imaging/ui/DocTemplate.h"
#include "imaging/ui/ImageViewWidget.h"
#include "operator/ui/ScriptsDlg.h"
#include "script/BuiltInFunctions.h"
#include "script/DispatcherCommands.h"
#include "script/Script.h"
#include "script/ScriptPrompts.h"
#include "script/ScriptRun.h"
#include "support/SerialPort.h"
#include "support/ui/DialogControls.h"
#include "tools/ui/CountingAlgorithmDlg.h"
#include "tools/ui/EpiCellCountingAlgoDlg.h"
#include "tools/ui/VideoDlg.h"

namespace {

using programtest::AssembledProgramTest;
using namespace std::chrono_literals;

// The view of a document's window.
ImageViewWidget* ViewOf(CImageDoc* document) {
    // GetFrame yields null for a document that has no window yet, so ViewOf returns null as well;
    // the polling loops below treat that as "not ready" and keep waiting.
    CChildFrame* frame = theApp.m_pImageDocTemplate->GetFrame(document);
    return frame ? frame->View() : nullptr;
}

// sendEvent delivers the event synchronously, so the viewport's handlers have run when this
// returns. Qt wants `button` to be the button that changed and `held` the buttons down after the
// event: the move passes NoButton with Left held, and the release passes Left with nothing held.
void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Writes a console script into the data root's Scripts folder, shows the
// console, picks the script in its list and presses Run, as a user does.
void RunFromTheConsole(CMainFrame& frame, const std::string& name, const std::string& text) {
    // The console finds its scripts in this folder; creating it first lets the helper work on a
    // fresh data root.
    const programtest::fs::path folder = programtest::fs::path(theApp.m_strDataRoot.str()) / "Scripts";
    programtest::fs::create_directories(folder);
    // Binary mode keeps the callers' \r\n line endings byte for byte.
    std::ofstream(folder / name, std::ios::binary) << text;
    // The command is sent only while the console is hidden, so a console that is already shown is
    // reused.
    if (!g_ScriptsDlg->isVisible()) frame.OnCommand(cmd::FluidicScripts);
    // Refilling makes the list read the folder again, so the file just written can be found by
    // name.
    g_ScriptsDlg->FillList();
    const QList<QListWidgetItem*> items = g_ScriptsDlg->List()->findItems(QString::fromStdString(name), Qt::MatchExactly);
    // Exactly one exact-name match, otherwise Run would start another script or none.
    ASSERT_EQ(items.size(), 1) << name;
    g_ScriptsDlg->List()->setCurrentItem(items.front());
    // Selecting the item must be enough to enable Run; the click below depends on it.
    ASSERT_TRUE(g_ScriptsDlg->RunButton()->isEnabled());
    g_ScriptsDlg->RunButton()->click();
}

// Hook members are checked through their boolean conversion and pointer seams against null, so an
// installer that never ran shows up as a failed expectation named by its field.
TEST_F(AssembledProgramTest, EverySeamHasItsInstallersAnswerAfterStartUp) {
    const FrameHooks frame = GetFrameHooks();
    EXPECT_TRUE(frame.isScriptRunning);
    EXPECT_TRUE(frame.scriptsConsoleExists);
    EXPECT_TRUE(frame.imageAnalysisRunning);
    EXPECT_TRUE(frame.livePreviewOpen);
    EXPECT_TRUE(frame.closeLivePreview);
    EXPECT_TRUE(frame.selectROIByName);
    EXPECT_TRUE(frame.showCurrentROI);
    EXPECT_TRUE(frame.customerUiExists);
    EXPECT_TRUE(frame.customerUiVisible);
    EXPECT_TRUE(frame.createCustomerUi);
    EXPECT_TRUE(frame.showCustomerUi);
    EXPECT_TRUE(frame.startCustomerScript);
    EXPECT_TRUE(frame.checkCustomerUiFirstImageType);

    const ImageViewToolHooks view = GetImageViewToolHooks();
    EXPECT_TRUE(view.magnetLinePlaced);
    EXPECT_TRUE(view.activeROIDragged);

    const IdleWindows idle = GetIdleWindows();
    EXPECT_TRUE(idle.closeDocument);
    EXPECT_TRUE(idle.showVideoWindow);

    const RunScreenRenderHooks runScreen = GetRunScreenRenderHooks();
    EXPECT_TRUE(runScreen.isVisible);
    EXPECT_TRUE(runScreen.activeIntensityControl);
    EXPECT_TRUE(runScreen.invalidate);
    EXPECT_TRUE(runScreen.updateFlowSplitText);
    EXPECT_TRUE(runScreen.videoTarget);

    EXPECT_NE(GetScriptPromptWindows(), nullptr);
    EXPECT_NE(GetVariableWatchSink(), nullptr);
    EXPECT_NE(GetScriptRunObserver(), nullptr);
    EXPECT_TRUE(GetAdminModeChangedHook());
    EXPECT_NE(g_SerialPortFailureHook.load(), nullptr);
    EXPECT_TRUE(ImageTypeBox::Exists());

    // Compared by address: the seam must hand out the live frame's own window, MDI area and
    // toolbar.
    const MainWindowParts mainWindow = GetMainWindowParts();
    EXPECT_EQ(mainWindow.window, &Frame());
    EXPECT_EQ(mainWindow.mdiArea, Frame().mdiArea());
    EXPECT_EQ(mainWindow.toolBar, Frame().ToolBar());

    // The image documents' seams, the series' and the run screen's.
    EXPECT_TRUE(ImageDocumentOpenerInstalled());
    EXPECT_TRUE(RenderImageFunctionInstalled());
    EXPECT_TRUE(theApp.ImageViewInvalidatorInstalled());
    // The workflow and capture-chain seams must point at the very objects the frame and the
    // capture code own, not at other instances.
    EXPECT_EQ(GetMainWindowWorkflow(), &Frame().Workflow());
    EXPECT_EQ(GetWorkflowCaptureChain(), &ImageCaptureWorkflowChain());
    EXPECT_TRUE(ExperimentSettingsWindowInstalled());
    EXPECT_TRUE(CustomerScreenVisibleQueryInstalled());
    EXPECT_TRUE(LiveChannelChangeHandlerInstalled());
    EXPECT_TRUE(g_CustomerUI.ToolbarAccessInstalled());

    // Every command a script can name has its handler, also after the
    // higher layers replaced some: none reaches the dispatcher's internal
    // error.
    for (int index = 0; index < kBuiltInFunctionCount; ++index) {
        // Indices for which RetiredBuiltInFunctionMessage returns non-null are skipped; every
        // other index needs a plain or a member handler.
        if (RetiredBuiltInFunctionMessage(index)) continue;
        const BuiltInHandlerRow row = GetBuiltInHandler(BuiltInHandlerIndex(index));
        // Streaming the function's name makes a failure say which script command lost its handler.
        EXPECT_TRUE(row.plain || row.member) << BuiltInFunctionName(index);
    }
}

TEST_F(AssembledProgramTest, LivePreviewOfAFluorescenceTypeTakesItsOutputLevel) {
    // Every pixel above 0 maps to the type's high level; a zero pixel to the
    // low level, which equals the fluorescence level here.
    WriteSetting("ScaleIntensitiesDlg", "MaxIntensity", "1");
    // With a 0..1 input range, a pixel of 0 takes the low level and any pixel of 1 or more takes
    // the high level. Low and fluorescence-high are both 240 while bright-field-high is 100, so a
    // fluorescence preview draws every pixel at 240.
    WriteSetting("ScaleIntensitiesDlg", "MinIntensity", "0");
    WriteSetting("AutoScale", "LowMappingDisplayIntensity", "240");
    WriteSetting("AutoScale", "BrightFieldHighMappingDisplayIntensity", "100");
    WriteSetting("AutoScale", "FluorescenceHighMappingDisplayIntensity", "240");
    // Index 1 must be a named type that is not bright-field, so that choosing it selects the
    // fluorescence high level.
    const ImageTypeNames names = ReadImageTypeNames(g_IniPath);
    ASSERT_TRUE(IsImageTypeNameSet(names[1]));
    ASSERT_NE(strcasecmp(names[1].c_str(), "BRIGHTFIELD"), 0);

    // The user picks the type in the toolbar's box and presses Live.
    ASSERT_TRUE(ImageTypeBox::ShowImageType(1));
    // The box may take the new type later, so the test waits for its text before pressing Live.
    ASSERT_TRUE(WaitUntil([&] { return ImageTypeBox::Text() == names[1]; }));
    // The Live command brings up a dialog; accepting it lets the preview start.
    RunCommandWithDialog(cmd::LiveImage, [](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); });

    CImageDoc* preview = nullptr;
    // Ready means a preview document whose view already holds a picture and whose image is
    // non-empty; either can still be empty for a while after Live.
    ASSERT_TRUE(WaitUntil([&] {
        for (CImageDoc* document : theApp.m_pImageDocTemplate->GetDocuments()) {
            if (!document->m_bPreview) continue;
            ImageViewWidget* view = ViewOf(document);
            if (view && !view->Picture().empty() && document->m_pImage && !document->m_pImage->empty()) {
                preview = document;
                return true;
            }
        }
        return false;
    })) << "no live picture";
    // A live frame that is not black: with the bright-field level its lit
    // pixels would be drawn at 100.
    const cv::Mat picture = ViewOf(preview)->Picture().clone();
    std::vector<cv::Mat> channels;
    cv::split(picture, channels);
    const int drawn = picture.rows * picture.cols;
    // Channel 1 of the drawn picture is checked. For a 640×480 picture, drawn is 307200, so more
    // than 276480 pixels must equal 240; none may equal 100, the bright-field level.
    EXPECT_GT(cv::countNonZero(channels[1] == 240), drawn * 9 / 10);
    EXPECT_EQ(cv::countNonZero(channels[1] == 100), 0);

    Frame().OnCommand(cmd::CloseLivePreview);
    ASSERT_TRUE(WaitUntil([] {
        // A closed window goes when deferred deletions are served.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The preview is gone once no document carries the preview flag.
        for (CImageDoc* document : theApp.m_pImageDocTemplate->GetDocuments()) {
            if (document->m_bPreview) return false;
        }
        return true;
    }));
}

TEST_F(AssembledProgramTest, TheCountingToolsFollowTheViewsRegionAndMagnetLines) {
    const programtest::fs::path image = DataRoot() / "Tmp" / "counting.png";
    // A uniform 300×200 16-bit single-channel image, so it opens as an image document.
    ASSERT_TRUE(cv::imwrite(image.string(), cv::Mat(200, 300, CV_16UC1, cv::Scalar(1000))));
    CImageDoc* document = theApp.m_pImageDocTemplate->OpenDocumentFile(image.c_str());
    ASSERT_NE(document, nullptr);
    ImageViewWidget* view = ViewOf(document);
    ASSERT_NE(view, nullptr);
    // The drag points are fractions of the viewport, so it must be shown and wide enough for the
    // quarter and half points to differ.
    ASSERT_TRUE(WaitUntil([&] { return view->isVisible() && view->viewport()->width() > 50; }));
    Frame().OnCommand(cmd::CountingAlgorithmParameters);
    Frame().OnCommand(cmd::EpiCellCountingParameters);
    ASSERT_TRUE(g_CountingAlgorithmDlg && g_CountingAlgorithmDlg->isVisible());
    ASSERT_TRUE(g_EpiCellCountingAlgoDlg && g_EpiCellCountingAlgoDlg->isVisible());

    // Edit Active Region Of Interest, then a drag across the view.
    QWidget* port = view->viewport();
    // This command puts the view into active-region editing, so the drag below draws the region
    // instead of doing something else.
    ASSERT_TRUE(view->View().OnCommand(viewcmd::EditActiveROI));
    // For a 400×300 viewport the drag runs from (100,75) to (200,150), giving a non-empty
    // rectangle.
    const QPoint from(port->width() / 4, port->height() / 4);
    const QPoint to(port->width() / 2, port->height() / 2);
    SendMouse(port, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    SendMouse(port, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    SendMouse(port, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    // Copied right after the release, the region the view stored from the drag.
    const ROIRect roi = *g_pActiveROI;
    ASSERT_LT(roi.left, roi.right);
    ASSERT_LT(roi.top, roi.bottom);
    const struct {
        int id;
        int32_t value;
    } edits[] = {{1040, roi.left}, {1209, roi.right}, {1042, roi.top}, {1210, roi.bottom}};
    for (const auto& edit : edits) {
        // The edit's text is read as an integer and must equal that edge of the region.
        EXPECT_EQ(Tovanix::GetControlText(Tovanix::GetDlgItem(g_CountingAlgorithmDlg, edit.id)).toInt(), edit.value)
            << edit.id;
        EXPECT_EQ(Tovanix::GetControlText(Tovanix::GetDlgItem(g_EpiCellCountingAlgoDlg, edit.id)).toInt(),
                  edit.value)
            << edit.id;
    }

    // Place Lower Magnet Line, then a click: the counting tool shows the row.
    ASSERT_TRUE(view->View().OnCommand(viewcmd::PlaceLowerMagnet));
    // With lower-magnet placement on, a single click at three-quarter height places the line.
    SendMouse(port, QEvent::MouseButtonPress, QPoint(port->width() / 2, port->height() * 3 / 4), Qt::LeftButton,
              Qt::LeftButton);
    SendMouse(port, QEvent::MouseButtonRelease, QPoint(port->width() / 2, port->height() * 3 / 4), Qt::LeftButton,
              Qt::NoButton);
    // The placed row must agree in three places: the settings file, the shared magnet-line value,
    // and the counting dialog's edit.
    const std::string placed = ReadSetting("CalibrationSettings", "LowerMagnet");
    EXPECT_EQ(placed, std::to_string(g_ChannelMagnetLines[3].load()));
    EXPECT_EQ(g_CountingAlgorithmDlg->LowerMagnetEdit()->text().toStdString(), placed);

    theApp.m_pImageDocTemplate->CloseDocument(document);
}

TEST_F(AssembledProgramTest, OpenCreateVideoToolFromTheConsoleShowsTheVideoWindow) {
    // Drains the boxes shown at start-up, so the final check sees only what this script caused.
    TakeBoxTexts();  // those of the start
    ASSERT_TRUE(g_VideoDlg == nullptr || !g_VideoDlg->isVisible());
    RunFromTheConsole(Frame(), "video.scr", "OpenCreateVideoTool();\r\n");
    ASSERT_TRUE(WaitUntil([] { return g_VideoDlg != nullptr && g_VideoDlg->isVisible(); }));
    // Waiting for the script to end ensures the request flag below is read after the run.
    ASSERT_TRUE(WaitUntil([] { return !Script::IsScriptRunning(0, nullptr); }));
    // The flag must be clear once the script has ended.
    EXPECT_FALSE(g_ShowVideoDialogRequested);
    EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{});
}

TEST_F(AssembledProgramTest, StatusPaneOneShowsTheConsoleScriptWhileItRuns) {
    QLabel* pane = Frame().StatusPane(1);
    // The loop sets i back to 0 on every pass, so the script runs until it is stopped, leaving
    // time to read the pane.
    RunFromTheConsole(Frame(), "looping.scr", "int i = 0;\r\nwhile (i < 1)\r\n{\r\n  i = 0;\r\n}\r\n");
    ASSERT_TRUE(WaitUntil([&] { return pane->text().toStdString().find("looping.scr") != std::string::npos; }))
        << pane->text().toStdString();
    // Stop goes through the console's own button, as a user would press it.
    g_ScriptsDlg->StopButton()->click();
    ASSERT_TRUE(WaitUntil([] { return !Script::IsScriptRunning(0, nullptr); }));
    // After the stop the pane must clear, not keep the last script's name.
    EXPECT_TRUE(WaitUntil([&] { return pane->text().isEmpty(); })) << pane->text().toStdString();
}

}  // namespace
