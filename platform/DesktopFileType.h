#pragma once

// The program's file type made known to the user's desktop, in place of the
// shell's file-type registration: a desktop entry that lists the program as
// an application for the type (applications/<name>.desktop) and a MIME
// package that names the type, its description and its file pattern
// (mime/packages/<name>.xml), both under the user's data folder
// (UserDataHomeFolder), so no administrator's rights are needed. The entry's
// Exec line starts the program without a file field code: the program opens
// no file named on its command line (a desktop that passes the file anyway
// just starts the program).
//
// Errors: false with a text that starts with the operation's name; files
// already written stay. The caller decides whether that matters.

#include <string>

namespace platform {

struct DesktopFileType {
    std::string name;         // base name of both files
    std::string programName;  // the desktop entry's Name
    std::string programPath;  // the program file the entry starts
    std::string mimeType;     // e.g. "image/png"
    std::string description;  // the type's comment, e.g. "PNG Image"
    std::string pattern;      // e.g. "*.png"
};

// The two files' contents.
std::string DesktopEntryText(const DesktopFileType& type);
std::string MimePackageText(const DesktopFileType& type);

// Writes both files, making their folders as needed. A file that already has
// the content is left untouched, so a start with nothing changed writes
// nothing; one from another program path is brought up to date.
bool RegisterDesktopFileType(const DesktopFileType& type, std::string* error);

}  // namespace platform
