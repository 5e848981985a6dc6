/*
 * Gives each tool window its frame: controls made on request and tracked by pointer, one-shot
 * timers kept by id, and batch runs on one worker thread. A run goes from StartWorker to the
 * worker, which calls work with the stop flag and a status callback. It then goes back to
 * FinishRun, posted to the user-interface thread, which enables the controls again. The
 * file-static set of running windows answers AnyWorkerRunning and RequestStopAll.
 */
#include "tools/ui/ToolWindow.h"

#include <QCloseEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <set>

#include "app/VelloraApp.h"
#include "platform/ui/UiThreadCalls.h"
#include "support/String.h"
#include "support/ui/DialogControls.h"

namespace {

// The windows whose worker runs; touched on the user-interface thread only.
std::set<ToolWindow*>& RunningTools() {
    static std::set<ToolWindow*> tools;
    return tools;
}

}  // namespace

ToolWindow::ToolWindow(const QString& caption, QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
    setModal(false);
}

ToolWindow::~ToolWindow() {
    DisconnectControls();
    StopWorker();
    for (auto& [id, timer] : m_timers) timer->stop();
}

void ToolWindow::StopWorker() {
    // The flag is raised before joining, so a worker that polls context.stop can end and let join
    // return; joinable skips a thread never started or already joined.
    m_stopFlag = true;
    if (m_worker.joinable()) m_worker.join();
    // The run's end, queued to this window, may not come any more.
    RunningTools().erase(this);
}

bool ToolWindow::AnyWorkerRunning() { return !RunningTools().empty(); }

void ToolWindow::RequestStopAll() {
    for (ToolWindow* tool : RunningTools()) tool->RequestStop();
}

void ToolWindow::DisconnectControls() {
    // disconnect(this) on each child drops only those of its connections whose receiver is this
    // window, including lambdas connected with this as context; other receivers keep theirs.
    for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

bool ToolWindow::FillFileListBox() {
    if (!m_fileList) return false;
    m_fileList->clear();
    std::vector<std::string> names;
    // A missing folder or filter edit passes an empty string; the names come back through names,
    // and the return value says whether anything matched.
    const bool found = FillFileList(m_folder ? m_folder->text().toStdString() : std::string(),
                                    m_filter ? m_filter->text().toStdString() : std::string(), names);
    for (const std::string& name : names) m_fileList->addItem(QString::fromStdString(name));
    return found;
}

std::vector<std::string> ToolWindow::SelectedFileNames() const {
    std::vector<std::string> names;
    if (!m_fileList) return names;
    for (int row = 0; row < m_fileList->count(); ++row) {
        if (m_fileList->item(row)->isSelected()) names.push_back(m_fileList->item(row)->text().toStdString());
    }
    return names;
}

void ToolWindow::BrowseForFolder(const char* title) {
    if (!m_folder) return;
    Tovanix::String folder(DialogStartFolder(m_folder->text().toStdString()).c_str());
    if (folder.BrowseForFolder(title)) m_folder->setText(QString::fromUtf8(folder.c_str()));
}

void ToolWindow::RestartTimer(int id, int milliseconds) {
    QTimer*& timer = m_timers[id];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, id] { OnToolTimer(id); });
    }
    // start on a running timer restarts it, so three edits 200 ms apart with 1000 ms give one
    // timeout, 1000 ms after the last edit.
    timer->start(milliseconds);
}

void ToolWindow::KillTimer(int id) {
    auto found = m_timers.find(id);
    if (found != m_timers.end()) found->second->stop();
}

bool ToolWindow::IsTimerActive(int id) const {
    auto found = m_timers.find(id);
    return found != m_timers.end() && found->second->isActive();
}

bool ToolWindow::StartWorker(Work work) {
    // One run per window; a second Run while one goes is refused, not queued.
    if (m_running) return false;
    // FinishRun is posted just before the old thread returns, so that thread may still be
    // finishing; joining here lets m_worker be assigned without std::terminate.
    if (m_worker.joinable()) m_worker.join();  // the last run's thread has ended
    m_stopFlag = false;
    m_running = true;
    RunningTools().insert(this);
    SetInputsEnabled(false);
    if (m_run) m_run->setEnabled(false);
    if (m_stop) m_stop->setEnabled(true);
    // The lambda captures this, so the window must outlive the thread; StopWorker in the
    // destructor joins it.
    m_worker = std::thread([this, work = std::move(work)] {
        ToolWorkerContext context;
        context.stop = &m_stopFlag;
        context.status = [this](const std::string& text) {
            const QString shown = QString::fromStdString(text);
            // The text is copied into a QString on the worker and shown on the user-interface
            // thread, so the worker never touches widgets.
            platform::PostToUiThread(this, [this, shown] {
                if (m_status) m_status->setText(shown);
                emit statusShown(shown);
            });
        };
        std::function<void()> finish = work(context);
        // The finish callback is built on the worker but called on the user-interface thread,
        // where it may touch widgets.
        platform::PostToUiThread(this, [this, finish] { FinishRun(finish); });
    });
    return true;
}

void ToolWindow::FinishRun(const std::function<void()>& finish) {
    // finish runs while m_running is still true, so a finish that calls StartWorker is refused.
    if (finish) finish();
    if (m_status) m_status->clear();
    m_running = false;
    RunningTools().erase(this);
    if (m_run) m_run->setEnabled(true);
    if (m_stop) m_stop->setEnabled(false);
    SetInputsEnabled(true);
    emit runFinished();
}

QLineEdit* ToolWindow::MakeFolderEdit() {
    m_folder = new QLineEdit(this);
    Tovanix::SetDlgCtrlID(m_folder, 1216);
    return m_folder;
}

QPushButton* ToolWindow::MakeBrowseButton(int id) {
    m_browse = new QPushButton("...", this);
    m_browse->setMaximumWidth(32);
    m_browse->setAutoDefault(false);
    Tovanix::SetDlgCtrlID(m_browse, id);
    return m_browse;
}

QLineEdit* ToolWindow::MakeFilterEdit() {
    m_filter = new QLineEdit(this);
    Tovanix::SetDlgCtrlID(m_filter, 1217);
    return m_filter;
}

QListWidget* ToolWindow::MakeFileList() {
    m_fileList = new QListWidget(this);
    // Filled in order, sorted without regard to letter case (the widget's own
    // sorting would put capitals first).
    m_fileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Tovanix::SetDlgCtrlID(m_fileList, 1221);
    return m_fileList;
}

QPushButton* ToolWindow::MakeRunButton() {
    m_run = new QPushButton("Run", this);
    m_run->setAutoDefault(false);
    Tovanix::SetDlgCtrlID(m_run, 1036);
    return m_run;
}

QPushButton* ToolWindow::MakeStopButton() {
    m_stop = new QPushButton("Stop", this);
    m_stop->setAutoDefault(false);
    m_stop->setEnabled(false);
    Tovanix::SetDlgCtrlID(m_stop, 1037);
    connect(m_stop, &QPushButton::clicked, this, [this] { RequestStop(); });
    return m_stop;
}

QLabel* ToolWindow::MakeStatusLine() {
    m_status = new QLabel(this);
    m_status->setMinimumWidth(20);
    Tovanix::SetDlgCtrlID(m_status, 1071);
    return m_status;
}

void ToolWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

void ToolWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_shown = isVisible();
}

void ToolWindow::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    m_shown = isVisible();
}
