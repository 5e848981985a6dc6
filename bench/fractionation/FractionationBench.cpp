// The fractionation pipeline on a recorded experiment of 40 frames of
// 2448 x 2048: channel rows 500 to 1599, noise with cells flowing through,
// meniscus templates that match nowhere (so both searches scan all their
// frames) and the split line cached in the settings file.
//
//   BM_FractionationAnalysis  the whole pipeline, as the run screen calls it
//   BM_FractionationSteps     the same steps called one by one, with the
//                             pipeline's frame cache (decoded before the
//                             searches here, not beside them); counters give
//                             each step's processor seconds
//   BM_FractionationAgainstDecode  the whole pipeline in turns with its bound,
//                             decoding each frame once on 8 threads; counter
//                             `ratio` is ours / bound (target: at most 2.5),
//                             `decodes_per_frame` the pipeline's decodes per
//                             run over the frames (target: 1), `direct_reads`
//                             1 when every frame read took the direct decoding
//   BM_FractionationFiledAgainstPlain  the whole pipeline on the filed frames
//                             in turns with the same frames written by
//                             cv::imwrite without metadata; `ratio` is filed /
//                             plain (target: at most 1.05)
//
// The frames are filed once by the program's own filing (with their XMP
// text and capture log) into a temporary data root, removed at the end.

#include "analysis/AnalysisEngineState.h"
#include "analysis/ExperimentFolder.h"
#include "analysis/ExperimentFrameCache.h"
#include "analysis/FlowGeometry.h"
#include "analysis/FractionationAnalysis.h"
#include "analysis/FractionationPipeline.h"
#include "analysis/MeniscusSearch.h"
#include "analysis/SplitLineDetection.h"
#include "app/VelloraApp.h"
#include "bench/support/DecodeBound.h"
#include "bench/support/FiledExperiment.h"
#include "bench/support/PairedTiming.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 40;
constexpr int kWidth = 2448;
constexpr int kHeight = 2048;

// The experiment filed by the program, and its frames.
bench::FiledExperiment& RecordedExperiment()
{
    static const std::unique_ptr<bench::FiledExperiment> experiment = [] {
        bench::FiledExperiment::Options options;
        options.name = "Exp1";
        options.settingsSections =
            "[Cartridge]\r\nCartridgeUpperChannel=500\r\nCartridgeLowerChannel=1599\r\n"
            "CartridgeChannelDetectedOffset=3\r\nCartridgeChannelDetectedRotation=0.004\r\n"
            "CartridgeChannelDetectedRotationCenterX=1224\r\nCartridgeChannelDetectedRotationCenterY=1024\r\n"
            "[CalibrationSettings]\r\nimage_pixels_per_mm=100\r\n";
        options.installSuppliedFiles = false;  // the meniscus templates below instead
        options.pump1UlPerMin = 60;
        options.pump2UlPerMin = 20;
        options.periodMs = 1500;
        auto e = std::make_unique<bench::FiledExperiment>(options);

        cv::RNG rng(17);
        for (const char* kind : {"lead", "trail"}) {
            const fs::path templates = e->DataRoot() / "Templates" / (std::string(kind) + "-meniscus-templates");
            fs::create_directories(templates);
            cv::Mat templ(300, 160, CV_8UC1, cv::Scalar(0));
            cv::line(templ, {0, 0}, {159, 299}, cv::Scalar(255), 9);
            cv::imwrite((templates / "meniscus.png").string(), templ);
        }
        for (int i = 0; i < kFrames; ++i) {
            cv::Mat frame(kHeight, kWidth, CV_16UC1);
            rng.fill(frame, cv::RNG::NORMAL, 20000, 600);
            for (int cell = 0; cell < 400; ++cell)
                cv::circle(frame, {rng.uniform(0, kWidth), rng.uniform(1100, 1600)}, 6, cv::Scalar(32000), -1);
            e->File(frame, "Brightfield", i, 0, 1000, true);
        }
        e->Finish();
        return e;
    }();
    return *experiment;
}

