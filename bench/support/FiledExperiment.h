#pragma once

// A recorded experiment as the program files one, for the benchmarks of the
// analyses that read recordings: a data root with its main settings file, a
// new experiment made by the program, and each frame filed by
// SaveImageToExperiment (a PNG file with its XMP text, and its row of the
// capture log). The virtual pumps answer on their serial line while the
// frames are filed, so the log's rows carry the pump columns: speed 0 while
// the pumps stand, their set speeds while they dispense. Frames are filed
// a period apart on a clock of the benchmark's own, installed only while
// filing.
//
// PlainCopy() gives the same experiment with every frame written again by
// cv::imwrite (the same pixels, no metadata), for timing an analysis of
// filed frames in turns with the same analysis of plain ones.

#include "app/ImageCaptureLogHeader.h"
#include "app/SuppliedFiles.h"
#include "app/VelloraApp.h"
#include "devices/TecanCentris.h"
#include "imaging/ExperimentFolders.h"
#include "imaging/ImageFiling.h"
#include "platform/Clock.h"
#include "sim/PumpSimulator.h"
#include "support/AppLogs.h"
#include "support/CachedLog.h"
#include "support/SerialPort.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

class FiledExperiment {
public:
    struct Options {
        std::string name = "Bench";
        // Sections of the main settings file after [ExperimentSettings]; the
        // experiment's settings file is the program's copy of it.
        std::string settingsSections;
        bool installSuppliedFiles = true;  // templates and the rest of a new data root
        // Lines a run's script queues for the capture log's header.
        std::vector<std::string> logHeaderLines;
        double pump1UlPerMin = 54;
        double pump2UlPerMin = 36;
        int periodMs = 2000;  // between two frames
    };

    // Makes the data root under a temporary folder of its own and the
    // experiment in it; throws when the program refuses.
    explicit FiledExperiment(const Options& options) : m_options(options)
    {
        m_root = std::filesystem::temp_directory_path() / ("vellora-filed-bench-" + std::to_string(::getpid()) + "-" +
                                                           std::to_string(NextNumber()));
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root / "LOG");
        std::filesystem::create_directories(m_root / "Backup");
        theApp.m_strDataRoot = m_root.c_str();
        theApp.m_strFileVersion = "1.0.0.0";
        theApp.m_strDisplayName = "Vellora";
        theApp.m_strCartridgeTypeCode = "";
        g_IniPath = (m_root / "Vellora.ini").c_str();
        theApp.m_strIniPath = g_IniPath;
        SetAppLogSources({&theApp.m_strDataRoot, &theApp.m_strFileVersion, &theApp.m_strDisplayName, &g_IniPath});
        if (!_CachedLog_semaphore)
            _CachedLog_semaphore = new platform::Semaphore(1, 1);
        std::string error;
        if (options.installSuppliedFiles && !InstallMissingDataRootFiles(m_root.c_str(), &error))
            throw std::runtime_error(error);
        std::ofstream(m_root / "Vellora.ini", std::ios::binary)
            << "[ExperimentSettings]\r\nDataDirectory=" << (m_root / "Data").string()
            << "\r\nCreateDailySubDirectory=FALSE\r\n" << options.settingsSections;

