/*
 * Finds an image folder's capture log, reads it line by line and fills parallel per-row lists of
 * image names, time stamps and pump values. Load picks the log by its file name, skips lines up to
 * the header, chooses a column layout from that header and hands each later line to ParseRow.
 * ParseRow appends to every list or to none, so the lists keep one length and one row index serves
 * them all. SetFirstFileName needs loaded rows and sets searchStart, where the case-insensitive
 * search of GetElapsedMinutes begins.
 */
#include "analysis/ImageLogFileData.h"

#include "analysis/FolderListing.h"
#include "platform/Files.h"
#include "platform/Time.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The first line starting with this text is taken as the header, even when no entry of kLayouts
// matches it; rows are then kept with zero pump values.
constexpr char kHeaderStart[] = "ImageFile\tDate\tTime\t";

// The column layouts the header line can announce. A header matches when it
// begins with the whole text; further columns may follow.
struct LogLayout {
    const char* header;
    // Zero-based field index: in the first layout field 12 is Pump1SpeedULpMin and field 14 is
    // Pump1VolUL.
    int speedColumn;   // first of two fields: pump 1, pump 2
    int volumeColumn;  // first of two fields: pump 1, pump 2
};
constexpr LogLayout kLayouts[] = {
    {"ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tPinchValveInput\tPinchValveOutput1\t"
     "PinchValveOutput2\tPump1ValvePos\tPump2ValvePos\tPump1SpeedULpMin\tPump2SpeedULpMin\tPump1VolUL\tPump2VolUL",
     12, 14},
    {"ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tPump1ValvePos\tPump2ValvePos\t"
     "Pump1SpeedULpMin\tPump2SpeedULpMin\tPump1VolUL\tPump2VolUL",
     9, 11},
    {"ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tP1\tP2\tP3\tP4\tQ1\tQ2\tVSampleUL\t"
     "VBufferUL\tVTopOutletUL\tVBotOutletUL",
     11, 15},
};
constexpr int kNoLayout = -1;

bool StartsWith(const char* text, const char* prefix)
{
    // Compares only the prefix's length, so the text may go on past it.
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The text from the start of the given zero-based field, or NULL when the
// line ends before it.
const char* FieldStart(const char* line, int column)
{
    // Each pass skips past one tab: for "a\tb\tc", column 2 gives "c" and column 3 gives NULL.
    for (int k = 0; k < column; ++k) {
        line = std::strchr(line, '\t');
        if (!line)
            return nullptr;
        ++line;
    }
    return line;
}

// Whether a name minus its dashes and ".log" reads as YYYYMMDD HHMM SS: the
// first candidate decides the search (see Load).
enum class LogName { NotACandidate, Valid, Invalid };

// Example: "12345678-1234-56.log" has exactly two dashes, becomes "12345678 1234 56", 16
// characters, digits except spaces at 8 and 13, so Valid. A 16-character result with a letter is
// Invalid.
LogName JudgeLogName(const std::string& name)
{
    Tovanix::String copy(name.c_str());
    if (copy.Replace("-", " ", 1000) != 2)
        return LogName::NotACandidate;
    copy.Replace(".log", "", 1000);
    if (copy.GetLength() != 16)
        return LogName::NotACandidate;
    for (int i = 0; i < 16; ++i) {
        const char ch = copy.c_str()[i];
        if (std::isdigit(static_cast<unsigned char>(ch)) || ((i == 8 || i == 13) && ch == ' '))
            continue;
        return LogName::Invalid;
    }
    return LogName::Valid;
}

// The experiment log that the capture chain writes beside an experiment's
// Images folder: the experiment folder's full name, that is the time stamp
// YYYYMMDD-HHMM-SS, "_" and the experiment's name, then ".log".
bool IsExperimentLogName(const std::string& name)
{
    // 'd' marks a place that takes any digit; every other character must match exactly.
    static const char kStamp[] = "dddddddd-dddd-dd_";
    const size_t stampLength = sizeof kStamp - 1;
    // Longer than stamp plus ".log", so at least one character of name lies between "_" and
    // ".log".
    if (name.size() <= stampLength + 4 || name.compare(name.size() - 4, 4, ".log") != 0)
        return false;
    for (size_t i = 0; i < stampLength; ++i) {
        const char ch = name[i];
        if (kStamp[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(ch)) : ch != kStamp[i])
            return false;
    }
    return true;
}

bool SameNameIgnoringCase(const std::string& a, const char* b)
{
    return Tovanix::String::CompareNoCase(a.c_str(), b) == 0;
}

}  // namespace

