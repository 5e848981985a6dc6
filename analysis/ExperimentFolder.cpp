/*
 * Finds an experiment folder's capture log, images and settings file, reads the settings into
 * crop, calibration and name fields, and parses the tab-separated capture log into one FrameRecord
 * per bright-field row, with fluorescence images attached by capture index. OpenExperimentFolder
 * comes first, because ReadExperimentSettings falls back to data.directory for the name.
 * ParseCaptureLog keeps the rows taken while a pump ran, splits them into runs of consecutive
 * capture indices with FindConsecutiveFrameRuns, and copies the longest into data.frames through
 * SelectLongestFrameRun before averaging exposures. The remaining helpers turn a selected frame's
 * file names into existing paths and test which fluorescence channels the log rows carry.
 */
#include "analysis/ExperimentFolder.h"

#include "support/SplitString.h"
#include "platform/Files.h"
#include "support/Profile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace {

// Sorted full paths of the folder's files whose extension equals `ext`
// ignoring case (".log", ".png", ".ini").
std::vector<std::string> ListFiles(const std::string& folder, const std::string& ext)
{
    std::vector<std::string> paths;
    std::error_code ec;
    // With the error_code overload, a missing or unreadable folder ends the loop instead of
    // throwing, so the result is just empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        // Requiring a longer name skips a file called exactly ".log" or ".png", which would
        // otherwise match with an empty stem.
        if (!entry.is_regular_file(ec) || name.size() <= ext.size())
            continue;
        std::string tail = name.substr(name.size() - ext.size());
        // Only the tail is lowered, so "A.LOG" matches; `ext` itself must be given in lower case.
        std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
        if (tail == ext)
            paths.push_back(entry.path().string());
    }
    // Sorting makes "the first" log or ini the lexicographically smallest path, whatever order the
    // file system lists them in.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string ImagesFolder(const std::string& directory)
{
    return platform::FindFileIgnoringCase(platform::JoinPath(platform::NativePath(directory), "Images"));
}

int ReadInt(const char* section, const char* key, const std::string& file)
{
    char buffer[31] = "";
    int value = 0;
    // A missing key or a value with no leading integer gives 0; "12abc" still reads as 12.
    if (!Tovanix::E_GetPrivateProfileString(section, key, "", buffer, sizeof buffer, file.c_str()) ||
        std::sscanf(buffer, "%d", &value) != 1)
        return 0;
    return value;
}

int Index(const std::vector<std::string>& header, const char* name)
{
    const auto it = std::find(header.begin(), header.end(), name);
    // With a repeated header name, the first cell wins.
    return static_cast<int>(it - header.begin());  // the cell count when missing
}

// The four characters in front of the four-character extension, which must
// be digits: the capture index. Throws std::out_of_range for a short name.
bool FrameNumber(const std::string& cell, int32_t& frame)
{
    // For "img_0042.png" (12 characters) this takes characters 4 to 7, "0042", giving frame 42.
    const std::string digits = cell.substr(cell.size() - 8, 4);
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    frame = static_cast<int32_t>(std::stof(digits));
    return true;
}

enum class LineKind { None, BrightField, Green, Red };

LineKind KindOf(const std::string& cell)
{
    // The order of the tests decides mixed names: a cell holding both a bright-field and a
    // fluorescence key counts as bright-field, and green is tested before red.
    for (const char* key : {"Brightfield", "BrtFld"})
        if (cell.find(key) != std::string::npos)
            return LineKind::BrightField;
    for (const char* key : {"Ex474", "Em524"})
        if (cell.find(key) != std::string::npos)
            return LineKind::Green;
    for (const char* key : {"Ex560", "Em628"})
        if (cell.find(key) != std::string::npos)
            return LineKind::Red;
    return LineKind::None;
}

}  // namespace

bool OpenExperimentFolder(ExperimentDataSet& data, const std::string& folder)
{
    const std::string native = platform::NativePath(folder);
    const std::vector<std::string> logs = ListFiles(native, ".log");
    if (logs.empty())
        return false;
    // With several logs, only the first sorted one is parsed.
    data.captureLogPath = logs.front();
    const std::string images = ImagesFolder(folder);
    // PNGs come from the Images folder when it exists, else from the folder itself, and are
    // appended to any paths already listed.
    for (const std::string& path : ListFiles(images.empty() ? native : images, ".png"))
        data.imageFiles.push_back(path);
    const std::vector<std::string> inis = ListFiles(native, ".ini");
    if (!inis.empty())
        data.settingsFilePath = inis.front();
    // The path is kept as given, not in native form; ResolveExperimentImagePath converts it again.
    data.directory = folder;
    return true;
}