// Processor seconds of all threads: on a busy machine they show where the
// work goes better than the wall clock.
double Seconds(const std::function<bool()>& step, bool& ok)
{
    const std::clock_t start = std::clock();
    ok = step() && ok;
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

void BM_FractionationAnalysis(benchmark::State& state)
{
    const bench::FiledExperiment& e = RecordedExperiment();
    for (auto _ : state) {
        double top = 0, bottom = 0;
        std::string error;
        if (!FractionationAnalysis(nullptr, e.Folder(), "Fractions", top, bottom, &error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(top);
    }
}
BENCHMARK(BM_FractionationAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FractionationSteps(benchmark::State& state)
{
    const std::string folder = RecordedExperiment().Folder();
    double load = 0, splitLine = 0, decode = 0, lead = 0, trail = 0, geometry = 0, analysis = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> engine(AnalysisEngineLock());
        ResetMeniscusSearches();
        ResetFlowGeometry();
        ExperimentDataSet data;
        std::string error;
        bool ok = true;
        load += Seconds(
            [&] {
                OpenExperimentFolder(data, folder);
                data.frameCache = std::make_shared<ExperimentFrameCache>();
                return ParseCaptureLog(data, data.captureLogPath) &&
                       ReadExperimentSettings(data, data.settingsFilePath, &error);
            },
            ok);
        splitLine += Seconds([&] { return DetectSplitLineFromLogs(data, folder, data.settingsFilePath, &error); }, ok);
        decode += Seconds(
            [&] {
                PrefetchExperimentFrames(data, folder);
                data.frameCache->StartPrefetch({});  // waits for the frames' prefetch
                return true;
            },
            ok);
        lead += Seconds([&] { return LeadMeniscusIndex(folder, data, &error); }, ok);
        trail += Seconds([&] { return TrailMeniscusIndex(folder, data, &error); }, ok);
        geometry += Seconds(
            [&] { return CalculateSplitLine(data, &error) && CalculatePixelShiftPerFrame(data, &error); }, ok);
        analysis += Seconds(
            [&] { return ConductFractionationAnalysis(folder, data.experimentName, "Fractions", data, &error); }, ok);
        if (!ok)
            state.SkipWithError(error.c_str());
        ResetMeniscusSearches();
        ResetFlowGeometry();
        ResetFractionationState();
    }
    const auto average = benchmark::Counter::kAvgIterations;
    state.counters["load_s"] = benchmark::Counter(load, average);
    state.counters["splitline_s"] = benchmark::Counter(splitLine, average);
    state.counters["decode_s"] = benchmark::Counter(decode, average);
    state.counters["lead_s"] = benchmark::Counter(lead, average);
    state.counters["trail_s"] = benchmark::Counter(trail, average);
    state.counters["geometry_s"] = benchmark::Counter(geometry, average);
    state.counters["analysis_s"] = benchmark::Counter(analysis, average);
}
BENCHMARK(BM_FractionationSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_FractionationAgainstDecode(benchmark::State& state)
{
    const bench::FiledExperiment& e = RecordedExperiment();
    const std::vector<std::string>& frames = e.Files();
    bench::DecodeCount decodes;
    bench::RunPaired(
        state,
        [&] {
            double top = 0, bottom = 0;
            std::string error;
            decodes.Run([&] {
                if (!FractionationAnalysis(nullptr, e.Folder(), "Fractions", top, bottom, &error))
                    state.SkipWithError(error.c_str());
            });
        },
        [&] { bench::DecodeOnce(frames); }, "decode");
    state.counters["decodes_per_frame"] = decodes.PerFile(frames.size());
    state.counters["direct_reads"] = bench::AllReadsDirect() ? 1 : 0;
}
BENCHMARK(BM_FractionationAgainstDecode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_FractionationFiledAgainstPlain(benchmark::State& state)
{
    bench::FiledExperiment& e = RecordedExperiment();
    const std::string plain = e.PlainCopy();
    const auto analyse = [&](const std::string& folder) {
        double top = 0, bottom = 0;
        std::string error;
        if (!FractionationAnalysis(nullptr, folder, "Fractions", top, bottom, &error))
            state.SkipWithError(error.c_str());
    };
    bench::RunPaired(
        state, [&] { analyse(e.Folder()); }, [&] { analyse(plain); }, "plain");
}
BENCHMARK(BM_FractionationFiledAgainstPlain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv)
{
    cv::setNumThreads(8);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
