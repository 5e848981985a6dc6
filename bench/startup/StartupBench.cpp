// Start-up on the virtual instrument with fresh machine folders, headless:
// the whole sequence, and the steps that take most of it. Each run starts a
// new data root, so every run is a first start; the program's folder holds
// what the built program's folder holds (the USB lister beside it), so the
// power and camera probe takes the program's own path. Beside each figure:
// `sleeps_ms`, the fixed waits the sequence sleeps on its own thread, which
// no speed-up removes, and `ratio`, the figure over them. The folders are
// removed at the end.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "app/VelloraApp.h"
#include "program/StartUp.h"
#include "app/Camera.h"
#include "imaging/LiveView.h"
#include "imaging/RenderList.h"
#include "platform/Clock.h"
#include "platform/UiBridge.h"
#include "sim/VirtualInstrumentSession.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

fs::path BenchRoot() { return fs::temp_directory_path() / ("vellora_bench_startup_" + std::to_string(getpid())); }

// The real clock, counting what the measured thread sleeps.
class SleepTally : public platform::Clock {
public:
    SleepTally() : m_real(platform::GetClock()) {}
    std::chrono::steady_clock::time_point Now() override { return m_real.Now(); }
    std::chrono::system_clock::time_point WallNow() override { return m_real.WallNow(); }
    void SleepFor(std::chrono::milliseconds duration) override {
        if (std::this_thread::get_id() == m_measured) m_slept += duration.count();
        m_real.SleepFor(duration);
    }
    bool TimedWait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout,
                   const std::function<bool()>& ready) override {
        return m_real.TimedWait(cv, lock, timeout, ready);
    }
    // Counts from here the sleeps of the calling thread.
    void Measure() {
        m_measured = std::this_thread::get_id();
        m_slept = 0;
    }
    double SleptMs() const { return static_cast<double>(m_slept.load()); }

private:
    platform::Clock& m_real;
    std::thread::id m_measured;
    std::atomic<long long> m_slept{0};
};

void ReportAgainstSleeps(benchmark::State& state, double ms, const SleepTally& tally) {
    state.counters["sleeps_ms"] = tally.SleptMs();
    if (tally.SleptMs() > 0) state.counters["ratio"] = ms / tally.SleptMs();
    double load[1] = {0.0};
    getloadavg(load, 1);
    state.counters["load1"] = load[0];
}

// Fresh public documents, program data, program and runtime folders for one
// run; the program folder holds the USB lister, as the built program's does.
void FreshFolders(int run) {
    const fs::path root = BenchRoot() / std::to_string(run);
    fs::remove_all(root);
    for (const char* folder : {"PublicDocuments", "ProgramData", "Program", "Runtime"}) {
        fs::create_directories(root / folder);
    }
    fs::copy_file(VELLORA_USB_LISTER, root / "Program" / "USBDeview.exe", fs::copy_options::overwrite_existing);
    fs::permissions(root / "Runtime", fs::perms::owner_all, fs::perm_options::replace);
    setenv("VELLORA_PUBLIC_DOCUMENTS", (root / "PublicDocuments").c_str(), 1);
    setenv("VELLORA_PROGRAM_DATA", (root / "ProgramData").c_str(), 1);
    setenv("VELLORA_PROGRAM_DIR", (root / "Program").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "Runtime").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "DataHome").c_str(), 1);
}

void EndStart() {
    StopStartupThreads();
    StopLiveViewThread(nullptr);
    StopImageRenderThread();
    ReleaseInstanceLock();
    theApp.m_pCamera.Reset();
}

// From the first step to the end of the sequence: the main window's slot
// (after the settings file), then the windows made after discovery and the
// test grab. Counters: when each was reached, in ms.
void BM_StartUpToReady(benchmark::State& state) {
    platform::ScriptedUiBridge ui;
    platform::ScopedUiBridge useUi(ui);
    sim::VirtualInstrumentSession instrument;
    std::string error;
    if (!instrument.Start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    SleepTally tally;
    platform::ScopedClock useTally(tally);
    int run = 0;
    double mainWindowMs = 0;
    double devicesReadyMs = 0;
    double totalMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FreshFolders(run++);
        Clock::time_point start;
        StartupWindows windows;
        windows.createMainWindow = [&] {
            mainWindowMs += Ms(Clock::now() - start);
            return true;
        };
        windows.createModelessWindows = [&] { devicesReadyMs += Ms(Clock::now() - start); };
        SetStartupWindows(windows);
        state.ResumeTiming();

        tally.Measure();
        start = Clock::now();
        const bool started = theApp.InitInstance();
        totalMs += Ms(Clock::now() - start);

        state.PauseTiming();
        SetStartupWindows({});
        EndStart();
        if (!started) {
            const auto boxes = ui.ShownBoxes();
            state.SkipWithError(boxes.empty() ? "start-up failed" : boxes.back().text.c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.counters["main_window_ms"] = benchmark::Counter(mainWindowMs / run);
    state.counters["devices_ready_ms"] = benchmark::Counter(devicesReadyMs / run);
    ReportAgainstSleeps(state, totalMs / run, tally);
}
// One run per process: the camera library keeps its opens 5 s apart.
BENCHMARK(BM_StartUpToReady)->Unit(benchmark::kMillisecond)->Iterations(1);

// The power and camera probe with the instrument on: the USB listing and the
// fixed 2 s settling wait.
void BM_InstrumentPowerCheck(benchmark::State& state) {
    platform::ScriptedUiBridge ui;
    platform::ScopedUiBridge useUi(ui);
    sim::VirtualInstrumentSession instrument;
    std::string error;
    if (!instrument.Start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    FreshFolders(100);
    SleepTally tally;
    platform::ScopedClock useTally(tally);
    double totalMs = 0;
    int runs = 0;
    for (auto _ : state) {
        tally.Measure();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(CheckInstrumentPower());
        totalMs += Ms(Clock::now() - start);
        ++runs;
    }
    ReportAgainstSleeps(state, totalMs / runs, tally);
}
BENCHMARK(BM_InstrumentPowerCheck)->Unit(benchmark::kMillisecond)->Iterations(2);

// The serial discovery of the pumps and the stage over COM1..COM99.
void BM_SerialDiscovery(benchmark::State& state) {
    platform::ScriptedUiBridge ui;
    platform::ScopedUiBridge useUi(ui);
    sim::VirtualInstrumentSession instrument;
    std::string error;
    if (!instrument.Start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    FreshFolders(200);
    SleepTally tally;
    platform::ScopedClock useTally(tally);
    double totalMs = 0;
    int runs = 0;
    for (auto _ : state) {
        tally.Measure();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(theApp.ReInitializeSerialPortDevices(nullptr));
        totalMs += Ms(Clock::now() - start);
        ++runs;
    }
    ReportAgainstSleeps(state, totalMs / runs, tally);
}
BENCHMARK(BM_SerialDiscovery)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // The virtual instrument publishes its USB devices for the lister, a
    // process of its own, before a run's folders exist: the list goes into
    // this process's folder, where the lister reads it too, not into the
    // user's program-data folder.
    fs::create_directories(BenchRoot());
    setenv("VELLORA_VIRTUAL_USB_DEVICES", (BenchRoot() / "virtual_usb_devices.txt").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(BenchRoot(), ignored);
    return 0;
}
