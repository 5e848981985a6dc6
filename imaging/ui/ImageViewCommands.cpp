/*
 * Connects the frame's command router and hooks to the image view in the active MDI sub-window.
 * Each view command looks up the active ChildFrame when it fires, so no handler is tied to one
 * window. The ROI Manager command toggles a manager window, and two frame hooks let callers select
 * a named region and show the current one. An optional timer copies the active view's pixel
 * readout into a status label, and RemoveImageViewCommands clears the same handlers and hooks and
 * deletes that timer.
 */
#include "imaging/ui/ImageViewCommands.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "app/FrameCommands.h"
#include "app/FrameHooks.h"
#include "imaging/NamedROIEditing.h"
#include "imaging/ui/ChildFrame.h"
#include "imaging/ui/ImageViewWidget.h"
#include "imaging/ui/ROIManager.h"
#include "platform/ui/UiThreadCalls.h"

namespace {

// The readout follows the last click while the program is idle.
constexpr int kReadoutPeriodMs = 250;

// Becomes null if the readout label, the timer's parent, is destroyed first; the delete in
// RemoveImageViewCommands then deletes nothing.
QPointer<QTimer> g_readoutTimer;

constexpr int kViewCommands[] = {cmd::ScaleIntensities, cmd::AutoScaleIntensities, cmd::ZoomIn,
                                 cmd::ZoomOut,          cmd::FullScale,            cmd::SaveAs,
                                 cmd::SaveImageToExperiment, cmd::SaveReferenceImage,
                                 cmd::ChannelAndMagnetPositions, cmd::FlattenRows};

}  // namespace

ImageViewWidget* ActiveImageView(QMdiArea* area) {
    if (!area) return nullptr;
    // qobject_cast returns null when no sub-window is active or the active one is not a
    // CChildFrame, so commands then do nothing.
    auto* frame = qobject_cast<CChildFrame*>(area->activeSubWindow());
    return frame ? frame->View() : nullptr;
}

void InstallImageViewCommands(CommandRouter& commands, QMdiArea* area, QLabel* readoutPane, QWidget* parent) {
    // If the area is destroyed, the guarded pointer reads as null and ActiveImageView returns
    // null.
    QPointer<QMdiArea> guardedArea(area);
    for (int id : kViewCommands) {
        commands.SetHandler(id, [guardedArea, id] {
            if (ImageViewWidget* view = ActiveImageView(guardedArea)) view->View().OnCommand(id);
        });
    }
    QPointer<QWidget> owner(parent);
    // The command shows a hidden manager and hides a shown one.
    commands.SetHandler(cmd::ROIManager, [owner] {
        ROIManager* manager = GetROIManager(owner);
        manager->setVisible(!manager->isVisible());
        if (manager->isVisible()) manager->raise();
    });

    FrameHooks hooks = GetFrameHooks();
    hooks.selectROIByName = [](const char* name, ROIRect* rect, CString* error) {
        CString ignored;
        // A null rect returns false without a lookup. A null error sends the message into a local
        // string that is then dropped.
        return rect && ROIManager::SelectROIByName(name, *rect, error ? *error : ignored);
    };
    // Scripts ask from their own thread, but the manager's fields belong to
    // the user-interface thread: the request is queued there (at once when
    // asked there), and nobody waits for it.
    hooks.showCurrentROI = [] {
        const auto show = [] {
            if (ROIManager* manager = FindROIManager()) manager->ShowCurrentROI();
        };
        QCoreApplication* application = QCoreApplication::instance();
        if (!application) return;
        if (QThread::currentThread() == application->thread()) {
            show();
        } else {
            platform::PostToUiThread(application, show);
        }
    };
    SetFrameHooks(hooks);

    if (readoutPane) {
        QPointer<QLabel> pane(readoutPane);
        g_readoutTimer = new QTimer(readoutPane);
        // The label is the connection's context, so the connection ends with the label. The text
        // changes only when GetPixelReadout succeeds; otherwise the last readout stays.
        QObject::connect(g_readoutTimer, &QTimer::timeout, readoutPane, [guardedArea, pane] {
            ImageViewWidget* view = ActiveImageView(guardedArea);
            CString text;
            if (pane && view && view->View().GetPixelReadout(text)) pane->setText(QString::fromLocal8Bit(text.GetString()));
        });
        g_readoutTimer->start(kReadoutPeriodMs);
    }
}

void RemoveImageViewCommands(CommandRouter& commands) {
    for (int id : kViewCommands) commands.SetHandler(id, nullptr);
    commands.SetHandler(cmd::ROIManager, [] {});
    FrameHooks hooks = GetFrameHooks();
    hooks.selectROIByName = nullptr;
    hooks.showCurrentROI = nullptr;
    SetFrameHooks(hooks);
    delete g_readoutTimer;
}
