// The image view driven by the mouse, and the dialogs it opens.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <atomic>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "app/ActiveROI.h"
#include "app/FrameCommands.h"
#include "app/FrameHooks.h"
#include "app/VelloraApp.h"
#include "app/ui/ComputePixelsPerMMDlg.h"
#include "imaging/ImageDoc.h"
#include "imaging/tests/ImagingTestSupport.h"
#include "imaging/ui/AdjustBoundariesDlg.h"
#include "imaging/ui/ChildFrame.h"
#include "imaging/ui/ChooseROI.h"
#include "imaging/ui/DocTemplate.h"
#include "imaging/ui/ImageViewCommands.h"
#include "imaging/ui/ImageViewWidget.h"
#include "imaging/ui/ROIManager.h"
#include "imaging/DisplayWindowEdits.h"
#include "imaging/ui/ScaleIntensitiesDlg.h"
#include "platform/UiBridge.h"
#include "platform/testsupport/QtTestApplication.h"
#include "support/ui/DialogControls.h"

namespace {

using imagingtest::ImagingTest;
using imagingtest::ReadText;
using imagingtest::WriteText;

// Keeps a picture of a window where VELLORA_SCREENSHOT_DIR names a folder.
void Screenshot(QWidget* widget, const char* name) {
    // Pending events are handled first, so the grab shows the latest layout and paint; if the
    // variable is not set, nothing is saved.
    QApplication::processEvents();
    if (const char* folder = std::getenv("VELLORA_SCREENSHOT_DIR")) {
        widget->grab().save(QString(folder) + "/" + name);
    }
}

// Finds a dialog's child by its numeric id. qobject_cast returns null when no such child exists or
// the child is not a T, so a wrong id or type shows up as a null pointer.
template <typename T>
T* Control(QWidget* dialog, int id) {
    return qobject_cast<T*>(Tovanix::GetDlgItem(dialog, id));
}

// The event is sent synchronously, so the view has handled it before the next line runs. button is
// the button that changed, and held is the set of buttons down after the event, which is what Qt
// expects for press, move and release.
void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Each test works in one MDI area with the image-view commands installed. The scripted UI bridge
// records message boxes instead of showing them. ui is declared before installedUi because
// installedUi is built from ui and must be destroyed first.
class ViewDialogsTest : public ImagingTest {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        ImagingTest::SetUp();
        area = std::make_unique<QMdiArea>();
        area->resize(900, 700);
        area->show();
        docTemplate = std::make_unique<CMultiDocTemplate>(area.get());
        installed = std::make_unique<ScopedImageDocTemplate>(docTemplate.get());
        readoutPane = std::make_unique<QLabel>();
        InstallImageViewCommands(commands, area.get(), readoutPane.get(), nullptr);
        // Clears state a previous test may have left behind: the last click, hidden overlays, and
        // both the active and the preview regions.
        g_LastClickX = g_LastClickY = 0.0;
        g_HideROIOverlays = false;
        *AllocateActiveROI() = ROIRect{};
        g_ActiveROI = ROIRect{};
    }

    void TearDown() override {
        // The dialog runner and the commands are removed, and the modeless ROI manager and
        // boundaries window are deleted, before the documents, template and area go away. Admin
        // mode is then switched back off.
        ImageViewWidget::SetDialogRunner(nullptr);
        RemoveImageViewCommands(commands);
        delete FindROIManager();
        delete FindAdjustBoundariesDlg();
        installed.reset();
        docTemplate.reset();
        area.reset();
        readoutPane.reset();
        theApp.m_bAdminMode = false;
        ImagingTest::TearDown();
    }

    // An image window of 400 x 200 pixels shown at 400 x 200 client pixels.
    ImageViewWidget* OpenView(const cv::Mat& image, const char* name = "Run1_GFP_0001.png") {
        EXPECT_TRUE(cv::imwrite(Path(name), image));
        CImageDoc* document = docTemplate->OpenDocumentFile(Path(name).c_str());
        EXPECT_NE(document, nullptr);
        CChildFrame* frame = docTemplate->GetFrame(document);
        ImageViewWidget* view = frame->View();
        frame->resize(frame->size() - view->viewport()->size() + QSize(400, 200));
        // The resize takes effect only once the events it posts have been handled.
        QApplication::processEvents();
        EXPECT_EQ(view->viewport()->size(), QSize(400, 200));
        return view;
    }

