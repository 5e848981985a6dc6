#include "analysis/ExperimentFrameCache.h"

#include "analysis/ExperimentFolder.h"
#include "analysis/MappedImage.h"
#include "analysis/PngFrameReader.h"
#include "app/ImageFiles.h"
#include "platform/Cpu.h"
#include "platform/Files.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

namespace {

constexpr int kAnyDepthGrey = cv::IMREAD_ANYDEPTH | cv::IMREAD_GRAYSCALE;

struct PngHeader {
    size_t width = 0;
    size_t height = 0;
    int bitDepth = 0;
    int colourType = -1;
};

// The header of a PNG file; false for other files.
bool ReadPngHeader(const std::string& path, PngHeader& header)
{
    static constexpr std::array<unsigned char, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::array<unsigned char, 26> head{};
    // A named pipe in the file's place is refused, not waited on for a writer.
    std::FILE* file = platform::OpenRegularFileStream(path, "rb");
    if (!file)
        return false;
    const bool read = std::fread(head.data(), 1, head.size(), file) == head.size();
    std::fclose(file);
    if (!read)
        return false;
    if (!std::equal(kSignature.begin(), kSignature.end(), head.begin()) ||
        std::string(reinterpret_cast<const char*>(&head[12]), 4) != "IHDR")
        return false;
    const auto word = [&](size_t at) {
        return size_t{head[at]} << 24 | size_t{head[at + 1]} << 16 | size_t{head[at + 2]} << 8 | head[at + 3];
    };
    header.width = word(16);
    header.height = word(20);
    header.bitDepth = head[24];
    header.colourType = head[25];
    return true;
}

std::string Key(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

size_t Bytes(const cv::Mat& image) { return image.total() * image.elemSize(); }

std::atomic<size_t> g_decodesInProcess{0};

}  // namespace

ExperimentFrameCache::ExperimentFrameCache(size_t budgetBytes) : m_budget(budgetBytes) {}

ExperimentFrameCache::~ExperimentFrameCache()
{
    m_stopping = true;
    if (m_prefetcher.joinable())
        m_prefetcher.join();
}

void ExperimentFrameCache::StartPrefetch(std::vector<std::string> paths)
{
    if (m_prefetcher.joinable())
        m_prefetcher.join();
    m_prefetcher = std::thread([this, paths = std::move(paths)] { Prefetch(paths); });
}

ExperimentFrameCache::Entry ExperimentFrameCache::Decode(const std::string& path) const
{
    Entry entry;
    entry.anyDepth = ReadFrameAnyDepth(path, kAnyDepthGrey);
    // The image library reads a 16-bit grey PNG as 8 bits by dropping the low
    // byte, and an 8-bit grey one the same way at either depth; other files
    // (colour, other formats) get a decode of their own for the 8-bit read.
    PngHeader header;
    if (!entry.anyDepth.empty() && ReadPngHeader(path, header) && header.colourType == 0) {
        if (header.bitDepth == 16 && entry.anyDepth.type() == CV_16UC1)
            entry.eightBit = EightBit::kHighByte;
        else if (header.bitDepth <= 8 && entry.anyDepth.type() == CV_8UC1)
            entry.eightBit = EightBit::kSame;
    }
    return entry;
}

void ExperimentFrameCache::Keep(const std::string& key, const Entry& entry)
{
    const size_t bytes = Bytes(entry.anyDepth);
    if (entry.anyDepth.empty() || m_kept + bytes > m_budget || m_entries.count(key))
        return;
    m_entries.emplace(key, entry);
    m_kept += bytes;
}

ExperimentFrameCache::Entry ExperimentFrameCache::Get(const std::string& path, bool skipBusy)
{
    const std::string key = Key(path);
    std::promise<Entry> decoded;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const auto kept = m_entries.find(key);
        if (kept != m_entries.end())
            return kept->second;
        const auto busy = m_decoding.find(key);
        if (busy != m_decoding.end()) {
            if (skipBusy)
                return Entry{};
            const std::shared_future<Entry> other = busy->second;
            lock.unlock();
            return other.get();
        }
        m_decoding.emplace(key, decoded.get_future().share());
    }
    Entry entry;
    try {
        entry = Decode(path);
    } catch (...) {
        decoded.set_exception(std::current_exception());
        std::lock_guard<std::mutex> lock(m_lock);
        m_decoding.erase(key);
        throw;
    }
    decoded.set_value(entry);
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_decodes;
    ++g_decodesInProcess;
    Keep(key, entry);
    m_decoding.erase(key);
    return entry;
}

cv::Mat ExperimentFrameCache::ReadAnyDepth(const std::string& path) { return Get(path).anyDepth; }

