/*
 * Compares pairs of files: AreFilesIdentical compares them byte by byte, and CompareDataFiles
 * reads them as tab-separated tables whose named columns hold numbers. For a table comparison each
 * file is read whole into a stream. FindHeader then finds in each file the first line carrying
 * every requested name and records each name's field index. Rows are then taken in step, one from
 * each file, keeping per column the largest absolute difference. Line numbers run on from the
 * header search, so messages point at real file lines.
 */
#include "support/DataFiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "platform/Files.h"

namespace Tovanix {
namespace {

constexpr size_t kChunkBytes = 1048576;
// Lines after the first 1000 are never examined as header candidates.
constexpr int kHeaderSearchLines = 1000;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

long long FileLength(FILE* file) {
    // The position is left at the start so the caller reads from byte 0; -1 means the seek failed.
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return -1;
    }
    long long length = std::ftell(file);
    std::rewind(file);
    return length;
}

// One line without its line end ("\r\n" or "\n"), so that the last field of
// a row compares and parses like every other.
bool ReadLine(std::istream& file, std::string& line) {
    if (!std::getline(file, line)) {
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

int Split(const std::string& line, std::vector<Tovanix::String>& fields) {
    return Tovanix::SplitText(line.c_str(), fields, '\t');
}

// Finds the header line naming every column; fills the first matching field
// index of each name. `lineCount` counts the lines read.
bool FindHeader(std::istream& file, const char* path, const std::vector<Tovanix::String>& names,
                std::vector<int>& indexes, int& lineCount, Tovanix::String& error) {
    std::string line;
    std::vector<Tovanix::String> fields;
    while (lineCount < kHeaderSearchLines && ReadLine(file, line)) {
        ++lineCount;
        int fieldCount = Split(line, fields);
        // A line with fewer fields than names cannot hold them all and is skipped unexamined.
        if (fieldCount < static_cast<int>(names.size())) {
            continue;
        }
        bool all = true;
        // Indexes are rewritten for each candidate line. With a duplicated field name the leftmost
        // one wins, and matching is exact and case-sensitive.
        for (size_t n = 0; n < names.size() && all; ++n) {
            indexes[n] = -1;
            for (int f = 0; f < fieldCount; ++f) {
                if (std::string(fields[static_cast<size_t>(f)].c_str()) == names[n].c_str()) {
                    indexes[n] = f;
                    break;
                }
            }
            all = indexes[n] >= 0;
        }
        if (all) {
            return true;
        }
    }
    error = ("Not all data colums found within the first " + std::to_string(lineCount) + " lines in file : " + path)
                .c_str();
    return false;
}

// The value of one named column of a row; false with the row's message.
bool ReadValue(const std::vector<Tovanix::String>& fields, int fieldCount, int index, const char* path, int lineNumber,
               double& value, Tovanix::String& error) {
    // A short row: index 4 in a row of 3 fields reports column 5 missing at that line.
    if (index >= fieldCount) {
        error = (std::string(path) + " - invalid row, column " + std::to_string(index + 1) +
                 " referenced in the header, but not found at line " + std::to_string(lineNumber))
                    .c_str();
        return false;
    }
    const char* text = fields[static_cast<size_t>(index)].c_str();
    // sscanf takes a leading number and ignores what follows, so "3.5kg" reads as 3.5; only text
    // with no leading number is rejected.
    if (std::sscanf(text, "%lf", &value) != 1) {
        error = (std::string(path) + " - invalid data, column " + std::to_string(index + 1) + " line " +
                 std::to_string(lineNumber) + " not a valid number: " + text)
                    .c_str();
        return false;
    }
    return true;
}

}  // namespace

bool AreFilesIdentical(const char* pathA, const char* pathB) {
    File a(platform::OpenRegularFileStream(platform::NativePath(pathA ? pathA : ""), "rb"));
    File b(platform::OpenRegularFileStream(platform::NativePath(pathB ? pathB : ""), "rb"));
    if (!a || !b) {
        return false;
    }
    long long length = FileLength(a.get());
    // Unequal lengths decide the result without reading any content.
    if (length < 0 || length != FileLength(b.get())) {
        return false;
    }
    std::vector<char> chunkA(kChunkBytes);
    std::vector<char> chunkB(kChunkBytes);
    for (long long left = length; left > 0;) {
        // At most 1 MiB per pass: a 2.5 MiB file is compared as chunks of 1, 1 and 0.5 MiB.
        size_t wanted = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(kChunkBytes)));
        if (std::fread(chunkA.data(), 1, wanted, a.get()) != wanted ||
            std::fread(chunkB.data(), 1, wanted, b.get()) != wanted ||
            std::memcmp(chunkA.data(), chunkB.data(), wanted) != 0) {
            return false;
        }
        left -= static_cast<long long>(wanted);
    }
    return true;
}

