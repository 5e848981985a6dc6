#include "analysis/PngFrameReader.h"

#include "analysis/MappedImage.h"
#include "app/ImageFiles.h"
#include "platform/Files.h"

#include <libdeflate.h>
#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The image library's PNG reader refuses larger sides by default; anything
// near them goes to it, so that it decides.
constexpr uint32_t kLargestSide = 1000000;
constexpr uint64_t kLargestPixels = uint64_t{1} << 26;

// Deflate cannot expand its input more than about a thousandfold; a header
// promising more than that is left to the image library without allocating.
constexpr uint64_t kLargestExpansion = 1100;

uint32_t BigEndian32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool IsType(const uint8_t* type, const char* name)
{
    return std::memcmp(type, name, 4) == 0;
}

bool IsLetter(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A chunk a decoder may pass over: its type's first letter is lower case.
// Types that are not four letters are left to the image library, which
// refuses them.
bool IsAncillary(const uint8_t* type)
{
    return IsLetter(type[0]) && IsLetter(type[1]) && IsLetter(type[2]) && IsLetter(type[3]) && (type[0] & 0x20) != 0;
}

struct Chunk {
    uint32_t length = 0;
    const uint8_t* type = nullptr;
    uint8_t* data = nullptr;
};

// The chunk at `offset`, moving past it; false when it does not fit in the
// file or its checksum does not match.
bool NextChunk(uint8_t* file, size_t size, size_t& offset, Chunk& chunk)
{
    if (size - offset < 12)
        return false;
    const uint32_t length = BigEndian32(file + offset);
    if (length > 0x7fffffffu || size - offset - 12 < length)
        return false;
    chunk.length = length;
    chunk.type = file + offset + 4;
    chunk.data = file + offset + 8;
    if (libdeflate_crc32(0, chunk.type, size_t{length} + 4) != BigEndian32(chunk.data + length))
        return false;
    offset += size_t{length} + 12;
    return true;
}

// The row filters, on one row of n bytes (2 per pixel, most significant
// first): `in` the filtered bytes, `up` the row above unfiltered (zeros for
// the first row), `out` this row unfiltered.
void UndoSub(const uint8_t* __restrict in, uint8_t* __restrict out, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    // A running sum over 2-byte steps: each byte adds every byte an even
    // distance before it in the block, then the last pixel of the block before.
    __m128i carry = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
        v = _mm_add_epi8(v, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
        carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xFF), 0xFF);
    }
#endif
    for (; i < n; ++i)
        out[i] = static_cast<uint8_t>(in[i] + (i >= 2 ? out[i - 2] : 0));
}

void UndoUp(const uint8_t* __restrict in, const uint8_t* __restrict up, uint8_t* __restrict out, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(in[i] + up[i]);
}

void UndoAverage(const uint8_t* __restrict in, const uint8_t* __restrict up, uint8_t* __restrict out, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const unsigned left = i >= 2 ? out[i - 2] : 0;
        out[i] = static_cast<uint8_t>(in[i] + ((left + up[i]) >> 1));
    }
}

void UndoPaeth(const uint8_t* __restrict in, const uint8_t* __restrict up, uint8_t* __restrict out, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const int a = i >= 2 ? out[i - 2] : 0;
        const int b = up[i];
        const int c = i >= 2 ? up[i - 2] : 0;
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
        out[i] = static_cast<uint8_t>(in[i] + predictor);
    }
}

void FromBigEndian(const uint8_t* __restrict in, uint16_t* __restrict out, int count)
{
    int x = 0;
#if defined(__SSE2__)
    for (; x + 8 <= count; x += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
    }
#endif
    for (; x < count; ++x)
        out[x] = static_cast<uint16_t>((in[2 * x] << 8) | in[2 * x + 1]);
}

