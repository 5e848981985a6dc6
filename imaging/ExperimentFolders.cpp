#include "imaging/ExperimentFolders.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>
#include <system_error>
#include <vector>

#include "app/CartridgeTypes.h"
#include "app/ExperimentWorkflow.h"
#include "app/ExperimentNaming.h"
#include "app/VelloraApp.h"
#include "platform/Files.h"
#include "platform/UiBridge.h"
#include "platform/Time.h"
#include "support/AppLogs.h"
#include "support/Profile.h"

namespace {

const char* const kSection = "ExperimentSettings";
// The keys that name the current experiment, in the order they are written.
const std::array<const char*, 4> kExperimentKeys = {"ExperimentImageNamePrefix", "ExperimentFullName",
                                                    "ExperimentDirectory", "ExperimentFile"};

std::mutex g_experimentMutex;
// Set while no experiment is current although the settings file could not
// be written to say so: it may still name the experiment before, or a mix
// of two. Changed under g_experimentMutex.
std::atomic<bool> g_noneCurrentUnrecorded{false};
// Set when a creation failed while a recording was filing: no experiment is
// current once the recording has ended, unless one is created meanwhile.
// Changed under g_experimentMutex.
std::atomic<bool> g_noneCurrentAfterRecording{false};

std::mutex g_hooksMutex;
DiskFreeSpaceQuery g_diskFreeSpaceQuery;
CartridgeOffsetsWriter g_cartridgeOffsetsWriter;

std::string ReadSetting(const char* key, size_t characters) {
    std::string buffer(characters + 1, '\0');
    Tovanix::E_GetPrivateProfileString(kSection, key, "", buffer.data(), static_cast<uint32_t>(buffer.size()),
                                       g_IniPath);
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

CString UnwritableSettingMessage(const char* key) {
    CString message;
    message.Format("CreateNewExperiment() - unable to write [%s] %s to %s", kSection, key, g_IniPath.GetString());
    return message;
}

bool WriteSetting(const char* key, const std::string& value) {
    return Tovanix::E_WritePrivateProfileString(kSection, key, value.c_str(), g_IniPath);
}

// The settings name no experiment afterwards; false when the settings file
// could not be written (each key that stays is logged).
bool ClearExperimentKeys() {
    bool cleared = true;
    for (const char* key : kExperimentKeys) {
        if (ReadSetting(key, 1022).empty() || WriteSetting(key, "")) continue;
        LogErrAndInfo(__FILE__, __LINE__, UnwritableSettingMessage(key));
        cleared = false;
    }
    return cleared;
}

// Under g_experimentMutex. True, with the reason, while the settings could
// not record that no experiment is current; once the settings file takes
// the writes, it says so itself.
bool NoneCurrentUnrecorded(CString& reason) {
    if (!g_noneCurrentUnrecorded) return false;
    if (ClearExperimentKeys()) g_noneCurrentUnrecorded = false;
    reason.Format("There is no current experiment: its creation failed, and the settings file %s could not be "
                  "written to record that. Name an experiment before recording.",
                  g_IniPath.GetString());
    return true;
}

// Under g_experimentMutex. Once the recording beside which a creation
// failed has ended, no experiment is current: whoever looks first after
// its end clears the keys (the workflow thread, as the last step is filed,
// or a start, a capture or a creation that comes sooner). For a recording
// that starts (`recordingStarts`) the one before has ended once its series
// hands out no more steps, though its last step may still be filed: that
// step goes into the experiment it started in, whatever the keys say.
void SettleAfterRecording(bool recordingStarts = false) {
    if (!g_noneCurrentAfterRecording) return;
    if (recordingStarts ? theApp.m_bWorkflowRunning.load() : IsRecordingFiling()) return;
    g_noneCurrentAfterRecording = false;
    g_noneCurrentUnrecorded = !ClearExperimentKeys();
}

// Under g_experimentMutex.
RecordingExperiment ReadExperimentKeys() {
    RecordingExperiment experiment;
    experiment.directory = ReadSetting("ExperimentDirectory", 1022);
    experiment.imageNamePrefix = ReadSetting("ExperimentImageNamePrefix", 1022);
    experiment.captureLogPath = ExperimentLogPath(experiment.directory, ReadSetting("ExperimentFullName", 1022));
    return experiment;
}

bool IsActive(int type) {
    char key[32];
    std::snprintf(key, sizeof key, "IsActive%d", type);
    return strcasecmp(ReadSetting(key, 7).c_str(), "TRUE") == 0;
}

// The folder exists afterwards (one level is created when missing); false
// with the system's reason.
bool EnsureFolder(const std::string& folder, std::error_code& reason) {
    reason.clear();
    if (platform::DirectoryExists(folder)) return true;
    std::filesystem::create_directory(folder, reason);
    if (platform::DirectoryExists(folder)) return true;
    if (!reason) reason = std::make_error_code(std::errc::file_exists);
    return false;
}

// "Unable to create directory: <folder>" and why: a folder that cannot be
// written is named as such, any other reason is the system's.
void DirectoryError(const std::string& folder, const std::error_code& reason, CString& error) {
    std::string text = "Unable to create directory: " + folder + " : ";
    if (reason == std::errc::permission_denied || reason == std::errc::operation_not_permitted ||
        reason == std::errc::read_only_file_system) {
        std::filesystem::path path(folder);
        if (!path.has_filename()) path = path.parent_path();
        text += "the folder " + path.parent_path().string() + " cannot be written (" + reason.message() + ")";
    } else {
        text += reason.message();
    }
    error = text.c_str();
}

bool PlatformFreeSpace(const std::string& path, uint64_t* freeBytes, int* errorCode) {
    errno = 0;
    if (platform::GetDiskFreeSpace(path, freeBytes)) return true;
    *errorCode = errno ? errno : ENOENT;
    return false;
}

}  // namespace

std::string JoinExperimentPath(const char* folder, const char* name) {
    Tovanix::String path;
    path.SetPath(folder ? folder : "", name ? name : "");
    return platform::NativePath(path.c_str());
}

bool CheckExperimentNameRules(const std::string& name, bool limitLength, CString& error) {
    switch (FindExperimentNameProblem(name, limitLength)) {
    case ExperimentNameProblem::None:
        return true;
    case ExperimentNameProblem::Empty:
        error = "CreateNewExperiment() - the experiment name may not be empty.";
        return false;
    case ExperimentNameProblem::TooLong:
        error.Format("CreateNewExperiment() - the experiment name %s is longer than 32 characters.", name.c_str());
        return false;
    case ExperimentNameProblem::InvalidCharacters:
        error.Format("CreateNewExperiment() - the experiment name %s contains characters that a file name may not "
                     "hold.",
                     name.c_str());
        return false;
    case ExperimentNameProblem::DotsOnly:
        error = "CreateNewExperiment() - the experiment name may not be made of dots only.";
        return false;
    case ExperimentNameProblem::EndsInBlank:
        error.Format("CreateNewExperiment() - the experiment name \"%s\" ends in a blank, which Windows drops from a "
                     "folder name.",
                     name.c_str());
        return false;
    }
    return false;
}

std::string ExperimentLogPath(const std::string& directory, const std::string& fullName) {
    return JoinExperimentPath(directory.c_str(), (fullName + ".log").c_str());
}

bool CheckCurrentExperiment(CString& reason) {
    if (g_noneCurrentUnrecorded || g_noneCurrentAfterRecording) {
        std::lock_guard<std::mutex> lock(g_experimentMutex);
        SettleAfterRecording();
        if (NoneCurrentUnrecorded(reason)) return false;
    }
    return CheckExperimentFolder(ReadSetting("ExperimentDirectory", 1022), reason);
}

bool TakeCurrentExperiment(RecordingExperiment& experiment, CString& reason) {
    std::lock_guard<std::mutex> lock(g_experimentMutex);
    SettleAfterRecording(true);
    if (NoneCurrentUnrecorded(reason)) return false;
    experiment = ReadExperimentKeys();
    return CheckExperimentFolder(experiment.directory, reason);
}

RecordingExperiment ReadCurrentExperiment() {
    std::lock_guard<std::mutex> lock(g_experimentMutex);
    SettleAfterRecording();
    return ReadExperimentKeys();
}

void SettleExperimentAfterRecording() {
    // Under the lock also when nothing looks due: a creation that fails
    // beside the last step may be setting the flag right now.
    std::lock_guard<std::mutex> lock(g_experimentMutex);
    SettleAfterRecording();
}

bool CheckExperimentFolder(const std::string& folder, CString& reason) {
    if (folder.find_first_not_of(" \t") == std::string::npos) {
        reason = "There is no current experiment: none was created, or its creation failed. Name an experiment "
                 "before recording.";
        return false;
    }
    const std::string native = platform::NativePath(folder);
    if (!std::filesystem::path(native).is_absolute()) {
        reason.Format("There is no current experiment: its folder %s is not a full path.", folder.c_str());
        return false;
    }
    if (!platform::DirectoryExists(native)) {
        reason.Format("There is no current experiment: its folder %s does not exist.", folder.c_str());
        return false;
    }
    return true;
}

void SetDiskFreeSpaceQuery(DiskFreeSpaceQuery query) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_diskFreeSpaceQuery = std::move(query);
}