bool CompareDataFiles(const char* pathA, const char* pathB, const std::vector<Tovanix::String>& columnNames,
                      int& count, std::vector<double>& largestDifferences, Tovanix::String& error) {
    error = "";
    count = 0;
    largestDifferences.resize(columnNames.size());
    const char* paths[2] = {pathA ? pathA : "", pathB ? pathB : ""};
    std::istringstream files[2];
    // Both files are checked for existence before either is read, so a missing file is reported
    // ahead of any read error.
    for (int i = 0; i < 2; ++i) {
        std::string native = platform::NativePath(paths[i]);
        if (!platform::FileExists(native)) {
            error = (std::string("File does not exist: ") + paths[i]).c_str();
            return false;
        }
    }
    // Only a regular file is read: a named pipe in a file's place is refused,
    // not waited on for a writer.
    for (int i = 0; i < 2; ++i) {
        const std::string native = platform::NativePath(paths[i]);
        std::string content;
        if (!platform::ReadWholeFile(native, &content)) {
            error = (std::string("Can't open file: ") + paths[i] + platform::NonRegularFileNote(native)).c_str();
            return false;
        }
        files[i].str(std::move(content));
    }

    std::vector<int> indexes[2] = {std::vector<int>(columnNames.size()), std::vector<int>(columnNames.size())};
    int lineNumbers[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        if (!FindHeader(files[i], paths[i], columnNames, indexes[i], lineNumbers[i], error)) {
            return false;
        }
    }

    std::string lines[2];
    std::vector<Tovanix::String> fields[2];
    int fieldCounts[2];
    // Rows pair up by position after each header. The pass ends as soon as either file runs out,
    // so extra rows in the longer file are not compared.
    while (ReadLine(files[0], lines[0]) && ReadLine(files[1], lines[1])) {
        for (int i = 0; i < 2; ++i) {
            ++lineNumbers[i];
            fieldCounts[i] = Split(lines[i], fields[i]);
        }
        for (size_t n = 0; n < columnNames.size(); ++n) {
            double values[2];
            for (int i = 0; i < 2; ++i) {
                // A row too short in either file ends the comparison through ReadValue, which
                // fills error and returns false.
                if (indexes[i][n] >= fieldCounts[i]) {
                    return ReadValue(fields[i], fieldCounts[i], indexes[i][n], paths[i], lineNumbers[i], values[i],
                                     error);
                }
            }
            for (int i = 0; i < 2; ++i) {
                if (!ReadValue(fields[i], fieldCounts[i], indexes[i][n], paths[i], lineNumbers[i], values[i], error)) {
                    return false;
                }
            }
            largestDifferences[n] = std::max(largestDifferences[n], std::fabs(values[0] - values[1]));
            // count grows once per compared value, so 10 rows of 3 columns give 30.
            ++count;
        }
    }
    // error is only filled on the failing returns above, so reaching here normally yields true.
    return error.c_str()[0] == '\0';
}

}  // namespace Tovanix
