/*
 * Reads the one capture log of an image folder into a list of rows, each holding an image file
 * name and two pump speeds, and turns a row's speeds into a channel divider position. Load clears
 * the earlier state, finds the folder's single "*.log" file, stores its path and hands over to
 * LoadFromText. LoadFromText skips to the header line and then parses tab-separated rows of at
 * least 13 fields. GetChannelDivider looks an image up by its name and, unless both pumps are
 * stopped, calls ComputeFlowDividerPosition, a step search for the root of a cubic.
 */
#include "tools/LogFileData.h"

#include "analysis/FolderListing.h"
#include "platform/Files.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fields a data row needs: field 0 is the image file name, and fields 9 and 10 (columns 10 and 11)
// are the two pump speeds. Extra fields are allowed.
constexpr int kFieldCount = 13;
// A line starting with this text, tab included, is a column heading line. It clears a pending
// short line and is never read as a row.
constexpr const char* kColumnLineStart = "ImageFile\t";
// Lines are cut to this many characters before parsing, so a longer line loses its last fields.
constexpr size_t kMaxLine = 4094;

// Strips spaces and tabs at both ends. A text made only of blanks gives an empty string.
std::string TrimBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A wildcard match of "*.log" without regard to case, as the folder
// search of the instrument's computer matched it.
bool IsLogName(const std::string& name) {
    // ".log" itself, exactly four characters, matches; anything shorter cannot.
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".log";
}

// Reads a speed as "%f" did; negative or non-finite speeds are refused too,
// since the divider search is only defined for speeds of zero or more.
bool ReadSpeed(const char* text, float& value) {
    float v = 0.0f;
    // sscanf reads a leading number and ignores what follows, so "12.5abc" gives 12.5. `value` is
    // left untouched whenever false is returned.
    if (std::sscanf(text, "%f", &v) != 1) return false;
    if (!std::isfinite(v) || v < 0.0f) return false;
    value = v;
    return true;
}

// The full paths of the "*.log" files of a folder; directories that match
// are passed over.
std::vector<std::string> FindLogFiles(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    const fs::path dir = platform::NativePath(folder);
    // Iteration stops at the first error, and a folder that cannot be opened sets `ec` at once.
    // Either way the list comes back short or empty, and Load reports an empty list as no log
    // found.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsLogName(name) || it->is_directory()) continue;
        Tovanix::String path;
        // The path is joined from the folder as given, not from the native form used for
        // iterating.
        path.SetPath(folder.c_str(), name.c_str());
        found.emplace_back(path.c_str());
    }
    return found;
}

}  // namespace

LogFileData::LogFileData() {
    // The list owns its rows and keeps them sorted with no duplicates. This lets Add refuse a
    // repeated image name in LoadFromText and lets Find look up a key in GetChannelDivider.
    Rows.flags = Tovanix::SortedPtrList<LogFileRow>::kOwnsElements | Tovanix::SortedPtrList<LogFileRow>::kSorted |
                 Tovanix::SortedPtrList<LogFileRow>::kNoDuplicates;
}

bool LogFileData::Load(const std::string& folderText, std::string& error) {
    // Path and rows are cleared before anything else, so no return, not even the success on empty
    // text, keeps the path or rows of an earlier load.
    LogPath = "";
    Rows.RemoveAll();
    // Empty folder text is a success with no rows.
    if (folderText.empty()) return true;

    const std::string folder = TrimBlanks(folderText);
    // The search runs on the trimmed text passed through CaptureLogFolder, while the messages
    // quote the text as typed.
    const std::vector<std::string> found = FindLogFiles(CaptureLogFolder(folder));
    if (found.empty()) {
        error = "No log file found in image directory: " + folderText;
        return false;
    }
    // Exactly one log is required. With a.log and b.LOG both present, neither is read and the
    // count 2 is reported.
    if (found.size() > 1) {
        error = "Expect only 1 log file, found " + std::to_string(found.size()) +
                " log files in the image directory: " + folderText;
        return false;
    }
    LogPath = found.front().c_str();
    // LogPath must be set first because LoadFromText reads its file from it. It is emptied again
    // when parsing fails.
    if (!LoadFromText(error)) {
        LogPath = "";
        return false;
    }
    return true;
}