    platform::ScriptedUiBridge ui;
    platform::ScopedUiBridge installedUi{ui};
    CommandRouter commands;
    std::unique_ptr<QLabel> readoutPane;
    std::unique_ptr<QMdiArea> area;
    std::unique_ptr<CMultiDocTemplate> docTemplate;
    std::unique_ptr<ScopedImageDocTemplate> installed;
};

TEST_F(ViewDialogsTest, MouseClicksReadPixelsAndDragsSetTheActiveROI) {
    // Flat16 takes rows, then columns, so this image is 200 rows by 400 columns.
    cv::Mat image = imagingtest::Flat16(200, 400, 100);
    image.at<uint16_t>(50, 120) = 777;
    ImageViewWidget* view = OpenView(image);
    QWidget* viewport = view->viewport();

    // At 1:1, the click at (120, 50) reads column 120, row 50, which is the one pixel set to 777.
    SendMouse(viewport, QEvent::MouseButtonPress, {120, 50}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseButtonRelease, {120, 50}, Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return readoutPane->text() == "pix[120,50]=777"; }, 5000))
        << readoutPane->text().toStdString();

    // Zoom in from the toolbar command: around the click.
    ASSERT_TRUE(commands.Execute(cmd::ZoomIn));
    EXPECT_NEAR(view->View().m_dViewLeft, 0.05, 1e-12);  // half the width around x = 0.3
    EXPECT_NEAR(view->View().m_dViewRight, 0.55, 1e-12);
    // Full scale restores the 1:1 view before the region drag, so screen positions match image
    // positions again.
    view->View().OnCommand(viewcmd::FullScale);

    // The ROI drag from the context menu's command.
    std::unique_ptr<QMenu> menu(view->CreateContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) texts << action->text();
    }
    EXPECT_TRUE(texts.contains("Channel and Magnet Positions"));
    EXPECT_TRUE(texts.contains("Edit Active Region Of Interest"));
    // Triggering the action by its text runs the same command a menu choice would, which turns on
    // region editing.
    for (QAction* action : menu->actions()) {
        if (action->text() == "Edit Active Region Of Interest") action->trigger();
    }
    ASSERT_TRUE(view->View().m_bEditROI);
    // The drag runs from bottom-right to top-left, and the stored region is put in order: left
    // 100, top 20, right 300, bottom 150.
    SendMouse(viewport, QEvent::MouseButtonPress, {300, 150}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseMove, {200, 100}, Qt::NoButton, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseMove, {100, 20}, Qt::NoButton, Qt::LeftButton);
    Screenshot(area.get(), "roi-drag.png");
    SendMouse(viewport, QEvent::MouseButtonRelease, {100, 20}, Qt::LeftButton, Qt::NoButton);
    const ROIRect roi = *g_pActiveROI;
    EXPECT_EQ(std::vector<int>({roi.left, roi.top, roi.right, roi.bottom}), std::vector<int>({100, 20, 300, 150}));
    // A move with no button held after the release ends editing.
    SendMouse(viewport, QEvent::MouseMove, {10, 10}, Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(view->View().m_bEditROI);
}

