/*
 * Tests how an experiment's folders and settings keys are made, checked, resumed and refused, and
 * how free disk space is checked before capture. Each test writes [ExperimentSettings] keys into
 * the main settings file through WriteSettings, calls CreateNewExperiment, CheckCurrentExperiment,
 * ResumeExperiment or CheckDiskSpaceForImageCapture, and then reads the keys back with Key and
 * inspects the folders on disk. Failures are staged through hooks that replace real I/O: the
 * cartridge offsets writer, the disk free space query, and the profile file writer that
 * FullSettingsDisk installs. Folder names carry the manual clock's local time to the second, so a
 * test that creates several experiments moves the clock between creations to keep their names
 * apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include "app/CartridgeTypes.h"
#include "imaging/ExperimentFolders.h"
#include "imaging/ImageFiling.h"
#include "imaging/tests/CaptureTestSupport.h"
#include "platform/Files.h"
#include "support/Profile.h"
#include "support/ProfileFiles.h"

namespace {

using capturetest::ReadText;

// Builds on CaptureChainTest, which points the program at a fresh data root and main settings file
// and fixes the clock. Each test therefore starts with no experiment and with only the keys it
// writes itself.
class ExperimentFoldersTest : public capturetest::CaptureChainTest {
protected:
    // Reads the value from the main settings file. A missing key comes back as "", which is why
    // the tests can compare against "" to mean "no current experiment". A value longer than 1023
    // characters would be cut off by the buffer.
    std::string Key(const char* key) {
        char value[1024] = {};
        Tovanix::E_GetPrivateProfileString("ExperimentSettings", key, "", value, sizeof value, g_IniPath);
        return value;
    }
    // The DataDirectory most tests configure: <root>/Data, which does not exist until a creation
    // makes it.
    std::string data() const { return (root / "Data").string(); }
};

// A missing CreateDailySubDirectory key behaves like TRUE, and FALSE is recognised in any letter
// case. A trailing separator on DataDirectory must not leave a doubled one in the stored path.
TEST_F(ExperimentFoldersTest, DailyFoldersOnOrOffGiveTheLayoutAndTheFourKeys) {
    struct Case {
        const char* daily;          // CreateDailySubDirectory line, empty: key missing
        const char* trailing;       // appended to DataDirectory
        const char* expectedParent; // below <root>/Data
    };
    const Case cases[] = {
        {"", "", "20240315"},
        {"CreateDailySubDirectory=TRUE\r\n", "\\", "20240315"},
        {"CreateDailySubDirectory=false\r\n", "", ""},
        {"CreateDailySubDirectory=FaLsE\r\n", "/", ""},
    };
    // Each case is one second later than the one before, so every creation gets a folder name of
    // its own and cannot collide with the earlier case's folder.
    int second = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.daily) + "|" + c.trailing);
        clock.SetWallTime(capturetest::LocalTime(2024, 3, 15, 9, 42, second));
        WriteSettings("DataDirectory=" + data() + c.trailing + "\r\n" + c.daily);
        CString error;
        ASSERT_TRUE(CreateNewExperiment("Run3", error)) << error.GetString();

        char full[64];
        // The expected name is the time stamp followed by "_" and the given name; with second 7,
        // for example, it ends in "-0942-07_Run3". The same string serves as the folder name, the
        // full name and the image name prefix.
        std::snprintf(full, sizeof full, "20240315-0942-%02d_Run3", second);
        const std::filesystem::path parent = std::string(c.expectedParent).empty()
                                                 ? root / "Data"
                                                 : root / "Data" / c.expectedParent;
        const std::filesystem::path folder = parent / full;
        EXPECT_TRUE(std::filesystem::is_directory(folder / "Images"));
        EXPECT_EQ(Key("ExperimentFullName"), full);
        EXPECT_EQ(Key("ExperimentImageNamePrefix"), full);
        EXPECT_EQ(Key("ExperimentDirectory"), folder.string());
        EXPECT_EQ(Key("ExperimentFile"), (folder / "ExperimentSettings.ini").string());
        // Holds even in the case that appends "/" to DataDirectory, so the path must be joined
        // without doubling the separator.
        EXPECT_EQ(Key("ExperimentDirectory").find("//"), std::string::npos);

        // The copy holds the keys of its own experiment; the backup is the
        // main file as it stands.
        const std::string copy = ReadText(folder / "ExperimentSettings.ini");
        EXPECT_NE(copy.find(std::string("ExperimentFullName=") + full), std::string::npos);
        EXPECT_EQ(ReadText(root / "Backup" / "Vellora.ini.bak"), ReadText(g_IniPath.str()));
        ++second;
    }
}

// With no DataDirectory key, the experiment folder goes straight into the data root. No "Data"
// folder is involved.
TEST_F(ExperimentFoldersTest, EmptyDataDirectoryUsesTheDataRoot) {
    WriteSettings("CreateDailySubDirectory=FALSE\r\n");
    CString error;
    ASSERT_TRUE(CreateNewExperiment("Manual_Image_Capture", error)) << error.GetString();
    EXPECT_TRUE(std::filesystem::is_directory(root / "20240315-0942-07_Manual_Image_Capture" / "Images"));
}

// Only the experiment's own folder (and a daily folder) may be created. A DataDirectory whose
// parent is missing fails with the system's reason appended, and nothing is made above it.
TEST_F(ExperimentFoldersTest, OnlyOneMissingLevelIsCreated) {
    const std::string missing = (root / "NoSuchParent" / "Data").string();
    WriteSettings("DataDirectory=" + missing + "\r\n");
    CString error;
    EXPECT_FALSE(CreateNewExperiment("Run3", error));
    EXPECT_EQ(error.str(), "Unable to create directory: " + missing + " : No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(root / "NoSuchParent"));
}

// A folder that cannot be made says why: the system's reason, or the folder
// that cannot be written (sysfs refuses new folders even to root).
TEST_F(ExperimentFoldersTest, AFolderThatCannotBeMadeGivesItsReason) {
    // A 300-character path component is longer than the usual file-name limit, so the system
    // refuses it with "File name too long" rather than the program rejecting it first.
    const std::string tooLong = (root / std::string(300, 'd')).string();
    struct Case {
        std::string dataDirectory;
        std::string folder;  // the one that failed
        std::string reason;
    };
    std::vector<Case> cases = {
        {tooLong, tooLong, "File name too long"},
    };
    // The /sys case is added only where that folder exists. Its reason is checked as a prefix
    // because the text after "(" depends on the system.
    if (std::filesystem::is_directory("/sys")) {
        cases.push_back({"/sys", "/sys/20240315-0942-07_Run3", "the folder /sys cannot be written ("});
    }
    for (const Case& c : cases) {
        WriteSettings("DataDirectory=" + c.dataDirectory + "\r\nCreateDailySubDirectory=FALSE\r\n");
        CString error;
        EXPECT_FALSE(CreateNewExperiment("Run3", error));
        // rfind with position 0 returns 0 only when the message starts with the expected text.
        // This makes the check a prefix match. The second check makes sure the refusal is not
        // blamed on the name's characters.
        EXPECT_EQ(error.str().rfind("Unable to create directory: " + c.folder + " : " + c.reason, 0), 0u) << error.str();
        EXPECT_EQ(error.str().find("invalid character"), std::string::npos) << error.str();
    }
}

// The name rules hold here too, but their length limit (the name is used as
// given): every caller refuses what names no folder before any folder is
// made, and the settings then name no current experiment.
TEST_F(ExperimentFoldersTest, ANameThatBreaksTheRulesMakesNothing) {
    // The data folder is configured but never made. Each name below must be refused before
    // anything touches the disk.
    WriteSettings("DataDirectory=" + data() + "\r\nCreateDailySubDirectory=FALSE\r\n");
    const struct {
        std::string name;
        std::string error;
    } cases[] = {
        {"", "CreateNewExperiment() - the experiment name may not be empty."},
        {" \t ", "CreateNewExperiment() - the experiment name may not be empty."},
        {"..", "CreateNewExperiment() - the experiment name may not be made of dots only."},
        {"../x", "CreateNewExperiment() - the experiment name ../x contains characters that a file name may not hold."},
        // However long the name, its characters are refused, not its length.
        {std::string(40, 'a') + ":b", "CreateNewExperiment() - the experiment name " + std::string(40, 'a') +
                                          ":b contains characters that a file name may not hold."},
        // Windows drops a blank at the end of a file name; the joining of
        // the paths here trims it, so the Images folder would be looked for
        // in another folder than the one made.
        {"Run ", "CreateNewExperiment() - the experiment name \"Run \" ends in a blank, which Windows drops from a "
                 "folder name."},
        {std::string(40, 'a') + " ", "CreateNewExperiment() - the experiment name \"" + std::string(40, 'a') +
                                         " \" ends in a blank, which Windows drops from a folder name."},
    };
    for (const auto& c : cases) {
        CString error;
        EXPECT_FALSE(CreateNewExperiment(c.name.c_str(), error)) << c.name;
        EXPECT_EQ(error.str(), c.error);
    }
    // If any refused name had got as far as making a folder, <root>/Data would exist. Its absence
    // shows that every rule is checked first.
    EXPECT_FALSE(std::filesystem::exists(root / "Data")) << "nothing is made for a refused name";
    EXPECT_EQ(Key("ExperimentDirectory"), "");

    // Thirty-two copies of a multi-byte character: a long non-ASCII name is accepted and used
    // unchanged in the folder name.
    std::string cjk;
    for (int i = 0; i < 32; ++i) cjk += "実";
    CString error;
    ASSERT_TRUE(CreateNewExperiment(cjk.c_str(), error)) << error.GetString();
    EXPECT_TRUE(std::filesystem::is_directory(root / "Data" / ("20240315-0942-07_" + cjk) / "Images"));
}

// A name longer than the name prompt takes (a bar code and a sample) makes
// its experiment; one the file system refuses gives the system's reason,
// leaves nothing behind and no current experiment, so the next capture
// cannot file into the experiment made before.
TEST_F(ExperimentFoldersTest, ALongNameIsUsedAsGivenUntilTheFileSystemRefusesIt) {
    // Daily subfolders are on here, so the failing creation further down needs a day folder of its
    // own, which it has to remove again.
    WriteSettings("DataDirectory=" + data() + "\r\nCreateDailySubDirectory=TRUE\r\n");
    // Forty characters, more than the name prompt allows, yet well within the file system's limit,
    // so it is used as given.
    const std::string forty = "410-000-0001_Sample-0042_Plate7_WellB12x";
    ASSERT_EQ(forty.size(), 40u);
    CString error;
    ASSERT_TRUE(CreateNewExperiment(forty.c_str(), error)) << error.GetString();
    const std::filesystem::path folder = root / "Data" / "20240315" / ("20240315-0942-07_" + forty);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "Images"));
    EXPECT_EQ(Key("ExperimentDirectory"), folder.string());
    CString reason;
    EXPECT_TRUE(CheckCurrentExperiment(reason)) << reason.GetString();

    // The next day, so the creation must make a new day folder. That day folder is the one the
    // failure has to clean up.
    clock.SetWallTime(capturetest::LocalTime(2024, 3, 16, 9, 42, 8));
    const std::string tooLong(300, 'n');
    EXPECT_FALSE(CreateNewExperiment(tooLong.c_str(), error));
    const std::string refused = (root / "Data" / "20240316" / ("20240316-0942-08_" + tooLong)).string();
    EXPECT_EQ(error.str(), "Unable to create directory: " + refused + " : File name too long");
    EXPECT_FALSE(std::filesystem::exists(root / "Data" / "20240316")) << "the day's folder made for it is removed";
    // All four keys are emptied, so nothing still points at the earlier experiment. A later
    // capture therefore cannot file into it.
    for (const char* key : {"ExperimentDirectory", "ExperimentFullName", "ExperimentImageNamePrefix", "ExperimentFile"})
        EXPECT_EQ(Key(key), "") << key;
    EXPECT_FALSE(CheckCurrentExperiment(reason));
    EXPECT_EQ(reason.str(), "There is no current experiment: none was created, or its creation failed. Name an "
                            "experiment before recording.");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "Images")) << "the earlier experiment stays on disk";
}

// A step that fails after folders were made (here the experiment's keys, as
// the main settings file lies in a folder that does not exist) removes the
// folders this creation made and nothing else.
TEST_F(ExperimentFoldersTest, AFailedCreationRemovesTheFoldersItMade) {
    // Kept so the real path can be restored right after the call. The fixture's other helpers, and
    // TearDown, use g_IniPath.
    const CString settings = g_IniPath;
    const std::filesystem::path dataRoot = root / "OtherRoot";
    std::filesystem::create_directories(dataRoot / "Kept");
    // A separate data root that already holds Kept. With no DataDirectory key the experiment goes
    // into this root, and the listing below can tell apart what existed before from what the
    // creation made.
    theApp.m_strDataRoot = dataRoot.c_str();
    // A settings file in a folder that does not exist: its writes fail only after the experiment's
    // folders have been made.
    g_IniPath = (root / "NoSuchFolder" / "Vellora.ini").c_str();
    CString error;
    const bool created = CreateNewExperiment("Run3", error);
    // Restored before any expectation, so a failing check cannot leave the fixture writing to the
    // missing folder.
    g_IniPath = settings;
    EXPECT_FALSE(created);
    EXPECT_EQ(error.str().rfind("CreateNewExperiment() - unable to write [ExperimentSettings] ", 0), 0u)
        << error.str();
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dataRoot))
        left.push_back(entry.path().lexically_relative(dataRoot).string());
    EXPECT_EQ(left, std::vector<std::string>{"Kept"});
}

// The main settings file on a disk that is full from a given moment: every
// write of it fails, as the profile store's write fails there, and the file
// keeps what it held.
class FullSettingsDisk {
public:
    // Paths are compared after lexically_normal, so a differently spelled path to the main
    // settings file is still recognised. Every other file is written atomically as usual.
    explicit FullSettingsDisk(bool fullNow) : m_full(fullNow) {
        const std::string settings = std::filesystem::path(g_IniPath.str()).lexically_normal().string();
        // The lambda captures this, so m_full is read on every write. Fill and Free therefore take
        // effect from the next write on. The object must outlive any write made while the writer
        // is installed.
        Tovanix::ProfileFiles::SetProfileFileWriter([this, settings](const std::string& path, const std::string& bytes) {
            if (m_full && std::filesystem::path(path).lexically_normal().string() == settings) return false;
            return platform::WriteFileAtomically(path, bytes.data(), bytes.size(), false);
        });
    }
    // Passing nullptr puts the profile store's own writer back. Without this, later tests would
    // keep writing through a lambda that points at a destroyed object.
    ~FullSettingsDisk() { Tovanix::ProfileFiles::SetProfileFileWriter(nullptr); }
    void Fill() { m_full = true; }
    void Free() { m_full = false; }

private:
    std::atomic<bool> m_full;
};

// A settings file that cannot be written fails the creation wherever its
// write fails: what was made is removed, and the reason names the file.
// The settings cannot record that no experiment is current, so the program
// keeps it: the next check refuses, naming the settings file, and clears the
// keys once the file takes writes again. A manual capture's creation leaves
// the experiment before current, as long as its keys were not touched.
TEST_F(ExperimentFoldersTest, ASettingsFileThatCannotBeWrittenFailsTheCreationAndLeavesNoneCurrent) {
    // A successful creation first, so there is a previous experiment whose folder must survive
    // both failing cases.
    WriteSettings("DataDirectory=" + data() + "\r\nCreateDailySubDirectory=FALSE\r\n");
    CString error;
    ASSERT_TRUE(CreateNewExperiment("Prev", error)) << error.GetString();
    const std::string previous = Key("ExperimentDirectory");
    const std::string settingsReason = "There is no current experiment: its creation failed, and the settings file " +
                                       g_IniPath.str() +
                                       " could not be written to record that. Name an experiment before recording.";
    const std::string noneReason = "There is no current experiment: none was created, or its creation failed. Name "
                                   "an experiment before recording.";
    struct Case {
        const char* when;
        bool fullAtOnce;  // else the disk fills as the offsets go into the main settings file
        std::string error;
    };
    const Case cases[] = {
        {"from the start", true,
         "CreateNewExperiment() - unable to write [ExperimentSettings] ExperimentImageNamePrefix to " +
             g_IniPath.str()},
        {"after the experiment's keys", false,
         "ImposeCartridgeTypeOffsets() unable to write [ExperimentSettings] CartridgeType to file: " +
             g_IniPath.str()},
    };
    // Second 7 belongs to Prev. Each case then takes the next second, so the new folder names
    // never clash with a folder left over.
    int second = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        clock.SetWallTime(capturetest::LocalTime(2024, 3, 15, 9, 42, second++));
        FullSettingsDisk disk(c.fullAtOnce);
        // The copy's offsets succeed. When the writer reaches the main settings file, it fills the
        // disk and fails. In the second case this means the experiment's keys have already been
        // written when the disk fills.
        SetCartridgeOffsetsWriter([&](const char* file, const char*, CString& offsetsError) {
            if (g_IniPath.str() != file) return true;
            disk.Fill();
            offsetsError.Format("ImposeCartridgeTypeOffsets() unable to write [ExperimentSettings] CartridgeType to "
                                "file: %s",
                                file);
            return false;
        });
        EXPECT_FALSE(CreateNewExperiment("New", error));
        EXPECT_EQ(error.str(), c.error);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "Data"))
            left.push_back(entry.path().string());
        std::sort(left.begin(), left.end());
        // Only Prev's folder, its settings copy and its Images folder remain; the sorted listing
        // shows the new experiment left nothing behind.
        EXPECT_EQ(left, (std::vector<std::string>{previous, previous + "/ExperimentSettings.ini",
                                                  previous + "/Images"}))
            << "the new experiment's folder, settings copy and Images folder are gone";
        CString reason;
        // While the file takes no writes, every check refuses with the reason naming the settings
        // file. The keys cannot be cleared yet.
        EXPECT_FALSE(CheckCurrentExperiment(reason));
        EXPECT_EQ(reason.str(), settingsReason);
        EXPECT_FALSE(CheckCurrentExperiment(reason)) << "still none while the file takes no write";

        // Room again: the refusal clears the keys, and the settings say so.
        disk.Free();
        // The first check after Free still gives the settings-file reason, but this time it
        // manages to clear the keys. Only the check after that one reports that no experiment was
        // created.
        EXPECT_FALSE(CheckCurrentExperiment(reason));
        EXPECT_EQ(reason.str(), settingsReason);
        EXPECT_EQ(Key("ExperimentDirectory"), "");
        EXPECT_FALSE(CheckCurrentExperiment(reason));
        EXPECT_EQ(reason.str(), noneReason);
        SetCartridgeOffsetsWriter([](const char*, const char*, CString&) { return true; });

        // Put the experiment before back for the next case.
        for (const char* key : {"ExperimentImageNamePrefix", "ExperimentFullName"})
            ASSERT_TRUE(Tovanix::E_WritePrivateProfileString("ExperimentSettings", key, "20240315-0942-07_Prev",
                                                             g_IniPath));
        ASSERT_TRUE(Tovanix::E_WritePrivateProfileString("ExperimentSettings", "ExperimentDirectory",
                                                         previous.c_str(), g_IniPath));
    }

    {
        SCOPED_TRACE("a creation that succeeds makes its experiment current again");
        clock.SetWallTime(capturetest::LocalTime(2024, 3, 15, 9, 43, 0));
        // The first creation fails and leaves none current. The next successful one writes fresh
        // keys, and the check accepts it.
        FullSettingsDisk disk(true);
        EXPECT_FALSE(CreateNewExperiment("New", error));
        disk.Free();
        ASSERT_TRUE(CreateNewExperiment("Later", error)) << error.GetString();
        CString reason;
        EXPECT_TRUE(CheckCurrentExperiment(reason)) << reason.GetString();
        // The stored directory joins DataDirectory and the folder name with "/".
        EXPECT_EQ(Key("ExperimentDirectory"), data() + "/20240315-0943-00_Later");
    }

    {
        SCOPED_TRACE("the manual capture's creation");
        clock.SetWallTime(capturetest::LocalTime(2024, 3, 15, 9, 43, 1));
        const std::string later = Key("ExperimentDirectory");
        FullSettingsDisk disk(true);
        // With PreviousStaysCurrent, a failure that happens before any key is touched leaves the
        // previous keys in place. No folder is left either.
        EXPECT_FALSE(CreateNewExperiment("Manual_Image_Capture", error, IfNotCreated::PreviousStaysCurrent));
        EXPECT_FALSE(std::filesystem::exists(root / "Data" / "20240315-0943-01_Manual_Image_Capture"));
        CString reason;
        EXPECT_TRUE(CheckCurrentExperiment(reason)) << reason.GetString();
        EXPECT_EQ(Key("ExperimentDirectory"), later);
    }
}

// The current experiment that captures file into: named, a full path, and
// there.
TEST_F(ExperimentFoldersTest, ACurrentExperimentIsAFolderThatExists) {
    // Four cases: empty, missing folder, relative path, and an existing full path. Only the last
    // passes, and it leaves the reason empty.
    const std::string gone = (root / "Data" / "Gone").string();
    const struct {
        std::string directory;
        std::string reason;
    } cases[] = {
        {"", "There is no current experiment: none was created, or its creation failed. Name an experiment before "
             "recording."},
        {gone, "There is no current experiment: its folder " + gone + " does not exist."},
        {"Data/Run", "There is no current experiment: its folder Data/Run is not a full path."},
        {root.string(), ""},
    };
    for (const auto& c : cases) {
        WriteSettings("ExperimentDirectory=" + c.directory + "\r\n");
        CString reason;
        EXPECT_EQ(CheckCurrentExperiment(reason), c.reason.empty()) << c.directory;
        EXPECT_EQ(reason.str(), c.reason);
    }
}

// The second call has the same name in the same second, so its folder already exists and is not
// refused. The copy of the settings file is refused instead, because its target already exists.
TEST_F(ExperimentFoldersTest, SameNameInTheSameSecondFailsOnTheSettingsCopy) {
    WriteSettings("DataDirectory=" + data() + "\r\nCreateDailySubDirectory=FALSE\r\n");
    CString error;
    ASSERT_TRUE(CreateNewExperiment("Run3", error));
    EXPECT_FALSE(CreateNewExperiment("Run3", error));
    const std::string copy = (root / "Data" / "20240315-0942-07_Run3" / "ExperimentSettings.ini").string();
    EXPECT_EQ(error.str(), "Problem copying " + g_IniPath.str() + " -> " + copy);
}

TEST_F(ExperimentFoldersTest, CartridgeOffsetsGoIntoTheCopyAndTheMainFile) {
    WriteSettings("DataDirectory=" + data() + "\r\nCreateDailySubDirectory=FALSE\r\n");
    theApp.m_strCartridgeTypeCode = "410-001-0001";
    std::vector<std::string> written;
    // Records each call. The first call, for the experiment's copy, succeeds; the second, for the
    // main file, fails with its own message.
    SetCartridgeOffsetsWriter([&](const char* file, const char* code, CString& error) {
        written.push_back(std::string(file) + "|" + code);
        if (written.size() == 2) {
            error = "ImposeCartridgeTypeOffsets() - no cartridge type for 410-001-0001";
            return false;
        }
        return true;
    });
    CString error;
    EXPECT_FALSE(CreateNewExperiment("Run3", error));
    // The writer's message is passed through unchanged as the creation's error.
    EXPECT_EQ(error.str(), "ImposeCartridgeTypeOffsets() - no cartridge type for 410-001-0001");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], (root / "Data" / "20240315-0942-07_Run3" / "ExperimentSettings.ini").string() +
                              "|410-001-0001");
    EXPECT_EQ(written[1], g_IniPath.str() + "|410-001-0001");
    // The folder can still take the images filed into it.
    EXPECT_TRUE(std::filesystem::is_directory(root / "Data" / "20240315-0942-07_Run3" / "Images"));
}

TEST_F(ExperimentFoldersTest, CatalogueOffsetsAreImposedOnBothFiles) {
    SetCartridgeOffsetsWriter(nullptr);
    // A catalogue entry whose bar code format and id match the code set below, with channel
    // offsets of plus and minus 100 micrometres.
    imagingtest::WriteText(root / "Cartridge" / "K4.1.ini",
                           "[General]\r\nType=K4.1\r\n[BarcodeFormats]\r\nf01=###-###-####\r\n[BarcodeIDs]\r\nids=410\r\n"
                           "[OffsetsInMicron]\r\nUpperChannelOffset=100\r\nLowerChannelOffset=-100\r\n"
                           "[SampleLoadInMicroLitre]\r\nSampleAspirateVolume=270\r\n");
    CString error;
    ASSERT_TRUE(LoadCartridgeTypes(error)) << error.GetString();
    // At 200 pixels per millimetre, 100 micrometres is 20 pixels. The imposed rows are therefore
    // 700 + 20 = 720 and 1300 - 20 = 1280.
    otherSections = "[CalibrationSettings]\r\nimage_pixels_per_mm=200\r\nUpperChannel=700\r\nLowerChannel=1300\r\n";
    WriteSettings("DataDirectory=" + data() + "\r\nCreateDailySubDirectory=FALSE\r\n");

    theApp.m_strCartridgeTypeCode = "";
    // An empty cartridge code matches no catalogue entry, so the creation fails.
    EXPECT_FALSE(CreateNewExperiment("NoCartridge", error)) << "an experiment needs a known cartridge";
    // Its folder still takes the frames a manual capture files into it.
    EXPECT_TRUE(std::filesystem::is_directory(root / "Data" / "20240315-0942-07_NoCartridge" / "Images"));

    // One second later, so Run3 gets a folder of its own next to NoCartridge's.
    clock.SetWallTime(capturetest::LocalTime(2024, 3, 15, 9, 42, 8));
    theApp.m_strCartridgeTypeCode = "410-001-0001";
    ASSERT_TRUE(CreateNewExperiment("Run3", error)) << error.GetString();
    const auto copy = root / "Data" / "20240315-0942-08_Run3" / "ExperimentSettings.ini";
    for (const std::string& file : {copy.string(), g_IniPath.str()}) {
        char rows[2][32] = {};
        Tovanix::E_GetPrivateProfileString("Cartridge", "CartridgeUpperChannel", "", rows[0], 32, file.c_str());
        Tovanix::E_GetPrivateProfileString("Cartridge", "CartridgeLowerChannel", "", rows[1], 32, file.c_str());
        EXPECT_STREQ(rows[0], "720") << file;
        EXPECT_STREQ(rows[1], "1280") << file;
    }
    // Empties the loaded catalogue so later tests do not see K4.1.
    g_CartridgeTypes.RemoveAll();
}

// Each resume appends "_Resumed" to the image name prefix and leaves the full name alone. A
// successful resume also empties the error it was handed.
TEST_F(ExperimentFoldersTest, ResumeAppendsToThePrefixEachTime) {
    WriteSettings("ExperimentImageNamePrefix=20240315-0942-07_Run3\r\nExperimentFullName=20240315-0942-07_Run3\r\n");
    CString error = "old";
    EXPECT_TRUE(ResumeExperiment(error));
    EXPECT_TRUE(error.IsEmpty());
    EXPECT_TRUE(ResumeExperiment(error));
    EXPECT_EQ(Key("ExperimentImageNamePrefix"), "20240315-0942-07_Run3_Resumed_Resumed");
    EXPECT_EQ(Key("ExperimentFullName"), "20240315-0942-07_Run3");
}

TEST_F(ExperimentFoldersTest, TemporaryFilesOfAKilledRunGoWhenItIsResumedOrItsFolderNextWritten) {
    // The temporary files a writer killed mid-way leaves beside its targets.
    pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(ended, &status, 0), ended);
    const std::string tmp = ".tmp" + std::to_string(ended) + "-0";
    auto leaveDebris = [&](const std::filesystem::path& experiment) {
        imagingtest::WriteText(experiment / "Images" / ("Run3_BF_0007.png" + tmp), std::string(4096, 'p'));
        imagingtest::WriteText(experiment / ("Run3.log" + tmp), "half a log");
    };
    auto debrisLeft = [&](const std::filesystem::path& experiment) {
        return std::filesystem::exists(experiment / "Images" / ("Run3_BF_0007.png" + tmp)) ||
               std::filesystem::exists(experiment / ("Run3.log" + tmp));
    };
    WriteSettings("DataDirectory=" + data() + "\r\nCreateDailySubDirectory=FALSE\r\n");
    CString error;

    // Resumed.
    ASSERT_TRUE(CreateNewExperiment("Run3", error)) << error.GetString();
    const auto resumed = root / "Data" / "20240315-0942-07_Run3";
    leaveDebris(resumed);
    ASSERT_TRUE(ResumeExperiment(error));
    EXPECT_FALSE(debrisLeft(resumed));
    EXPECT_NE(LogText().find("Removed " + (resumed / "Images" / ("Run3_BF_0007.png" + tmp)).string() +
                             ", left unfinished by an interrupted write"),
              std::string::npos);

    // Written again by a later process: its first image clears the folder.
    clock.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(CreateNewExperiment("Run3", error)) << error.GetString();
    const auto written = root / "Data" / "20240315-0942-08_Run3";
    leaveDebris(written);
    const cv::Mat frame(8, 8, CV_16UC1, cv::Scalar(1000));
    // Image number 2 appears as "_0002" in the file name. Writing this first image into the folder
    // is what clears the leftovers.
    ASSERT_TRUE(SaveImageToExperiment(frame, "BF", 2, 0, 100, error, nullptr, nullptr)) << error.GetString();
    EXPECT_FALSE(debrisLeft(written));
    EXPECT_TRUE(std::filesystem::exists(written / "Images" / "20240315-0942-08_Run3_BF_0002.png"));
}

TEST_F(ExperimentFoldersTest, DiskSpaceAgainstActiveTypesTimesTheGigabytesPerType) {
    // One gigabyte as 2^30 bytes. Free space is reported in whole gigabytes, so 9.7 GB free shows
    // as 9.
    constexpr uint64_t kGb = uint64_t{1} << 30;
    struct Case {
        const char* keys;
        uint64_t freeBytes;
        bool enough;
        const char* numbers;  // "required/free" of the question
    };
    // Two active types at 5 per type require 10. A value of DiskSpaceCheckMBPerChannel that is not
    // a number still gives 10 for two types. With no active type, nothing is required, so even
    // zero free space is enough.
    const Case cases[] = {
        {"IsActive1=TRUE\r\nIsActive3=true\r\nDiskSpaceCheckMBPerChannel=5\r\n", 9 * kGb + 7 * kGb / 10, false,
         "10/9"},
        {"IsActive1=TRUE\r\nIsActive3=true\r\nDiskSpaceCheckMBPerChannel=5\r\n", 10 * kGb + kGb / 5, true, ""},
        {"IsActive1=TRUE\r\nIsActive2=TRUE\r\nDiskSpaceCheckMBPerChannel=x\r\n", 9 * kGb, false, "10/9"},
        {"IsActive1=FALSE\r\n", 0, true, ""},
    };
    std::string checked;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Records the path it is asked about and reports the case's free bytes, so the test can
        // check which folder is measured.
        SetDiskFreeSpaceQuery([&](const std::string& path, uint64_t* freeBytes, int*) {
            checked = path;
            *freeBytes = c.freeBytes;
            return true;
        });
        WriteSettings(std::string("DataDirectory=") + data() + "\r\n" + c.keys);
        CString message;
        EXPECT_EQ(CheckDiskSpaceForImageCapture(message), c.enough);
        EXPECT_EQ(checked, data());
        if (!c.enough) {
            std::string numbers = c.numbers;
            const std::string required = numbers.substr(0, numbers.find('/'));
            const std::string available = numbers.substr(numbers.find('/') + 1);
            EXPECT_EQ(message.Find(("Recommended disk space for this operation is " + required +
                                    " GB. You have " + available + " GB available.\n\nPlease delete files")
                                       .c_str()),
                      0)
                << message.GetString();
            EXPECT_NE(message.Find("red Record button."), -1);
        }
    }
    // The last case reports 0 free bytes, and its log line names the checked path.
    EXPECT_NE(LogText().find("disk_space_gb=0 check_path=" + data()), std::string::npos);
}

TEST_F(ExperimentFoldersTest, DriveLetterPathsCheckTheDriveRoot) {
    std::string checked;
    // Fails with error code 3, so the message and log show how a failed query is reported.
    SetDiskFreeSpaceQuery([&](const std::string& path, uint64_t*, int* code) {
        checked = path;
        *code = 3;
        return false;
    });
    // With a drive letter, the drive root "D:\" is queried rather than the folder itself.
    WriteSettings("DataDirectory=D:\\Data\\Runs\r\n");
    CString message;
    EXPECT_FALSE(CheckDiskSpaceForImageCapture(message));
    EXPECT_EQ(message.str(), "Unable to check for available disk space at location: D:\\");
    EXPECT_NE(LogText().find("GetDiskFreeSpaceEx() D:\\ fails, err=3"), std::string::npos);

    // A bare drive letter with no separator is used unchanged, and the message names it as given.
    WriteSettings("DataDirectory=C:\r\n");
    EXPECT_FALSE(CheckDiskSpaceForImageCapture(message));
    EXPECT_EQ(message.str(), "Unable to check for available disk space at location: C:");
}

TEST_F(ExperimentFoldersTest, RealFreeSpaceOfTheDataRootIsReadable) {
    // No DataDirectory, so the data root is checked with the real query. With 0 per type nothing
    // is required, so any free space that can be read passes.
    WriteSettings("IsActive1=TRUE\r\nDiskSpaceCheckMBPerChannel=0\r\n");
    CString message;
    EXPECT_TRUE(CheckDiskSpaceForImageCapture(message)) << message.GetString();
}

}  // namespace
