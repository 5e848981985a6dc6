// A log that cannot be saved is shown in a box; nobody answers it, as on an
// instrument left to run. The cached logs' writer shows the box without
// waiting for its answer, so the other logs of a script go on reaching the
// disk at their save interval while the box stays open.

#include "program/ui/tests/AssembledProgramFixture.h"

#include <algorithm>

#include "app/SuppliedFiles.h"
#include "operator/ScriptsConsole.h"
#include "script/Script.h"
#include "script/ScriptRun.h"

namespace {

using programtest::AssembledProgramTest;
namespace fs = std::filesystem;

class LogWriterBoxTest : public AssembledProgramTest {
public:
    // The logs are saved every few seconds rather than every 30, as the
    // settings file may ask; the program reads it as it starts.
    static void SetUpTestSuite() {
        const fs::path dataRoot = fs::path(std::getenv("VELLORA_PUBLIC_DOCUMENTS")) / "Tessaly" / "Vellora";
        const fs::path settings = dataRoot / "Vellora.ini";
        fs::create_directories(dataRoot);
        std::string error;
        if (!InstallMissingDataRootFiles(dataRoot.c_str(), &error)) s_arrangeFailure = error;
        std::error_code copied;
        fs::copy_file(dataRoot / "Default" / "Vellora.ini", settings, fs::copy_options::skip_existing, copied);
        if (!Tovanix::E_WritePrivateProfileString("ExperimentSettings", "default_cached_log_save_interval_sec",
                                                  std::to_string(kSaveIntervalSec).c_str(), settings.c_str())) {
            s_arrangeFailure = "the save interval could not be written";
        }
        AssembledProgramTest::SetUpTestSuite();
    }

protected:
    static constexpr int kSaveIntervalSec = 2;

    void SetUp() override {
        ASSERT_EQ(s_arrangeFailure, "");
        AssembledProgramTest::SetUp();
    }

    static size_t Count(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }
    static size_t BoxesSaying(const std::string& text) {
        const auto boxes = Boxes().ShownBoxes();
        return static_cast<size_t>(
            std::count_if(boxes.begin(), boxes.end(), [&](const auto& box) { return box.text == text; }));
    }

    inline static std::string s_arrangeFailure;
};

TEST_F(LogWriterBoxTest, ABoxNobodyAnswersHoldsBackNoLog) {
    // Every box waits for its answer from here on, and none comes until the
    // test ends.
    Boxes().HoldAnswers();
    struct AnsweredAtTheEnd {
        ~AnsweredAtTheEnd() { Boxes().LetAnswersGo(); }
    } answeredAtTheEnd;

    const fs::path folder = DataRoot() / "Boxed";
    const fs::path bad = folder / "bad.log";
    const fs::path later = folder / "later.log";
    fs::create_directories(bad);  // a folder in the log's place
    const std::string file = ScriptsConsole::ScriptPath("Boxed.scr");
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << "SaveTextToLogFile(\"" << bad.string() << "\", \"a line for a folder\");\n"
                                          << "int i = 0;\n"
                                          << "while (i < 600)\n"
                                          << "{\n"
                                          << "  SaveTextToLogFile(\"" << later.string() << "\", \"a later line\");\n"
                                          << "  Wait(1);\n"
                                          << "  i += 1;\n"
                                          << "}\n";
    CString error;
    ASSERT_TRUE(Script::RunScript(0, file.c_str(), error)) << error.GetString();

    const std::string failure = "Can't open file for appending: " + bad.string() +
                                " : it is a folder, and a log is only ever written to a regular file";
    ASSERT_TRUE(WaitUntil([&] { return BoxesSaying(failure) == 1; }, std::chrono::seconds(60)));
    const auto laterLines = [&] { return Count(ReadFile(later), "\ta later line\r\n"); };
    const size_t onDisk = laterLines();
    // Two more saves of the other log while the box is unanswered.
    EXPECT_TRUE(WaitUntil([&] { return laterLines() >= onDisk + 2; }, std::chrono::seconds(10 * kSaveIntervalSec)))
        << "later.log stays at " << laterLines() << " lines on disk while the box is open";
    EXPECT_TRUE(ScriptInstanceExists(0)) << "the script ended early";

    Script::StopScript(0);
    ASSERT_TRUE(WaitUntil([] { return !ScriptInstanceExists(0); }));
    // The failure lasts, and is shown once.
    EXPECT_EQ(BoxesSaying(failure), 1u);
    Boxes().Clear();
}

}  // namespace