// The image from the inflated rows (a filter byte, then the row's bytes).
bool Unfilter(const uint8_t* rows, size_t rowBytes, cv::Mat& image)
{
    std::vector<uint8_t> lines(2 * rowBytes, 0);
    uint8_t* up = lines.data();
    uint8_t* current = up + rowBytes;
    for (int y = 0; y < image.rows; ++y) {
        const uint8_t* in = rows + static_cast<size_t>(y) * (rowBytes + 1);
        switch (in[0]) {
        case 0:
            std::memcpy(current, in + 1, rowBytes);
            break;
        case 1:
            UndoSub(in + 1, current, rowBytes);
            break;
        case 2:
            UndoUp(in + 1, up, current, rowBytes);
            break;
        case 3:
            UndoAverage(in + 1, up, current, rowBytes);
            break;
        case 4:
            UndoPaeth(in + 1, up, current, rowBytes);
            break;
        default:
            return false;
        }
        FromBigEndian(current, image.ptr<uint16_t>(y), image.cols);
        std::swap(up, current);
    }
    return true;
}

// Makes `buffer` (mapped, see MappedImage.h; reused by the callers, as a
// batch reads frame after frame of one size) hold at least `bytes`.
void HoldBytes(cv::Mat& buffer, size_t bytes)
{
    if (buffer.empty() || buffer.total() < bytes) {
        // A quarter more, for files of a batch that compress a little less.
        const size_t wanted = bytes + bytes / 4;
        buffer.release();
        buffer.allocator = MappedImageAllocator();
        buffer.create(1, static_cast<int>(std::min<size_t>(wanted, INT_MAX)), CV_8UC1);
        if (buffer.total() < bytes)
            throw std::bad_alloc();
    }
}

using Decompressor = std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)>;

// The working memory of one decoding: the file's bytes, the inflated rows
// and the inflater.
struct Scratch {
    cv::Mat file;
    cv::Mat raw;
    Decompressor decompressor{nullptr, &libdeflate_free_decompressor};
};

// Working memory lent to each decoding and given back after it, so that a
// decoding mostly finds buffers of the size it needs that have been touched
// before. Shared by all threads rather than kept per thread: the analyses of
// a recorded experiment decode on threads that last one step, whose own
// buffers would be new memory every time. As many are kept as the machine
// runs decodings at once; any more are let go.
class ScratchPool {
public:
    std::unique_ptr<Scratch> Borrow()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_idle.empty()) {
                std::unique_ptr<Scratch> scratch = std::move(m_idle.back());
                m_idle.pop_back();
                return scratch;
            }
        }
        return std::make_unique<Scratch>();
    }

    void GiveBack(std::unique_ptr<Scratch> scratch)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_idle.size() < m_kept)
            m_idle.push_back(std::move(scratch));
    }

private:
    const size_t m_kept = std::max(1u, std::thread::hardware_concurrency());
    std::mutex m_lock;
    std::vector<std::unique_ptr<Scratch>> m_idle;
};

// One decoding's working memory, from the pool and back to it.
class ScratchLease {
public:
    ScratchLease() : m_scratch(Pool().Borrow()) {}
    ~ScratchLease() { Pool().GiveBack(std::move(m_scratch)); }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    Scratch& operator*() const { return *m_scratch; }

private:
    static ScratchPool& Pool()
    {
        // Used by threads that may end after static objects are destroyed.
        static ScratchPool* const pool = new ScratchPool;
        return *pool;
    }
    std::unique_ptr<Scratch> m_scratch;
};

// Reads n bytes at `to`; false when the file ends or fails first.
bool ReadFully(int fd, uint8_t* to, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, to + done, n - done);
        if (got > 0)
            done += static_cast<size_t>(got);
        else if (!(got < 0 && errno == EINTR))
            return false;
    }
    return true;
}