bool ReadExperimentSettings(ExperimentDataSet& data, const std::string& iniPath, std::string* /*error*/)
{
    data.upperChannelRow = ReadInt("Cartridge", "CartridgeUpperChannel", iniPath);
    data.lowerChannelRowEnd = ReadInt("Cartridge", "CartridgeLowerChannel", iniPath);

    char buffer[31] = "";
    double pixelsPerMm = -1.0;
    // -1 marks "no calibration", both for a missing key and for a value that does not parse as a
    // number.
    if (!Tovanix::E_GetPrivateProfileString("CalibrationSettings", "image_pixels_per_mm", "", buffer, sizeof buffer,
                                           iniPath.c_str()) ||
        std::sscanf(buffer, "%lf", &pixelsPerMm) != 1)
        pixelsPerMm = -1.0;
    data.pixelsPerMm = pixelsPerMm;

    char name[1024] = "";
    Tovanix::E_GetPrivateProfileString("ExperimentSettings", "ExperimentFullName", "", name, sizeof name,
                                       iniPath.c_str());
    // An empty name falls back to the directory, so data.directory must already be set.
    data.experimentName = name[0] ? name : data.directory;

    // Converts the inclusive lower row into an exclusive end before the crop margin is added:
    // upper 400 and lower 900 give lowerChannelRowEnd 901 and crop rows 300 to 1001.
    data.lowerChannelRowEnd += 1;
    data.cropStartRow = data.upperChannelRow - 100;
    data.cropEndRow = data.lowerChannelRowEnd + 100;
    return true;
}

uint32_t ParseLogTimestamp(const std::string& date, const std::string& time)
{
    const std::vector<std::string> d = SplitString(date, '/');
    const std::vector<std::string> t = SplitString(time, ':');
    const std::vector<std::string> s = SplitString(t.size() > 2 ? t[2] : std::string(), '.');
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);  // keeps today's daylight-saving flag
    // std::stod accepts padded parts such as "07"; at() throws std::out_of_range when a part is
    // missing.
    local.tm_year = static_cast<int>(std::stod(d.at(0))) - 1900;
    local.tm_mon = static_cast<int>(std::stod(d.at(1))) - 1;
    local.tm_mday = static_cast<int>(std::stod(d.at(2)));
    local.tm_hour = static_cast<int>(std::stod(t.at(0)));
    local.tm_min = static_cast<int>(std::stod(t.at(1)));
    local.tm_sec = static_cast<int>(std::stod(s.at(0)));
    // mktime normalises the fields and supplies the epoch seconds; widening to 64 bits before
    // multiplying by 1000 avoids overflow.
    const uint64_t seconds = static_cast<uint64_t>(static_cast<int64_t>(std::mktime(&local)));
    // The fraction is read as a whole number, so ".5" gives 5 ms and ".500" gives 500 ms.
    const uint64_t millis = s.size() > 1 ? static_cast<uint64_t>(std::stod(s[1])) : 0;
    // Only the low 32 bits survive, so differences stay right only across gaps under about 49.7
    // days (2^32 ms).
    return static_cast<uint32_t>(seconds * 1000u + millis);
}

