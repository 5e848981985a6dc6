#pragma once

// Reading the physical lines of script and include files.

#include <istream>
#include <sstream>
#include <string>

// Opens a script or include file for its lines: the whole file, read only
// when a regular file stands at `path` (a named pipe in its place is refused,
// not waited on for a writer). False when it cannot be read; `refusal` then
// names what stands there (" : it is a named pipe"), or is empty.
bool OpenScriptFile(const std::string& path, std::istringstream& lines, std::string* refusal = nullptr);

// The next physical line without its line end ("\n", "\r\n" or "\r" before
// the end of the file). False at the end of the file. tooLong is set when
// the line holds more than kMaxScriptLineLength characters.
bool ReadScriptLine(std::istream& file, std::string& line, bool& tooLong);

// Cuts the line at the first "//" outside double quotes; quotes are counted
// from the start of the line.
void CutScriptComment(std::string& line);

// The line without the blanks and tabs at either end.
std::string TrimmedCopy(const std::string& line);

// Whether a trimmed line ends with ";" (a statement, not a condition).
inline bool EndsWithSemicolon(const std::string& trimmed) { return !trimmed.empty() && trimmed.back() == ';'; }