cv::Mat ExperimentFrameCache::Read8Bit(const std::string& path, const cv::Range& rows)
{
    const Entry entry = Get(path);
    const bool whole = rows == cv::Range::all();
    if (entry.eightBit == EightBit::kOwnDecode) {
        const cv::Mat image = ReadImageFile(path, cv::IMREAD_GRAYSCALE);
        return whole ? image : image.rowRange(rows).clone();
    }
    // The searches read band after band on several threads: mapped, as the
    // kept frames are (see MappedImage.h).
    const cv::Mat band = whole ? entry.anyDepth : entry.anyDepth.rowRange(rows);
    switch (entry.eightBit) {
    case EightBit::kSame: {
        cv::Mat copy;
        copy.allocator = MappedImageAllocator();
        band.copyTo(copy);
        return copy;
    }
    case EightBit::kHighByte: {
        cv::Mat high = MappedImage(band.size(), CV_8UC1);
        for (int y = 0; y < high.rows; ++y) {
            const uint16_t* in = band.ptr<uint16_t>(y);
            uchar* out = high.ptr<uchar>(y);
            for (int x = 0; x < high.cols; ++x)
                out[x] = static_cast<uchar>(in[x] >> 8);
        }
        return high;
    }
    case EightBit::kOwnDecode:
        break;
    }
    return cv::Mat();
}

void ExperimentFrameCache::Prefetch(const std::vector<std::string>& paths)
{
    std::vector<std::string> missing;
    size_t room = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::unordered_map<std::string, bool> listed;
        for (const std::string& path : paths) {
            const std::string key = Key(path);
            if (!m_entries.count(key) && listed.emplace(key, true).second)
                missing.push_back(path);
        }
        room = m_budget - std::min(m_budget, m_kept);
    }
    // Only as many as fit, judged by the first image's header, so a long
    // recording does not decode images only to drop them. Keep() holds the
    // budget whatever the estimate.
    PngHeader header;
    if (!missing.empty() && ReadPngHeader(missing.front(), header)) {
        const size_t each = std::max<size_t>(1, header.width * header.height * (header.bitDepth > 8 ? 2 : 1));
        missing.resize(std::min(missing.size(), room / each));
    }
    // The images are taken in the list's order, whichever thread is free,
    // so the first ones needed come first. Threads of its own, not the image
    // library's pool: a step waiting there for its own parallel work would
    // otherwise take on decodes and wait for them too.
    if (missing.empty())
        return;
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < missing.size() && !m_stopping; i = next++) {
            try {
                Get(missing[i], true);
            } catch (...) {
                // Left for the step that reads the file to report.
            }
        }
    };
    const size_t threads = std::clamp<size_t>(static_cast<size_t>(platform::UsableCores()), 1, missing.size());
    std::vector<std::thread> workers;
    for (size_t t = 1; t < threads; ++t)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers)
        worker.join();
}

size_t ExperimentFrameCache::KeptBytes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_kept;
}

size_t ExperimentFrameCache::Decodes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_decodes;
}

size_t ExperimentFrameCache::DecodesInProcess() { return g_decodesInProcess; }

cv::Mat ReadExperimentImage(const ExperimentDataSet& data, const std::string& path)
{
    const std::string native = platform::NativePath(path);
    return data.frameCache ? data.frameCache->ReadAnyDepth(native) : ReadFrameAnyDepth(native, kAnyDepthGrey);
}

cv::Mat ReadExperimentImage8Bit(const ExperimentDataSet& data, const std::string& path, const cv::Range& rows)
{
    if (data.frameCache)
        return data.frameCache->Read8Bit(path, rows);
    const cv::Mat image = ReadImageFile(path, cv::IMREAD_GRAYSCALE);
    return rows == cv::Range::all() ? image : image.rowRange(rows).clone();
}

void PrefetchExperimentFrames(const ExperimentDataSet& data, const std::string& folder)
{
    if (!data.frameCache)
        return;
    // In the order the steps read them: the reference frame (split line,
    // montage profile), the eleventh frame (display levels), the frames the
    // lead meniscus search takes (last first), those of the trail search,
    // then the rest; a step can start while later images are decoded.
    const int n = static_cast<int>(data.frames.size());
    std::vector<int> order;
    if (n > 10)
        order.push_back(10);
    for (int i = n / 4 - 1; i >= 0; --i)
        order.push_back(i);
    for (int i = n - n / 2; i < n; ++i)
        order.push_back(i);
    for (int i = 0; i < n; ++i)
        order.push_back(i);  // the cache's prefetch skips the repeats
    std::vector<std::string> paths;
    if (!data.referenceFrame.brightFieldFile.empty())
        paths.push_back(platform::NativePath(ResolveExperimentImagePath(folder, data.referenceFrame.brightFieldFile)));
    for (const int i : order)
        paths.push_back(platform::NativePath(
            ResolveExperimentImagePath(folder, data.frames[static_cast<size_t>(i)].brightFieldFile)));
    data.frameCache->StartPrefetch(std::move(paths));
}
