#pragma once

// The machine folders the program uses, each with an environment override
// (every test sets them to temporary folders).

#include <string>

namespace platform {

// VELLORA_PUBLIC_DOCUMENTS, else ~/.local/share/Vellora/PublicDocuments.
std::string PublicDocumentsFolder();
// VELLORA_PROGRAM_DATA, else ~/.local/share/Vellora/ProgramData.
std::string ProgramDataFolder();
// VELLORA_PROGRAM_DIR, else the folder of the running executable.
std::string ProgramFolder();
// The running program file itself (/proc/self/exe); empty when unknown.
std::string ProgramPath();
// The desktop's per-user data folder: XDG_DATA_HOME when it is an absolute
// path, else ~/.local/share. Not made here.
std::string UserDataHomeFolder();

}  // namespace platform
