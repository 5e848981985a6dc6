/*
 * Checks the scripted UI bridge that tests install in place of the window. Once installed through
 * ScopedUiBridge, it receives message boxes and posted commands from any thread and answers from a
 * queue of answers, then with a default. It can hold its answers to keep a box waiting, and it
 * answers a prompt only for the command its answer was queued for. Without an installed bridge, a
 * headless one answers.
 */
#include "platform/UiBridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ScriptedUiBridge, AnswersWorkersFromItsQueueThenWithTheDefault) {
    platform::ScriptedUiBridge bridge;
    platform::ScopedUiBridge installed(bridge);
    // Queued answers go to the next boxes in order. Once they run out, each box gets its default:
    // IDYES for the third, a MB_YESNO box, and IDOK for the fourth, a plain one.
    bridge.QueueAnswer(platform::IDNO);
    bridge.QueueAnswer(platform::IDCANCEL);

    std::vector<int> answers;
    std::thread worker([&] {
        using namespace platform;
        answers.push_back(ShowMessageBox("Continue?", "Vellora", MB_YESNO | MB_ICONQUESTION));
        answers.push_back(ShowMessageBox("Save?", "Vellora", MB_YESNOCANCEL));
        answers.push_back(ShowMessageBox("Again?", "Vellora", MB_YESNO));
        answers.push_back(ShowMessageBox("Done."));
        PostCommand(1364);
        PostCommand(32861);
    });
    // Joining before checking makes the worker's writes to answers visible here.
    worker.join();

    EXPECT_EQ(answers, (std::vector<int>{platform::IDNO, platform::IDCANCEL, platform::IDYES, platform::IDOK}));
    EXPECT_EQ(bridge.PostedCommands(), (std::vector<int>{1364, 32861}));
    // Each box records its text, caption, type and the answer it got.
    auto boxes = bridge.ShownBoxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].text, "Continue?");
    EXPECT_EQ(boxes[0].type, platform::MB_YESNO | platform::MB_ICONQUESTION);
    EXPECT_EQ(boxes[0].answer, platform::IDNO);
    // The box shown with only its text still carries a caption, by default the same as the
    // others'.
    EXPECT_EQ(boxes[3].caption, "Vellora");

    bridge.Clear();
    EXPECT_TRUE(bridge.ShownBoxes().empty());
    EXPECT_TRUE(bridge.PostedCommands().empty());
}

// With its answers held, a box waits as for a user who does not answer; a
// posted box never waits, and leaves the queued answers to the boxes that
// wait for one.
TEST(ScriptedUiBridge, HeldAnswersKeepAWaitedBoxOpenButNeverAPostedOne) {
    platform::ScriptedUiBridge bridge;
    platform::ScopedUiBridge installed(bridge);
    // Holding before queueing keeps the queued IDNO from answering the box at once.
    bridge.HoldAnswers();
    bridge.QueueAnswer(platform::IDNO);
    std::atomic<int> answer{0};
    std::thread asking([&] { answer = platform::ShowMessageBox("Continue?", "Vellora", platform::MB_YESNO); });
    // Polls for up to about five seconds (1000 tries of 5 ms) until the asking thread's box is
    // waiting, so the checks below don't race its start.
    for (int wait = 0; wait < 1000 && bridge.WaitingBoxes() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(bridge.WaitingBoxes(), 1u);

    // A posted box neither blocks nor takes the queued IDNO, so answer is still 0 after it.
    platform::PostMessageBox("Can't open file for appending: bad.log");
    EXPECT_EQ(answer.load(), 0);
    bridge.LetAnswersGo();
    asking.join();
    EXPECT_EQ(answer.load(), platform::IDNO);
    EXPECT_EQ(bridge.WaitingBoxes(), 0u);
    const auto boxes = bridge.ShownBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_FALSE(boxes[0].posted);
    EXPECT_EQ(boxes[1].text, "Can't open file for appending: bad.log");
    EXPECT_TRUE(boxes[1].posted);
    // A posted box gets no answer, recorded as 0.
    EXPECT_EQ(boxes[1].answer, 0);
}

TEST(ScriptedUiBridge, AnswersPromptsInOrderOnlyForTheCommandNamed) {
    platform::ScriptedUiBridge bridge;
    // Each answer is tied to the command it is queued for, and answers are taken from the front in
    // queue order.
    bridge.QueuePromptAnswer("PromptForValue", "2.5");
    bridge.QueuePromptAnswer("PromptContinueCancel", "Cancel");

    std::string answer = "unchanged";
    // An answer for another command is not taken.
    EXPECT_FALSE(bridge.AnswerPrompt("PromptContinueCancel", "Go on?", &answer));
    EXPECT_EQ(answer, "unchanged");
    // Taking the front answer makes the next one, for PromptContinueCancel, available.
    EXPECT_TRUE(bridge.AnswerPrompt("PromptForValue", "Volume", &answer));
    EXPECT_EQ(answer, "2.5");
    EXPECT_TRUE(bridge.AnswerPrompt("PromptContinueCancel", "Go on?", &answer));
    EXPECT_EQ(answer, "Cancel");
    // The queue is empty now, so this prompt is refused too.
    EXPECT_FALSE(bridge.AnswerPrompt("PromptForValue", "Volume", &answer));
    // Every prompt is logged as command, colon, text, whether answered or not.
    EXPECT_EQ(bridge.Prompts(), (std::vector<std::string>{"PromptContinueCancel: Go on?", "PromptForValue: Volume",
                                                         "PromptContinueCancel: Go on?", "PromptForValue: Volume"}));

    // The bridges of the program ask through the prompt's own window.
    EXPECT_FALSE(platform::GetUiBridge().AnswerPrompt("PromptForValue", "Volume", &answer));
}

TEST(ScriptedUiBridge, WithoutAnInstalledBridgeTheHeadlessOneAnswers) {
    // The headless bridge answers IDYES to a yes/no box and IDOK to a plain one without waiting.
    EXPECT_EQ(platform::ShowMessageBox("Question", "Vellora", platform::MB_YESNO), platform::IDYES);
    EXPECT_EQ(platform::ShowMessageBox("Note"), platform::IDOK);
    bool ran = false;
    // The function has run by the time RunOnUiThread returns, so ran is already true.
    platform::RunOnUiThread([&] { ran = true; });
    EXPECT_TRUE(ran);
}

}  // namespace
