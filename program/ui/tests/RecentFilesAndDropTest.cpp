// The framework's file commands on the assembled program: image files
// dropped on the main window, the File menu's recent files kept in the data
// root, Print Setup, and the file type made known to the user's desktop at
// start-up.

#include "program/ui/tests/AssembledProgramFixture.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QUrl>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/FrameCommands.h"
#include "app/RecentFileList.h"
#include "imaging/ImageDoc.h"
#include "imaging/ui/DocTemplate.h"
#include "platform/Folders.h"

namespace {

using programtest::AssembledProgramTest;
namespace fs = std::filesystem;

fs::path ImageFolder() {
    const fs::path folder = fs::path(std::getenv("VELLORA_TEST_ROOT")) / "drop & open";
    fs::create_directories(folder);
    return folder;
}

fs::path WriteImage(const std::string& name, int type) {
    const fs::path path = ImageFolder() / name;
    EXPECT_TRUE(cv::imwrite(path.string(), cv::Mat(16, 16, type, cv::Scalar(100))));
    return path;
}

// Drags the files over the main window and lets go; true when the window
// took the drag.
bool DropOnMainWindow(CMainFrame& frame, const std::vector<fs::path>& files) {
    QMimeData data;
    QList<QUrl> urls;
    for (const fs::path& file : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame, &drop);
    return true;
}

// The File menu's recent-file entries as a user sees them: text and enabled
// state of the visible ones.
std::vector<std::pair<std::string, bool>> RecentFileEntries(CMainFrame& frame) {
    frame.UpdateCommandUI();
    std::vector<std::pair<std::string, bool>> entries;
    for (QAction* menu : frame.menuBar()->actions()) {
        if (menu->text() != "&File") continue;
        for (QAction* action : menu->menu()->actions()) {
            const int id = action->data().toInt();
            if (id < cmd::ID_FILE_MRU_FILE1 || id > cmd::ID_FILE_MRU_FILE4 || !action->isVisible()) continue;
            entries.emplace_back(action->text().toStdString(), action->isEnabled());
        }
    }
    return entries;
}

// Works a file dialog as a user does: types the file's path and presses the
// dialog's button.
// Chooses the file as a user types its name. The dialog takes a chosen
// file's name into its name field only while that field has no focus, and a
// save dialog gives it the focus once the window is active, so the focus is
// taken away first; otherwise the dialog answers with its folder and stays open.
void ChooseFile(QWidget* dialog, const fs::path& file) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(files, nullptr) << dialog->metaObject()->className();
    if (QWidget* focused = files->focusWidget()) focused->clearFocus();
    files->selectFile(QString::fromStdString(file.string()));
    const bool chosen = files->selectedFiles() == QStringList{QString::fromStdString(file.string())};
    EXPECT_TRUE(chosen) << files->selectedFiles().join(", ").toStdString();
    QMetaObject::invokeMethod(files, chosen ? "accept" : "reject");  // never left open
}

void CloseAllDocuments() {
    for (CImageDoc* document : theApp.m_pImageDocTemplate->GetDocuments()) {
        theApp.m_pImageDocTemplate->CloseDocument(document);
    }
}

