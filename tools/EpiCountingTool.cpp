/*
 * Bridges the epi cell counting parameters and the tool's controls. Numbers become control texts
 * and back again, with fixed defaults for texts that do not parse. The region texts can also be
 * published into an ROIRect on their own. A set is saved under a checked name in the LIB folder. A
 * run reloads the document, validates the parameters and needs an active ROI and a loaded image,
 * then calls EpiCellCountingAlgo with an optional background of the image's type and an optional
 * debug image. Each failing step puts its message in the error text and returns false.
 */
#include "tools/EpiCountingTool.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "analysis/BGImages.h"
#include "imaging/ImageDoc.h"
#include "platform/Files.h"
#include "support/String.h"
#include "tools/ToolFrame.h"

namespace {

// Formats one double, and texts longer than 63 characters are cut. "%6.4f" of 0.002 gives
// "0.0020", and "%5.3f" of 0.25 gives "0.250".
std::string Printf(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Reads the leading number of the text as sscanf does, so "12abc" gives 12. The output is written
// only on success and is left untouched otherwise.
bool ReadFloat(const std::string& text, float* value) {
    float parsed = 0;
    if (std::sscanf(text.c_str(), "%f", &parsed) != 1) return false;
    *value = parsed;
    return true;
}

// Works like ReadFloat but for integers, so "12.7" reads as 12.
bool ReadInt(const std::string& text, int32_t* value) {
    int parsed = 0;
    if (std::sscanf(text.c_str(), "%d", &parsed) != 1) return false;
    *value = parsed;
    return true;
}

// Keeps the trailing separator: "a\b\c.tif" gives "a\b\". A path without any separator gives an
// empty folder, and NameOf then returns the whole path.
std::string FolderOf(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string NameOf(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

// Rejects names longer than 256 characters, or with any position IsValidFileNameChar refuses,
// before anything is created.
bool GetEpiParamSetPath(const std::string& name, std::string* path, std::string* error) {
    bool valid = name.size() <= 256;
    for (size_t i = 0; valid && i < name.size(); ++i) valid = Tovanix::IsValidFileNameChar(&name[i]);
    if (!valid) {
        *error = "EpiCountingAlgoDlg - Drop down box must have a valid file name: " + name;
        return false;
    }
    const std::string folder = LibFolder();
    // A failure to create the folder is not reported by itself. The folder only has to exist
    // afterwards, so an existing LIB folder passes.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!platform::DirectoryExists(folder)) {
        *error = "EpiCountingAlgoDlg - Can't create directory: " + folder;
        return false;
    }
    *path = ParamSetPath(name, kEpiCountingExtension);
    return true;
}

EpiControlTexts EpiParamsToControls(const EpiCellCountingAlgoParams& params) {
    EpiControlTexts texts;
    texts.darkPct0 = Printf("%6.4f", params.DarkPct0);
    texts.darkPct1 = Printf("%6.4f", params.DarkPct1);
    texts.minPixelCount = std::to_string(params.MinPixelCount);
    texts.minSize = std::to_string(params.MinSize);
    texts.maxRatio = Printf("%5.3f", params.MaxRatio);
    texts.left = std::to_string(params.Left);
    texts.top = std::to_string(params.Top);
    texts.right = std::to_string(params.Right);
    texts.bottom = std::to_string(params.Bottom);
    texts.useBgImageIfAvail = params.UseBgImageIfAvail;
    return texts;
}

// A text that does not parse falls back to a fixed default rather than keeping the field's old
// value. An empty minimum pixel count gives 60, and an empty right edge gives 1000.
void EpiControlsToParams(const EpiControlTexts& texts, EpiCellCountingAlgoParams& params) {
    if (!ReadFloat(texts.darkPct0, &params.DarkPct0)) params.DarkPct0 = 0.002f;
    if (!ReadFloat(texts.darkPct1, &params.DarkPct1)) params.DarkPct1 = 0.01f;
    if (!ReadInt(texts.minPixelCount, &params.MinPixelCount)) params.MinPixelCount = 60;
    if (!ReadInt(texts.minSize, &params.MinSize)) params.MinSize = 20;
    if (!ReadFloat(texts.maxRatio, &params.MaxRatio)) params.MaxRatio = 0.25f;
    if (!ReadInt(texts.left, &params.Left)) params.Left = 100;
    if (!ReadInt(texts.top, &params.Top)) params.Top = 100;
    if (!ReadInt(texts.right, &params.Right)) params.Right = 1000;
    if (!ReadInt(texts.bottom, &params.Bottom)) params.Bottom = 1000;
    params.UseBgImageIfAvail = texts.useBgImageIfAvail;
}

// True when the digest computed now from the fields differs from the 32-byte digest stored in the
// parameters.
bool EpiParamsChanged(const EpiCellCountingAlgoParams& params) {
    uint8_t now[32];
    params.ComputeDigest(now);
    return !std::equal(std::begin(now), std::end(now), params.digest.begin());
}

// Unlike EpiControlsToParams, a text that does not parse leaves that edge of the region as it was.
void PublishEpiRegion(const EpiControlTexts& texts, ROIRect& region) {
    ReadInt(texts.left, &region.left);
    ReadInt(texts.top, &region.top);
    ReadInt(texts.right, &region.right);
    ReadInt(texts.bottom, &region.bottom);
}

bool SaveEpiParamSet(const std::string& name, EpiCellCountingAlgoParams& params, std::string* error) {
    std::string path;
    if (!GetEpiParamSetPath(name, &path, error)) return false;
    // The set holds only what is written now: an existing file is emptied.
    const bool existed = platform::FileExists(path);
    // An existing file is truncated by this probe. For a new path, the probe only checks that a
    // regular file can be created there and then removes it again, so SaveToFile is the first to
    // create the file.
    if (FILE* probe = platform::OpenRegularFileStream(path, existed ? "w+b" : "wb")) {
        std::fclose(probe);
        if (!existed) std::remove(path.c_str());
    } else {
        *error = "Can't write to file: " + path + platform::NonRegularFileNote(path);
        return false;
    }
    if (!params.SaveToFile(path.c_str())) {
        *error = "Can't write to file: " + path;
        return false;
    }
    return true;
}

// The checks run in a fixed order and stop at the first failure: reload the document from its
// file, validate the parameters, require the global active ROI, then require a non-empty image.
// result is changed only when the algorithm succeeds.
bool RunEpiCountingOnDocument(CImageDoc& document, const EpiCellCountingAlgoParams& params, EpiRunResult& result,
                              std::string* error) {
    error->clear();
    CString reloadError;
    if (!document.ReloadFromFile(reloadError)) {
        *error = reloadError.str();
        return false;
    }
    Tovanix::String problems;
    if (!params.Validate(problems)) {
        *error = problems.c_str();
        return false;
    }
    if (g_pActiveROI == nullptr) {
        *error = "Must have a valid ROI";
        return false;
    }
    if (!document.m_pImage || document.m_pImage->empty()) {
        *error = "No valid image loaded";
        return false;
    }

    // The background of the image's type, when there is one.
    cv::Mat background;
    const std::string imagePath = document.GetPathName().str();
    // The backgrounds are loaded from the image's own folder and matched, ignoring letter case, to
    // the type read from the image's file name. When loading or the type lookup fails, or nothing
    // matches, the count runs with no background.
    if (params.UseBgImageIfAvail) {
        std::vector<cv::Mat> images;
        std::vector<Tovanix::String> typeNames;
        Tovanix::String bgError;
        Tovanix::String typeName;
        if (LoadBGImages(FolderOf(imagePath).c_str(), images, typeNames, bgError) &&
            GetImageTypeNameFromFileName(NameOf(imagePath).c_str(), typeName)) {
            for (size_t i = 0; i < typeNames.size(); ++i) {
                // The loop does not break, so when several loaded types match, the last one is
                // used.
                if (strcasecmp(typeNames[i].c_str(), typeName.c_str()) == 0) background = images[i];
            }
        }
    }

    // A zeroed 8-bit image of the image's size is made only when one of the three show options is
    // on. Otherwise the algorithm gets a null debug pointer.
    const bool debug = params.showThreshold0Pixels || params.showThreshold1Pixels || params.showFoundObjectPixels;
    cv::Mat debugImage;
    if (debug) debugImage = cv::Mat::zeros(document.m_pImage->size(), CV_8UC1);
    std::vector<CellDetection> detections;
    Tovanix::String algoError;
    if (!EpiCellCountingAlgo(*document.m_pImage, params, detections, algoError, debug ? &debugImage : nullptr,
                             background.empty() ? nullptr : &background)) {
        *error = algoError.c_str();
        return false;
    }
    result.detections = std::move(detections);
    result.debugImage = debugImage;
    return true;
}
