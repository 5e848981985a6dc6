#include "analysis/PngImageWriter.h"

#include "platform/Cpu.h"
#include "platform/Files.h"

#include <opencv2/imgcodecs.hpp>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The stream's header: deflate with a 32 KB window, fastest level.
constexpr uint8_t kStreamHeader[2] = {0x78, 0x01};

// About this many filtered bytes go into one band: enough that a band's
// start costs nothing worth counting, few enough that the threads share a
// montage evenly.
constexpr size_t kBandBytes = size_t{256} << 10;

// A chunk may hold up to 2^31 - 1 bytes; pieces are cut well below that,
// leaving room for the stream's checksum after the last one.
constexpr size_t kLargestChunk = size_t{1} << 30;

// Deflate takes at most 4 GB per call.
constexpr size_t kLargestInput = size_t{1} << 30;

constexpr uint8_t kSubFilter = 1;

void PutBigEndian32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

bool EncodedHere(const cv::Mat& image)
{
    return !image.empty() && image.dims == 2 && (image.depth() == CV_8U || image.depth() == CV_16U) &&
           (image.channels() == 1 || image.channels() == 3);
}

// One band of rows, compressed: the bytes of its IDAT chunks (the stream's
// header before the first band's piece), the chunks' checksums, and the
// checksum and length of the filtered bytes that went in.
struct Band {
    std::vector<uint8_t> bytes;
    std::vector<size_t> chunkEnds;
    std::vector<uint32_t> chunkCrcs;
    uLong adler = 0;
    size_t filteredSize = 0;
    bool ok = false;
};

class BandEncoder {
public:
    explicit BandEncoder(const cv::Mat& image) : m_image(image)
    {
        m_channels = image.channels();
        m_sampleBytes = image.depth() == CV_16U ? 2 : 1;
        m_pixelBytes = static_cast<size_t>(m_channels) * m_sampleBytes;
        m_rowBytes = static_cast<size_t>(image.cols) * m_pixelBytes;
        m_line.resize(m_rowBytes);
        m_filtered.resize(m_rowBytes + 1);
        // The image library's settings; raw deflate, as the pieces are joined
        // under one header and checksum of our own.
        m_ready = deflateInit2(&m_stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_RLE) == Z_OK;
    }
    ~BandEncoder()
    {
        if (m_ready)
            deflateEnd(&m_stream);
    }
    BandEncoder(const BandEncoder&) = delete;
    BandEncoder& operator=(const BandEncoder&) = delete;

    // Rows first..end-1 as a raw deflate piece: ended by a sync flush so the
    // next band's piece can follow it, or finishing the stream if `last`.
    void Encode(int first, int end, bool withHeader, bool last, Band& band)
    {
        band.ok = false;
        if (!m_ready || deflateReset(&m_stream) != Z_OK)
            return;
        const size_t filteredSize = static_cast<size_t>(end - first) * (m_rowBytes + 1);
        band.bytes.resize(deflateBound(&m_stream, static_cast<uLong>(std::min(filteredSize, kLargestInput))) + 64);
        size_t used = 0;
        if (withHeader) {
            std::memcpy(band.bytes.data(), kStreamHeader, sizeof kStreamHeader);
            used = sizeof kStreamHeader;
        }
        band.adler = adler32(0, nullptr, 0);
        for (int row = first; row < end; ++row) {
            Filter(row);
            band.adler = adler32_z(band.adler, m_filtered.data(), m_filtered.size());
            if (!Deflate(m_filtered.data(), m_filtered.size(), Z_NO_FLUSH, band.bytes, used))
                return;
        }
        if (!Deflate(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH, band.bytes, used))
            return;
        band.bytes.resize(used);
        band.filteredSize = filteredSize;
        CutIntoChunks(band);
        band.ok = true;
    }

private:
    // The row in the file's byte order (RGB, 16-bit samples big-endian),
    // after its filter type, each byte less the same byte of the pixel to
    // its left.
    void Filter(int row)
    {
        uint8_t* line = m_line.data();
        const int cols = m_image.cols;
        if (m_sampleBytes == 1) {
            const uint8_t* in = m_image.ptr<uint8_t>(row);
            if (m_channels == 1) {
                line = const_cast<uint8_t*>(in);
            } else {
                for (int x = 0; x < cols; ++x, in += 3, line += 3) {
                    line[0] = in[2];
                    line[1] = in[1];
                    line[2] = in[0];
                }
                line = m_line.data();
            }
        } else {
            const uint16_t* in = m_image.ptr<uint16_t>(row);
            const auto put = [](uint8_t* out, uint16_t value) {
                out[0] = static_cast<uint8_t>(value >> 8);
                out[1] = static_cast<uint8_t>(value);
            };
            if (m_channels == 1) {
                for (int x = 0; x < cols; ++x)
                    put(line + 2 * x, in[x]);
            } else {
                for (int x = 0; x < cols; ++x, in += 3, line += 6) {
                    put(line, in[2]);
                    put(line + 2, in[1]);
                    put(line + 4, in[0]);
                }
                line = m_line.data();
            }
        }
        uint8_t* out = m_filtered.data();
        out[0] = kSubFilter;
        ++out;
        const size_t left = std::min(m_pixelBytes, m_rowBytes);
        std::memcpy(out, line, left);
        for (size_t i = left; i < m_rowBytes; ++i)
            out[i] = static_cast<uint8_t>(line[i] - line[i - m_pixelBytes]);
    }

