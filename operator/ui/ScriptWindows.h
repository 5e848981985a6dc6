#pragma once

// Installs the script windows of interpreter 0: the scripts console (made
// hidden now) and the button control panel (made on the first use of its
// command), the main window's commands that show and hide them, what a run
// of interpreter 0 shows in the console, the administrator mode's effect on
// both, and the main window's questions about the interpreters (whether one
// runs, its script, whether the console exists). Seeds the default control
// panel when it is missing.

class CommandRouter;
class QWidget;

void InstallScriptWindows(CommandRouter& commands, QWidget* parent);