void SetCartridgeOffsetsWriter(CartridgeOffsetsWriter writer) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_cartridgeOffsetsWriter = std::move(writer);
}

bool ImposeCartridgeOffsets(const char* settingsFile, const char* cartridgeCode, CString& error) {
    CartridgeOffsetsWriter writer;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        writer = g_cartridgeOffsetsWriter;
    }
    return writer ? writer(settingsFile, cartridgeCode, error)
                  : ImposeCartridgeTypeOffsets(settingsFile, cartridgeCode, error);
}

bool CreateNewExperiment(Tovanix::String name, CString& error, IfNotCreated ifNotCreated) {
    std::lock_guard<std::mutex> lock(g_experimentMutex);
    SettleAfterRecording();
    // The keys as they were, for a failure that leaves the experiment before
    // current, and which of them this call has replaced.
    std::array<std::string, kExperimentKeys.size()> previous;
    for (size_t k = 0; k < kExperimentKeys.size(); ++k) previous[k] = ReadSetting(kExperimentKeys[k], 1022);
    std::array<bool, kExperimentKeys.size()> replaced{};
    // What this call made, removed again when a later step fails, so a
    // failed creation leaves no empty experiment behind. The settings then
    // name no experiment, so no later recording files into the previous one;
    // a manual capture that asks for it keeps the experiment before. While a
    // recording is filing, what runs beside it (a manual capture) keeps the
    // experiment before too, until the recording has ended.
    std::vector<std::string> madeFolders;
    std::string madeCopy;
    const auto fail = [&] {
        std::error_code ignored;
        if (!madeCopy.empty()) std::filesystem::remove(madeCopy, ignored);
        for (auto folder = madeFolders.rbegin(); folder != madeFolders.rend(); ++folder) {
            std::filesystem::remove(*folder, ignored);  // only while empty
        }
        const bool previousStays = ifNotCreated == IfNotCreated::PreviousStaysCurrent;
        if (previousStays || IsRecordingFiling()) {
            for (size_t k = 0; k < kExperimentKeys.size(); ++k) {
                if (!replaced[k] || WriteSetting(kExperimentKeys[k], previous[k])) continue;
                LogErrAndInfo(__FILE__, __LINE__, UnwritableSettingMessage(kExperimentKeys[k]));
                g_noneCurrentUnrecorded = true;  // the keys are a mix of two experiments
            }
            if (!previousStays) g_noneCurrentAfterRecording = true;
        } else {
            g_noneCurrentAfterRecording = false;
            g_noneCurrentUnrecorded = !ClearExperimentKeys();
        }
        return false;
    };
    // The settings name the new experiment, whole, from here on.
    const auto current = [](bool created) {
        g_noneCurrentUnrecorded = false;
        g_noneCurrentAfterRecording = false;
        return created;
    };
    const auto ensure = [&](const std::string& folder) {
        std::error_code reason;
        const bool existed = platform::DirectoryExists(folder);
        if (!EnsureFolder(folder, reason)) {
            DirectoryError(folder, reason, error);
            return false;
        }
        if (!existed) madeFolders.push_back(folder);
        return true;
    };
    // The name is used as given, refused only where it cannot name a folder.
    if (!CheckExperimentNameRules(name.c_str(), false, error)) return fail();

    std::string dataDirectory = ReadSetting("DataDirectory", 1022);
    if (dataDirectory.empty()) dataDirectory = theApp.m_strDataRoot.str();
    const bool daily = strcasecmp(ReadSetting("CreateDailySubDirectory", 7).c_str(), "FALSE") != 0;

    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%d%02d%02d-%02d%02d-%02d_", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    const std::string fullName = std::string(stamp) + name.c_str();

    // The settings name the experiment by its full path, so no capture
    // depends on the folder the program was started in.
    std::string folder = platform::NativePath(dataDirectory);
    if (!folder.empty() && !std::filesystem::path(folder).is_absolute()) {
        std::error_code ignored;
        folder = std::filesystem::absolute(folder, ignored).string();
    }
    if (!ensure(folder)) return fail();
    if (daily) {
        char day[16];
        std::snprintf(day, sizeof day, "%d%02d%02d", now.wYear, now.wMonth, now.wDay);
        folder = JoinExperimentPath(folder.c_str(), day);
        if (!ensure(folder)) return fail();
    }
    folder = JoinExperimentPath(folder.c_str(), fullName.c_str());
    if (!ensure(folder)) return fail();
    const bool madeExperimentFolder = !madeFolders.empty() && madeFolders.back() == folder;
    // The Images folder comes with the experiment folder, so a failure of a
    // later step (a cartridge the catalogue lacks) cannot leave a folder that
    // refuses the images filed into it.
    if (!ensure(JoinExperimentPath(folder.c_str(), "Images"))) return fail();
    const std::string settingsCopy = JoinExperimentPath(folder.c_str(), "ExperimentSettings.ini");

    // A settings file that cannot be written (a full disk) would leave the
    // experiment before current, and the next recording would go into it.
    const std::array<std::string, kExperimentKeys.size()> keys = {fullName, fullName, folder, settingsCopy};
    for (size_t k = 0; k < kExperimentKeys.size(); ++k) {
        if (!WriteSetting(kExperimentKeys[k], keys[k])) {
            error = UnwritableSettingMessage(kExperimentKeys[k]);
            return fail();
        }
        replaced[k] = true;
    }

    const std::string mainSettings = platform::NativePath(g_IniPath.str());
    if (!platform::CopyFileAtomically(mainSettings, settingsCopy, false)) {
        error.Format("Problem copying %s -> %s", mainSettings.c_str(), settingsCopy.c_str());
        // The same name in the same second names the experiment made then,
        // which stays the current one (a manual capture files beside its
        // frames).
        if (!madeExperimentFolder) return current(false);
        return fail();
    }
    madeCopy = settingsCopy;
    // The experiment is complete from here: a cartridge the catalogue lacks
    // leaves it the current one, with the offsets it had. A settings file
    // that takes no write (a full disk) fails it, as the keys above do;
    // rewriting a key the file holds tells the two apart.
    const char* cartridge = theApp.m_strCartridgeTypeCode.c_str();
    for (const std::string& settings : {settingsCopy, mainSettings}) {
        if (ImposeCartridgeOffsets(settings.c_str(), cartridge, error)) continue;
        const bool writable =
            Tovanix::E_WritePrivateProfileString(kSection, "ExperimentFile", settingsCopy.c_str(), settings.c_str());
        return writable ? current(false) : fail();
    }

    // The backup that start-up restores from; a failed copy is not the
    // experiment's failure, but it must not pass unnoticed.
    const std::string backup = JoinExperimentPath(JoinExperimentPath(theApp.m_strDataRoot, "Backup").c_str(),
                                                  "Vellora.ini.bak");
    if (!platform::CopyFileAtomically(mainSettings, backup, true)) {
        CString message;
        message.Format("CreateNewExperiment() - Problem copying %s -> %s", mainSettings.c_str(), backup.c_str());
        LogErrAndInfo(__FILE__, __LINE__, message);
    }
    return current(true);
}

