/*
 * Prepares the grayscale images of an experiment for analysis and finds the channel's split line
 * in them. Loading decodes a file, rotates it only when asked (into a mapped buffer no larger than
 * the kept part), crops with a single copy and then applies the gain. The montage helpers share
 * one MontageWork record: the quadratic fit leaves its result in work.fitted, and the cross-faded
 * join reuses work.leftWork and work.rightWork. FindSplitLine reads a tab-separated template
 * description, matches each suitable template in a band around the channel's middle row, and looks
 * for the best match again in the right third to measure the tilt.
 */
#include "analysis/ChannelGeometry.h"

#include "analysis/MappedImage.h"
#include "app/ImageFiles.h"
#include "support/SplitString.h"
#include "platform/Files.h"
#include "support/AppLogs.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

namespace {

// T must be the image's own depth, which ApplyGain ensures; on 8 bits, 200 * 1.5 = 300 is clamped
// to 255, and 3 * 0.5 = 1.5 is truncated to 1.
template <typename T>
void ScalePixels(cv::Mat& image, double gain, double maxValue)
{
    for (int y = 0; y < image.rows; ++y) {
        T* row = image.ptr<T>(y);
        for (int x = 0; x < image.cols; ++x) {
            // Clamp before converting: a large gain must saturate, not overflow the int.
            const double scaled = std::trunc(row[x] * gain);
            row[x] = static_cast<T>(std::clamp(scaled, 0.0, maxValue));
        }
    }
}

// The first "*.txt" of the folder in sorted order, or the empty text.
std::string FirstDescriptionFile(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened reports through ec instead of throwing, so the list stays
    // empty and the empty text is returned.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && name.size() >= 4) {
            // Only the extension's letters are lowered, so "NOTES.TXT" counts as well; the name's
            // own case is kept for sorting and for the returned path.
            std::string ext = name.substr(name.size() - 4);
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
            if (ext == ".txt")
                names.push_back(name);
        }
    }
    if (names.empty())
        return {};
    // Sorting makes the chosen file independent of the order in which the directory lists its
    // entries.
    std::sort(names.begin(), names.end());
    return platform::JoinPath(folder, names.front());
}

bool ListsType(const std::string& list, const std::string& type)
{
    for (const std::string& entry : SplitString(list, ','))
        if (entry == type)
            return true;
    return false;
}

// The best normalised-correlation score of one template and its top-left position inside the
// search band.
struct Candidate {
    double score = 0.0;
    int x = 0;
    int y = 0;
};

}  // namespace

