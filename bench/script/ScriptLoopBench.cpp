// Loops in a script beside the same loops in Python 3. Target: the
// interpreter within 10 times the time Python 3 takes, and at least 10
// million simple statements a second.
//
// The simple loop runs the same six statements a pass in both languages (the
// loop's condition, three assignments, an if and the assignment in its
// block); the braces of the script are not counted. The call loop runs three
// a pass (the condition, an assignment and a call of the built-in StrLen,
// len() in Python): every call line also writes a line to the day's script
// log, which is part of what it measures. Each benchmark iteration runs our loop once and
// then a python3 child that times its own loop once after a warm-up pass, so
// the two take turns on the same machine load. The report shows our
// statements per second, Python's, how many times longer ours takes and the
// machine's one-minute load.
// The script's data root is a temporary folder, removed at the end.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/VelloraApp.h"
#include "bench/support/PairedTiming.h"
#include "script/BuiltInFunctions.h"
#include "script/Script.h"
#include "support/CachedLog.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPasses = 200000;

// The data root of this run; removed when the benchmarks end.
fs::path root;

void PrepareDataRoot()
{
    if (!root.empty())
        return;
    std::string pattern = (fs::temp_directory_path() / "vellora-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    fs::create_directories(root / "LOG");
    theApp.m_strDataRoot = root.string();
    Tovanix::String error;
    InitializeCachedLogging(30, &error);
    BuildBuiltInFunctionTable();
}

std::string ScriptLoop()
{
    return "int i = 0;\n"
           "int s = 0;\n"
           "double d = 0.5;\n"
           "while (i < " + std::to_string(kPasses) + ")\n"
           "{\n"
           "    i += 1;\n"
           "    s = i;\n"
           "    d += 1.5;\n"
           "    if (s > 0)\n"
           "    {\n"
           "        s += 1;\n"
           "    }\n"
           "}\n";
}

std::string CallLoop()
{
    return "int i = 0;\n"
           "int n = 0;\n"
           "STRING t = \"abcdef\";\n"
           "while (i < " + std::to_string(kPasses) + ")\n"
           "{\n"
           "    i += 1;\n"
           "    StrLen(t, n);\n"
           "}\n";
}

// The same loops in a Python function (its fastest common form); the child
// prints the nanoseconds of one timed pass after one warm-up pass.
std::string PythonCommand(const std::string& body)
{
    const std::string program =
        "import time\n"
        "def loop(n):\n" + body +
        "loop(" + std::to_string(kPasses) + ")\n"
        "t = time.perf_counter_ns()\n"
        "loop(" + std::to_string(kPasses) + ")\n"
        "print(time.perf_counter_ns() - t)\n";
    return "python3 -c '" + program + "'";
}

const char* kPythonSimpleLoop =
    "    i = 0\n"
    "    s = 0\n"
    "    d = 0.5\n"
    "    while i < n:\n"
    "        i += 1\n"
    "        s = i\n"
    "        d += 1.5\n"
    "        if s > 0:\n"
    "            s += 1\n";

const char* kPythonCallLoop =
    "    i = 0\n"
    "    k = 0\n"
    "    t = \"abcdef\"\n"
    "    while i < n:\n"
    "        i += 1\n"
    "        k = len(t)\n";

// Seconds of one timed Python pass, or a negative value when python3 failed.
double RunPythonOnce(const std::string& command)
{
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return -1.0;
    char buffer[64] = {};
    const bool read = std::fgets(buffer, sizeof buffer, child) != nullptr;
    const int status = pclose(child);
    if (!read || status != 0)
        return -1.0;
    return std::strtod(buffer, nullptr) / 1e9;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void LoopBesidePython(benchmark::State& state, const std::string& loop, const std::string& pythonBody,
                      double statementsPerPass)
{
    PrepareDataRoot();
    Script script(0);
    std::istringstream file(loop);
    CString error;
    if (!script.mainCode.Load(script, file, "bench.scr", 0, error, false)) {
        state.SkipWithError(error.GetString());
        return;
    }
    auto runOurs = [&]() -> double {
        script.running = true;
        std::vector<Variable> variables;
        const auto start = std::chrono::steady_clock::now();
        const bool ran = script.mainCode.Execute(script, variables, error, "bench.scr");
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return ran ? took.count() : -1.0;
    };
    runOurs();  // warm-up

    const std::string python = PythonCommand(pythonBody);
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        const double our = runOurs();
        if (our < 0) {
            state.SkipWithError(error.GetString());
            return;
        }
        state.SetIterationTime(our);
        ours.push_back(our);
        const double their = RunPythonOnce(python);
        if (their <= 0) {
            state.SkipWithError("python3 did not run the loop");
            return;
        }
        theirs.push_back(their);
    }
    const double statements = kPasses * statementsPerPass;
    const double our = Median(ours), their = Median(theirs);
    state.counters["ours_stmt_per_s"] = statements / our;
    state.counters["python3_stmt_per_s"] = statements / their;
    state.counters["ours_over_python3"] = our / their;
    state.counters["load1"] = bench::LoadOne();
}
void BM_SimpleStatementsBesidePython(benchmark::State& state)
{
    LoopBesidePython(state, ScriptLoop(), kPythonSimpleLoop, 6.0);
}
BENCHMARK(BM_SimpleStatementsBesidePython)->UseManualTime()->Iterations(15)->Repetitions(3)->Unit(
    benchmark::kMillisecond);

void BM_BuiltInCallsBesidePython(benchmark::State& state)
{
    LoopBesidePython(state, CallLoop(), kPythonCallLoop, 3.0);
}
BENCHMARK(BM_BuiltInCallsBesidePython)->UseManualTime()->Iterations(15)->Repetitions(3)->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!root.empty()) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    return 0;
}
