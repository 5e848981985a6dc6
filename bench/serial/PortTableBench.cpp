// The port table as discovery uses it: every COM number from 1 to 99 looked
// up once, with a port table file of 20,000 lines (about 500 KB). The file is
// parsed only when it changes, so a pass costs 99 small lookups, not 99 reads.
// The peer, in turns with a pass: one plain read of the same file.

#include "platform/PortTable.h"

#include "bench/support/PairedTiming.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct PortsFile {
    std::string dir;

    PortsFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vellora-ports-bench-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        setenv("VELLORA_PROGRAM_DATA", dir.c_str(), 1);
        unsetenv("VELLORA_COM_PORTS");
        std::ofstream file(dir + "/ComPorts.ini", std::ios::binary);
        file << "[Ports]\r\n";
        for (int line = 0; line < 20000; ++line) {
            file << "; spare line " << line << " of the instrument computer's serial adapters\r\n";
        }
        for (int port = 1; port <= 99; port += 7) file << "COM" << port << "=/dev/ttyUSB" << port << "\r\n";
    }
    ~PortsFile() { std::filesystem::remove_all(dir); }
};

void BM_DiscoveryScanOfCom1To99(benchmark::State& state) {
    static PortsFile file;
    for (auto _ : state) {
        for (int port = 1; port <= 99; ++port) benchmark::DoNotOptimize(platform::ComPortDevicePath(port));
    }
}
BENCHMARK(BM_DiscoveryScanOfCom1To99)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2)->Repetitions(3);

void BM_DiscoveryScanAgainstOneRead(benchmark::State& state) {
    static PortsFile file;
    bench::RunPaired(
        state,
        [] {
            for (int port = 1; port <= 99; ++port) benchmark::DoNotOptimize(platform::ComPortDevicePath(port));
        },
        [] {
            std::ifstream in(file.dir + "/ComPorts.ini", std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            benchmark::DoNotOptimize(text.data());
        },
        "one_read");
}
BENCHMARK(BM_DiscoveryScanAgainstOneRead)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
