/*
 * Draws simulated camera frames of a channel view and adds sensor noise to them. SceneRenderer
 * first builds a float radiance picture for a view: a bright field with magnets, walls, liquid,
 * air, menisci and cells; fluorescence for each LED bit set; and a defocus blur. It keeps the six
 * most recently used pictures in a list keyed by geometry, LED bits, quantized blur and a hash of
 * the sample. Render turns a cached picture into clamped 8- to 16-bit counts, using
 * signal-dependent noise read from a fixed Gaussian table at offsets derived from the exposure's
 * noise key. Both public calls hold one mutex for as long as they use the cache.
 */
#include "sim/CameraScene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>

#include <opencv2/imgproc.hpp>

namespace sim {

namespace {

// The size is a power of two so that masking with size minus 1 gives a table offset. The padding
// lets a stretch starting near the table's end read 8192 values without wrapping.
constexpr size_t kNoiseTableSize = size_t{1} << 20;  // power of two
constexpr size_t kNoisePadding = 8192;              // wider than any row
constexpr size_t kCacheEntries = 6;                 // four image types and some slack

// A 64-bit mixing step in which every input bit affects the output. It serves the sample hash and
// the choice of noise offsets.
uint64_t SplitMix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Hashes the exact bit pattern of the double, so 0.0 and -0.0 give different keys.
uint64_t HashDouble(uint64_t h, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return SplitMix64(h ^ bits);
}

// A null sample hashes to 0. Any change to a cell, a meniscus, the plug flag or the split line
// changes the key, which forces the picture to be rebuilt.
uint64_t HashSample(const SampleContent* sample) {
    if (!sample) return 0;
    uint64_t h = SplitMix64(sample->cells.size());
    for (const auto& cell : sample->cells) {
        h = HashDouble(h, cell.x);
        h = HashDouble(h, cell.y);
        h = HashDouble(h, cell.radius);
        h = SplitMix64(h ^ static_cast<uint64_t>(cell.fluorescentType + 7));
    }
    h = HashDouble(h, sample->meniscusColumn);
    h = SplitMix64(h ^ (sample->plug ? 0x5Au : 0xA5u));
    h = HashDouble(h, sample->leadMeniscusColumn);
    h = HashDouble(h, sample->trailMeniscusColumn);
    return HashDouble(h, sample->splitLineRow);
}

// Adds `value` to the radiance of the rows [top, bottom) of the view, clipped.
void FillRows(cv::Mat& radiance, int top, int bottom, float value) {
    top = std::max(top, 0);
    bottom = std::min(bottom, radiance.rows);
    // setTo overwrites the rows rather than adding to them. For example, top -3 and bottom 5 on a
    // 4-row view set rows 0 to 3, and an empty range does nothing.
    if (top < bottom) radiance.rowRange(top, bottom).setTo(value);
}

// Calls shade(pixel, distance) for the pixels of the view within `reach` of
// (cx, cy), clipped to the view.
template <class Shade>
void ShadeAround(cv::Mat& r, double cx, double cy, double reach, Shade shade) {
    // The square around the centre is clipped to the view. Every pixel in it is passed to shade
    // along with its exact distance, and shade decides whether to change it.
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - reach)));
    const int x1 = std::min(r.cols - 1, static_cast<int>(std::ceil(cx + reach)));
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - reach)));
    const int y1 = std::min(r.rows - 1, static_cast<int>(std::ceil(cy + reach)));
    for (int y = y0; y <= y1; ++y) {
        float* row = r.ptr<float>(y);
        for (int x = x0; x <= x1; ++x) shade(row[x], std::hypot(x - cx, y - cy));
    }
}

// A wall of the sensor rows [top, bottom): kBrightWall at its edges, darkening
// evenly to kBrightWallMiddle in its middle, so that its darkest row is one
// row (or two equal ones), as in the instrument's pictures.
void DrawWall(cv::Mat& r, int top, int bottom, int dy) {
    // For rows 400 to 440, middle is 419.5 and half is 20, so rows 419 and 420 share the darkest
    // value. For rows 400 to 441, middle is 420 and one row is darkest. The 0.5 floor on half
    // avoids dividing by zero.
    const double middle = (top + bottom - 1) / 2.0;
    const double half = std::max(0.5, (bottom - top) / 2.0);
    for (int y = top; y < bottom; ++y) {
        const double share = std::min(1.0, std::abs(y - middle) / half);
        const double value =
            SceneLevels::kBrightWallMiddle + (SceneLevels::kBrightWall - SceneLevels::kBrightWallMiddle) * share;
        // Subtracting dy turns a sensor row into a row of the view.
        FillRows(r, y - dy, y - dy + 1, static_cast<float>(value));
    }
}

