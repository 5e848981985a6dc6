// The montage pipeline on a recorded experiment of 40 flowing frames of
// 2448 x 2048 (plus two standing ones): each step alone and the whole
// pipeline. The frames are the virtual camera's pictures of a sample plug
// crossing the channel, filed once by the program's own filing (with their
// XMP text and capture log) into a temporary data root with the supplied
// templates.
//
// BM_MontageAgainstDecode runs the whole pipeline in turns with its bound,
// decoding each image once on 8 threads; counter `ratio` is ours / bound
// (target: at most 2), `decodes_per_frame` the pipeline's decodes per run
// over the images (target: 1), `direct_reads` 1 when every frame read so far
// took the direct decoding.
// BM_MontageFiledAgainstPlain runs it on the filed frames in turns with the
// same frames written by cv::imwrite without metadata; `ratio` is filed /
// plain (target: at most 1.05). The folders are removed at the end.
//
// Run: build/<dir>/bench/recorded/recorded_bench

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "analysis/AnalysisEngineState.h"
#include "analysis/ExperimentFolder.h"
#include "analysis/FalseColourFrames.h"
#include "analysis/FlowGeometry.h"
#include "analysis/MeniscusSearch.h"
#include "analysis/MontageImage.h"
#include "analysis/MontagePipeline.h"
#include "analysis/SplitLineDetection.h"
#include "bench/support/DecodeBound.h"
#include "bench/support/FiledExperiment.h"
#include "bench/support/PairedTiming.h"
#include "sim/CameraScene.h"