    // Compresses the bytes onto the end of `out`, whose size counts the
    // bytes written so far; the room after them is made once per band, and
    // doubled only when the data compresses worse than deflate's bound.
    bool Deflate(const uint8_t* data, size_t size, int flush, std::vector<uint8_t>& out, size_t& used)
    {
        do {
            const size_t part = std::min(size, kLargestInput);
            m_stream.next_in = const_cast<Bytef*>(data);
            m_stream.avail_in = static_cast<uInt>(part);
            data += part;
            size -= part;
            const int partFlush = size == 0 ? flush : Z_NO_FLUSH;
            int status = Z_OK;
            do {
                if (out.size() - used < 64)
                    out.resize(std::max<size_t>(2 * out.size(), 4096));
                const size_t room = std::min<size_t>(out.size() - used, kLargestInput);
                m_stream.next_out = out.data() + used;
                m_stream.avail_out = static_cast<uInt>(room);
                status = deflate(&m_stream, partFlush);
                used += room - m_stream.avail_out;
                if (status == Z_STREAM_ERROR)
                    return false;
            } while (m_stream.avail_out == 0 || (partFlush == Z_FINISH && status != Z_STREAM_END));
            if (m_stream.avail_in != 0)
                return false;
        } while (size > 0);
        return true;
    }

    static void CutIntoChunks(Band& band)
    {
        static const uint8_t kType[4] = {'I', 'D', 'A', 'T'};
        band.chunkEnds.clear();
        band.chunkCrcs.clear();
        size_t start = 0;
        do {
            const size_t end = std::min(band.bytes.size(), start + kLargestChunk);
            uLong crc = crc32(0, kType, sizeof kType);
            crc = crc32_z(crc, band.bytes.data() + start, end - start);
            band.chunkEnds.push_back(end);
            band.chunkCrcs.push_back(static_cast<uint32_t>(crc));
            start = end;
        } while (start < band.bytes.size());
    }

    const cv::Mat& m_image;
    int m_channels = 1;
    size_t m_sampleBytes = 1;
    size_t m_pixelBytes = 1;
    size_t m_rowBytes = 0;
    std::vector<uint8_t> m_line;
    std::vector<uint8_t> m_filtered;
    z_stream m_stream{};
    bool m_ready = false;
};

class FileOut {
public:
    // Only a regular file is written: a named pipe in its place is refused,
    // not waited on for a reader.
    explicit FileOut(const std::string& path)
        : m_file(platform::OpenRegularFileStream(path, "wb")), m_ok(m_file != nullptr)
    {
    }
    ~FileOut()
    {
        if (m_file)
            std::fclose(m_file);
    }
    FileOut(const FileOut&) = delete;
    FileOut& operator=(const FileOut&) = delete;

    bool Ok() const { return m_ok; }

    void Put(const void* data, size_t size)
    {
        if (m_ok && size > 0 && std::fwrite(data, 1, size, m_file) != size)
            m_ok = false;
    }
    void Chunk(const char* type, const uint8_t* data, size_t size, uint32_t crc)
    {
        uint8_t head[8];
        PutBigEndian32(head, static_cast<uint32_t>(size));
        std::memcpy(head + 4, type, 4);
        uint8_t tail[4];
        PutBigEndian32(tail, crc);
        Put(head, sizeof head);
        Put(data, size);
        Put(tail, sizeof tail);
    }
    bool Close()
    {
        if (m_file && std::fclose(m_file) != 0)
            m_ok = false;
        m_file = nullptr;
        return m_ok;
    }

private:
    std::FILE* m_file;
    bool m_ok;
};

uint32_t ChunkCrc(const char* type, const uint8_t* data, size_t size)
{
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    // Without data zlib would hand back its initial value instead.
    if (size > 0)
        crc = crc32_z(crc, data, size);
    return static_cast<uint32_t>(crc);
}

// Writes the bands' chunks in order as they are finished, on whichever
// thread finishes the next one to be written, so the file grows while the
// later bands are still being compressed; a band's bytes are let go once
// written.
class BandWriter {
public:
    BandWriter(FileOut& file, std::vector<Band>& bands) : m_file(file), m_bands(bands), m_done(bands.size(), false) {}