namespace {

// The rotation's first size.width columns and size.height rows (the whole
// image for an empty size).
void RotateInto(const cv::Mat& source, cv::Mat& target, double angle, double centreX, double centreY, int xShift,
                cv::Size size = cv::Size())
{
    const cv::Point2f centre(static_cast<float>(centreX), static_cast<float>(centreY));
    // The angle arrives in radians and getRotationMatrix2D takes degrees.
    cv::Mat matrix = cv::getRotationMatrix2D(centre, angle * 180.0 / 3.14159265358979, 1.0);
    // Adding to the translation term moves the whole rotated output xShift pixels to the right.
    matrix.at<double>(0, 2) += xShift;
    cv::warpAffine(source, target, matrix, size.empty() ? source.size() : size, cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
}

// How far along a side of n pixels a kept part ending at `end` reaches: to
// the end when it lies inside the side, else the whole side (where the crop
// then fails as it would on the whole image).
int Reach(int end, int n) { return end > 0 && end <= n ? end : n; }

}  // namespace

void RotateImageAboutCentre(cv::Mat& image, double angle, double centreX, double centreY, int xShift)
{
    RotateInto(image, image, angle, centreX, centreY, xShift);
}

cv::Mat& LoadAnalysisImage(cv::Mat& image, const std::string& path, int firstColumn, int endColumn, int firstRow,
                           int endRow, int xShift, double angle, int centreX, int centreY, double gain)
{
    const cv::Mat decoded = ReadImageFile(platform::NativePath(path), cv::IMREAD_ANYDEPTH | cv::IMREAD_GRAYSCALE);
    return LoadAnalysisImage(image, decoded, firstColumn, endColumn, firstRow, endRow, xShift, angle, centreX,
                             centreY, gain);
}

cv::Mat& LoadAnalysisImage(cv::Mat& image, const cv::Mat& decoded, int firstColumn, int endColumn, int firstRow,
                           int endRow, int xShift, double angle, int centreX, int centreY, double gain)
{
    // `decoded` may be shared (a kept frame): every change goes to a new image.
    // The analyses load frame after frame on several threads, so the images
    // made here are mapped (see MappedImage.h): a first touch of heap memory
    // of this size costs far more than the work done in it.
    cv::Mat loaded;
    // With an angle of exactly 0 the x shift is not applied either; the decoded pixels are only
    // cropped.
    if (angle != 0.0) {
        // Each pixel of the rotation depends only on its own position, so the
        // rows and columns past the kept part are not worked out at all.
        loaded.allocator = MappedImageAllocator();  // never the caller's old pixels, which others may share
        // The output starts at row and column 0 and stops at endRow and endColumn, so only the
        // first rows and columns remain for the crop below to drop.
        RotateInto(decoded, loaded, angle, centreX, centreY, -xShift,
                   decoded.empty() ? cv::Size() : cv::Size(Reach(endColumn, decoded.cols), Reach(endRow, decoded.rows)));
    } else {
        loaded = decoded;
    }
    // An empty image (a failed decode) skips the crop and is returned empty.
    if (loaded.cols > 0) {
        // One copy of the kept part (a shared image is copied even when whole).
        const bool rows = firstRow > 0 || endRow < loaded.rows;
        const bool columns = firstColumn > 0 || endColumn < loaded.cols;
        // Without rotation, loaded still shares decoded's buffer, and the equal datastart forces a
        // copy even when nothing narrows; a rotated whole image already has a buffer of its own
        // and is kept as it is.
        if (rows || columns || loaded.datastart == decoded.datastart) {
            cv::Mat part;
            part.allocator = MappedImageAllocator();
            loaded(rows ? cv::Range(firstRow, endRow) : cv::Range::all(),
                   columns ? cv::Range(firstColumn, endColumn) : cv::Range::all())
                .copyTo(part);
            loaded = part;
        }
    }
    image = loaded;
    // The gain is applied after the crop, so only the kept pixels are scaled; a false return from
    // ApplyGain leaves the image unscaled without any error.
    if (gain != 1.0)
        ApplyGain(image, gain);
    return image;
}

bool ApplyGain(cv::Mat& image, double gain)
{
    if (!(gain > 0.0) || image.channels() != 1)
        return false;
    if (image.depth() == CV_8U) {
        ScalePixels<uint8_t>(image, gain, 255.0);
        return true;
    }
    if (image.depth() == CV_16U) {
        ScalePixels<uint16_t>(image, gain, 65535.0);
        return true;
    }
    return false;
}

// The image must be 16-bit single-channel; with no rows, every mean is 0 / 0, not a number, which
// NormaliseColumnsByProfile skips.
std::vector<double> ComputeColumnMeanProfile(const cv::Mat& image)
{
    std::vector<double> profile(static_cast<size_t>(image.cols), 0.0);
    for (int y = 0; y < image.rows; ++y) {
        const uint16_t* row = image.ptr<uint16_t>(y);
        for (int x = 0; x < image.cols; ++x)
            profile[static_cast<size_t>(x)] += row[x];
    }
    for (double& value : profile)
        value /= image.rows;
    return profile;
}

std::vector<double> SumQuadraticTerms(const std::vector<double>& quadratic, const std::vector<double>& linear,
                                      double constant)
{
    std::vector<double> sum(quadratic.size());
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = quadratic[i] + linear[i] + constant;
    return sum;
}

std::vector<double>& FitQuadraticProfile(MontageWork& work, std::vector<double>& fitted,
                                         const std::vector<double>& y, const std::vector<double>& x)
{
    // Only the first n pairs enter the fit, so the fitted values are as many as the shorter of x
    // and y.
    const size_t n = std::min(x.size(), y.size());
    std::array<double, 5> s{};
    std::array<double, 3> t{};
    // s[l] collects the sums of x^l for l = 0..4 and t[l] the sums of x^l * y for l = 0..2: the
    // entries of the 3-by-3 normal equations.
    for (size_t i = 0; i < n; ++i) {
        double power = 1.0;
        for (int l = 0; l < 5; ++l) {
            s[static_cast<size_t>(l)] += power;
            if (l < 3)
                t[static_cast<size_t>(l)] += power * y[i];
            power *= x[i];
        }
    }
    // For x = {0, 1, 2} and y = {1, 2, 5}, s = {3, 3, 5, 9, 17} and t = {8, 12, 22}; the solution
    // is c0 = 1, c1 = 0, c2 = 1, that is y = x^2 + 1.
    double a[3][4] = {{s[0], s[1], s[2], t[0]}, {s[1], s[2], s[3], t[1]}, {s[2], s[3], s[4], t[2]}};
    // Gaussian elimination with partial pivoting: the row with the largest entry in the column is
    // swapped up before the rows below are cleared.
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        if (pivot != col)
            for (int k = 0; k < 4; ++k)
                std::swap(a[col][k], a[pivot][k]);
        // A column that is all zero is left as it is, and its coefficient becomes 0 in the back
        // substitution; empty input gives three zero coefficients and an empty fit.
        if (a[col][col] == 0.0)
            continue;
        for (int r = col + 1; r < 3; ++r) {
            const double factor = a[r][col] / a[col][col];
            for (int k = col; k < 4; ++k)
                a[r][k] -= factor * a[col][k];
        }
    }
    double c[3] = {0.0, 0.0, 0.0};
    for (int r = 2; r >= 0; --r) {
        double v = a[r][3];
        for (int k = r + 1; k < 3; ++k)
            v -= a[r][k] * c[k];
        // Too few distinct x leave a term undetermined: it is left out (0)
        // rather than turning every fitted value into not-a-number.
        c[r] = a[r][r] != 0.0 ? v / a[r][r] : 0.0;
    }
    std::vector<double> quadratic(n), linear(n);
    for (size_t i = 0; i < n; ++i) {
        quadratic[i] = c[2] * x[i] * x[i];
        linear[i] = c[1] * x[i];
    }
    fitted = SumQuadraticTerms(quadratic, linear, c[0]);
    work.fitted = fitted;
    return fitted;
}