void ReportFilingDespiteExperimentProblem(const CString& problem) {
    const std::string folder = ReadSetting("ExperimentDirectory", 1022);
    const std::string text = std::string(problem.GetString()) + "\n\nThe captured images are kept in " +
                             JoinExperimentPath(folder.c_str(), "Images") + ".";
    LogErrAndInfo(__FILE__, __LINE__, text.c_str());
    platform::ShowMessageBox(text, "Vellora", platform::MB_OK | platform::MB_ICONWARNING);
}

bool ResumeExperiment(CString& error) {
    std::lock_guard<std::mutex> lock(g_experimentMutex);
    const std::string prefix = ReadSetting("ExperimentImageNamePrefix", 1022) + "_Resumed";
    Tovanix::E_WritePrivateProfileString(kSection, "ExperimentImageNamePrefix", prefix.c_str(), g_IniPath);
    const std::string folder = ReadSetting("ExperimentDirectory", 1022);
    if (!folder.empty()) RemoveStaleExperimentFiles(folder, false);
    error.Empty();
    return true;
}

void RemoveStaleExperimentFiles(const std::string& experimentFolder, bool onceInThisProcess) {
    static std::mutex tidiedMutex;
    static std::set<std::string> tidied;
    const std::string folder = platform::NativePath(experimentFolder);
    std::lock_guard<std::mutex> lock(tidiedMutex);
    if (!tidied.insert(folder).second && onceInThisProcess) return;
    for (const std::string& inside : {folder, JoinExperimentPath(folder.c_str(), "Images")}) {
        for (const std::string& removed : platform::RemoveStaleTemporaryFiles(inside)) {
            CString message;
            message.Format("Removed %s, left unfinished by an interrupted write", removed.c_str());
            LogErrAndInfo(__FILE__, __LINE__, message);
        }
    }
}

