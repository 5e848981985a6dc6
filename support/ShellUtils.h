#pragma once

// Opening a file with the program associated with its extension.
//
// The associations are kept in the file "FileAssociations.ini" in the data
// root, laid out as the system's own file-type table:
//   [Extensions]      .txt=textfile          (extension -> file type)
//   [textfile]        open=gedit "%1"        (file type -> command per action)
// A command is split into its arguments (double quotes group) and started
// directly, never through a shell. Without an association the file is handed
// to the desktop's own opener (xdg-open).

#include <functional>
#include <string>
#include <vector>

#include "support/String.h"

namespace Tovanix {

// The command line registered for the "open" action of the extension ("txt"
// and ".txt" alike).
bool GetOpenCommandForExtension(const char* extension, Tovanix::String* command, Tovanix::String* error);

// Starts the registered program on the file; true only when its process was
// started. `substituteExtension` (e.g. ".txt") is tried before the file's own.
// Without a registered program the desktop's opener (xdg-open) gets the file;
// when that cannot start or ends with a failure, the user is told in a
// message box ("No program could open the file: <path>"): at once when it
// fails within a short wait, else when it ends, unless the program's exit
// came first (EndOpenerWatchers).
bool OpenUsingDefaultApp(const char* filePath, const char* substituteExtension = nullptr);

// The same, but true also when the file went to the desktop's opener in place
// of a registered program; false only when no program could be started or
// the opener failed within the short wait, which the caller reports. An
// opener that fails later is reported as above.
bool OpenUsingDefaultAppOrDesktop(const char* filePath, const char* substituteExtension = nullptr);

// Ends the threads that watch the programs started here (the desktop's
// openers among them) for their end: a program that ends from now on goes
// unreported, and a report being made is waited for, `whileWaiting` being
// called meanwhile (a report's message box may need the caller's event
// loop). The programs themselves run on. The exit calls it before what a
// report uses (the logs' sources, the message boxes' bridge) goes; a program
// started later is watched again.
void EndOpenerWatchers(const std::function<void()>& whileWaiting = {});

// Starts a program from an argument vector in the given working folder,
// without waiting for it. True when the process was created.
using ProcessStarter = std::function<bool(const std::vector<std::string>& arguments, const std::string& workingFolder)>;
// Replaces the process starter (tests record instead of starting); an empty
// function restores the real one.
void SetProcessStarter(ProcessStarter starter);

// The arguments of a command line: blanks separate, double quotes group.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace Tovanix
