#pragma once

// Image filing: a captured 16-bit frame goes into the current experiment as
// a PNG file with eight XMP tags ("Xmp.dc.<name>") and one row of the
// experiment's tab-separated capture log.
//
// The file is written whole or not at all: the PNG is encoded in memory, the
// tags are added in memory, and a temporary file beside the target is renamed
// over it. The capture log goes through the cached logs; its header block
// (version, camera, computer, the lines scripts queued, the column line) is
// written when this run of the program first files into the log and again
// after the series that wrote the block ended, under one hold of the
// cached-log semaphore.
//
// Errors: false with a message in `error` ("Problem saving image to file: "
// and the path for the image itself; the cached-log messages for the log).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/ExperimentWorkflow.h"
#include "platform/CString.h"

// Files one frame. typeName may be null (no type part in the file name),
// extraPrefix is put in front of the experiment's prefix ("ManualCapture."
// for manual captures), and logPathOut, when given and empty, receives the
// capture log's path. A frame that cannot be written gets no log row (the
// log lists only frames on disk); the row of one that was is on disk when
// the call returns.
// No recorded image is replaced. A name with a capture index is the frame's
// place in its series: when that file exists already the filing fails. A
// name without one (a negative index, a manual capture) moves on instead: a
// taken name gets "(2)", "(3)", ... after the experiment's prefix
// ("<prefix>(2).png", "ManualCapture.<prefix>(2)_<type>.png"), and the log
// row names the file written.
bool SaveImageToExperiment(const cv::Mat& image, const char* typeName, int captureIndex, int typeIndex,
                           int exposureUs, CString& error, const char* extraPrefix, CString* logPathOut);

// Tags an existing image file with the eight properties; a failure is logged.
bool AddImageMetadata(const char* path, const char* typeName, int exposureUs, int captureIndex);

// Adds "Xmp.dc.<key>" = value for each pair to an image file, rewriting it
// through a temporary file.
bool Add_XMP_MetaData(const char* path, const std::vector<std::string>& keys, const std::vector<std::string>& values,
                      CString& error);

// The same on an encoded image held in memory; on failure the bytes are
// left as they were.
bool AddXmpMetadataInMemory(std::vector<unsigned char>& encoded, const std::vector<std::string>& keys,
                            const std::vector<std::string>& values, CString& error);

// The eight property names (without "Xmp.dc.") and their values for an image.
void BuildImageMetadata(const char* typeName, int exposureUs, int captureIndex, std::vector<std::string>& keys,
                        std::vector<std::string>& values);

// One frame written (or not) into the experiment, waiting for its log row.
struct FiledImage {
    std::string imagePath;     // the file's full path
    std::string imageFile;     // its name, as the log row gives it
    std::string logPath;       // the experiment's capture log
    int captureIndex = 0;
    int typeIndex = -1;
    int exposureUs = 0;
    bool dark = false;
    bool saturated = false;
    bool saved = false;
    uint32_t series = 0;       // the workflow series of the step, 0 outside one
};

// The current experiment's capture log, which its images' rows go into:
// <ExperimentDirectory>/<ExperimentFullName>.log of [ExperimentSettings].
std::string ExperimentCaptureLogPath();

// The experiment a frame is filed into: the one the settings name as it is
// filed, or one fixed earlier (a recording's), whatever the settings name
// by then. A fixed one is checked as a folder (CheckExperimentFolder), the
// other as the current experiment (CheckCurrentExperiment).
struct FilingExperiment {
    RecordingExperiment experiment;
    bool fixed = false;
};
FilingExperiment ExperimentOfSettings();

// A series image's name holds its index in four digits, which the
// recorded-experiment analyses read: no frame is filed under a higher index.
constexpr int kHighestSeriesIndex = 9999;

// The index in the name of a series image of the experiment whose image name
// prefix is `prefix`: <prefix>_..._<dddd>.png, four digits before the
// extension. -1 for any other name (another prefix, more or fewer digits).
int SeriesIndexOfImageName(const std::string& name, const std::string& prefix);

// The highest index in the names of the current experiment's series images,
// or of `experiment`'s (SeriesIndexOfImageName over the files of its Images
// folder; a folder of such a name does not count); -1 when there is none.
int HighestSeriesIndexOnDisk();
int HighestSeriesIndexOnDisk(const RecordingExperiment& experiment);

// The indexes a recording of `steps` steps (at least one) takes when it
// begins in an experiment whose highest index on disk is `highest` (-1:
// none): from 0, or from one index left out after the highest.
struct SeriesIndexRange {
    int64_t first = 0;
    int64_t last = 0;
};
SeriesIndexRange IndexesOfNewSeries(int highest, int64_t steps);

// The two halves of SaveImageToExperiment, so a workflow step can write its
// frames in parallel and still log them in type order. WriteExperimentImage
// runs the checks and writes the file; AddCaptureLogRow adds the header block
// when the log needs one (see CaptureLogNeedsHeaderBlock), the lines scripts
// queued, and the row; it refuses a frame that was not saved. An indexed
// file is named with captureIndex + seriesStart, the index the step has in
// the experiment; captureIndex 1 (the series' second step) still brings the
// background and the reference image. Without `into`, the frame goes into
// the experiment the settings name.
bool WriteExperimentImage(const cv::Mat& image, const char* typeName, int captureIndex, int typeIndex, int exposureUs,
                          CString& error, const char* extraPrefix, FiledImage& filed, int seriesStart = 0);
bool WriteExperimentImage(const FilingExperiment& into, const cv::Mat& image, const char* typeName, int captureIndex,
                          int typeIndex, int exposureUs, CString& error, const char* extraPrefix, FiledImage& filed,
                          int seriesStart = 0);
bool AddCaptureLogRow(const FiledImage& filed, CString& error, CString* logPathOut);
// Puts the capture log's pending rows on the disk now, so that a crash or a
// power loss after a step cannot take the rows of images already filed.
// False with the reason (the rows stay pending for the log writer).
bool SaveCaptureLogRows(const FiledImage& filed, CString& error);

// The camera that took the last frame, as the capture remembers it, so that
// filing need not query a camera another thread may be grabbing with.
void RememberCameraIdentity(const CString& model, const CString& serialNumber);
void ForgetCameraIdentity();