bool ImageLogFileData::Load(const char* folder, CString& error)
{
    // Cleared first so that a log from an earlier call cannot satisfy the check below.
    logPath = "";
    Tovanix::String trimmed(folder);
    trimmed.Trim();

    // The program's own recordings keep their log beside the Images folder,
    // named after the experiment.
    const std::string logFolder = CaptureLogFolder(trimmed.c_str());
    // True when CaptureLogFolder points away from the given folder; only experiment log names are
    // accepted then.
    const bool experimentFolder = logFolder != trimmed.c_str();
    std::vector<FolderEntry> entries;
    if (!ListFolderEntriesEndingWith(logFolder, ".log", entries) || entries.empty()) {
        error = CString("No log file found in directory: ") + folder;
        return false;
    }
    for (const FolderEntry& entry : entries) {
        if (entry.isDirectory)
            continue;
        if (experimentFolder) {
            if (!IsExperimentLogName(entry.name))
                continue;
            logPath = platform::JoinPath(platform::NativePath(logFolder), entry.name).c_str();
            break;
        }
        // The first candidate ends the search: an Invalid name leaves logPath empty and Load
        // fails, even if a valid name follows.
        const LogName judged = JudgeLogName(entry.name);
        if (judged == LogName::NotACandidate)
            continue;
        if (judged == LogName::Valid)
            logPath = platform::JoinPath(platform::NativePath(trimmed.c_str()), entry.name).c_str();
        break;
    }
    if (!logPath.HasText()) {
        error = CString("No log file with a valid name found in directory: ") + folder;
        return false;
    }

    // Only a regular file is read: a named pipe in the log's place would
    // hold the run in its open for ever.
    const int fd = platform::OpenRegularFile(logPath.c_str(), O_RDONLY);
    // fdopen hands the descriptor to the FILE, which fclose releases; when fdopen fails the
    // descriptor is still open and is closed below.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fd >= 0 ? fdopen(fd, "rb") : nullptr, &std::fclose);
    if (!file) {
        if (fd >= 0)
            close(fd);
        // A non-empty kind is added to the message.
        const std::string kind = platform::NonRegularFileKind(logPath.c_str());
        if (kind.empty())
            error.Format("Unable to open log file for reading: %s", logPath.c_str());
        else
            error.Format("Unable to open log file for reading: %s : it is %s, and a capture log is only ever read "
                         "from a regular file",
                         logPath.c_str(), kind.c_str());
        return false;
    }
    // Lines longer than the buffer continue as further lines, as they always have.
    char line[4096];
    // Stays kNoLayout when the header matches no layout.
    int layout = kNoLayout;
    bool headerFound = false;
    // The lists are not cleared here, so a second Load appends its rows after those already held.
    while (std::fgets(line, sizeof line, file.get())) {
        if (!headerFound) {
            if (!StartsWith(line, kHeaderStart))
                continue;
            headerFound = true;
            for (int k = 0; k < static_cast<int>(std::size(kLayouts)); ++k)
                if (StartsWith(line, kLayouts[k].header)) {
                    layout = k;
                    break;
                }
            continue;
        }
        ParseRow(line, layout);
    }
    if (!headerFound) {
        error.Format("Did not find line beginning with: \"ImageFile\tDate\tTime\t\" in file %s", logPath.c_str());
        return false;
    }
    return true;
}