namespace {

constexpr int kStanding = 2;
constexpr int kFlowing = 40;

std::unique_ptr<bench::FiledExperiment> g_filed;
std::filesystem::path g_experiment;

// The plug moves 300 pixels a frame (3 ul at 100 pixels per ul); it is
// 120 ul long, so the lead shows in the first quarter and the trail in the
// second half of the run.
void PrepareExperiment()
{
    if (g_filed)
        return;
    const auto walls = sim::ChannelGeometry::ForSensorHeight(2048);
    bench::FiledExperiment::Options options;
    options.settingsSections = "[CalibrationSettings]\r\nimage_pixels_per_mm=400\r\n[Cartridge]\r\nCartridgeUpperChannel=" +
                               std::to_string(walls.upperWallBottom) +
                               "\r\nCartridgeLowerChannel=" + std::to_string(walls.lowerWallTop - 1) + "\r\n";
    options.logHeaderLines = {"Cartridge barcode 410-000-0001"};
    g_filed = std::make_unique<bench::FiledExperiment>(options);
    sim::SceneRenderer renderer;
    for (int index = 0; index < kStanding + kFlowing; ++index) {
        const int flowing = index - kStanding;
        sim::SampleContent sample;
        sample.plug = true;
        sample.leadMeniscusColumn = flowing < 0 ? -50 : -50 + 300.0 * (flowing + 1);
        sample.trailMeniscusColumn = sample.leadMeniscusColumn - 12000;
        sample.splitLineRow = walls.lowerWallTop - 0.6 * (walls.lowerWallTop - walls.upperWallBottom);
        sim::SceneView view;
        view.ledMask = 1;
        view.sample = &sample;
        sim::SceneExposure exposure;
        exposure.exposureUs = 10000;
        exposure.noiseKey = static_cast<uint64_t>(index + 1);
        cv::Mat frame(2048, 2448, CV_16UC1);
        renderer.Render(view, exposure, frame.ptr<uint16_t>());
        frame *= 16;
        cv::flip(frame, frame, 1);
        g_filed->File(frame, "Brightfield", index, 0, 10000, flowing >= 0);
    }
    g_filed->Finish();
    g_experiment = g_filed->Folder();
}

// The data set as the pipeline loads it.
ExperimentDataSet Loaded()
{
    ExperimentDataSet data;
    std::string error;
    OpenExperimentFolder(data, g_experiment.string());
    ParseCaptureLog(data, data.captureLogPath);
    ReadExperimentSettings(data, data.settingsFilePath, &error);
    DetectSplitLineFromLogs(data, g_experiment.string(), data.settingsFilePath, &error);
    return data;
}

void BM_LoadAndDetectSplitLine(benchmark::State& state)
{
    PrepareExperiment();
    for (auto _ : state)
        benchmark::DoNotOptimize(Loaded());
}
BENCHMARK(BM_LoadAndDetectSplitLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DisplayLevels(benchmark::State& state)
{
    PrepareExperiment();
    const ExperimentDataSet data = Loaded();
    for (auto _ : state) {
        FalseColourLevels levels;
        ComputeReferenceContrastLevels(data, levels);
    }
}
BENCHMARK(BM_DisplayLevels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeniscusSearches(benchmark::State& state)
{
    PrepareExperiment();
    const ExperimentDataSet data = Loaded();
    std::string error;
    for (auto _ : state) {
        ResetMeniscusSearches();
        LeadMeniscusIndex(g_experiment.string(), data, &error);
        TrailMeniscusIndex(g_experiment.string(), data, &error);
    }
    state.counters["lead"] = g_LeadMeniscusSearch.frameIndex;
    state.counters["trail"] = g_TrailMeniscusSearch.frameIndex;
}
BENCHMARK(BM_MeniscusSearches)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MontageImage(benchmark::State& state)
{
    PrepareExperiment();
    const ExperimentDataSet data = Loaded();
    std::string error;
    ResetMeniscusSearches();
    LeadMeniscusIndex(g_experiment.string(), data, &error);
    TrailMeniscusIndex(g_experiment.string(), data, &error);
    CalculateSplitLine(data, &error);
    CalculatePixelShiftPerFrame(data, &error);
    ChannelDisplaySettings levels;
    ComputeReferenceContrastLevels(data, levels);
    for (auto _ : state) {
        if (!CreateMontageImage(g_experiment.string(), data, levels, "BenchMontage", &error))
            state.SkipWithError(error.c_str());
    }
    ExperimentDataSet emptied;
    ResetAfterPipeline(emptied);
}
BENCHMARK(BM_MontageImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeMontagePipeline(benchmark::State& state)
{
    PrepareExperiment();
    std::string error;
    for (auto _ : state) {
        if (!CreateMontage(nullptr, g_experiment.string(), 0, 0, "BenchMontage", &error))
            state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_WholeMontagePipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MontageAgainstDecode(benchmark::State& state)
{
    PrepareExperiment();
    const std::vector<std::string>& images = g_filed->Files();
    std::string error;
    bench::DecodeCount decodes;
    bench::RunPaired(
        state,
        [&] {
            decodes.Run([&] {
                if (!CreateMontage(nullptr, g_experiment.string(), 0, 0, "BenchMontage", &error))
                    state.SkipWithError(error.c_str());
            });
        },
        [&] { bench::DecodeOnce(images); }, "decode");
    state.counters["decodes_per_frame"] = decodes.PerFile(images.size());
    state.counters["direct_reads"] = bench::AllReadsDirect() ? 1 : 0;
}
BENCHMARK(BM_MontageAgainstDecode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_MontageFiledAgainstPlain(benchmark::State& state)
{
    PrepareExperiment();
    const std::string plain = g_filed->PlainCopy();
    std::string error;
    bench::RunPaired(
        state,
        [&] {
            if (!CreateMontage(nullptr, g_experiment.string(), 0, 0, "BenchMontage", &error))
                state.SkipWithError(error.c_str());
        },
        [&] {
            if (!CreateMontage(nullptr, plain, 0, 0, "BenchMontage", &error))
                state.SkipWithError(error.c_str());
        },
        "plain");
}
BENCHMARK(BM_MontageFiledAgainstPlain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv)
{
    cv::setNumThreads(8);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_filed.reset();
    return 0;
}