cv::Mat& NormaliseColumnsByProfile(double reference, cv::Mat& result, const std::vector<double>& profile,
                                   const cv::Mat& source)
{
    const bool colour = source.channels() == 3;
    if (colour)
        cv::cvtColor(source, result, cv::COLOR_BGR2GRAY);
    else
        result = source.clone();
    for (int y = 0; y < result.rows; ++y) {
        uint16_t* row = result.ptr<uint16_t>(y);
        // Columns past the end of the profile are copied unchanged.
        const int columns = std::min(result.cols, static_cast<int>(profile.size()));
        for (int x = 0; x < columns; ++x) {
            // With reference 1000 and profile 2000 the divisor is 2, so a pixel of 3000 becomes
            // 1500.
            const double divisor = profile[static_cast<size_t>(x)] / reference;
            // A zero or undefined level has nothing to scale by.
            if (!(divisor != 0.0) || !std::isfinite(divisor))
                continue;
            row[x] = static_cast<uint16_t>(std::clamp(std::trunc(row[x] / divisor), 0.0, 65535.0));
        }
    }
    if (colour)
        cv::cvtColor(result, result, cv::COLOR_GRAY2BGR);
    return result;
}

void CrossFadeJoin(MontageWork& work, cv::Mat& right, cv::Mat& left)
{
    const int w = work.overlap;
    // With left 100 columns wide, an overlap of 20 and right 80 wide, the join is 80 + 80 = 160
    // columns wide.
    const int leftKept = left.cols - w;
    // The overlaps are kept in the work record's own buffers, which a
    // montage of many joins reuses; the joined image is made once.
    left.colRange(leftKept, left.cols).copyTo(work.leftWork);
    right.colRange(0, w).copyTo(work.rightWork);
    cv::Mat joined(left.rows, leftKept + right.cols, CV_8UC3);
    left.colRange(0, leftKept).copyTo(joined.colRange(0, leftKept));
    // Columns leftKept .. leftKept + w - 1 of the join are still unset here; the blend below
    // writes them.
    right.colRange(w, right.cols).copyTo(joined.colRange(leftKept + w, joined.cols));

    std::vector<float> fade(static_cast<size_t>(w));
    for (int k = 0; k < w; ++k)
        fade[static_cast<size_t>(k)] = 1.0f - static_cast<float>(k) / static_cast<float>(w);
    for (int r = 0; r < joined.rows; ++r) {
        const cv::Vec3b* l = work.leftWork.ptr<cv::Vec3b>(r);
        const cv::Vec3b* rt = work.rightWork.ptr<cv::Vec3b>(r);
        cv::Vec3b* out = joined.ptr<cv::Vec3b>(r) + leftKept;
        for (int k = 0; k < w; ++k) {
            const float f = fade[static_cast<size_t>(k)];
            for (int ch = 0; ch < 3; ++ch)
                out[k][ch] = static_cast<uint8_t>(static_cast<int>(l[k][ch] * f) + rt[k][ch] * (1.0f - f));
        }
    }
    // Right becomes a view of its own non-overlapping columns, sharing its pixels, while left
    // takes the new joined image.
    right = right.colRange(w, right.cols);
    left = joined;
}

void MatchTemplateNormed(const cv::Mat& image, const cv::Mat& templ, double& bestScore, int& bestX, int& bestY)
{
    // The search covers columns 0 .. cols / 3, for example 301 columns of a 900-column image;
    // since it starts at column 0, positions are also image coordinates.
    const cv::Mat searched = image.colRange(0, std::min(image.cols, image.cols / 3 + 1));
    cv::Mat scores;
    cv::matchTemplate(searched, templ, scores, cv::TM_CCOEFF_NORMED);
    cv::Point best;
    cv::minMaxLoc(scores, nullptr, &bestScore, nullptr, &best);
    bestX = best.x;
    bestY = best.y;
}

