/*
 * Loads the user functions of a script instance from its include files. ProcessInclude takes a
 * quoted name from an "#include" line and resolves it inside the instance's Includes folder. It
 * skips a name already recorded in includedFiles, compared without letter case; otherwise it hands
 * the file to scan_included_file. The scanner reads each definition header with
 * ParseFunctionDefinition and refuses names used by a built-in command or by an earlier function.
 * It steps over each body by counting its "{" and "}" lines. AddFunctionDescription enters each
 * header into the Script's functions vector, which InsertFunctionSorted and FindFunctionSorted
 * keep sorted by name.
 */
#include "script/Script.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "app/VelloraApp.h"
#include "platform/Files.h"
#include "script/BuiltInFunctions.h"
#include "script/LineForms.h"
#include "script/ScriptLines.h"

namespace {

// Compares bytes as unsigned so that a byte above 127 (such as 0xE9) sorts after 'z', as it would
// not with signed char. Insert and lookup must both use this one order, or lower_bound would land
// in the wrong place.
bool NameLess(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

// Folds only the ASCII letters a to z, so "A.inc" equals "a.INC" but other bytes must match
// exactly.
bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// A copy of the line cut at its first CR or LF, without leading and trailing blanks.
std::string Trimmed(const std::string& line)
{
    std::string text = line.substr(0, line.find_first_of("\r\n"));
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string Script::IncludeFolder() const
{
    // Handle 1 takes the customer UI folder; every other handle takes the data root.
    std::string base = handle == 1 ? std::string(theApp.m_strCustomerUIDir.c_str()) : theApp.m_strDataRoot.str();
    // Trimming makes a base made only of blanks count as unknown, just as an empty one does.
    base = Trimmed(base);
    if (base.empty())
        return std::string();  // no base folder: nothing can be included
    return platform::JoinPath(base, "Includes");
}

bool Script::ProcessInclude(const char* line, CString& error)
{
    static const char kPrefix[] = "#include ";
    const size_t prefixLength = sizeof kPrefix - 1;
    // The "#include " prefix is optional. With it, blanks after it are skipped, so `#include
    // "a.inc"` reaches the quote. Without it, the line itself must start with the quote.
    const char* p = std::strncmp(line, kPrefix, prefixLength) == 0 ? SkipBlanks(line + prefixLength) : line;
    if (*p != '"') {
        error = "Expected \" after #include ";
        return false;
    }
    const char* close = std::strchr(p + 1, '"');
    if (!close) {
        error = "Did not find terminating \" after #include \"";
        return false;
    }
    // The text between the quotes, which may be empty (for `""`); it is kept exactly as written,
    // with its letter case.
    const std::string name(p + 1, static_cast<size_t>(close - p - 1));
    const std::string folder = IncludeFolder();
    // An include file lies in the instance's Includes folder or below it.
    const std::string inside = folder.empty() ? std::string() : platform::JoinPathInside(folder, name);
    // A non-empty name that JoinPathInside cannot place under the folder is refused here. When no
    // folder is known, the check is skipped and the name is reported as missing further down.
    if (!folder.empty() && !name.empty() && inside.empty()) {
        error.Format("Included file %s is outside the folder %s.", name.c_str(), folder.c_str());
        return false;
    }
    // The file is looked up with any letter case. An empty folder, name or lookup result gives an
    // empty path.
    const std::string path = inside.empty() ? std::string() : platform::FindFileIgnoringCase(inside);
    // A folder or a named pipe of that name is refused when it is read, with what it is.
    if (name.empty() || path.empty()) {
        error.Format("Included file %s does not exist.", name.c_str());
        return false;
    }
    // This runs only after the file has been found, so even a repeated include must still exist.
    for (const std::string& included : includedFiles) {
        if (EqualNoCase(included, name))
            return true;
    }
    if (!scan_included_file(path.c_str(), error))
        return false;
    // The name is recorded only after a successful scan, so a file that failed once is scanned
    // again if it is included again.
    includedFiles.push_back(name);
    return true;
}

bool Script::scan_included_file(const char* path, CString& error)
{
    std::istringstream file;
    std::string refusal;
    // Any refusal text from OpenScriptFile is appended right after the path in the message.
    if (!OpenScriptFile(path, file, &refusal)) {
        error.Format("scan_included_file() can't open file: %s%s", path, refusal.c_str());
        return false;
    }
    // The clash check against built-in names further down needs this table, so it is built on
    // first use.
    if (g_BuiltInFunctions.empty())
        BuildBuiltInFunctionTable();

    long lineNumber = 0;
    int current = -1;  // index of the function whose body is being read
    std::string currentName;
    int braces = 0;
    int highest = 0;
    std::string line;
    while (std::getline(file, line)) {
        // getline has already removed the '\n'. This drops the '\r' that a CRLF file leaves
        // behind.
        if (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        const std::string text = Trimmed(line);
        ++lineNumber;
        if (text.empty())
            continue;

        // Inside a body, only block-begin and block-end lines move the count, and all other lines
        // are skipped. With "{" then "}", braces goes 1 then 0 while highest is 1, which ends the
        // body. If the first line after the header is not "{", braces is 0 with highest 0, and
        // that is refused.
        if (current >= 0) {
            if (IsBlockBegin(text.c_str()))
                ++braces;
            else if (IsBlockEnd(text.c_str()))
                --braces;
            highest = std::max(highest, braces);
            if (braces == 0) {
                if (highest < 1) {
                    error.Format("scan_included_file() : missing \"{\" immediately following function definition: "
                                 "%s in file %s at line %ld",
                                 currentName.c_str(), path, lineNumber);
                    return false;
                }
                // Back outside a body: the next nonblank line must be a comment or a new "void "
                // header.
                current = -1;
            }
            continue;
        }

        // Comment lines are skipped only between functions; inside a body every line is passed
        // over anyway.
        if (text.compare(0, 2, "//") == 0)
            continue;
        if (text.compare(0, 5, "void ") != 0) {
            error.Format("scan_included_file() : Expecting function definition at line %ld. Function definitions "
                         "must begin with \"void \"",
                         lineNumber);
            return false;
        }
        std::string name;
        std::vector<int32_t> types;
        std::vector<std::string> names;
        // Passes the header with its "void " cut off. The parser's message then gains the file and
        // line.
        if (!ParseFunctionDefinition(Tovanix::String(text.c_str() + 5), name, types, names, error)) {
            error.AppendFormat(" : in file %s at line %ld", path, lineNumber);
            return false;
        }
        if (FindBuiltInFunction(name.c_str()) >= 0) {
            error.Format("scan_included_file() : %s - Function name already being used for a built in function: %s "
                         "at line %ld",
                         path, name.c_str(), lineNumber);
            return false;
        }
        int existing = -1;
        // Caught here so that the message can name where the first definition lies.
        // AddFunctionDescription would refuse the duplicate too, but without that location.
        if (FindIncludedFunction(name.c_str(), &existing)) {
            const ScriptCode& other = functions[static_cast<size_t>(existing)];
            error.Format("scan_included_file() : Function %s in %s at line %ld is already defined. Existing "
                         "definition in %s at line %ld.",
                         name.c_str(), path, lineNumber, other.file.c_str(), static_cast<long>(other.definitionLine));
            return false;
        }
        if (!AddFunctionDescription(name, types, names, path, static_cast<int32_t>(lineNumber), error))
            return false;
        // current only marks that a body is open; its value is not used to index functions here.
        current = FindFunctionSorted(functions, name.c_str());
        currentName = name;
        braces = 0;
        highest = 0;
    }
    // The file ended while a body was still open: its closing "}" never came.
    if (current >= 0) {
        error.Format("scan_included_file() :  not find end of function \"}\" for function %s in file %s up to the "
                     "end of the file at line %ld",
                     currentName.c_str(), path, lineNumber);
        return false;
    }
    return true;
}

bool Script::AddFunctionDescription(const std::string& name, const std::vector<int32_t>& types,
                                    const std::vector<std::string>& names, const std::string& file,
                                    int32_t definitionLine, CString& error)
{
    // Only the header is stored here. The lines and blocks of the body are left empty.
    ScriptCode code;
    code.name = name;
    code.parameterTypes = types;
    code.parameterNames = names;
    code.file = file;
    code.definitionLine = definitionLine;
    int index = -1;
    // Fails without inserting when the name is already in the table.
    if (!InsertFunctionSorted(functions, std::move(code), &index)) {
        error.Format("Function already exists: %s in %s at line %ld", name.c_str(), file.c_str(),
                     static_cast<long>(definitionLine));
        return false;
    }
    return true;
}

bool Script::FindIncludedFunction(const char* name, int* index) const
{
    const int found = FindFunctionSorted(functions, name);
    if (found < 0)
        return false;
    if (index)
        *index = found;
    return true;
}

// The parameter list must hold at least one typed parameter: "F()" reaches the type check with ")"
// and fails as an undefined type.
bool ParseFunctionDefinition(const Tovanix::String& definition, std::string& name, std::vector<int32_t>& types,
                             std::vector<std::string>& names, CString& error)
{
    const char* text = definition.c_str();
    const char* p = SkipBlanks(text);
    if (!IsNameStart(*p)) {
        error.Format("Invalid character to begin function name: %s", text);
        return false;
    }
    const char* start = p;
    while (IsNameChar(*p))
        ++p;
    name.assign(start, static_cast<size_t>(p - start));
    p = SkipBlanks(p);
    if (*p != '(') {
        error.Format("Did not find \"(\" after function name: %s", text);
        return false;
    }
    p = SkipBlanks(p + 1);
    types.clear();
    names.clear();

    static const struct {
        const char* keyword;  // with the one space that must follow it
        int32_t type;
    } kTypes[] = {{"int ", kVariableInt}, {"double ", kVariableDouble}, {"STRING ", kVariableString}};
    for (;;) {
        bool typed = false;
        for (const auto& candidate : kTypes) {
            const size_t length = std::strlen(candidate.keyword);
            // Each keyword carries its trailing space, so "integer x" and "int" followed by a tab
            // do not match.
            if (std::strncmp(p, candidate.keyword, length) == 0) {
                types.push_back(candidate.type);
                // p + length - 1 points at the required space, and SkipBlanks then steps over it
                // and any more blanks: "int   a" lands on 'a'.
                p = SkipBlanks(p + length - 1);
                typed = true;
                break;
            }
        }
        if (!typed) {
            error.Format("Undefined variable type: %s", p);
            return false;
        }
        if (!IsNameStart(*p)) {
            error.Format("Invalid character at the beginning of parameter name: %s", p);
            return false;
        }
        start = p;
        while (IsNameChar(*p))
            ++p;
        // The name ran to the end of the text with neither "," nor ")" after it.
        if (*p == '\0') {
            error.Format("Expecting \",\" or \")\" after parameter name: %s", start);
            return false;
        }
        // At most kMaxFunctionParameterName characters: a 48-character name passes, a 49-character
        // one fails.
        if (p - start > kMaxFunctionParameterName) {
            error.Format("Function parameter names may not exceed %ld characters: %s",
                         static_cast<long>(kMaxFunctionParameterName), start);
            return false;
        }
        if (*p != ' ' && *p != ',' && *p != ')') {
            error.Format("Invalid character in the parameter name: %s", start);
            return false;
        }
        const std::string parameter(start, static_cast<size_t>(p - start));
        // Repeats are compared with letter case, so "a" and "A" may both appear.
        if (std::find(names.begin(), names.end(), parameter) != names.end()) {
            error.Format("Function parameter name %s is repeated.", parameter.c_str());
            return false;
        }
        names.push_back(parameter);

        p = SkipBlanks(p);
        if (*p == ',') {
            p = SkipBlanks(p + 1);
            continue;
        }
        if (*p == ')') {
            p = SkipBlanks(p + 1);
            // After ")", only the end of the line or a "//" comment may follow.
            if (*p == '\0' || (p[0] == '/' && p[1] == '/'))
                return true;
            error.Format("Invalid characters found following \")\" : %s", p);
            return false;
        }
        if (*p == '\0') {
            error = "Missing \")\" character to end function definition.";
            return false;
        }
        // Any other character starts the next parameter: a missing comma is accepted.
    }
}

bool InsertFunctionSorted(std::vector<ScriptCode>& functions, ScriptCode code, int* index)
{
    // lower_bound finds the first entry not less than the name, which is where an equal name would
    // have to be.
    const auto place = std::lower_bound(functions.begin(), functions.end(), code.name,
                                        [](const ScriptCode& entry, const std::string& name) {
                                            return NameLess(entry.name, name);
                                        });
    if (place != functions.end() && place->name == code.name)
        return false;
    // Inserting shifts the later entries up by one, so indexes taken before this call can point at
    // a different function afterwards.
    const auto inserted = functions.insert(place, std::move(code));
    if (index)
        *index = static_cast<int>(inserted - functions.begin());
    return true;
}

int FindFunctionSorted(const std::vector<ScriptCode>& functions, const char* name)
{
    // A null name is simply not found.
    if (!name)
        return -1;
    const std::string key(name);
    const auto found = std::lower_bound(functions.begin(), functions.end(), key,
                                        [](const ScriptCode& entry, const std::string& value) {
                                            return NameLess(entry.name, value);
                                        });
    if (found == functions.end() || found->name != key)
        return -1;
    return static_cast<int>(found - functions.begin());
}
