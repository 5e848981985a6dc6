#pragma once

// The cartridge choice and the experiment name that the engineer gives before
// a live view or a timed experiment, without their windows: the four
// cartridge choices with their type codes, the checks of a typed experiment
// name, and what accepting it does.

#include <functional>
#include <string>

#include "platform/CString.h"

constexpr int kCartridgeChoiceCount = 4;
// The longest experiment name, in characters.
constexpr size_t kMaxExperimentNameLength = 32;

// The rules of an experiment name, the same wherever a name is accepted (the
// name prompt, the script commands, CreateNewExperiment and so the headless
// runner), in the order they are checked:
//  - Empty: no character but blanks and tabs;
//  - TooLong: more than 32 characters, counted as UTF-8 characters, not bytes
//    (only with `limitLength`: CreateNewExperiment takes a longer name, as far
//    as the file system takes it, while the callers that clean names keep the
//    limit);
//  - InvalidCharacters: a character a file name may not hold: an ASCII
//    character that Tovanix::IsValidFileNameChar refuses, a control
//    character, or bytes that are no UTF-8 character;
//  - DotsOnly: nothing but dots, which names a folder reference, not an
//    experiment;
//  - EndsInBlank: a blank at the end, which Windows drops from a file name
//    and the path joining trims, so the folder made and the one written to
//    would differ. It comes last and matters only where a folder is named
//    (CreateNewExperiment, and so the run screen's experiment command and the
//    runner's --experiment; the name prompt cleans it); a caller that makes
//    no folder (StartRecordingWorkflow) takes such a name.
enum class ExperimentNameProblem { None, Empty, TooLong, InvalidCharacters, DotsOnly, EndsInBlank };
ExperimentNameProblem FindExperimentNameProblem(const std::string& name, bool limitLength = true);

// The file-name step of SetExperimentName, whatever the name's length: true
// when the name holds no character that the rules refuse and is not dots
// alone. A blank at the end passes (the command makes no folder), and so do
// the empty name and a name of blanks, which hold no refused character.
bool IsValidExperimentFileName(const std::string& name);

// The characters of a UTF-8 text; a byte that starts no valid character
// counts as one.
size_t CountNameCharacters(const std::string& text);
// The name with each character that the rules refuse (and each byte that
// starts no character) replaced by one '_'; blanks stay, also at the end.
std::string ReplaceRefusedNameCharacters(const std::string& name);

// The type code of a choice (0..3); any other index gives the first code.
const char* CartridgeTypeCodeOfChoice(int index);
// The choice whose type code starts with the code's first three characters;
// 0 for a code of three characters or fewer, or one that matches none.
int CartridgeChoiceOfCode(const char* code);
// A radio's label: the type code's first three digits and the cartridge's
// label in parentheses, the same in the cartridge choice and the
// experiment-name windows.
std::string CartridgeChoiceLabel(int index);

// Stores the chosen type code as the application's cartridge and writes its
// channel offsets into the main settings file; false with the catalogue's
// message when the code matches no cartridge type.
bool ApplyCartridgeChoice(int index, CString& error);

// What a press of OK does with the typed name.
enum class ExperimentNameCheck {
    CharactersReplaced,  // characters a file name may not hold became '_'
    Truncated,           // cut to its first 32 characters
    Refused,             // blank, or dots alone: the user types another
    Accepted,            // 1 to 32 allowed characters
};
// Checks the name by the rules above and corrects it in place; the message
// for the user is set for a correction ("Invalid characters removed from file
// name." or "Experiment name truncated at 32 characters.") or a refusal.
// Every character is examined, however long the name. The name makes a
// folder, so the blanks at the end of a name that is not all blanks are
// refused characters here and become '_' too.
ExperimentNameCheck CheckExperimentName(std::string& name, std::string& message);

// Puts the flow split back to the middle of the channel (split value 0,
// fraction 0.5), so the run screen draws it there next time; false, changing
// nothing, while the allowed split range leaves out the middle.
bool ResetFlowSplitToTheMiddle();

// Makes the experiment folder of a name (the imaging layer installs the
// real one at start-up).
using ExperimentCreator = std::function<bool(const std::string& name, CString& error)>;

// Starts a named experiment with the chosen cartridge: the flow split goes
// back to its middle, the cartridge choice is applied to the main settings
// file, then the experiment is created. True when the experiment was
// created; a cartridge code that matches no type only fills `cartridgeError`
// (the offsets stay as they were) and the experiment is created all the same.
bool AcceptExperimentName(const std::string& name, int cartridgeIndex, const ExperimentCreator& create,
                          CString& cartridgeError, CString& createError);