// A magnet from its edge row outwards (step -1: up, +1: down) to the sensor's
// end: kBrightMagnetEdge at the edge, darkening to kBrightMagnet over
// `shadeRows` rows. The edge is no dip of the row brightness: the magnet only
// grows darker away from it.
void DrawMagnet(cv::Mat& r, int edge, int step, int shadeRows, int sensorHeight, int dy) {
    for (int k = 0; k < shadeRows; ++k) {
        const int y = edge + step * k;
        // At k = 0 the share is 0, giving kBrightMagnetEdge at the edge row. The value nears
        // kBrightMagnet as k nears shadeRows.
        const double share = static_cast<double>(k) / shadeRows;
        const double value =
            SceneLevels::kBrightMagnetEdge + (SceneLevels::kBrightMagnet - SceneLevels::kBrightMagnetEdge) * share;
        FillRows(r, y - dy, y - dy + 1, static_cast<float>(value));
    }
    // Past the shaded rows the magnet is flat: upwards from sensor row 0 (view row -dy) through
    // deep, or downwards from deep to the sensor's last row.
    const int deep = edge + step * shadeRows;
    if (step < 0) {
        FillRows(r, -dy, deep + 1 - dy, static_cast<float>(SceneLevels::kBrightMagnet));
    } else {
        FillRows(r, deep - dy, sensorHeight - dy, static_cast<float>(SceneLevels::kBrightMagnet));
    }
}

void DrawBrightField(cv::Mat& r, const SceneView& view) {
    // Later drawing overwrites earlier drawing: background, then magnets, then walls, then liquid
    // between the walls.
    const ChannelGeometry g = ChannelGeometry::ForSensorHeight(view.sensorHeight);
    const int dy = view.top;
    r.setTo(static_cast<float>(SceneLevels::kBrightOutside));
    DrawMagnet(r, g.upperMagnetEdge, -1, g.magnetShadeRows, view.sensorHeight, dy);
    DrawMagnet(r, g.lowerMagnetEdge, +1, g.magnetShadeRows, view.sensorHeight, dy);
    DrawWall(r, g.upperWallTop, g.upperWallBottom, dy);
    DrawWall(r, g.lowerWallTop, g.lowerWallBottom, dy);
    FillRows(r, g.upperWallBottom - dy, g.lowerWallTop - dy, SceneLevels::kBrightLiquid);

    const SampleContent* sample = view.sample;
    if (!sample) return;
    const int channelTop = std::max(g.upperWallBottom - dy, 0);
    const int channelBottom = std::min(g.lowerWallTop - dy, r.rows);
    // Columns of the view that hold liquid: all, or the plug's stretch.
    int liquidFrom = 0;
    int liquidTo = r.cols;
    if (sample->plug) {
        const double lead = sample->leadMeniscusColumn - view.left;
        const double trail = sample->trailMeniscusColumn - view.left;
        // Liquid lies between the trailing and leading menisci, more than 6 columns from each. For
        // lead 500, trail 200 and left 0, liquid columns are 206 to 493 (liquidTo is exclusive at
        // 494). Columns within 6 of either meniscus are dark, and columns outside the pair are
        // air.
        liquidFrom = std::clamp(static_cast<int>(std::ceil(trail + 6)), 0, r.cols);
        liquidTo = std::clamp(static_cast<int>(std::floor(lead - 6)), 0, r.cols);
        for (int y = channelTop; y < channelBottom; ++y) {
            float* row = r.ptr<float>(y);
            for (int x = 0; x < r.cols; ++x) {
                if (std::abs(x - lead) <= 6 || std::abs(x - trail) <= 6) {
                    row[x] = static_cast<float>(SceneLevels::kBrightMeniscus);
                } else if (x > lead || x < trail) {
                    row[x] = static_cast<float>(SceneLevels::kBrightAir);
                }
            }
        }
    } else if (sample->meniscusColumn >= 0) {
        // Air behind the front, with the front itself as a dark band.
        const double front = sample->meniscusColumn - view.left;
        for (int y = channelTop; y < channelBottom; ++y) {
            float* row = r.ptr<float>(y);
            // A negative meniscusColumn means no front. Otherwise, columns more than 6 to the
            // right of the front become air, and the 6 on each side of it form the band.
            for (int x = std::max(0, static_cast<int>(std::floor(front - 6))); x < r.cols; ++x) {
                row[x] = static_cast<float>(std::abs(x - front) <= 6 ? SceneLevels::kBrightMeniscus
                                                                       : SceneLevels::kBrightAir);
            }
        }
    }
    // The three rows around the rounded split line are darkened to 85%, within the channel and the
    // liquid columns only. Without a plug, that is the whole width.
    if (sample->splitLineRow >= 0) {
        const int line = static_cast<int>(std::lround(sample->splitLineRow)) - dy;
        for (int y = std::max(line - 1, channelTop); y <= std::min(line + 1, channelBottom - 1); ++y) {
            if (liquidFrom < liquidTo) r.row(y).colRange(liquidFrom, liquidTo) *= 0.85;
        }
    }
    for (const auto& cell : sample->cells) {
        const double rad = cell.radius;
        // Inside rad - 2 the pixel takes the inside level, up to rad the ring, and up to rad + 2
        // the halo. Pixels out to the reach of rad + 3 are left unchanged.
        ShadeAround(r, cell.x - view.left, cell.y - dy, rad + 3, [rad](float& pixel, double d) {
            if (d < rad - 2) {
                pixel = static_cast<float>(SceneLevels::kCellInside);
            } else if (d < rad) {
                pixel = static_cast<float>(SceneLevels::kCellRing);
            } else if (d < rad + 2) {
                pixel = static_cast<float>(SceneLevels::kCellHalo);
            }
        });
    }
}

