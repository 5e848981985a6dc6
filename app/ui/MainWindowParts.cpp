/*
 * The parts are kept in one function-local static and stay null until set. If a main window exists
 * but no window was installed, getting the parts logs an error and still returns them.
 */
#include "app/ui/MainWindowParts.h"

#include "app/VelloraApp.h"
#include "support/AppLogs.h"

namespace {

MainWindowParts& Installed() {
    static MainWindowParts parts;
    return parts;
}

}  // namespace

void SetMainWindowParts(const MainWindowParts& parts) { Installed() = parts; }

MainWindowParts GetMainWindowParts() {
    const MainWindowParts& parts = Installed();
    if (!parts.window && theApp.m_pMainWnd) {
        LogErrAndInfo(__FILE__, __LINE__, "GetMainWindowParts() - the main window's parts are not installed.");
    }
    return parts;
}
