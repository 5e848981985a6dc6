#include "platform/DesktopFileType.h"

#include <filesystem>
#include <system_error>

#include "platform/Files.h"
#include "platform/Folders.h"

namespace platform {

namespace {

constexpr const char* kOperation = "RegisterDesktopFileType() - ";

// The program path as one argument of the entry's Exec line: quoted when it
// holds a reserved character, with the characters that stay special inside
// quotes escaped; then a backslash is escaped once more, as in any value of
// the entry, and a percent sign doubled so it is not taken as a field code.
std::string ExecArgument(const std::string& path) {
    const std::string reserved = " \t\"'\\><~|&;$*?#()`";
    std::string argument = path;
    if (path.find_first_of(reserved) != std::string::npos) {
        argument = "\"";
        for (char ch : path) {
            if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') argument += '\\';
            argument += ch;
        }
        argument += '"';
    }
    std::string value;
    for (char ch : argument) {
        if (ch == '\\') value += '\\';
        if (ch == '%') value += '%';
        value += ch;
    }
    return value;
}

std::string XmlText(const std::string& text) {
    std::string escaped;
    for (char ch : text) {
        switch (ch) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += ch;
        }
    }
    return escaped;
}

bool WriteIfChanged(const std::filesystem::path& file, const std::string& text, std::string* error) {
    std::string current;
    if (ReadWholeFile(file.string(), &current) && current == text) return true;
    std::error_code made;
    std::filesystem::create_directories(file.parent_path(), made);
    if (!WriteFileAtomically(file.string(), text.data(), text.size())) {
        *error = std::string(kOperation) + "unable to write file: " + file.string();
        return false;
    }
    return true;
}

}  // namespace

std::string DesktopEntryText(const DesktopFileType& type) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + type.programName + "\n"
           // No file field code: the program opens no file named on its
           // command line, so the entry does not offer to pass one.
           "Exec=" + ExecArgument(type.programPath) + "\n"
           "MimeType=" + type.mimeType + ";\n"
           "Terminal=false\n"
           "Categories=Graphics;Science;\n";
}

std::string MimePackageText(const DesktopFileType& type) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"" + XmlText(type.mimeType) + "\">\n"
           "    <comment>" + XmlText(type.description) + "</comment>\n"
           "    <glob pattern=\"" + XmlText(type.pattern) + "\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

bool RegisterDesktopFileType(const DesktopFileType& type, std::string* error) {
    // A line break would end the entry's line and start another of its own.
    for (const std::string* field : {&type.name, &type.programName, &type.programPath, &type.mimeType}) {
        if (field->empty() || field->find_first_of("\r\n") != std::string::npos) {
            *error = std::string(kOperation) + "invalid name or path for the desktop entry: " + *field;
            return false;
        }
    }
    const std::filesystem::path home = UserDataHomeFolder();
    return WriteIfChanged(home / "applications" / (type.name + ".desktop"), DesktopEntryText(type), error) &&
           WriteIfChanged(home / "mime" / "packages" / (type.name + ".xml"), MimePackageText(type), error);
}

}  // namespace platform
