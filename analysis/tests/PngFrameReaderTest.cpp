/*
 * Checks ReadFrameAnyDepth and DecodeGrey16Png against cv::imread over a wide set of valid and
 * broken PNG files. Helpers build PNG files byte by byte: rows filtered as the PNG format defines,
 * a zlib stream, then chunks sealed with CRC-32, with optional extra chunks placed before, between
 * or after the image data. For each case, the test compares the pixels with imread's. It also
 * checks through the FrameReadsInProcess counters whether the direct decoder or the fallback
 * handled the read, and whether DecodeGrey16Png accepts the bytes on its own.
 */
#include "analysis/PngFrameReader.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// PNG stores lengths and checksums most significant byte first.
void PutBigEndian32(Bytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// A chunk is its data length, then the type and data, then a CRC-32 computed over the type and
// data but not the length.
void PutChunk(Bytes& out, const char* type, const Bytes& data)
{
    PutBigEndian32(out, static_cast<uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    PutBigEndian32(out, libdeflate_crc32(0, typed.data(), typed.size()));
}

// The filtered rows of a 16-bit grey image (filter byte, then the row), with
// the row filter chosen per row.
Bytes FilteredRows(const cv::Mat& image, const std::function<uint8_t(int)>& filterOfRow)
{
    // Two bytes per 16-bit pixel, high byte first, as PNG stores them.
    const size_t n = static_cast<size_t>(image.cols) * 2;
    Bytes rows, up(n, 0), line(n);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            line[2 * x] = static_cast<uint8_t>(image.at<uint16_t>(y, x) >> 8);
            line[2 * x + 1] = static_cast<uint8_t>(image.at<uint16_t>(y, x));
        }
        const uint8_t filter = filterOfRow(y);
        rows.push_back(filter);
        for (size_t i = 0; i < n; ++i) {
            // With 2 bytes per pixel, the matching byte of the left pixel is 2 back. The first
            // row's up line is all zeros, and the bytes of the first pixel take 0 for left and
            // up-left.
            const int a = i >= 2 ? line[i - 2] : 0, b = up[i], c = i >= 2 ? up[i - 2] : 0;
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            // Index 0 to 4 gives none, sub, up, average and Paeth. For example, with a=10, b=20,
            // c=15: pa=5, pb=5, pc=0, so Paeth picks c. A filter byte of 5 is written as it is but
            // predicted like 0, which produces an unknown filter over valid data.
            const int predictors[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : (pb <= pc ? b : c)};
            // The difference wraps modulo 256, as the format requires.
            rows.push_back(static_cast<uint8_t>(line[i] - predictors[filter % 5]));
        }
        up = line;
    }
    return rows;
}