bool ParseCaptureLog(ExperimentDataSet& data, const std::string& logPath, std::string* reason)
{
    // On success `reason` is left untouched.
    const auto fail = [reason](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (logPath.empty())
        return fail("the experiment folder has no capture log (*.log)");
    // Only a regular file is read: a named pipe in the log's place would
    // hold the reader in its open for ever.
    std::string text;
    if (!platform::ReadWholeFile(platform::NativePath(logPath), &text)) {
        const std::string kind = platform::NonRegularFileKind(platform::NativePath(logPath));
        if (!kind.empty())
            return fail("can't read the capture log " + logPath + ": it is " + kind +
                        ", and a capture log is only ever read from a regular file");
        return fail("can't read the capture log " + logPath);
    }
    std::istringstream log(std::move(text));

    // Until a header line is seen, every column index is 0, so cell 0 is taken as the file cell.
    int fileColumn = 0, dateColumn = 0, timeColumn = 0, exposureColumn = 0, pump1Column = 0, pump2Column = 0;
    std::string line;
    while (std::getline(log, line)) {
        // Drops the carriage return of CRLF logs, which would otherwise end up in the last cell
        // and break number parsing.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::string> cells = SplitString(line, '\t');
        const int count = static_cast<int>(cells.size());
        if (line.find("Cartridge barcode") != std::string::npos && cells.size() > 1) {
            const std::vector<std::string> words = SplitString(cells[1], ' ');
            // The prefix is the first three characters of the second cell's last word, or the
            // whole word when it is shorter.
            data.cartridgeCodePrefix = words.back().substr(0, 3);
        }
        // Any line with an "ImageFile" cell resets every column. A missing name maps to the cell
        // count, which the range checks below then reject.
        if (std::find(cells.begin(), cells.end(), "ImageFile") != cells.end()) {
            fileColumn = Index(cells, "ImageFile");
            dateColumn = Index(cells, "Date");
            timeColumn = Index(cells, "Time");
            exposureColumn = Index(cells, "Exposure(us)");
            pump1Column = Index(cells, "Pump1SpeedULpMin");
            pump2Column = Index(cells, "Pump2SpeedULpMin");
        }
        // The header line itself gets past this check, but its "ImageFile" cell has no kind and is
        // skipped below.
        if (fileColumn >= count)
            continue;  // no ImageFile cell: not an image line
        const std::string& cell = cells[static_cast<size_t>(fileColumn)];
        const LineKind kind = KindOf(cell);
        if (kind == LineKind::None)
            continue;
        int32_t frame = 0;
        if (!FrameNumber(cell, frame))
            return fail(cell + " in " + logPath + " has no four-digit capture index before its extension");

        if (kind == LineKind::BrightField) {
            // A bright-field row needs all six columns; fluorescence rows need only the exposure.
            if (std::max({fileColumn, dateColumn, timeColumn, exposureColumn, pump1Column, pump2Column}) >= count)
                return fail("the row of " + cell + " in " + logPath +
                            " lacks a column (Date, Time, Exposure(us), Pump1SpeedULpMin, Pump2SpeedULpMin)");
            FrameRecord row;
            row.brightFieldFile = cell;
            row.brightFieldExposure = std::stod(cells[static_cast<size_t>(exposureColumn)]);
            row.pump1Speed = std::stod(cells[static_cast<size_t>(pump1Column)]);
            row.pump2Speed = std::stod(cells[static_cast<size_t>(pump2Column)]);
            row.captureTimeMs = ParseLogTimestamp(cells[static_cast<size_t>(dateColumn)],
                                                  cells[static_cast<size_t>(timeColumn)]);
            row.brightFieldIndex = frame;
            // Rows are appended, so calling twice on one data set doubles logRows.
            data.logRows.push_back(row);
            continue;
        }
        if (exposureColumn >= count)
            return fail("the row of " + cell + " in " + logPath + " lacks the Exposure(us) column");
        const double exposure = std::stod(cells[static_cast<size_t>(exposureColumn)]);
        // Owners are searched only among rows already read, so a fluorescence line must come after
        // its bright-field line. The first bright-field row with that index takes it.
        const auto owner = std::find_if(data.logRows.begin(), data.logRows.end(),
                                        [frame](const FrameRecord& r) { return r.brightFieldIndex == frame; });
        if (owner == data.logRows.end())
            continue;  // a fluorescence image without its bright-field frame
        // A second image of the same channel for one frame overwrites the first.
        if (kind == LineKind::Green) {
            owner->channel1File = cell;
            owner->channel1Exposure = exposure;
            owner->channel1Index = frame;
        } else {
            owner->channel2File = cell;
            owner->channel2Exposure = exposure;
            owner->channel2Index = frame;
        }
    }
    if (data.logRows.size() < 2)
        return fail(logPath + " names fewer than two bright-field images (file names with Brightfield or BrtFld)");
    // Index 1: the second bright-field row is the reference frame.
    data.referenceFrame = data.logRows[1];

    std::vector<FrameRecord> pumping;
    for (const FrameRecord& row : data.logRows) {
        // Only speeds strictly between 0 and 1000 count: 5 counts as flowing, 0 and 1000 do not.
        const auto flowing = [](double speed) { return speed > 0.0 && speed < 1000.0; };
        if (flowing(row.pump1Speed) || flowing(row.pump2Speed))
            pumping.push_back(row);
    }
    const bool selected = SelectLongestFrameRun(data, FindConsecutiveFrameRuns(pumping), pumping);

    if (!data.frames.empty()) {
        const double n = static_cast<double>(data.frames.size());
        double brightField = 0.0, green = 0.0, red = 0.0;
        // Sums include only frames that have the image, but the division is by every frame: 4
        // frames, 3 of them with a green exposure of 100, give a mean of 75.
        for (const FrameRecord& f : data.frames) {
            brightField += f.brightFieldExposure;
            if (!f.channel1File.empty())
                green += f.channel1Exposure;
            if (!f.channel2File.empty())
                red += f.channel2Exposure;
        }
        data.meanBrightFieldExposure = brightField / n;
        // A channel's mean is set only when the first selected frame has that image; otherwise it
        // keeps its previous value.
        if (!data.frames.front().channel1File.empty())
            data.meanChannel1Exposure = green / n;
        if (!data.frames.front().channel2File.empty())
            data.meanChannel2Exposure = red / n;
    }
    // This is tested after the means, so a failed selection still leaves any means computed.
    if (!selected)
        return fail(logPath + " has no two consecutive frames recorded while the pumps moved");
    return true;
}

std::vector<FrameRun> FindConsecutiveFrameRuns(const std::vector<FrameRecord>& rows)
{
    std::vector<FrameRun> runs;
    if (rows.empty())
        return runs;
    // Aggregate order is first, end, length: a new run starts unplaced with length 1.
    FrameRun run{-1, 0, 1};
    const int32_t count = static_cast<int32_t>(rows.size());
    for (int32_t i = 1; i < count; ++i) {
        // Capture indices 5,6,7,9,10 give runs {0,3,3} and {3,5,2}; a break closes the current run
        // at row i.
        if (rows[static_cast<size_t>(i)].brightFieldIndex == rows[static_cast<size_t>(i - 1)].brightFieldIndex + 1) {
            if (run.first < 0)
                run.first = i - 1;
            ++run.length;
        } else {
            run.end = i;
            runs.push_back(run);
            run = FrameRun{-1, 0, 1};
        }
    }
    // The last run always closes at the row count, so for non-empty input every row belongs to
    // exactly one run.
    run.end = count;
    runs.push_back(run);
    return runs;
}

bool SelectLongestFrameRun(ExperimentDataSet& data, const std::vector<FrameRun>& runs,
                           const std::vector<FrameRecord>& rows)
{
    const FrameRun* longest = nullptr;
    // The strict comparison keeps the earliest of equally long runs.
    for (const FrameRun& run : runs)
        if (!longest || run.length > longest->length)
            longest = &run;
    // Any run of two or more rows has `first` set, so -1 here means every run has one row.
    if (!longest || longest->first < 0)
        return false;
    // Copies rows [first, end) of the pumping list, not of the whole log.
    data.frames.insert(data.frames.end(), rows.begin() + longest->first, rows.begin() + longest->end);
    return true;
}

std::string ResolveExperimentImagePath(const std::string& directory, const std::string& fileName)
{
    // Whitespace around the directory is trimmed only for the Images lookup.
    Tovanix::String trimmed(directory.c_str());
    trimmed.Trim();
    const std::string images = ImagesFolder(trimmed.c_str());
    const std::string base = images.empty() ? platform::NativePath(directory) : images;
    // With neither an Images folder nor a directory, the bare file name is returned.
    return base.empty() ? fileName : platform::JoinPath(base, fileName);
}

bool GetFrameImageFiles(const ExperimentDataSet& data, size_t index, std::string& brightField, std::string& green,
                        std::string& red)
{
    // Outputs are cleared first, so an out-of-range index leaves all three empty.
    brightField.clear();
    green.clear();
    red.clear();
    if (index >= data.frames.size())
        return false;
    const FrameRecord& frame = data.frames[index];
    bool allExist = true;
    const auto resolve = [&](const std::string& file, std::string& out) {
        // A frame without that channel leaves its output empty and does not affect the result.
        if (file.empty())
            return;
        out = ResolveExperimentImagePath(data.directory, file);
        // Resolving continues after a missing file, so every named path is still filled in.
        allExist = allExist && platform::FileExists(out);
    };
    resolve(frame.brightFieldFile, brightField);
    resolve(frame.channel1File, green);
    resolve(frame.channel2File, red);
    return allExist;
}

bool GetReferenceFrameImageFiles(const ExperimentDataSet& data, std::string& brightField, std::string& green,
                                 std::string& red)
{
    // Index 10 is the eleventh selected frame, not data.referenceFrame, which is log row 1.
    return GetFrameImageFiles(data, 10, brightField, green, red);
}

int32_t CheckFluorescenceChannels(const ExperimentDataSet& data, bool& greenWanted, bool& redWanted)
{
    // Every row of the log, not only the pumping run: a recording whose early
    // frames lack a fluorescence image must not show that channel.
    const int32_t last = static_cast<int32_t>(data.logRows.size()) - 1;
    // The last log row is never checked. With an empty log, `last` is -1 and the loop is skipped.
    // Flags are only ever cleared, so a flag that starts false stays false.
    for (int32_t i = 0; i < last; ++i) {
        const FrameRecord& f = data.logRows[static_cast<size_t>(i)];
        if (greenWanted && f.channel1Index != f.brightFieldIndex)
            greenWanted = false;
        if (redWanted && f.channel2Index != f.brightFieldIndex)
            redWanted = false;
    }
    return last;
}
