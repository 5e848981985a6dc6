/*
 * Hands one interpreter's current line and run end to its script window on the user-interface
 * thread, then passes every call on to the observer installed before it. ShowCurrentLine and
 * OnScriptEnded return without waiting for the window, and m_lines holds the line between the
 * script thread and the posted call.
 */
#include "operator/ui/ScriptWindowObserver.h"

#include <QCoreApplication>

#include "platform/ui/UiThreadCalls.h"

namespace {

// Runs `function` on the user-interface thread without waiting for it.
template <class Function>
void Post(Function function) {
    // Without an application object there is no user-interface thread, so the call is dropped.
    if (QCoreApplication* application = QCoreApplication::instance())
        platform::PostToUiThread(application, std::move(function));
}

}  // namespace

void ScriptWindowObserver::Install() {
    ScriptRunObserver* previous = GetScriptRunObserver();
    // Installing twice would make this observer its own next and recurse without end.
    m_next = previous == this ? nullptr : previous;
    SetScriptRunObserver(this);
}

void ScriptWindowObserver::ShowCurrentLine(int32_t handle, const std::string& line) {
    // A call is posted only when Set returns true; the posted call takes whatever line is newest
    // when it runs.
    if (handle == m_window.handle && m_window.exists() && m_lines.Set(line)) {
        Post([this] {
            const std::string newest = m_lines.Take();
            if (m_window.exists()) m_window.showLine(newest);
        });
    }
    if (m_next) m_next->ShowCurrentLine(handle, line);
}

void ScriptWindowObserver::OnScriptEnded(int32_t handle, bool failed) {
    if (handle == m_window.handle && m_window.exists()) {
        // This runs on the calling script thread, before the window's end is queued.
        if (m_window.endOnScriptThread) m_window.endOnScriptThread();
        // Queued behind the run's last line, so the line box ends empty.
        Post([this] {
            if (m_window.exists()) m_window.showEnd();
        });
    }
    if (m_next) m_next->OnScriptEnded(handle, failed);
}
