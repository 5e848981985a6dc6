/*
 * Routes user-interface requests to whichever bridge is installed, falling back to a headless
 * bridge that writes each request to standard error. ScriptedUiBridge serves tests: one mutex
 * guards all its queues and records, and a condition variable lets a test hold message-box answers
 * until it lets them go. Each accessor returns a copy taken under the lock.
 */
#include "platform/UiBridge.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {

// Used until the program or a test installs a bridge: nothing is shown, so
// everything is written to standard error instead.
class HeadlessUiBridge : public UiBridge {
public:
    // The command is not queued anywhere; its id and argument are only logged.
    void PostCommand(int commandId, intptr_t argument) override {
        std::fprintf(stderr, "Vellora: command %d (%ld) posted without a main window\n", commandId,
                     static_cast<long>(argument));
    }
    // There is no separate user-interface thread here, so the function runs on the caller's
    // thread.
    void RunOnUiThread(const std::function<void()>& function) override { function(); }
    int MessageBox(const std::string& text, const std::string& caption, unsigned type) override {
        std::fprintf(stderr, "Vellora: [%s] %s\n", caption.c_str(), text.c_str());
        return DefaultAnswer(type);
    }
    void PostMessageBox(const std::string& text, const std::string& caption, unsigned) override {
        std::fprintf(stderr, "Vellora: [%s] %s\n", caption.c_str(), text.c_str());
    }
    // The low four bits select the buttons. For example, MB_YESNOCANCEL | MB_ICONQUESTION = 0x23
    // masks to 0x03, giving IDYES; any other button set gives IDOK.
    static int DefaultAnswer(unsigned type) {
        unsigned buttons = type & 0x0F;
        return (buttons == MB_YESNO || buttons == MB_YESNOCANCEL) ? IDYES : IDOK;
    }
};

HeadlessUiBridge g_headlessBridge;
// The pointer is atomic so that any thread can read it while another installs a bridge. It is not
// owned, and nullptr selects the headless bridge.
std::atomic<UiBridge*> g_bridge{nullptr};

}  // namespace

UiBridge& GetUiBridge() {
    UiBridge* bridge = g_bridge.load();
    return bridge ? *bridge : g_headlessBridge;
}

void SetUiBridge(UiBridge* bridge) { g_bridge.store(bridge); }

void ScriptedUiBridge::PostCommand(int commandId, intptr_t argument) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.push_back(commandId);
    m_arguments.push_back(argument);
}

void ScriptedUiBridge::RunOnUiThread(const std::function<void()>& function) { function(); }

// The answer is chosen and the box recorded before waiting, so ShownBoxes and WaitingBoxes can see
// a box that is still waiting. The wait releases the mutex, which lets LetAnswersGo take it.
int ScriptedUiBridge::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    std::unique_lock<std::mutex> lock(m_mutex);
    int answer = HeadlessUiBridge::DefaultAnswer(type);
    if (!m_answers.empty()) {
        answer = m_answers.front();
        m_answers.pop_front();
    }
    m_boxes.push_back({text, caption, type, answer});
    ++m_waiting;
    // While the answers are not held, the predicate is already true and the call returns at once.
    m_answersGo.wait(lock, [this] { return !m_held; });
    --m_waiting;
    return answer;
}

void ScriptedUiBridge::PostMessageBox(const std::string& text, const std::string& caption, unsigned type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A posted box records answer 0 and never takes an answer from m_answers.
    m_boxes.push_back({text, caption, type, 0, true});
}

void ScriptedUiBridge::HoldAnswers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = true;
}

// notify_all wakes every waiting box, not just the first.
void ScriptedUiBridge::LetAnswersGo() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = false;
    m_answersGo.notify_all();
}

size_t ScriptedUiBridge::WaitingBoxes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

// The prompt is recorded even when it goes unanswered. Only the front of the queue is matched:
// with ("copy", "yes") queued, a "move" prompt returns false and leaves the queue as it was.
bool ScriptedUiBridge::AnswerPrompt(const std::string& command, const std::string& text, std::string* answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_prompts.push_back(command + ": " + text);
    if (m_promptAnswers.empty() || m_promptAnswers.front().first != command) {
        return false;
    }
    if (answer) {
        *answer = m_promptAnswers.front().second;
    }
    m_promptAnswers.pop_front();
    return true;
}

void ScriptedUiBridge::QueuePromptAnswer(const std::string& command, const std::string& answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_promptAnswers.emplace_back(command, answer);
}

std::vector<std::string> ScriptedUiBridge::Prompts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_prompts;
}

void ScriptedUiBridge::QueueAnswer(int answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(answer);
}

std::vector<int> ScriptedUiBridge::PostedCommands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

std::vector<intptr_t> ScriptedUiBridge::PostedArguments() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arguments;
}

std::vector<ScriptedUiBridge::ShownBox> ScriptedUiBridge::ShownBoxes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boxes;
}

// m_held and m_waiting are left as they are, so boxes still waiting keep waiting after a Clear.
void ScriptedUiBridge::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.clear();
    m_promptAnswers.clear();
    m_prompts.clear();
    m_commands.clear();
    m_arguments.clear();
    m_boxes.clear();
}

}  // namespace platform