    void Finished(size_t k)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done[k] = true;
        while (m_next < m_bands.size() && m_done[m_next]) {
            Write(m_bands[m_next], m_next + 1 == m_bands.size());
            m_bands[m_next] = Band();
            ++m_next;
        }
    }

private:
    void Write(Band& band, bool last)
    {
        // The pieces form one stream; its checksum covers every band's bytes
        // and follows the last piece.
        m_adler = m_next == 0 ? band.adler
                              : adler32_combine64(m_adler, band.adler, static_cast<z_off64_t>(band.filteredSize));
        if (last) {
            uint8_t trailer[4];
            PutBigEndian32(trailer, static_cast<uint32_t>(m_adler));
            band.bytes.insert(band.bytes.end(), trailer, trailer + sizeof trailer);
            band.chunkEnds.back() += sizeof trailer;
            band.chunkCrcs.back() = static_cast<uint32_t>(crc32(band.chunkCrcs.back(), trailer, sizeof trailer));
        }
        size_t start = 0;
        for (size_t c = 0; c < band.chunkEnds.size(); ++c) {
            m_file.Chunk("IDAT", band.bytes.data() + start, band.chunkEnds[c] - start, band.chunkCrcs[c]);
            start = band.chunkEnds[c];
        }
    }

    FileOut& m_file;
    std::vector<Band>& m_bands;
    std::vector<bool> m_done;
    std::mutex m_mutex;
    size_t m_next = 0;
    uLong m_adler = 0;
};

// Every band encoded on up to eight threads and handed to the writer; false
// when any band failed.
bool EncodeBands(const cv::Mat& image, std::vector<Band>& bands, int rowsPerBand, BandWriter& writer)
{
    const int count = static_cast<int>(bands.size());
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        try {
            BandEncoder encoder(image);
            for (int k = next++; k < count && !failed; k = next++) {
                const int first = k * rowsPerBand;
                const int end = std::min(image.rows, first + rowsPerBand);
                Band& band = bands[static_cast<size_t>(k)];
                encoder.Encode(first, end, k == 0, k == count - 1, band);
                if (!band.ok)
                    failed = true;
                else
                    writer.Finished(static_cast<size_t>(k));
            }
        } catch (...) {
            failed = true;
        }
    };
    const int threads = std::min(count, std::clamp(platform::UsableCores(), 1, 8));
    std::vector<std::thread> workers;
    try {
        for (int t = 1; t < threads; ++t)
            workers.emplace_back(work);
    } catch (const std::exception&) {
        // Fewer threads than asked for: the ones there are do all the bands.
    }
    work();
    for (std::thread& worker : workers)
        worker.join();
    return !failed;
}

bool EncodeAndWrite(const std::string& path, const cv::Mat& image)
{
    FileOut file(path);
    if (!file.Ok())
        return false;

    uint8_t header[13];
    PutBigEndian32(header, static_cast<uint32_t>(image.cols));
    PutBigEndian32(header + 4, static_cast<uint32_t>(image.rows));
    header[8] = image.depth() == CV_16U ? 16 : 8;
    header[9] = image.channels() == 3 ? 2 : 0;  // RGB or greyscale
    header[10] = 0;                             // deflate
    header[11] = 0;                             // adaptive filtering
    header[12] = 0;                             // not interlaced
    file.Put(kSignature, sizeof kSignature);
    file.Chunk("IHDR", header, sizeof header, ChunkCrc("IHDR", header, sizeof header));

    const size_t rowBytes =
        static_cast<size_t>(image.cols) * static_cast<size_t>(image.channels()) * image.elemSize1() + 1;
    const int rowsPerBand =
        static_cast<int>(std::clamp<size_t>(kBandBytes / rowBytes, 1, static_cast<size_t>(image.rows)));
    std::vector<Band> bands(static_cast<size_t>((image.rows + rowsPerBand - 1) / rowsPerBand));
    BandWriter writer(file, bands);
    if (!EncodeBands(image, bands, rowsPerBand, writer))
        return false;

    file.Chunk("IEND", nullptr, 0, ChunkCrc("IEND", nullptr, 0));
    return file.Close();
}

}  // namespace

bool WritePngImage(const std::string& path, const cv::Mat& image)
{
    try {
        if (EncodedHere(image))
            return EncodeAndWrite(path, image);
        // Encoded by the image library as cv::imwrite would, by the name's
        // extension, and written as the file above is.
        const std::string extension = std::filesystem::path(path).extension().string();
        std::vector<uchar> encoded;
        if (!cv::imencode(extension.empty() ? ".png" : extension, image, encoded))
            return false;
        FileOut file(path);
        file.Put(encoded.data(), encoded.size());
        return file.Close();
    } catch (const std::exception&) {
        return false;
    }
}