TEST_F(ViewDialogsTest, MeasuringOpensTheCalibrationDialogWithAPositiveHeight) {
    ImageViewWidget* view = OpenView(imagingtest::Flat16(200, 400, 100));
    QWidget* viewport = view->viewport();
    double shownHeight = 0.0;
    // The runner stands in for running the dialog modally: it drives the dialog by hand and
    // returns the code that would close it. Any other dialog is cancelled.
    ImageViewWidget::SetDialogRunner([&shownHeight](QDialog* dialog) {
        auto* calibration = qobject_cast<ComputePixelsPerMMDlg*>(dialog);
        if (!calibration) return static_cast<int>(platform::IDCANCEL);
        shownHeight = calibration->m_dObjectHeightPixels;
        auto* heightMM = Control<QLineEdit>(dialog, ComputePixelsPerMMDlg::IDC_HEIGHT_MM);
        auto* save = Control<QPushButton>(dialog, platform::IDOK);
        auto* message = Control<QLabel>(dialog, ComputePixelsPerMMDlg::IDC_MESSAGE);
        EXPECT_EQ(Control<QLineEdit>(dialog, ComputePixelsPerMMDlg::IDC_HEIGHT_PIXELS)->text(), "160.000");
        // 0.4 mm is below the accepted 0.5..100 mm, so Save stays off. At 0.5 mm, the 160-pixel
        // height gives 160 / 0.5 = 320 pixels per mm.
        heightMM->setText("0.4");
        calibration->OnTimer();
        EXPECT_FALSE(save->isEnabled());
        EXPECT_EQ(message->text(), "Enter an object height between 0.5 and 100 mm");
        heightMM->setText("0.5");
        calibration->OnTimer();
        EXPECT_TRUE(save->isEnabled());
        EXPECT_EQ(save->text(), "Save New image_pixels_per_mm = 320.000");
        dialog->show();
        Screenshot(dialog, "pixels-per-mm.png");
        calibration->OnOK();
        return static_cast<int>(platform::IDOK);
    });
    // The command only arms a measurement; the drag below is what leads to the dialog.
    view->View().OnCommand(viewcmd::DefinePixelsPerMM);
    // Dragged upwards: 160 rows.
    SendMouse(viewport, QEvent::MouseButtonPress, {50, 180}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseMove, {55, 20}, Qt::NoButton, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseButtonRelease, {55, 20}, Qt::LeftButton, Qt::NoButton);
    // Only rows count: the 5-pixel sideways move leaves the height at 180 - 20 = 160.
    EXPECT_DOUBLE_EQ(shownHeight, 160.0);
    EXPECT_NE(ReadText(g_IniPath.str()).find("image_pixels_per_mm=320\r\n"), std::string::npos);
}

TEST_F(ViewDialogsTest, ScaleIntensitiesPreviewsAndCancelRestoresTheFormerWindow) {
    ImageViewWidget* view = OpenView(imagingtest::Flat16(200, 400, 100));
    CImageView& state = view->View();
    state.m_nDisplayMax = 30000;
    state.m_nDisplayMin = 200;
    ImageViewWidget::SetDialogRunner([&state](QDialog* dialog) {
        auto* scale = qobject_cast<ScaleIntensitiesDlg*>(dialog);
        auto* maxEdit = Control<QLineEdit>(dialog, ScaleIntensitiesDlg::IDC_MAX);
        auto* minEdit = Control<QLineEdit>(dialog, ScaleIntensitiesDlg::IDC_MIN);
        EXPECT_EQ(maxEdit->text(), "30000");
        dialog->show();
        Screenshot(dialog, "scale-intensities.png");
        // Typed past 16 bits: the preview wraps as the view keeps 16 bits.
        QTest::keyClicks(maxEdit, "");
        // 70000 wraps to 70000 - 65536 = 4464 in the view's 16 bits, and the -1 below wraps to
        // 65535.
        maxEdit->setText("70000");
        // setText does not emit textEdited, so the signal is sent by hand, as typing would send
        // it.
        emit maxEdit->textEdited(maxEdit->text());
        EXPECT_TRUE(QTest::qWaitFor([&state] { return state.m_nDisplayMax == 4464; }, 5000));
        minEdit->setText("-1");
        scale->OnTimer(ScaleIntensitiesDlg::IDC_MIN);
        EXPECT_TRUE(QTest::qWaitFor([&state] { return state.m_nDisplayMin == 65535; }, 5000));
        // A text that is not a number previews nothing.
        minEdit->setText("abc");
        scale->OnTimer(ScaleIntensitiesDlg::IDC_MIN);
        QApplication::processEvents();
        EXPECT_EQ(state.m_nDisplayMin, 65535);
        scale->OnCancel();
        return static_cast<int>(platform::IDCANCEL);
    });
    state.OnCommand(viewcmd::ScaleIntensities);
    // Cancel restores 30000 and 200, even after both previews.
    EXPECT_TRUE(QTest::qWaitFor([&state] { return state.m_nDisplayMax == 30000 && state.m_nDisplayMin == 200; }, 5000));

    // OK refuses a number that does not parse; Set Default stores the pair.
    ImageViewWidget::SetDialogRunner([this](QDialog* dialog) {
        auto* scale = qobject_cast<ScaleIntensitiesDlg*>(dialog);
        Control<QLineEdit>(dialog, ScaleIntensitiesDlg::IDC_MAX)->setText("");
        scale->OnOK();
        EXPECT_EQ(ui.ShownBoxes().size(), 1u);
        if (!ui.ShownBoxes().empty()) EXPECT_EQ(ui.ShownBoxes()[0].text, "Max Intensity is not a whole number");
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        // Neither OK nor Set Default takes a minimum above the maximum.
        Control<QLineEdit>(dialog, ScaleIntensitiesDlg::IDC_MAX)->setText("1000");
        Control<QLineEdit>(dialog, ScaleIntensitiesDlg::IDC_MIN)->setText("50000");
        scale->OnOK();
        scale->OnSetDefault();
        EXPECT_EQ(ui.ShownBoxes().size(), 3u);
        if (ui.ShownBoxes().size() == 3u) EXPECT_EQ(ui.ShownBoxes()[2].text, kMinNotBelowMax);
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(ReadText(g_IniPath.str()).find("MinIntensity=50000"), std::string::npos);
        Control<QLineEdit>(dialog, ScaleIntensitiesDlg::IDC_MAX)->setText("50000");
        Control<QLineEdit>(dialog, ScaleIntensitiesDlg::IDC_MIN)->setText("1000");
        // A valid pair lets Set Default store both values and accept the dialog, so the view then
        // takes 50000 and 1000.
        scale->OnSetDefault();
        return dialog->result() == QDialog::Accepted ? static_cast<int>(platform::IDOK)
                                                     : static_cast<int>(platform::IDCANCEL);
    });
    state.OnCommand(viewcmd::ScaleIntensities);
    EXPECT_EQ(state.m_nDisplayMax, 50000);
    EXPECT_EQ(state.m_nDisplayMin, 1000);
    const std::string ini = ReadText(g_IniPath.str());
    EXPECT_NE(ini.find("MaxIntensity=50000"), std::string::npos);
    EXPECT_NE(ini.find("MinIntensity=1000"), std::string::npos);
}

