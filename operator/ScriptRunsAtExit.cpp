#include "operator/ScriptRunsAtExit.h"

#include <thread>

#include "operator/CustomerUI.h"
#include "script/Script.h"
#include "script/ScriptRun.h"
#include "support/AppLogs.h"

bool EndScriptRunsForExit(const std::function<void()>& whileWaiting, std::chrono::milliseconds limit) {
    constexpr int32_t kHandles[] = {0, 1};
    auto anyRunning = [&] {
        for (int32_t handle : kHandles)
            if (ScriptInstanceExists(handle)) return true;
        return false;
    };
    if (!anyRunning()) return true;
    for (int32_t handle : kHandles) Script::StopScript(handle);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (anyRunning()) {
        // The run screen's run may have gone on to its next waiting screen
        // before it saw the stop: wake every wait until the run has ended.
        if (ScriptInstanceExists(1)) g_CustomerUI.HandBack("", false);
        if (std::chrono::steady_clock::now() >= end) {
            LogErrAndInfo(__FILE__, __LINE__, "EndScriptRunsForExit() - a script run did not end at the exit");
            return false;
        }
        if (whileWaiting) whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