// The whole file in `file`, its size in `size`; false when it cannot be
// read or does not start as a PNG file does (then the rest is not read).
bool ReadPngFile(const std::string& path, cv::Mat& file, size_t& size)
{
    // A named pipe in the file's place is refused, not waited on for a writer.
    const int fd = platform::OpenRegularFile(path, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat info {};
    const size_t head = sizeof kSignature;
    bool ok = ::fstat(fd, &info) == 0 && info.st_size >= static_cast<off_t>(head) && info.st_size < INT_MAX;
    if (ok) {
        size = static_cast<size_t>(info.st_size);
        HoldBytes(file, size);
        ok = ReadFully(fd, file.data, head) && std::memcmp(file.data, kSignature, head) == 0 &&
             ReadFully(fd, file.data + head, size - head);
    }
    ::close(fd);
    return ok;
}

bool DecodeWith(Scratch& scratch, uint8_t* data, size_t size, cv::Mat& image)
{
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        return false;
    size_t offset = sizeof kSignature;
    Chunk chunk;
    if (!NextChunk(data, size, offset, chunk) || !IsType(chunk.type, "IHDR") || chunk.length != 13)
        return false;
    const uint32_t width = BigEndian32(chunk.data), height = BigEndian32(chunk.data + 4);
    const uint8_t* settings = chunk.data + 8;  // depth, colour type, compression, filter, interlace
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide ||
        uint64_t{width} * height > kLargestPixels || settings[0] != 16 || settings[1] != 0 || settings[2] != 0 ||
        settings[3] != 0 || settings[4] != 0)
        return false;

    // The image data chunks follow each other; their contents are gathered at
    // the first one's place. Ancillary chunks (the filing's XMP text among
    // them) may stand before, after or around them and are passed over once
    // their checksum matches: they do not change the pixels. A critical chunk
    // other than the image data and the end is refused.
    uint8_t* stream = nullptr;
    size_t streamBytes = 0;
    bool dataEnded = false, ended = false;
    while (offset < size) {
        if (ended || !NextChunk(data, size, offset, chunk))
            return false;
        if (IsType(chunk.type, "IDAT")) {
            if (dataEnded)
                return false;
            if (!stream)
                stream = chunk.data;
            std::memmove(stream + streamBytes, chunk.data, chunk.length);
            streamBytes += chunk.length;
        } else if (IsType(chunk.type, "IEND")) {
            if (streamBytes == 0 || chunk.length != 0)
                return false;
            ended = true;
        } else if (IsAncillary(chunk.type)) {
            dataEnded = stream != nullptr;
        } else {
            return false;
        }
    }
    if (!ended)
        return false;

    const size_t rowBytes = size_t{width} * 2;
    const size_t rawBytes = (rowBytes + 1) * height;
    if (rawBytes > streamBytes * kLargestExpansion)
        return false;
    if (!scratch.decompressor)
        scratch.decompressor.reset(libdeflate_alloc_decompressor());
    if (!scratch.decompressor)
        return false;
    cv::Mat& raw = scratch.raw;
    HoldBytes(raw, rawBytes);
    size_t used = 0, made = 0;
    if (libdeflate_zlib_decompress_ex(scratch.decompressor.get(), stream, streamBytes, raw.data, rawBytes, &used,
                                      &made) != LIBDEFLATE_SUCCESS ||
        used != streamBytes || made != rawBytes)
        return false;

    cv::Mat decoded = MappedImage(cv::Size(static_cast<int>(width), static_cast<int>(height)), CV_16UC1);
    if (!Unfilter(raw.data, rowBytes, decoded))
        return false;
    image = decoded;
    return true;
}

std::atomic<size_t> g_directReads{0};
std::atomic<size_t> g_fallbackReads{0};

}  // namespace

FrameReadCounts FrameReadsInProcess()
{
    FrameReadCounts counts;
    counts.direct = g_directReads.load(std::memory_order_relaxed);
    counts.fallback = g_fallbackReads.load(std::memory_order_relaxed);
    return counts;
}

bool DecodeGrey16Png(uint8_t* data, size_t size, cv::Mat& image)
{
    const ScratchLease scratch;
    return DecodeWith(*scratch, data, size, image);
}

cv::Mat ReadFrameAnyDepth(const std::string& path, int imreadFlags)
{
    size_t size = 0;
    cv::Mat image;
    {
        const ScratchLease scratch;
        if (ReadPngFile(path, (*scratch).file, size) && DecodeWith(*scratch, (*scratch).file.data, size, image)) {
            g_directReads.fetch_add(1, std::memory_order_relaxed);
            return image;
        }
    }
    g_fallbackReads.fetch_add(1, std::memory_order_relaxed);
    return ReadImageFile(path, imreadFlags);
}