        m_clock.SetWallTime(std::chrono::system_clock::from_time_t(1772618400));  // 2026-03-04, 10:00 UTC
        platform::ScopedClock useClock(m_clock);
        // No cartridge is scanned: the channel rows are the benchmark's own
        // settings, not a catalogue entry's.
        SetCartridgeOffsetsWriter([](const char*, const char*, CString&) { return true; });
        CString failed;
        const bool made = CreateNewExperiment(options.name.c_str(), failed);
        SetCartridgeOffsetsWriter(nullptr);
        if (!made)
            throw std::runtime_error(failed.GetString());
        // The capture log lies in the experiment's folder and takes its name.
        m_folder = std::filesystem::path(ExperimentCaptureLogPath()).parent_path().string();
        CreateImageCaptureLogHeaderSemaphore();
        for (const std::string& line : options.logHeaderLines)
            QueueImageCaptureLogHeaderLine(line.c_str());
        StartPumps();
    }

    ~FiledExperiment()
    {
        StopPumps();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    FiledExperiment(const FiledExperiment&) = delete;
    FiledExperiment& operator=(const FiledExperiment&) = delete;

    // Files one frame as a capture step does; `pumping` says whether the
    // pumps dispense meanwhile. Returns the file's path.
    std::string File(const cv::Mat& frame, const char* typeName, int captureIndex, int typeIndex, int exposureUs,
                     bool pumping)
    {
        platform::ScopedClock useClock(m_clock);
        if (pumping && !m_pumping) {
            for (int pump = 1; pump <= 2; ++pump)
                m_pumps->HoldBusy(pump, std::chrono::hours(1));
            m_pumping = true;
        }
        CString error, logPath;
        if (!SaveImageToExperiment(frame, typeName, captureIndex, typeIndex, exposureUs, error, nullptr, &logPath))
            throw std::runtime_error(error.GetString());
        m_logPath = logPath.GetString();
        m_clock.Advance(std::chrono::milliseconds(m_options.periodMs));
        m_files.push_back(LastFiled(typeName, captureIndex));
        return m_files.back();
    }

    // Ends the recording: the pumps go away, the capture log is on disk.
    void Finish()
    {
        StopPumps();
        Tovanix::String error;
        if (!m_logPath.empty())
            CachedLogging::Release(m_logPath.c_str(), &error);
    }

    const std::filesystem::path& DataRoot() const { return m_root; }
    const std::string& Folder() const { return m_folder; }
    const std::vector<std::string>& Files() const { return m_files; }

    // The experiment copied beside this one, every frame written again by
    // cv::imwrite; its folder. Made once.
    const std::string& PlainCopy()
    {
        if (!m_plain.empty())
            return m_plain;
        const std::filesystem::path from(m_folder);
        const std::filesystem::path to = from.parent_path() / (from.filename().string() + "-plain");
        std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
        for (const std::string& file : m_files) {
            const std::filesystem::path plain = to / std::filesystem::path(file).lexically_relative(from);
            if (!cv::imwrite(plain.string(), cv::imread(file, cv::IMREAD_UNCHANGED)))
                throw std::runtime_error("cannot write " + plain.string());
        }
        m_plain = to.string();
        return m_plain;
    }

    // A path of this experiment's as it lies in the plain copy.
    std::string InPlainCopy(const std::string& path)
    {
        return (std::filesystem::path(PlainCopy()) / std::filesystem::path(path).lexically_relative(m_folder)).string();
    }

private:
    static int NextNumber()
    {
        static int number = 0;
        return ++number;
    }

    std::string LastFiled(const char* typeName, int captureIndex) const
    {
        char tail[64];
        std::snprintf(tail, sizeof tail, "_%s_%04d.png", typeName, captureIndex);
        const std::string prefix = std::filesystem::path(m_folder).filename().string();
        return (std::filesystem::path(m_folder) / "Images" / (prefix + tail)).string();
    }

    void StartPumps()
    {
        m_pumps = std::make_unique<sim::PumpSimulator>();
        m_pumps->SetSpeedFactor(0);  // set-up moves finish at once
        std::string error;
        if (!m_pumps->Start(kPumpPort, &error))
            throw std::runtime_error(error);
        Tovanix::String failed;
        bool ok = SetupSerialPort(kPumpPort, sim::PumpSimulator::kBaudRate, &failed);
        for (int pump = 1; ok && pump <= 2; ++pump)
            ok = TecanCentris::InitializeSyringePump(kPumpPort, pump, &failed) &&
                 TecanCentris::SetValveOutput(kPumpPort, pump, &failed) &&
                 TecanCentris::SetTopSpeed(kPumpPort, pump, pump == 1 ? m_options.pump1UlPerMin : m_options.pump2UlPerMin,
                                           &failed);
        if (!ok)
            throw std::runtime_error(failed.c_str());
        theApp.m_nPumpComPort = kPumpPort;
    }

    void StopPumps()
    {
        if (!m_pumps)
            return;
        theApp.m_nPumpComPort = 0;
        ReleaseSerialPort(kPumpPort);
        m_pumps->Stop();
        m_pumps.reset();
    }

    static constexpr int kPumpPort = 7;

    Options m_options;
    std::filesystem::path m_root;
    std::string m_folder;
    std::string m_logPath;
    std::string m_plain;
    std::vector<std::string> m_files;
    platform::ManualClock m_clock;
    std::unique_ptr<sim::PumpSimulator> m_pumps;
    bool m_pumping = false;
};

}  // namespace bench
