#pragma once

// The program put together as `main` runs it: the windows that start-up
// creates, in its order (the image document template with the main window,
// the windows of every subsystem on the main window's commands, the modeless
// windows), the seams those windows serve, then the start-up sequence and
// the live view. The program-level tests build the program through this same
// code, so what they drive is what a user starts.
//
// Errors: Start returns false when start-up ended the program (its message
// has been shown); the object then only tidies up what was made.

#include <functional>
#include <memory>

class CMainFrame;

namespace platform {
class QtUiBridge;
}

class AssembledProgram {
public:
    // `bridge` gets the main window as the parent of its message boxes and
    // as the handler of posted commands. `onMainWindow` runs as soon as the
    // main window exists (the program ends through it on a termination
    // signal).
    explicit AssembledProgram(platform::QtUiBridge& bridge, std::function<void(CMainFrame*)> onMainWindow = {});
    // The orderly exit once the message loop has ended: the live view and
    // the workflow thread end, the windows and seams go.
    ~AssembledProgram();
    AssembledProgram(const AssembledProgram&) = delete;
    AssembledProgram& operator=(const AssembledProgram&) = delete;

    // Runs the start-up sequence; true when the program is ready for its
    // message loop (the status bar then says which serial devices it found).
    bool Start();

    // Null until start-up has made it.
    CMainFrame* MainWindow() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