TEST_F(ViewDialogsTest, AdjustBoundariesMovesTheLineOppositeTheAnchor) {
    // At 500 pixels per mm, the magnet rows 100 and 1800 are 1700 / 500 = 3.400 mm apart, and the
    // channel rows 400 and 1500 are 1100 / 500 = 2.200 mm apart.
    WriteText(g_IniPath.str(), "[CalibrationSettings]\r\nimage_pixels_per_mm=500\r\n");
    ImageViewWidget* view = OpenView(imagingtest::Flat16(200, 400, 100));
    g_ChannelMagnetLines[0] = 400;
    g_ChannelMagnetLines[1] = 1500;
    g_ChannelMagnetLines[2] = 100;
    g_ChannelMagnetLines[3] = 1800;
    view->View().OnCommand(viewcmd::AdjustBoundaries);
    AdjustBoundariesDlg* dialog = FindAdjustBoundariesDlg();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    auto* magnets = Control<QLineEdit>(dialog, AdjustBoundariesDlg::IDC_MAGNET_SPACING);
    auto* update = Control<QPushButton>(dialog, AdjustBoundariesDlg::IDC_UPDATE_MAGNET);
    EXPECT_EQ(magnets->text(), "3.400");
    EXPECT_EQ(Control<QLineEdit>(dialog, AdjustBoundariesDlg::IDC_CHANNEL_SPACING)->text(), "2.200");
    EXPECT_TRUE(Control<QRadioButton>(dialog, AdjustBoundariesDlg::IDC_MAGNET_ANCHOR_BOTTOM)->isChecked());
    // Update stays disabled while the spacing in the field equals the current spacing.
    dialog->OnTimer();
    EXPECT_FALSE(update->isEnabled());
    Screenshot(dialog, "adjust-boundaries.png");

    // With the bottom magnet as the anchor, 4 mm is 2000 rows, which moves the top magnet to 1800
    // - 2000 = -200. With the top as the anchor, the same spacing puts the bottom magnet back at
    // -200 + 2000 = 1800.
    magnets->setText("4");
    dialog->OnTimer();
    EXPECT_TRUE(update->isEnabled());
    update->click();
    EXPECT_EQ(g_ChannelMagnetLines[2], -200);
    Control<QRadioButton>(dialog, AdjustBoundariesDlg::IDC_MAGNET_ANCHOR_TOP)->setChecked(true);
    update->click();
    EXPECT_EQ(g_ChannelMagnetLines[3], 1800);
    // Slot 2 is the one saved as UpperMagnet.
    EXPECT_NE(ReadText(g_IniPath.str()).find("UpperMagnet=-200"), std::string::npos);

    // The view closes; the window stays and its timer stops.
    docTemplate->CloseDocument(view->View().GetDocument());
    ASSERT_TRUE(QTest::qWaitFor([this] { return docTemplate->GetDocuments().empty(); }, 5000));
    dialog->OnTimer();
    update->click();  // no view to redraw: nothing breaks
}