bool LogFileData::LoadFromText(std::string& error) {
    // Only a regular file is read: a named pipe in the log's place is
    // refused, not waited on for a writer.
    const std::string native = platform::NativePath(LogPath.c_str());
    std::string text;
    if (!platform::ReadWholeFile(native, &text)) {
        // An empty kind means an ordinary file that could not be opened. Any other kind names the
        // non-regular file found in the log's place.
        const std::string kind = platform::NonRegularFileKind(native);
        error = kind.empty() ? std::string("Unable to open log file for reading, make sure that it is not open in "
                                           "Excel: ") +
                                   LogPath.c_str()
                             : std::string("Unable to open log file for reading: ") + LogPath.c_str() + " : it is " +
                                   kind + ", and a capture log is only ever read from a regular file";
        return false;
    }
    std::istringstream in(std::move(text));
    const size_t headerLength = std::strlen(kCaptureLogHeader);
    std::string line;
    long lineNumber = 0;
    auto readLine = [&]() -> bool {
        if (!std::getline(in, line)) return false;
        ++lineNumber;
        if (line.size() > kMaxLine) line.resize(kMaxLine);
        // getline already drops the '\n', so this removes the '\r' of CRLF lines. It runs after
        // truncation, so a cut line loses its last character only when that character is '\r' or
        // '\n'.
        if (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        return true;
    };
    bool header = false;
    while (readLine()) {
        // Lines before the first one starting with kCaptureLogHeader are skipped. lineNumber still
        // counts them, so errors give the file's real line numbers.
        if (line.compare(0, headerLength, kCaptureLogHeader) == 0) {
            header = true;
            break;
        }
    }
    if (!header) {
        error = std::string("Did not find expected header line in the log file: ") + kCaptureLogHeader;
        return false;
    }
    auto lineError = [&](const std::string& text) {
        error = "Error at line " + std::to_string(lineNumber) + " : " + text;
        return false;
    };
    // A log that a later run, or a later series after a Stop, filed into
    // again holds another header block: lines too short for a row up to a
    // column line. They are no rows; a short line that no column line
    // follows is refused as before.
    long shortLine = 0;
    // Field count of the first pending short line, reported if no column line clears it.
    int32_t shortLineFields = 0;
    const auto refuseShortLine = [&]() {
        // The error names the short line itself, not the line at which the refusal was decided.
        lineNumber = shortLine;
        return lineError("LogFileData::LoadFromText() - invalid line, expected " + std::to_string(kFieldCount) +
                         " items, found " + std::to_string(shortLineFields) + " items");
    };
    while (readLine()) {
        if (line.compare(0, std::strlen(kColumnLineStart), kColumnLineStart) == 0) {
            // A column line closes a header block, so the short lines before it were header text
            // and are forgiven.
            shortLine = 0;
            continue;
        }
        std::vector<Tovanix::String> fields;
        // An empty line counts as zero fields and therefore as a short line.
        const int32_t n = line.empty() ? 0 : Tovanix::SplitText(line.c_str(), fields, '\t');
        if (n < kFieldCount) {
            if (shortLine == 0) {
                shortLine = lineNumber;
                shortLineFields = n;
            }
            continue;
        }
        // A full row arriving while short lines are pending means those lines were not a header
        // block.
        if (shortLine != 0) return refuseShortLine();
        auto row = std::make_unique<LogFileRow>();
        row->imageFile = fields[0];
        if (!ReadSpeed(fields[9].c_str(), row->pump1Speed)) {
            return lineError(
                std::string("LogFileData::LoadFromText() - invalid line, expected floating point value for column 10 "
                            "(Pump1SpeedULpMin): ") +
                fields[9].c_str());
        }
        if (!ReadSpeed(fields[10].c_str(), row->pump2Speed)) {
            return lineError(
                std::string("LogFileData::LoadFromText() - invalid line, expected floating point value for column 11 "
                            "(Pump2SpeedULpMin): ") +
                fields[10].c_str());
        }
        const std::string name = row->imageFile.c_str();
        // Add refuses a name already in the list. The row is released from the unique_ptr only
        // after Add succeeds, so a refused row is freed here.
        if (!Rows.Add(row.get())) {
            error = "Log file error at line " + std::to_string(lineNumber) + ", repeated file name: " + name;
            return false;
        }
        row.release();
    }
    // Short lines at the end of the file with no column line after them are refused in the same
    // way.
    if (shortLine != 0) return refuseShortLine();
    return true;
}

bool LogFileData::GetChannelDivider(const char* imagePath, double& divider, std::string& error) const {
    LogFileRow key;
    // The key row carries only the part of imagePath that GetPathPart extracts, which is what the
    // log's imageFile names are compared with.
    Tovanix::GetPathPart(key.imageFile, imagePath, false, true, true);
    const LogFileRow* row = Rows.Find(key);
    if (row == nullptr) {
        error = std::string("Missing log file data for image: ") + imagePath;
        return false;
    }
    if (row->pump1Speed == 0.0f && row->pump2Speed == 0.0f) {
        // Both pumps stopped puts the divider at the middle.
        divider = 0.5;
    } else {
        divider = ComputeFlowDividerPosition(row->pump1Speed, row->pump2Speed);
    }
    return true;
}

// Finds d in [s, 1 - s] where |d^3 - 1.5 d^2 + c| is smallest, with c = 1 / (2 (q1/q2 + 1)), and
// returns 1 - d. Equal speeds, a zero q1 and a zero q2 are answered before any search.
float ComputeFlowDividerPosition(float q1, float q2) {
    if (q1 == q2) return 0.5f;
    if (q1 == 0.0f) return 0.0f;
    if (q2 == 0.0f) return 1.0f;
    // For q1 = q2, c would be 0.25, and d = 0.5 solves the cubic (0.125 - 0.375 + 0.25 = 0), which
    // agrees with the early return of 0.5.
    const float c = 1.0f / (2.0f * (q1 / q2 + 1.0f));
    auto g = [c](double d) {
        const float d3 = static_cast<float>(d) * static_cast<float>(d) * static_cast<float>(d);
        return static_cast<float>(std::fabs(static_cast<double>(d3) - 1.5 * d * d + c));
    };
    double d = 0.5;
    double s = 0.01;
    // The search settles within a few tens of rounds; the bound only guards
    // against speeds the capture workflow never writes.
    for (int round = 0; round < 100000; ++round) {
        const float gm = g(d - s);
        const float g0 = g(d);
        const float gp = g(d + s);
        // When d is a local minimum of |g| on the current grid, the search ends if the step is
        // already the fine 0.001. Otherwise the step drops from 0.01 to 0.001 and the search goes
        // on.
        if (gm >= g0 && gp > g0) {
            if (s < 0.002) return static_cast<float>(1.0 - d);
            s = 0.001;
        }
        // A secant-like step that uses the difference of g over d - s and d + s. It is skipped
        // when the two values are equal, since that would divide by zero.
        if (gp != gm) d = d - s * g0 / (static_cast<double>(gp) - gm);
        // Clamping d to [s, 1 - s] keeps d - s and d + s inside [0, 1].
        if (d < s) d = s;
        if (d > 1.0 - s) d = 1.0 - s;
    }
    // If the bound runs out, the last d is used as it stands.
    return static_cast<float>(1.0 - d);
}