bool FindSplitLine(cv::Mat& image, double pixelsPerMm, double boundaryRow1, double boundaryRow2,
                   const std::string& cartridgeType, int& offset, double& rotation, double& centreX,
                   double& centreY)
{
    offset = 0;
    rotation = 0.0;
    centreX = 0.0;
    centreY = 0.0;
    // For boundary rows 100 and 201, the middle is (100 + 201 - 1) * 0.5 = 150.
    const int middle = static_cast<int>((boundaryRow1 + boundaryRow2 - 1) * 0.5);

    const std::string folder =
        platform::FindFileIgnoringCase(DataRootPath("Templates\\splitline-templates").str());
    if (folder.empty())
        return false;
    const std::string descriptionPath = FirstDescriptionFile(folder);
    std::string descriptionText;
    if (descriptionPath.empty() || !platform::ReadWholeFile(descriptionPath, &descriptionText))
        return false;
    std::istringstream description(descriptionText);

    // The caller's image is blurred once, before any template is tried, and stays blurred after
    // return.
    cv::GaussianBlur(image, image, cv::Size(5, 5), 0);

    size_t typeColumn = 0, scaleColumn = 0, imageColumn = 0;
    std::vector<Candidate> candidates;
    cv::Mat band, scaled;
    int bandTop = 0;
    std::string line;
    while (std::getline(description, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const std::vector<std::string> fields = SplitString(line, '\t');
        const auto header = std::find(fields.begin(), fields.end(), "CartridgeType");
        // A line holding a field named "CartridgeType" is a header that sets the column indices
        // for the rows after it; before any header all three indices are 0, and a name missing
        // from a header keeps its earlier index.
        if (header != fields.end()) {
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i] == "CartridgeType")
                    typeColumn = i;
                else if (fields[i] == "ImagePixelsPermm")
                    scaleColumn = i;
                else if (fields[i] == "TemplateImage")
                    imageColumn = i;
            }
            continue;
        }
        if (fields.size() <= std::max({typeColumn, scaleColumn, imageColumn}))
            continue;
        const std::string& templateName = fields[imageColumn];
        // Only templates whose file name contains "Splitline" and whose type list names the
        // cartridge type are tried.
        if (templateName.find("Splitline") == std::string::npos || !ListsType(fields[typeColumn], cartridgeType))
            continue;

        const float templateScale = std::stof(fields[scaleColumn]);
        std::string templatePath = platform::FindFileIgnoringCase(platform::JoinPath(folder, templateName));
        if (templatePath.empty())
            templatePath = platform::JoinPath(folder, templateName);
        const cv::Mat templ = ReadImageFile(templatePath, cv::IMREAD_GRAYSCALE);
        // The template is scaled from its own pixels per mm to the image's; a 60 x 40 template at
        // 20 px/mm becomes 30 x 20 for an image at 10 px/mm.
        const double ratio = static_cast<float>(pixelsPerMm) / templateScale;
        cv::resize(templ, scaled,
                   cv::Size(static_cast<int>(templ.cols * ratio), static_cast<int>(templ.rows * ratio)), 0, 0,
                   cv::INTER_NEAREST);
        // The band reaches 80 rows beyond half the template's height on each side of the middle
        // row.
        bandTop = middle - scaled.rows / 2 - 80;
        band = image.rowRange(bandTop, middle + scaled.rows / 2 + 81);
        Candidate candidate;
        MatchTemplateNormed(band, scaled, candidate.score, candidate.x, candidate.y);
        candidates.push_back(candidate);
    }
    if (candidates.empty())
        return false;

    const Candidate best = *std::max_element(candidates.begin(), candidates.end(),
                                             [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
    // A best score of 0.8 or below returns true with every output still zero.
    if (!(best.score > 0.8))
        return true;

    const cv::Mat patch = band(cv::Rect(best.x, best.y, scaled.cols, scaled.rows));
    // The patch found at the best position is searched for again in the right third; for a
    // 900-column band, rightStart is 600, and the search covers band columns 600 .. 700.
    const int rightStart = band.cols - band.cols / 3;
    Candidate second;
    MatchTemplateNormed(band.colRange(rightStart, band.cols), patch, second.score, second.x, second.y);
    if (second.score > 0.8) {
        // The tilt is atan of the row change over the column distance between the two matches;
        // best at (50, 80) and second at (10, 83) with rightStart 600 give atan(3 / 560), about
        // 0.0054 radians.
        rotation = std::atan(static_cast<double>(second.y - best.y) / (second.x + rightStart - best.x));
        centreX = best.x;
        centreY = best.y + bandTop;
        // The offset is the row of the patch's middle in the whole image minus the channel's
        // middle row; a weak second match leaves all outputs at zero.
        offset = patch.rows / 2 + best.y + bandTop - middle;
    }
    return true;
}