TEST_F(ViewDialogsTest, ROIManagerEditsSavesRefusesAndDeletes) {
    // Entries are stored as name, left, right, top, bottom: "A",10,300,20,400 means left 10, right
    // 300, top 20, bottom 400, and the fields and previews below read them that way.
    WriteText(g_IniPath.str(), "[ROI]\r\nitem0=\"B\",5,6,7,8\r\nitem1=\"A\",10,300,20,400\r\nitem2=\"C\",1,2,3,4\r\n");
    *AllocateActiveROI() = ROIRect{11, 22, 33, 44};
    ASSERT_TRUE(commands.Execute(cmd::ROIManager));
    ROIManager* manager = FindROIManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(manager->isVisible());
    auto* name = Control<QLineEdit>(manager, ROIManager::IDC_NAME);
    auto* left = Control<QLineEdit>(manager, ROIManager::IDC_LEFT);
    auto* top = Control<QLineEdit>(manager, ROIManager::IDC_TOP);
    auto* save = Control<QPushButton>(manager, ROIManager::IDC_SAVE);
    // The fields start from the active region. The list is sorted by name, so "A" comes first even
    // though it is stored second.
    EXPECT_EQ(left->text(), "11");
    EXPECT_EQ(manager->List()->count(), 3);
    EXPECT_EQ(manager->List()->item(0)->text(), "A");

    // The hooks the main window and the scripts use.
    EXPECT_TRUE(SetActiveROIByName("A"));
    EXPECT_EQ(left->text(), "10");
    EXPECT_EQ(top->text(), "20");
    ROIRect rect;
    CString error;
    // An unknown name fails through the frame hook and fills in the error text.
    EXPECT_FALSE(GetFrameHooks().selectROIByName("Z", &rect, &error));
    EXPECT_STREQ(error.GetString(), "There is not ROI with name: Z");

    // Selecting previews; a changed number enables the save.
    manager->List()->setCurrentRow(0);
    EXPECT_EQ(name->text(), "A");
    EXPECT_EQ(g_ActiveROI.right, 300);
    top->setText("25");
    // OnTimer reads the fields, updates the preview and enables Save only when a value differs
    // from the stored one. Save writes the entry and then disables itself.
    manager->OnTimer();
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(g_ActiveROI.top, 25);
    Screenshot(manager, "roi-manager.png");
    save->click();
    EXPECT_FALSE(save->isEnabled());
    EXPECT_NE(ReadText(g_IniPath.str()).find("item1=\"A\",10,300,25,400"), std::string::npos);

    // A number that does not parse: no preview, no save, the field's message.
    top->setText("x");
    // The preview keeps its last valid top of 25, and saving shows the field's message instead of
    // writing anything.
    manager->OnTimer();
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(g_ActiveROI.top, 25);
    manager->OnSaveChanges();
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    EXPECT_EQ(ui.ShownBoxes()[0].text, "Top is not a whole number");

    // Delete of the middle entry (in file order), for the administrator.
    theApp.m_bAdminMode = true;
    // The index is the list row, not the file entry: row 0 is "A". The remaining entries are
    // renumbered item0 and item1 in file order.
    manager->OnDelete(0);  // "A", stored second
    EXPECT_EQ(manager->List()->count(), 2);
    const std::string ini = ReadText(g_IniPath.str());
    EXPECT_NE(ini.find("[ROI]\r\nitem0=\"B\",5,6,7,8\r\nitem1=\"C\",1,2,3,4\r\n"), std::string::npos);

    // Hiding the window takes its preview away.
    manager->hide();
    EXPECT_EQ(g_ActiveROI.right, 0);
}