bool CheckDiskSpaceForImageCapture(CString& message) {
    const std::string directory = ReadSetting("DataDirectory", 1022);
    std::string checkPath = directory.size() >= 2 && directory[1] == ':' ? directory.substr(0, 3) : directory;
    // Experiments without a data directory go to the data root, so that is
    // the disk to check.
    if (checkPath.empty()) checkPath = theApp.m_strDataRoot.str();

    DiskFreeSpaceQuery query;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        query = g_diskFreeSpaceQuery;
    }
    uint64_t freeBytes = 0;
    int errorCode = 0;
    const std::string nativePath = platform::NativePath(checkPath);
    const bool known = query ? query(nativePath, &freeBytes, &errorCode)
                             : PlatformFreeSpace(nativePath, &freeBytes, &errorCode);
    if (!known) {
        CString logLine;
        logLine.Format("GetDiskFreeSpaceEx() %s fails, err=%lu", checkPath.c_str(),
                       static_cast<unsigned long>(static_cast<uint32_t>(errorCode)));
        LogErrAndInfo(__FILE__, __LINE__, logLine);
        message = ("Unable to check for available disk space at location: " + checkPath).c_str();
        return false;
    }

    int active = 0;
    for (int type = 1; type <= 4; ++type) active += IsActive(type) ? 1 : 0;
    int perType = 5;
    if (std::sscanf(ReadSetting("DiskSpaceCheckMBPerChannel", 30).c_str(), "%d", &perType) != 1) perType = 5;
    const uint64_t required = static_cast<uint64_t>(static_cast<int64_t>(active) * perType < 0
                                                        ? 0
                                                        : static_cast<int64_t>(active) * perType);
    const uint64_t freeGb = freeBytes >> 30;

    CString logLine;
    logLine.Format("disk_space_gb=%ld check_path=%s", static_cast<long>(freeGb), checkPath.c_str());
    LogErrAndInfo(__FILE__, __LINE__, logLine);

    if (freeGb < required) {
        message.Format(
            "Recommended disk space for this operation is %llu GB. You have %llu GB available.\n\nPlease delete "
            "files and empty the Recycle Bin.\n\nContinue with image capture?\n\nYES: continue with image "
            "capture.\n\nNO: Image capture will stop; any runing scripts will continue.\n       You can resume "
            "image capture when desired, using the\n       red Record button.",
            static_cast<unsigned long long>(required), static_cast<unsigned long long>(freeGb));
        return false;
    }
    return true;
}
