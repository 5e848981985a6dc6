#pragma once

// Holds back the release of an ending run's handle, so a test can start the
// next run in the moment a user meets: the run has ended as far as every
// console knows (its running flag is clear, the observers behind this one
// were told), and its instance still exists. Installed in front of the
// observer installed before, to which it hands everything on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "script/ScriptRun.h"

namespace scripttest {

class HeldRunEnd : public ScriptRunObserver {
public:
    HeldRunEnd() : m_next(GetScriptRunObserver()) { SetScriptRunObserver(this); }
    // Lets a held end go and waits until it has left this observer.
    ~HeldRunEnd()
    {
        LetGo();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_inside == 0; });
        SetScriptRunObserver(m_next);
    }
    HeldRunEnd(const HeldRunEnd&) = delete;
    HeldRunEnd& operator=(const HeldRunEnd&) = delete;

    // The next run that ends waits, after the observers behind this one were
    // told, until LetGo.
    void HoldNext()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = true;
        m_held = false;
        m_letGo = false;
    }
    // Waits until the end is held (true) or 20 s have passed.
    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_held; });
    }
    bool Held()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_letGo = true;
        m_changed.notify_all();
    }

    // Runs `start` (a new run on the held handle) on this thread and lets the
    // held end go once `start` has returned, or after half a second: a start
    // that waits for the release gets it then, and one that does not wait
    // has long been back, refused while the handle was still held.
    template <class Start>
    auto StartWhileHeld(Start start) -> decltype(start())
    {
        std::atomic<bool> returned{false};
        std::thread letter([&] {
            const auto patience = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (!returned.load() && std::chrono::steady_clock::now() < patience)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            LetGo();
        });
        struct Join {
            std::atomic<bool>& returned;
            std::thread& letter;
            ~Join()
            {
                returned = true;
                letter.join();
            }
        } join{returned, letter};
        return start();
    }

    void ShowCurrentLine(int32_t handle, const std::string& line) override
    {
        if (m_next)
            m_next->ShowCurrentLine(handle, line);
    }
    bool IsVariableWatchVisible() override { return m_next && m_next->IsVariableWatchVisible(); }
    void SetVariables(const std::vector<Variable>& variables) override
    {
        if (m_next)
            m_next->SetVariables(variables);
    }
    void ClearMfgTestSymbols() override
    {
        if (m_next)
            m_next->ClearMfgTestSymbols();
    }
    void OnScriptEnded(int32_t handle, bool failed) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_inside;
        }
        if (m_next)
            m_next->OnScriptEnded(handle, failed);
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_armed) {
            m_armed = false;
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_letGo; });
        }
        --m_inside;
        m_changed.notify_all();
    }

private:
    ScriptRunObserver* const m_next;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_held = false;
    bool m_letGo = false;
    int m_inside = 0;
};

}  // namespace scripttest
