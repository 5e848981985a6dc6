#pragma once

// The program as its entry point runs it: the termination signals, the
// application object and the user-interface bridge, the virtual instrument,
// then the program's windows and start-up sequence (AssembledProgram), the
// message loop and the orderly exit. Returns the exit status.
//
// `whenStarted` runs with the main window once start-up is done, before the
// message loop; the program passes none (tests bring the running program
// into the state they need).

#include <functional>

class CMainFrame;

int RunProgram(int argc, char** argv, const std::function<void(CMainFrame&)>& whenStarted = {});