TEST_F(ViewDialogsTest, ChooseROIPreviewsAndMakesTheChoiceActive) {
    WriteText(g_IniPath.str(), "[ROI]\r\nitem0=\"Beads\",10,300,20,400\r\nitem1=\"Cells\",1,2,3,4\r\n");
    ChooseROI dialog;
    ASSERT_EQ(dialog.List()->count(), 2);
    dialog.OnOK();  // nothing chosen: stays open
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    dialog.List()->setCurrentRow(0);
    // Selecting previews the entry in g_ActiveROI. OK then makes it the active region, in left,
    // top, right, bottom order, and clears the preview.
    EXPECT_EQ(g_ActiveROI.right, 300);
    dialog.show();
    Screenshot(&dialog, "choose-roi.png");
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(g_ActiveROI.right, 0);
    const ROIRect roi = *g_pActiveROI;
    EXPECT_EQ(std::vector<int>({roi.left, roi.top, roi.right, roi.bottom}), std::vector<int>({10, 20, 300, 400}));
}

// A script thread that makes a region active (ROI_ChooseByName) reaches the
// ROI manager through the program's hook: the window's fields change only on
// the user-interface thread, and the script thread does not wait for it.
TEST_F(ViewDialogsTest, AScriptThreadShowsTheActiveRegionThroughTheUserInterfaceThread) {
    *AllocateActiveROI() = ROIRect{11, 22, 33, 44};
    ASSERT_TRUE(commands.Execute(cmd::ROIManager));
    ROIManager* manager = FindROIManager();
    ASSERT_NE(manager, nullptr);
    auto* left = Control<QLineEdit>(manager, ROIManager::IDC_LEFT);
    ASSERT_EQ(left->text(), "11");

    std::thread script([] {
        *AllocateActiveROI() = ROIRect{55, 66, 77, 88};
        GetFrameHooks().showCurrentROI();
        theApp.InvalidateAllImageViews();
    });
    script.join();
    // join has returned, so the script has finished. The fields change only once the
    // user-interface thread handles its queued events.
    EXPECT_EQ(left->text(), "11") << "a field was set on the script's thread";
    QApplication::processEvents();
    EXPECT_EQ(left->text(), "55");
    EXPECT_EQ(Control<QLineEdit>(manager, ROIManager::IDC_BOTTOM)->text(), "88");
}

// Redraw requests from other threads while the user-interface thread opens
// and closes image windows: the windows are walked on the user-interface
// thread only. (A walk on the asking thread read the window list while it
// changed; AddressSanitizer and ThreadSanitizer report it here.)
TEST_F(ViewDialogsTest, RedrawsAskedByOtherThreadsWhileWindowsOpenAndClose) {
    std::atomic<bool> done{false};
    std::atomic<int> asked{0};
    std::thread script([&] {
        // The asking thread stops when done is set or after 200000 requests, whichever comes
        // first.
        while (!done && asked < 200000) {
            theApp.InvalidateAllImageViews();
            ++asked;
        }
    });
    for (int round = 0; round < 40; ++round) {
        std::vector<CImageDoc*> opened;
        for (int i = 0; i < 6; ++i) {
            CImageDoc* document = docTemplate->OpenNewDocument();
            ASSERT_NE(document, nullptr);
            opened.push_back(document);
        }
        for (CImageDoc* document : opened) docTemplate->CloseDocument(document);
        // Closing a document defers deletion of its window. Flushing DeferredDelete destroys the
        // windows within this round, so the window list changes while the asking thread is still
        // running.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    done = true;
    script.join();
    QApplication::processEvents();
    // A count above zero shows the asking thread ran at least once; it does not show that it
    // overlapped every round.
    EXPECT_GT(asked.load(), 0);
    EXPECT_TRUE(docTemplate->GetDocuments().empty());
}

}  // namespace