void ImageLogFileData::ParseRow(const char* line, int layout)
{
    const char* tab = std::strchr(line, '\t');
    if (!tab)
        return;
    unsigned long year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double seconds = 0.0;
    // Expects name, tab, Y/M/D, tab, H:M:S with fractional seconds; rows that do not parse are
    // dropped without error.
    if (std::sscanf(tab + 1, "%lu/%lu/%lu\t%lu:%lu:%lf", &year, &month, &day, &hour, &minute, &seconds) != 6)
        return;
    // A date or time that is no calendar time is as malformed as one that
    // does not parse.
    if (year > 30827 || month > 12 || day > 31 || hour > 23 || minute > 59 || !(seconds >= 0.0 && seconds < 60.0))
        return;
    SYSTEMTIME when{};
    when.wYear = static_cast<uint16_t>(year);
    when.wMonth = static_cast<uint16_t>(month);
    when.wDay = static_cast<uint16_t>(day);
    when.wHour = static_cast<uint16_t>(hour);
    when.wMinute = static_cast<uint16_t>(minute);
    // Seconds 7.25 give wSecond 7 and wMilliseconds 250; the fraction is truncated, not rounded.
    const int whole = static_cast<int>(seconds);
    when.wSecond = static_cast<uint16_t>(whole);
    when.wMilliseconds = static_cast<uint16_t>(static_cast<int>((seconds - whole) * 1000));
    const uint64_t stamp = platform::SystemTimeToFileTime100ns(when);
    // A zero stamp is treated as a failed conversion and the row is dropped before anything is
    // appended.
    if (stamp == 0)
        return;

    // The image name is the text before the first tab.
    imageFiles.emplace_back(line, static_cast<size_t>(tab - line));
    timeStamps.push_back(stamp);
    // Pump values default to zero for an unknown layout or missing fields.
    float values[4] = {0, 0, 0, 0};
    if (layout != kNoLayout) {
        const LogLayout& l = kLayouts[layout];
        const char* speeds = FieldStart(line, l.speedColumn);
        // Volumes are read only when both speeds parse; otherwise they stay zero.
        if (speeds && std::sscanf(speeds, "%f\t%f", &values[0], &values[1]) == 2) {
            float volumes[2];
            const char* volumeText = FieldStart(line, l.volumeColumn);
            if (volumeText && std::sscanf(volumeText, "%f\t%f", &volumes[0], &volumes[1]) == 2) {
                values[2] = volumes[0];
                values[3] = volumes[1];
            }
        } else {
            values[0] = values[1] = 0;
        }
    }
    // One push per list keeps all five lists the same length as imageFiles.
    pump1Speed.push_back(values[0]);
    pump2Speed.push_back(values[1]);
    pump1Volume.push_back(values[2]);
    pump2Volume.push_back(values[3]);
}

bool ImageLogFileData::SetFirstFileName(const char* fileName, CString& error)
{
    // Empty lists mean no Load, a failed Load or a log with no accepted rows.
    if (imageFiles.empty()) {
        error = "ImageLogFileData::SetFirstFileName() - Must call Load() before calling this function.";
        return false;
    }
    // With duplicate names the first row from the start wins.
    for (size_t i = 0; i < imageFiles.size(); ++i)
        if (SameNameIgnoringCase(imageFiles[i], fileName)) {
            searchStart = static_cast<int32_t>(i);
            return true;
        }
    error.Format("ImageLogFileData::SetFirstFileName() - did not find file %s in the log.", fileName);
    return false;
}

double ImageLogFileData::GetElapsedMinutes(const char* fileName, float* pumpValues) const
{
    // A negative searchStart searches from row 0.
    for (size_t i = static_cast<size_t>(std::max(searchStart, 0)); i < imageFiles.size(); ++i) {
        if (!SameNameIgnoringCase(imageFiles[i], fileName))
            continue;
        const uint64_t t = timeStamps[i];
        // Times are measured from row 0, not from searchStart.
        const uint64_t t0 = timeStamps[0];
        if (t >= t0) {
            if (pumpValues) {
                pumpValues[0] = pump1Speed[i];
                pumpValues[1] = pump2Speed[i];
                pumpValues[2] = pump1Volume[i];
                pumpValues[3] = pump2Volume[i];
            }
            // Whole milliseconds first, then minutes: a difference of 1,234,567,890 units gives
            // 123456 ms, 123.456 s, about 2.058 minutes.
            return static_cast<double>((t - t0) / 10000) / 1000.0 / 60.0;
        }
        if (pumpValues)
            pumpValues[0] = pumpValues[1] = pumpValues[2] = pumpValues[3] = 0.0f;
        // A row earlier than row 0 gives a negative time, and its pump values are reported as
        // zeros.
        return -(static_cast<double>((t0 - t) / 10000) / 1000.0 / 60.0);
    }
    // An image not found returns 0, the same result as the first row itself.
    return 0.0;
}
