#pragma once

// The application's commands that open windows or files (About, Open, the
// recent files, Print Setup) and the idle work of the user-interface thread
// with the windows it reaches (closing an image document, the video window):
// CVelloraApp::OnIdle runs whenever the event loop has nothing else to do,
// once more at once after a call that served a request, and otherwise every
// 100 ms.

#include <QObject>
#include <QTimer>

#include <memory>
#include <string>

class CommandRouter;
class CMultiDocTemplate;
class QPrinter;
class QWidget;

// Opens an image file as File > Open does: a file the image document refuses
// is reported by it; one that opens heads the recent-file list. True when it
// opened (or was open already). User-interface thread.
bool OpenImageFileAsDocument(const std::string& path);

class ScopedApplicationWindows : public QObject {
    Q_OBJECT
public:
    // The image documents are those of `documents`; `parent` owns the dialogs.
    ScopedApplicationWindows(CommandRouter& commands, QWidget* parent, CMultiDocTemplate* documents);
    ~ScopedApplicationWindows() override;

    // The printer whose page and options Print Setup changes.
    QPrinter& Printer() { return *m_printer; }

private:
    void ServeIdle();

    CommandRouter& m_commands;
    std::unique_ptr<QPrinter> m_printer;
    QTimer m_idle;
    long m_idleCount = 0;
};
