/*
 * Carries work from any thread onto the thread that owns the bridge. Commands and unwaited boxes
 * go there as queued calls through PostToUiThread. RunOnUiThread and MessageBox block the caller
 * through RunOnUiThreadAndWait, or run at once when already on that thread. Boxes turn MB_ type
 * flags into Qt icons and buttons, and turn the answer back into ID codes.
 */
#include "platform/ui/QtUiBridge.h"

#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <exception>

#include "platform/ui/UiThreadCalls.h"

namespace platform {

namespace {

// Drops the argument so a one-argument handler fits CommandHandler; an empty handler stays empty,
// so PostCommand's check still skips it.
QtUiBridge::CommandHandler IgnoringTheArgument(std::function<void(int)> handler) {
    if (!handler) return {};
    return [handler = std::move(handler)](int commandId, intptr_t) { handler(commandId); };
}

void Prepare(QMessageBox& box, const std::string& text, const std::string& caption, unsigned type) {
    // Boxes come mostly while a script runs, whose own windows (the run
    // screen, the fluidic system state, which stays on top) are shown: a box
    // must not open behind them.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setWindowTitle(QString::fromLocal8Bit(caption.c_str()));
    box.setText(QString::fromLocal8Bit(text.c_str()));
    // The high nibble picks the icon and the low nibble the buttons, so MB_YESNO | MB_ICONWARNING
    // gives Yes and No with a warning icon; unknown values give no icon and a lone Ok.
    switch (type & 0xF0) {
        case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: box.setIcon(QMessageBox::NoIcon); break;
    }
    switch (type & 0x0F) {
        case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case MB_YESNOCANCEL:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        default: box.setStandardButtons(QMessageBox::Ok); break;
    }
}

}  // namespace

QtUiBridge::QtUiBridge(std::function<void(int)> commandHandler, QObject* parent)
    : QObject(parent), m_commandHandler(IgnoringTheArgument(std::move(commandHandler))) {}

QtUiBridge::QtUiBridge(CommandHandler commandHandler, QObject* parent)
    : QObject(parent), m_commandHandler(std::move(commandHandler)) {}

void QtUiBridge::SetCommandHandler(std::function<void(int)> handler) {
    m_commandHandler = IgnoringTheArgument(std::move(handler));
}

void QtUiBridge::SetCommandHandler(CommandHandler handler) { m_commandHandler = std::move(handler); }

void QtUiBridge::SetMessageBoxParent(QWidget* parent) { m_boxParent = parent; }

bool QtUiBridge::OnUiThread() const { return QThread::currentThread() == thread(); }

void QtUiBridge::PostCommand(int commandId, intptr_t argument) {
    // The handler is read when the queued call runs, not when posted, so a handler set in between
    // receives the command; with none, it is dropped.
    PostToUiThread(this, [this, commandId, argument]() {
        if (m_commandHandler) m_commandHandler(commandId, argument);
    });
}

void QtUiBridge::RunOnUiThread(const std::function<void()>& function) {
    // On the owning thread it runs directly, since a queued call waited on here could never run.
    if (OnUiThread()) {
        function();
        return;
    }
    // An exception must not unwind through the event loop; it is handed to
    // the waiting caller instead, as if the function had run on its thread.
    std::exception_ptr failure;
    RunOnUiThreadAndWait(this, [&function, &failure]() {
        try {
            function();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
}

int QtUiBridge::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    // Capturing locals by reference works because RunOnUiThread returns only after the box was
    // answered.
    int answer = IDOK;
    RunOnUiThread([&]() { answer = ShowBox(text, caption, type); });
    return answer;
}

int QtUiBridge::ShowBox(const std::string& text, const std::string& caption, unsigned type) {
    QMessageBox box(m_boxParent);
    Prepare(box, text, caption, type);
    // exec runs a nested event loop until the box is answered; any result other than Yes, No or
    // Cancel counts as IDOK.
    switch (box.exec()) {
        case QMessageBox::Yes: return IDYES;
        case QMessageBox::No: return IDNO;
        case QMessageBox::Cancel: return IDCANCEL;
        default: return IDOK;
    }
}

void QtUiBridge::PostMessageBox(const std::string& text, const std::string& caption, unsigned type) {
    PostToUiThread(this, [this, text, caption, type]() {
        // The box is made on the heap because it outlives this call, and WA_DeleteOnClose frees
        // it; text and caption are captured by value because the caller may return first.
        auto* box = new QMessageBox(m_boxParent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Set before the flags: setting the modality adjusts them anew.
        box->setWindowModality(Qt::ApplicationModal);
        Prepare(*box, text, caption, type);
        box->show();
    });
}

}  // namespace platform