TEST_F(AssembledProgramTest, TheRecentFilesAreKeptInTheDataRootAndTheFileTypeIsKnownToTheDesktop) {
    EXPECT_EQ(RecentFileStore(), (DataRoot() / "RecentFiles.ini").string());
    EXPECT_EQ(RecentFileEntries(Frame()), (std::vector<std::pair<std::string, bool>>{{"Recent File", false}}))
        << "a first start has no recent files";

    const fs::path home = std::getenv("XDG_DATA_HOME");
    const std::string entry = ReadFile(home / "applications" / "vellora.desktop");
    EXPECT_NE(entry.find("\nExec=" + platform::ProgramPath() + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=image/png;\n"), std::string::npos) << entry;
    EXPECT_NE(ReadFile(home / "mime" / "packages" / "vellora.xml").find("<glob pattern=\"*.png\"/>"),
              std::string::npos);
}

// A dropped file opens as File > Open opens it, with the same refusal of a
// picture that is not a 16-bit grey image; only what opened is listed.
TEST_F(AssembledProgramTest, DroppedFilesOpenAsFileOpenDoesAndHeadTheRecentFiles) {
    const fs::path grey = WriteImage("grey.png", CV_16UC1);
    const fs::path picture = WriteImage("picture.png", CV_8UC1);
    TakeBoxTexts();

    ASSERT_TRUE(DropOnMainWindow(Frame(), {picture, grey}));
    EXPECT_NE(theApp.m_pImageDocTemplate->FindDocument(grey.c_str()), nullptr);
    EXPECT_EQ(theApp.m_pImageDocTemplate->FindDocument(picture.c_str()), nullptr);
    const std::vector<std::string> boxes = TakeBoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Problem trying to open image: " + picture.string() + "\nOnly 16-bit grey images", 0),
              0u)
        << boxes[0];

    EXPECT_EQ(RecentFileList(), std::vector<std::string>{grey.string()});
    EXPECT_EQ(ReadFile(DataRoot() / "RecentFiles.ini"), "[Recent File List]\r\nFile1=" + grey.string() + "\r\n");
    // The folder's ampersand is shown, not taken as the entry's mnemonic.
    const std::string shown = "&1 " + std::string(grey.string()).replace(grey.string().find('&'), 1, "&&");
    EXPECT_EQ(RecentFileEntries(Frame()), (std::vector<std::pair<std::string, bool>>{{shown, true}}));

    // Something that is no file is not taken at all.
    QMimeData text;
    text.setText("grey.png");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Frame(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    CloseAllDocuments();
}

// Choosing an entry opens its file and moves it to the head; an entry whose
// file has gone is reported by the open and leaves the list.
TEST_F(AssembledProgramTest, ChoosingARecentFileOpensItOrDropsAFileThatHasGone) {
    const fs::path first = WriteImage("first.png", CV_16UC1);
    const fs::path second = WriteImage("second.png", CV_16UC1);
    const fs::path gone = WriteImage("gone.png", CV_16UC1);
    AddToRecentFileList(first.c_str());
    AddToRecentFileList(gone.c_str());
    AddToRecentFileList(second.c_str());
    fs::remove(gone);
    TakeBoxTexts();

    ASSERT_TRUE(Frame().OnCommand(cmd::ID_FILE_MRU_FILE1 + 2));
    EXPECT_NE(theApp.m_pImageDocTemplate->FindDocument(first.c_str()), nullptr);
    EXPECT_EQ(RecentFileList(), (std::vector<std::string>{first.string(), second.string(), gone.string()}));
    EXPECT_TRUE(TakeBoxTexts().empty());

    ASSERT_TRUE(Frame().OnCommand(cmd::ID_FILE_MRU_FILE1 + 2));
    EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{"Problem trying to open image: " + gone.string()});
    EXPECT_EQ(RecentFileList(), (std::vector<std::string>{first.string(), second.string()}));
    EXPECT_EQ(ReadFile(DataRoot() / "RecentFiles.ini"),
              "[Recent File List]\r\nFile1=" + first.string() + "\r\nFile2=" + second.string() + "\r\n");
    EXPECT_EQ(RecentFileEntries(Frame()).size(), 2u);
    CloseAllDocuments();
}

// File > Open, then the image window's Save As with its file dialog
// answered: the saved copy heads the recent files, the opened file follows.
TEST_F(AssembledProgramTest, SaveAsPutsTheSavedPathAtTheHeadOfTheRecentFiles) {
    const fs::path opened = WriteImage("to be saved.png", CV_16UC1);
    const fs::path saved = ImageFolder() / "saved as.png";
    fs::remove(saved);
    TakeBoxTexts();

    RunCommandWithDialog(cmd::ID_FILE_OPEN, [&](QWidget* dialog) { ChooseFile(dialog, opened); });
    ASSERT_NE(theApp.m_pImageDocTemplate->FindDocument(opened.c_str()), nullptr);
    RunCommandWithDialog(cmd::SaveAs, [&](QWidget* dialog) { ChooseFile(dialog, saved); });

    EXPECT_TRUE(fs::exists(saved));
    EXPECT_NE(theApp.m_pImageDocTemplate->FindDocument(saved.c_str()), nullptr) << "the window shows the new file";
    const std::vector<std::string> recent = RecentFileList();
    ASSERT_GE(recent.size(), 2u);
    EXPECT_EQ(recent[0], saved.string());
    EXPECT_EQ(recent[1], opened.string());
    const std::string shown = "&1 " + std::string(saved.string()).replace(saved.string().find('&'), 1, "&&");
    ASSERT_FALSE(RecentFileEntries(Frame()).empty());
    EXPECT_EQ(RecentFileEntries(Frame()).front(), (std::pair<std::string, bool>{shown, true}));
    EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{});
    CloseAllDocuments();
}

TEST_F(AssembledProgramTest, PrintSetupShowsThePageSetupDialog) {
    bool shown = false;
    RunCommandWithDialog(cmd::ID_FILE_PRINT_SETUP, [&](QWidget* dialog) {
        shown = qobject_cast<QPageSetupDialog*>(dialog) != nullptr;
        static_cast<QDialog*>(dialog)->reject();
    });
    EXPECT_TRUE(shown);
}

}  // namespace
