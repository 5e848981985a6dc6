/*
 * Registers handlers on a CommandRouter for About, File Open, the four recent-file entries and
 * Print Setup, installs the IdleWindows callbacks, and drives theApp.OnIdle from a QTimer. The
 * destructor stops the timer, clears the idle windows and empties each handler it set. The printer
 * the Print Setup handler captures stays alive until then.
 */
#include "program/ui/ApplicationWindows.h"

#include <QFileDialog>
#include <QPageSetupDialog>
#include <QPointer>
#include <QPrinter>
#include <QWidget>

#include <strings.h>

#include "app/FrameCommands.h"
#include "app/RecentFileList.h"
#include "app/VelloraApp.h"
#include "program/IdleQueues.h"
#include "program/ui/AboutDlg.h"
#include "imaging/ImageDoc.h"
#include "imaging/ReferenceImage.h"
#include "imaging/ui/DocTemplate.h"
#include "tools/ui/ToolWindows.h"

namespace {

constexpr int kIdlePeriodMs = 100;

// The recent-file entry of a command; empty when the list is shorter.
std::string RecentFile(int id) {
    const std::vector<std::string> files = RecentFileList();
    // Command ids from ID_FILE_MRU_FILE1 upward map to list positions from 0 upward; e.g. FILE1 +
    // 2 with two files gives index 2, which is not below 2, so the result is empty.
    const size_t index = static_cast<size_t>(id - cmd::ID_FILE_MRU_FILE1);
    return index < files.size() ? files[index] : std::string();
}

}  // namespace

bool OpenImageFileAsDocument(const std::string& path) {
    if (!OpenImageDocument(path.c_str())) return false;
    AddToRecentFileList(path.c_str());
    return true;
}

ScopedApplicationWindows::ScopedApplicationWindows(CommandRouter& commands, QWidget* parent,
                                                   CMultiDocTemplate* documents)
    : m_commands(commands), m_printer(std::make_unique<QPrinter>()) {
    QPointer<QWidget> owner(parent);
    // The QPointer becomes null if the parent widget is destroyed, so the dialog then opens
    // without a parent instead of on a dangling one.
    commands.SetHandler(cmd::ID_APP_ABOUT, [owner] {
        CAboutDlg about(owner);
        about.exec();
    });
    commands.SetHandler(cmd::ID_FILE_OPEN, [owner, documents] {
        const QString path =
            QFileDialog::getOpenFileName(owner, "Open", QString::fromLocal8Bit(DialogStartFolder("").c_str()),
                                         "PNG Image (*.png);;All Files (*)");
        if (!path.isEmpty()) OpenImageFileAsDocument(path.toLocal8Bit().constData());
    });
    // An entry that no longer opens (moved, deleted, unreadable) has been
    // reported by the document and leaves the list.
    for (int id = cmd::ID_FILE_MRU_FILE1; id <= cmd::ID_FILE_MRU_FILE4; ++id) {
        commands.SetHandler(id, [id] {
            const std::string path = RecentFile(id);
            if (!path.empty() && !OpenImageFileAsDocument(path)) RemoveFromRecentFileList(path.c_str());
        });
        // The rule re-reads the list on each query, so its first field follows whether the list
        // currently reaches this entry's position.
        commands.SetRule(id, [id] { return CommandState{!RecentFile(id).empty(), false}; });
    }
    QPrinter* printer = m_printer.get();
    commands.SetHandler(cmd::ID_FILE_PRINT_SETUP, [owner, printer] {
        QPageSetupDialog dialog(printer, owner);
        dialog.exec();
    });

    IdleWindows windows;
    windows.closeDocument = [documents](const std::string& path) {
        if (!documents) return;
        for (CImageDoc* document : documents->GetDocuments()) {
            // Paths compare case-insensitively; a match without a frame is skipped so a later
            // match can still close, and only the first match with a frame is handled.
            if (strcasecmp(document->GetPathName().GetString(), path.c_str()) != 0) continue;
            if (!documents->GetFrame(document)) continue;  // no window: passed over
            // Closed once the idle call has returned, as a posted close would be.
            QTimer::singleShot(0, [documents, document] {
                // The document may already be gone when the timer fires, so it is closed only if
                // the template still lists it.
                for (CImageDoc* open : documents->GetDocuments()) {
                    if (open == document) {
                        documents->CloseDocument(document);
                        return;
                    }
                }
            });
            return;
        }
    };
    // A script's video request (OpenCreateVideoTool) opens the analysis
    // tools' video window.
    windows.showVideoWindow = [owner] { ShowVideoTool(owner); };
    SetIdleWindows(windows);

    connect(&m_idle, &QTimer::timeout, this, &ScopedApplicationWindows::ServeIdle);
    m_idle.start(kIdlePeriodMs);
}

ScopedApplicationWindows::~ScopedApplicationWindows() {
    m_idle.stop();
    SetIdleWindows({});
    m_commands.SetHandler(cmd::ID_APP_ABOUT, {});
    m_commands.SetHandler(cmd::ID_FILE_OPEN, {});
    m_commands.SetHandler(cmd::ID_FILE_PRINT_SETUP, {});
    for (int id = cmd::ID_FILE_MRU_FILE1; id <= cmd::ID_FILE_MRU_FILE4; ++id) m_commands.SetHandler(id, {});
}

void ScopedApplicationWindows::ServeIdle() {
    // The count passed rises across consecutive busy calls: calls get 0, 1, 2 while OnIdle returns
    // true, then the count resets to 0 and the next call waits 100 ms.
    if (theApp.OnIdle(m_idleCount++)) {
        m_idle.start(0);
    } else {
        m_idleCount = 0;
        m_idle.start(kIdlePeriodMs);
    }
}
