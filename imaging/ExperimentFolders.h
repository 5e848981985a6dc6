#pragma once

// Experiment folders: the folder that receives an experiment's images, its
// settings copy and its capture log, made when an experiment is named; the
// resume mark on later image names; and the free-space check before a timed
// series starts.
//
// The current experiment lives only in the main settings file
// ([ExperimentSettings] ExperimentImageNamePrefix, ExperimentFullName,
// ExperimentDirectory, ExperimentFile); every capture reads the keys again,
// except a recording's steps, which file into the experiment that was
// current as the recording started (TakeCurrentExperiment).
//
// Errors: false with a message for the user in `error`. Creating and resuming
// share one lock, so the keys of two experiments named at the same moment
// never mix.

#include <cstdint>
#include <functional>
#include <string>

#include "app/ExperimentWorkflow.h"
#include "platform/CString.h"
#include "support/String.h"

// Layout: <DataDirectory or data root>[/YYYYMMDD]/YYYYMMDD-HHMM-SS_<name>
// holding ExperimentSettings.ini, the Images folder and <full name>.log.
// The name is used as given: only what cannot name a folder (the rules of
// experiment names, FindExperimentNameProblem, without their length limit)
// is refused before anything is made; a folder that cannot be made (a name
// too long for the file system) is reported with the system's reason.
// When the experiment is not created, what this call made is removed again
// and the settings name no current experiment, so no recording files into
// the previous one. The previous experiment stays current instead for a
// caller that asks for it (the manual capture, whose frames go where they
// went before), and while a recording is filing (IsRecordingFiling): until
// it has ended, when no experiment is current any more
// (SettleExperimentAfterRecording), unless one was created meanwhile; the
// next recording's start finds none current (TakeCurrentExperiment).
// The recording itself files into its own experiment throughout.
// A settings file that cannot be written fails the creation like any other
// step; when it cannot even record that no experiment is current, the
// program keeps that in memory (CheckCurrentExperiment refuses, naming the
// settings file) until the settings take it or an experiment is created.
// A cartridge the catalogue lacks is reported (false) but leaves the new
// experiment complete and current; so does the same name in the same
// second, which names the experiment made then (its settings copy exists,
// so the copy fails).
enum class IfNotCreated { NoneCurrent, PreviousStaysCurrent };
bool CreateNewExperiment(Tovanix::String name, CString& error, IfNotCreated ifNotCreated = IfNotCreated::NoneCurrent);

// The refusal of a name by the rules of experiment names, in
// CreateNewExperiment's words; `limitLength` adds the 32-character limit
// that the callers which clean names keep (the runner's --experiment).
bool CheckExperimentNameRules(const std::string& name, bool limitLength, CString& error);

// True when the settings name a current experiment that captures can be
// filed into: [ExperimentSettings] ExperimentDirectory is set, a full path,
// and an existing folder, and no failed creation left the settings naming
// one they could not clear. False with the reason for the user, which says
// that there is no current experiment.
bool CheckCurrentExperiment(CString& reason);

// The checks of CheckCurrentExperiment on an experiment folder named
// earlier (a recording's): set, a full path, an existing folder.
bool CheckExperimentFolder(const std::string& folder, CString& reason);

// What CheckCurrentExperiment checks, and the current experiment, read
// under the lock that creating takes, so a creation running beside never
// shows half of its keys. For a recording that starts: a creation that
// failed beside the recording before leaves no experiment current here,
// also while that recording's last step is still being filed.
bool TakeCurrentExperiment(RecordingExperiment& experiment, CString& reason);

// The current experiment as the settings name it, unchecked (empty fields
// where they name none), read under the same lock.
RecordingExperiment ReadCurrentExperiment();

// An experiment's capture log: <directory>/<full name>.log.
std::string ExperimentLogPath(const std::string& directory, const std::string& fullName);

// Called as a recording's series stops handing out steps and after each
// step the workflow thread files: once no recording is filing, a creation
// that failed while one was leaves no experiment current from then on, as
// it does without a recording.
void SettleExperimentAfterRecording();

// Tells the user (message box) that images were filed although their
// experiment could not be set up completely: the problem, and the folder the
// images are in.
void ReportFilingDespiteExperimentProblem(const CString& problem);

// Appends "_Resumed" to ExperimentImageNamePrefix; always true. The
// temporary files that an interrupted run left in the experiment folder are
// removed.
bool ResumeExperiment(CString& error);

// Removes the temporary files that writes cut short by the end of their
// process (a kill, a power loss) left in an experiment folder and its Images
// folder; each one removed is logged. `onceInThisProcess`: only the first
// call for a folder does it (the filing calls it before every image).
void RemoveStaleExperimentFiles(const std::string& experimentFolder, bool onceInThisProcess);

// True when the data drive has the recommended room for the active image
// types; false with a Yes/No question (or the reason the space is unknown).
bool CheckDiskSpaceForImageCapture(CString& message);

// How free space is measured: bytes available to the caller on the disk
// holding a native path; false with an errno-style code when it cannot be
// read. Tests install their own; null restores the platform's.
using DiskFreeSpaceQuery = std::function<bool(const std::string& path, uint64_t* freeBytes, int* errorCode)>;
void SetDiskFreeSpaceQuery(DiskFreeSpaceQuery query);

// Writes the cartridge type's channel offsets into a settings file: the
// cartridge catalogue's ImposeCartridgeTypeOffsets unless a test installs
// its own writer.
using CartridgeOffsetsWriter = std::function<bool(const char* settingsFile, const char* cartridgeCode, CString& error)>;
void SetCartridgeOffsetsWriter(CartridgeOffsetsWriter writer);
bool ImposeCartridgeOffsets(const char* settingsFile, const char* cartridgeCode, CString& error);

// "<folder>\<name>": the folder cut at its first CR or LF, trimmed, a
// separator added unless it ends with one; just the name when the folder is
// empty. Native separators.
std::string JoinExperimentPath(const char* folder, const char* name);
