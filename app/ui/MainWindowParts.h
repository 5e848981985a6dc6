#pragma once

// The parts of the program's main window that windows on lower floors reach:
// the window itself (the owner the run screen stays above), its MDI area
// (the image windows) and its toolbar (the image-type box). The main window
// is made at the top; the program installs its parts here when it makes it
// and removes them when it goes.
//
// The parts are null until they are installed. When theApp has a main window
// whose parts were never installed, the call writes that into the error log
// and answers the null parts, so a missed installation shows instead of
// silently finding nothing.

#include <functional>

class QMainWindow;
class QMdiArea;
class CToolBarEx;

struct MainWindowParts {
    QMainWindow* window = nullptr;
    QMdiArea* mdiArea = nullptr;
    CToolBarEx* toolBar = nullptr;
};

// Installs the parts of the main window (empty parts: none). User-interface
// thread only, as are the parts.
void SetMainWindowParts(const MainWindowParts& parts);
MainWindowParts GetMainWindowParts();
