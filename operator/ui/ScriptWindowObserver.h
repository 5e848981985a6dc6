#pragma once

// What a run of one interpreter shows in its script window (the scripts
// console for interpreter 0, the customer script chooser for 1): the line
// being run and the run's end. The script thread never waits for the window:
// both are queued onto the user-interface thread, and lines that come faster
// than the window takes them collapse to the newest. Everything, also of the
// other interpreters, goes on to the observer installed before.

#include <cstdint>
#include <string>
#include <vector>

#include "operator/ScriptsConsole.h"
#include "script/ScriptRun.h"

class ScriptWindowObserver : public ScriptRunObserver {
public:
    struct Window {
        int32_t handle;
        // Whether the window exists; a run is shown only then.
        bool (*exists)();
        // On the user-interface thread, while the window exists.
        void (*showLine)(const std::string& line);
        void (*showEnd)();
        // On the script thread when the run ends, before the window is told;
        // null when nothing is to be done there.
        void (*endOnScriptThread)();
    };

    explicit ScriptWindowObserver(Window window) : m_window(window) {}

    // Installs this observer after the one installed before.
    void Install();

    void ShowCurrentLine(int32_t handle, const std::string& line) override;
    bool IsVariableWatchVisible() override { return m_next && m_next->IsVariableWatchVisible(); }
    void SetVariables(const std::vector<Variable>& variables) override {
        if (m_next) m_next->SetVariables(variables);
    }
    void OnScriptEnded(int32_t handle, bool failed) override;
    void ClearMfgTestSymbols() override {
        if (m_next) m_next->ClearMfgTestSymbols();
    }

private:
    const Window m_window;
    ScriptRunObserver* m_next = nullptr;
    ScriptsConsole::CurrentLineFeed m_lines;
};
