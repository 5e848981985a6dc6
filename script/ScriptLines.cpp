/*
 * Reads script and include files whole into memory and splits them into physical lines, cutting
 * "//" comments and trimming blanks at the ends for the loader and the executor.
 */
#include "script/ScriptLines.h"

#include "platform/Files.h"
#include "script/Script.h"
#include "support/String.h"

bool OpenScriptFile(const std::string& path, std::istringstream& lines, std::string* refusal)
{
    std::string text;
    // The refusal note is filled in only when the read fails, and it comes from the platform
    // layer.
    if (!platform::ReadWholeFile(path, &text)) {
        if (refusal)
            *refusal = platform::NonRegularFileNote(path);
        return false;
    }
    lines.str(std::move(text));
    return true;
}

bool ReadScriptLine(std::istream& file, std::string& line, bool& tooLong)
{
    if (!std::getline(file, line))
        return false;
    // std::getline splits only at "\n", so the "\r" of a "\r\n" line end is left over and dropped
    // here.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    tooLong = static_cast<long>(line.size()) > kMaxScriptLineLength;
    return true;
}

void CutScriptComment(std::string& line)
{
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        // Every double quote flips the state, with no escapes; in print("a//b"); // x only the
        // second "//" cuts the line.
        if (line[i] == '"')
            quoted = !quoted;
        else if (!quoted && line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/') {
            line.resize(i);
            return;
        }
    }
}

std::string TrimmedCopy(const std::string& line)
{
    Tovanix::String text(line.c_str());
    text.Trim();
    return text.c_str();
}