// Adds the glow of the cells of one fluorescent type.
void AddFluorescence(cv::Mat& r, const SceneView& view, int type) {
    // The glow is added, so overlapping cells sum. Its weight is 1 out to rad - 0.5 and falls to 0
    // at rad + 0.5.
    if (!view.sample) return;
    for (const auto& cell : view.sample->cells) {
        if (cell.fluorescentType != type) continue;
        const double rad = cell.radius;
        ShadeAround(r, cell.x - view.left, cell.y - view.top, rad + 1, [rad](float& pixel, double d) {
            // A soft edge one pixel wide.
            pixel += static_cast<float>(SceneLevels::kFluorescentCell * std::clamp(rad + 0.5 - d, 0.0, 1.0));
        });
    }
}

}  // namespace

ChannelGeometry ChannelGeometry::ForSensorHeight(int sensorHeight) {
    // Rows of the 2048-row sensor, scaled.
    const auto row = [sensorHeight](int row2048) {
        return static_cast<int>(std::lround(static_cast<double>(row2048) * sensorHeight / 2048));
    };
    // For a sensor height of 1024: magnet edges at rows 50 and 900, walls 200 to 220 and 730 to
    // 750 (wall = max(2, 20)), and 10 shade rows.
    const int wall = std::max(2, sensorHeight / 50);
    ChannelGeometry g;
    g.upperMagnetEdge = row(100);
    g.upperWallTop = row(400);
    g.upperWallBottom = g.upperWallTop + wall;
    g.lowerWallBottom = row(1500);
    g.lowerWallTop = g.lowerWallBottom - wall;
    g.lowerMagnetEdge = row(1800);
    g.magnetShadeRows = std::max(1, sensorHeight / 100);
    return g;
}

SceneRenderer::SceneRenderer() : m_noise(kNoiseTableSize + kNoisePadding) {
    // The table is the same in every process: a frame depends only on its
    // noise key.
    std::mt19937_64 engine(0x5EEDCAFEull);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (float& value : m_noise) value = normal(engine);
}

// The blur is capped by kMaxBlurPixels and stored in quarter pixels, so a blur of 1.3 becomes 5
// (sigma 1.25). Only the low four LED bits take part in the key.
SceneRenderer::CacheKey SceneRenderer::KeyOf(const SceneView& view) {
    const double blur = std::min(kMaxBlurPixels, std::abs(view.defocusMm) * kBlurPixelsPerMm);
    return CacheKey{view.sensorWidth, view.sensorHeight, view.left, view.top, view.width, view.height,
                    view.ledMask & 0x0Fu, static_cast<int>(std::lround(blur * 4)), HashSample(view.sample)};
}