Bytes Compressed(const Bytes& raw)
{
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    Bytes out(libdeflate_zlib_compress_bound(compressor, raw.size()));
    // The buffer is sized to the bound first, then cut down to the bytes actually written.
    out.resize(libdeflate_zlib_compress(compressor, raw.data(), raw.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

using Chunks = std::vector<std::pair<const char*, Bytes>>;

// A PNG file of a 16-bit grey image: `stream` split over image data chunks
// of at most `chunkBytes`, with `before` chunks between the header and them,
// `between` after the first of them and `after` before the end chunk.
Bytes PngFile(const cv::Mat& image, const Bytes& stream, size_t chunkBytes = 1000, const Chunks& before = {},
              const Chunks& after = {}, const Chunks& between = {})
{
    // The fixed eight-byte PNG signature.
    Bytes file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    PutBigEndian32(header, static_cast<uint32_t>(image.cols));
    PutBigEndian32(header, static_cast<uint32_t>(image.rows));
    // Bit depth 16 and colour type 0 (grey), with compression, filter and interlace methods all 0.
    header.insert(header.end(), {16, 0, 0, 0, 0});
    PutChunk(file, "IHDR", header);
    for (const auto& [type, data] : before)
        PutChunk(file, type, data);
    // Each IDAT holds at most chunkBytes of the stream. A size of 7 spreads one image over many
    // small chunks.
    for (size_t at = 0; at < stream.size(); at += chunkBytes) {
        PutChunk(file, "IDAT", Bytes(stream.begin() + static_cast<ptrdiff_t>(at),
                                     stream.begin() + static_cast<ptrdiff_t>(std::min(at + chunkBytes, stream.size()))));
        // The `between` chunks go right after the first IDAT, so they split the image data.
        if (at == 0)
            for (const auto& [type, data] : between)
                PutChunk(file, type, data);
    }
    for (const auto& [type, data] : after)
        PutChunk(file, type, data);
    PutChunk(file, "IEND", {});
    return file;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

cv::Mat Noise(int rows, int cols, int seed)
{
    cv::Mat image(rows, cols, CV_16UC1);
    // Uniform values over the full 16-bit range, since the upper bound 65536 is exclusive.
    cv::RNG(static_cast<uint64_t>(seed)).fill(image, cv::RNG::UNIFORM, 0, 65536);
    // A smooth region too, where the filters predict well, and a band of small
    // values, where the Paeth filter's predictions often tie.
    for (int y = 0; y < rows / 2; ++y)
        for (int x = 0; x < cols; ++x)
            image.at<uint16_t>(y, x) = static_cast<uint16_t>(1000 + 37 * x + 11 * y);
    // The band runs from rows/2 to about three quarters down; for 23 rows that is rows 11 to 17,
    // filled with 0 to 3.
    cv::Mat band = image.rowRange(rows / 2, (3 * rows + 3) / 4);
    cv::RNG(static_cast<uint64_t>(seed) + 100).fill(band, cv::RNG::UNIFORM, 0, 4);
    return image;
}

fs::path Write(const std::string& name, const Bytes& bytes)
{
    // Like Encoded, this writes under the test root, so a case name reused by different bytes
    // would overwrite the file.
    const fs::path path = fs::path(std::getenv("VELLORA_TEST_ROOT")) / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

Bytes Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Returns empty bytes when the file cannot be opened, which the "no file" case depends on.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

fs::path Encoded(const std::string& name, const cv::Mat& image, const std::vector<int>& params = {})
{
    const fs::path path = fs::path(std::getenv("VELLORA_TEST_ROOT")) / name;
    cv::imwrite(path.string(), image, params);
    return path;
}

}  // namespace

// Each file is read as the image library reads it (the same image, or no
// image for a file it cannot read), and the direct decoding takes exactly
// the 16-bit grey files whose every checksum matches and whose only chunks
// besides the header, the image data and the end are ancillary ones.
TEST(PngFrameReader, ReadsEveryFileAsTheImageLibraryDoes)
{
    // 37 pixels make 74 bytes per row, which exercises the decoder's handling of row ends.
    const cv::Mat odd = Noise(23, 37, 1);  // rows of 74 bytes: not whole vector blocks
    // The filter cycles with y % 5, so all five filters appear, each following every other.
    const Bytes allFilters = Compressed(FilteredRows(odd, [](int y) { return static_cast<uint8_t>(y % 5); }));

    Bytes badChecksum = Read(Encoded("crc.png", Noise(40, 64, 2)));
    badChecksum[100] ^= 0x10;  // inside the first image data chunk
    Bytes badStreamCheck = allFilters;
    // Flipping the last byte breaks only the zlib stream's Adler-32. PngFile computes the chunk
    // CRCs after the flip, so those still match.
    badStreamCheck.back() ^= 1;  // the stream's own checksum, chunks resealed
    // One row fewer than the header's 23.
    Bytes shortStream = Compressed(FilteredRows(odd.rowRange(0, 22), [](int) { return uint8_t{1}; }));
    // 24 rows, one more than the header declares.
    Bytes longStream = Compressed(FilteredRows(Noise(24, 37, 1), [](int) { return uint8_t{1}; }));
    Bytes truncated = Read(Encoded("whole.png", Noise(40, 64, 3)));
    // Cut partway through the file, so the end chunk is missing.
    truncated.resize(truncated.size() / 2);
    Bytes trailing = PngFile(odd, allFilters);
    trailing.push_back(0);
    // The XMP packet as the program's filing puts it after the header.
    const Bytes xmp = Text(std::string("XML:com.adobe.xmp") + std::string(5, '\0') +
                           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>");
    Bytes badTextChecksum = PngFile(odd, allFilters, 1000, {{"tEXt", Text("Comment")}});
    // 33 is the 8-byte signature plus the 25-byte IHDR chunk. Adding 8 skips the text chunk's
    // length and type, and adding 7 skips its data, which lands on the first byte of its CRC.
    badTextChecksum[33 + 8 + 7] ^= 0x01;  // the text chunk's checksum (its data is 7 bytes)

    struct Case {
        const char* name;
        fs::path path;
        // When false, the read must go through the fallback instead.
        bool direct;  // taken by the direct decoding
    };
    const Case cases[] = {
        {"as the image library writes a frame", Encoded("frame.png", Noise(64, 120, 4)), true},
        {"every row filter, best compression", Encoded("best.png", Noise(64, 121, 5), {cv::IMWRITE_PNG_COMPRESSION, 9}),
         true},
        {"every row filter in turn, many chunks", Write("filters.png", PngFile(odd, allFilters, 7)), true},
        {"one pixel", Encoded("pixel.png", Noise(1, 1, 6)), true},
        {"the XMP text after the header", Write("xmp.png", PngFile(odd, allFilters, 1000, {{"iTXt", xmp}})), true},
        {"text chunks before and after the image data",
         Write("texts.png", PngFile(odd, allFilters, 100, {{"tEXt", Text(std::string("a\0b", 3))}},
                                    {{"zTXt", Text(std::string("c\0\0x\x9c\x03\0\0\0\0\x01", 11))},
                                     {"tIME", Bytes{0x07, 0xea, 12, 12, 18, 30, 0}}})),
         true},
        {"ancillary chunks that do not change the pixels read",
         Write("ancillary.png", PngFile(odd, allFilters, 1000,
                                        {{"gAMA", Bytes{0, 0, 0xb1, 0x8f}},
                                         {"sBIT", Bytes{12}},
                                         {"tRNS", Bytes{0, 0}},
                                         {"bKGD", Bytes{0x12, 0x34}},
                                         {"pHYs", Bytes{0, 0, 0x0e, 0xc4, 0, 0, 0x0e, 0xc4, 1}},
                                         {"prVt", Bytes{1, 2, 3}}})),
         true},
        {"8-bit grey", Encoded("grey8.png", cv::Mat(20, 30, CV_8UC1, cv::Scalar(77))), false},
        {"16-bit colour", Encoded("colour.png", cv::Mat(20, 30, CV_16UC3, cv::Scalar(1, 2000, 60000))), false},
        {"a text chunk's checksum broken", Write("textcrc.png", badTextChecksum), false},
        {"a text chunk between image data chunks",
         Write("split.png", PngFile(odd, allFilters, 100, {}, {}, {{"tEXt", Text(std::string("a\0b", 3))}})), false},
        {"an unknown critical chunk", Write("critical.png", PngFile(odd, allFilters, 1000, {{"QXfr", Bytes{1}}})),
         false},
        {"a palette in a grey file",
         Write("palette.png", PngFile(odd, allFilters, 1000, {{"PLTE", Bytes{0, 0, 0, 255, 255, 255}}})), false},
        {"a chunk type that is not four letters",
         Write("badtype.png", PngFile(odd, allFilters, 1000, {{"t1Xt", Bytes{1}}})), false},
        {"a chunk checksum broken", Write("crc.png", badChecksum), false},
        {"the stream checksum broken", Write("adler.png", PngFile(odd, badStreamCheck)), false},
        {"an unknown row filter",
         Write("filter5.png", PngFile(odd, Compressed(FilteredRows(odd, [](int y) { return uint8_t(y == 7 ? 5 : 0); })))),
         false},
        {"a row short", Write("short.png", PngFile(odd, shortStream)), false},
        {"a row too many", Write("long.png", PngFile(odd, longStream)), false},
        {"cut off halfway", Write("truncated.png", truncated), false},
        {"a byte after the end chunk", Write("trailing.png", trailing), false},
        {"no PNG file", Write("text.txt", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}), false},
        {"no file", fs::path(std::getenv("VELLORA_TEST_ROOT")) / "absent.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As the batch reads a frame, and as the recorded-experiment analyses
        // do (grey also from a colour file).
        for (const int flags : {int{cv::IMREAD_ANYDEPTH}, cv::IMREAD_ANYDEPTH | cv::IMREAD_GRAYSCALE}) {
            const cv::Mat expected = cv::imread(c.path.string(), flags);
            // Each read must add exactly one to either the direct or the fallback count, never to
            // both.
            const FrameReadCounts before = FrameReadsInProcess();
            const cv::Mat read = ReadFrameAnyDepth(c.path.string(), flags);
            const FrameReadCounts after = FrameReadsInProcess();
            EXPECT_EQ(after.direct - before.direct, c.direct ? 1u : 0u) << flags;
            EXPECT_EQ(after.fallback - before.fallback, c.direct ? 0u : 1u) << flags;
            // A file imread cannot read must also give an empty image here.
            ASSERT_EQ(read.empty(), expected.empty()) << flags;
            if (!expected.empty()) {
                ASSERT_EQ(read.type(), expected.type()) << flags;
                ASSERT_EQ(read.size(), expected.size()) << flags;
                EXPECT_EQ(cv::norm(read, expected, cv::NORM_INF), 0.0) << flags;
            }
        }
        const cv::Mat expected = cv::imread(c.path.string(), cv::IMREAD_ANYDEPTH);
        // For the absent file, this is empty, and the decoder must reject it.
        Bytes bytes = Read(c.path);
        cv::Mat direct;
        // DecodeGrey16Png on its own accepts exactly the cases marked direct.
        EXPECT_EQ(DecodeGrey16Png(bytes.data(), bytes.size(), direct), c.direct);
        if (c.direct) {
            EXPECT_EQ(cv::norm(direct, expected, cv::NORM_INF), 0.0);
        }
    }
}