void SceneRenderer::BuildRadiance(const SceneView& view, const CacheKey& key, cv::Mat& radiance) {
    // Reuses the memory of an evicted picture: fresh 20 MB buffers cost more
    // in page faults than the drawing itself.
    radiance.create(std::max(view.height, 0), std::max(view.width, 0), CV_32FC1);
    radiance.setTo(0);
    if (radiance.empty()) return;
    // Bit 0 draws the bright field and adds the glow of type 0 cells. Each of bits 1 to 3 adds a
    // background level and the glow of its own type, so the light sources add up.
    if (key.ledMask & 1u) {
        DrawBrightField(radiance, view);
        AddFluorescence(radiance, view, 0);
    }
    for (int type = 1; type < 4; ++type) {
        if (!(key.ledMask & (1u << type))) continue;
        radiance += SceneLevels::kFluorescentBackground;
        AddFluorescence(radiance, view, type);
    }
    const double sigma = key.blurQuarterPixels / 4.0;
    // For sigma 3, factor is 3 and the small picture is blurred by sqrt(9 - 2.25) / 3, about 0.87,
    // before it is scaled back up. Below 0.3 there is no blur at all.
    if (sigma >= 2.0) {
        // Wide blurs run on a smaller picture: a focus sweep rebuilds the
        // picture at every step.
        const int factor = std::min(8, static_cast<int>(sigma));
        cv::Mat small;
        cv::resize(radiance, small, cv::Size(std::max(1, radiance.cols / factor), std::max(1, radiance.rows / factor)), 0,
                   0, cv::INTER_AREA);
        const double rest = std::sqrt(std::max(0.25, sigma * sigma - factor * factor / 4.0)) / factor;
        cv::GaussianBlur(small, small, cv::Size(0, 0), rest, rest, cv::BORDER_REFLECT);
        cv::resize(small, radiance, radiance.size(), 0, 0, cv::INTER_LINEAR);
    } else if (sigma >= 0.3) {
        cv::GaussianBlur(radiance, radiance, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
    }
}

const cv::Mat& SceneRenderer::CachedRadiance(const SceneView& view) {
    const CacheKey key = KeyOf(view);
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it->key == key) {
            // On a hit, splice moves the entry to the front without copying its picture, so the
            // list stays ordered from most to least recently used.
            m_cache.splice(m_cache.begin(), m_cache, it);
            return m_cache.front().radiance;
        }
    }
    if (m_cache.size() < kCacheEntries) {
        m_cache.push_front(CacheEntry{key, cv::Mat()});
    } else {
        // On a miss with a full cache, the least recently used entry moves to the front, takes the
        // new key and has its buffer redrawn in place.
        m_cache.splice(m_cache.begin(), m_cache, std::prev(m_cache.end()));
        m_cache.front().key = key;
    }
    BuildRadiance(view, key, m_cache.front().radiance);
    return m_cache.front().radiance;
}

cv::Mat SceneRenderer::Radiance(const SceneView& view) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy is returned because the cached picture may be redrawn by a later call once the lock
    // is released.
    return CachedRadiance(view).clone();
}

// out must hold rows × cols values of the view, written row after row with no gaps.
void SceneRenderer::Render(const SceneView& view, const SceneExposure& exposure, uint16_t* out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const cv::Mat& radiance = CachedRadiance(view);
    const int bits = std::clamp(exposure.bits, 8, 16);
    // The bit depth is clamped to 8 to 16. The scale is 1 at 12 bits, 16 at 16 bits and 1/16 at 8
    // bits.
    const float scale = std::ldexp(1.0f, bits - 12);
    const float maxValue = static_cast<float>((1u << bits) - 1u);
    // A negative product of exposure and gain gives zero signal, which leaves only the black level
    // and read noise.
    const float signalPerRadiance = static_cast<float>(std::max(0.0, exposure.exposureUs * exposure.gain));
    const float black = static_cast<float>(SceneLevels::kBlackLevel);
    const float photon = static_cast<float>(SceneLevels::kPhotonNoisePerLevel);
    const float read2 = static_cast<float>(SceneLevels::kReadNoise * SceneLevels::kReadNoise);
    const size_t width = static_cast<size_t>(radiance.cols);

    for (int y = 0; y < radiance.rows; ++y) {
        const float* in = radiance.ptr<float>(y);
        uint16_t* row = out + static_cast<size_t>(y) * width;
        // Rows wider than the table's padding take fresh noise per stretch.
        for (size_t start = 0; start < width; start += kNoisePadding) {
            const size_t end = std::min(width, start + kNoisePadding);
            // Each 8192-column stretch of each row gets its own noise offset, computed from the
            // key and the stretch. The same key therefore always gives the same frame, while
            // different rows and stretches read different parts of the table.
            const uint64_t stretch = static_cast<uint64_t>(y) * 64 + start / kNoisePadding;
            const float* noise = m_noise.data() +
                                 (SplitMix64(exposure.noiseKey * 0x100000001B3ull + stretch) & (kNoiseTableSize - 1));
            const float* src = in + start;
            uint16_t* dst = row + start;
            const size_t count = end - start;
            for (size_t x = 0; x < count; ++x) {
                const float signal = src[x] * signalPerRadiance;
                const float sigma = std::sqrt(signal * photon + read2);
                // The standard deviation grows with the signal through the photon term. Adding 0.5
                // before truncation rounds the value, and the clamp keeps it within 0 and the
                // largest count for the bit depth.
                float v = (signal + black + sigma * noise[x]) * scale + 0.5f;
                v = std::min(std::max(v, 0.0f), maxValue);
                dst[x] = static_cast<uint16_t>(v);
            }
        }
    }
}

}  // namespace sim
