/*
 * Places a plug of sample in the camera's channel according to what the pumps have pushed. Load
 * records each pump's pushed steps as a baseline and draws the plug's cells from its seed. Apply
 * turns the steps pushed since then into microlitres, moves the plug's menisci along the sensor's
 * columns and writes the visible cells into the instrument state. With refill on, a plug that has
 * fully left the view is replaced by a new one at the inlet, drawn from the next seed. The plug
 * data is guarded by m_mutex; Load reads the instrument state under the instrument's lock and
 * releases it before taking m_mutex.
 */
#include "sim/SampleFlow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "sim/CameraScene.h"

namespace sim {

// One process-wide instance, built on first use.
SampleFlow& SampleFlow::Instance() {
    static SampleFlow flow;
    return flow;
}

namespace {
// Columns of the full sensor, used to tell when cells and the trailing meniscus have left the
// view.
constexpr double kSensorWidth = 2448;
}  // namespace

SamplePlug StandardSamplePlug() {
    // 30 µl at 3 cells per µl gives 90 cells over a plug 3000 px long, which is longer than the
    // 2448-column view.
    SamplePlug plug;
    plug.seed = 7;
    plug.pixelsPerUl = 100;
    plug.volumeUl = 30;
    plug.cellsPerUl = 3;
    return plug;
}

bool VirtualSampleRequested() {
    // True when the variable is set, non-empty and not "0".
    const char* value = std::getenv(kVirtualSampleVariable);
    return value && *value && std::strcmp(value, "0") != 0;
}

std::vector<SampleFlow::PlugCell> SampleFlow::MakeCells(const SamplePlug& plug) {
    // The same seed gives the same cells. Each cell takes three draws in order (distance, height,
    // type), so changing that order changes every cell.
    std::mt19937_64 engine(plug.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<PlugCell> cells;
    const int count = static_cast<int>(std::lround(std::max(0.0, plug.cellsPerUl * plug.volumeUl)));
    for (int i = 0; i < count; ++i) {
        PlugCell cell{unit(engine) * plug.volumeUl, unit(engine), -1};
        double pick = unit(engine);
        // Types 1..3 claim consecutive slices of [0, 1) in fluorescentShare, and a pick beyond
        // them leaves -1. With shares 0.1 and 0.2 for types 1 and 2, a pick of 0.25 leaves 0.15 <
        // 0.2 and gives type 2.
        for (int type = 1; type < 4; ++type) {
            if (pick < plug.fluorescentShare[static_cast<size_t>(type)]) {
                cell.fluorescentType = type;
                break;
            }
            pick -= plug.fluorescentShare[static_cast<size_t>(type)];
        }
        cells.push_back(cell);
    }
    return cells;
}

void SampleFlow::Load(const SamplePlug& plug) {
    // Baselines, so only steps pushed after loading move the plug.
    std::array<int, 2> start{};
    {
        auto lock = VirtualInstrument::Instance().Lock();
        const InstrumentState& state = VirtualInstrument::Instance().State();
        for (size_t i = 0; i < 2; ++i) start[i] = state.pumps[i].pushedSteps;
    }
    std::vector<PlugCell> cells = MakeCells(plug);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plug = plug;
    m_startSteps = start;
    m_dispensed = {};
    m_cells = std::move(cells);
    m_loaded = true;
}

void SampleFlow::Unload() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loaded = false;
    m_refill = false;
}

void SampleFlow::SetRefill(bool refill) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refill = refill;
}

bool SampleFlow::Loaded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loaded;
}

std::array<double, 2> SampleFlow::Dispensed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dispensed;
}

void SampleFlow::Apply(InstrumentState& state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_loaded) return;
    for (size_t i = 0; i < 2; ++i) {
        const PumpPhysicalState& pump = state.pumps[i];
        // A pump below its baseline counts as having pushed nothing. 2400 steps of a 1250 µl
        // syringe with a 24000-step range give 125 µl.
        const int steps = std::max(0, pump.pushedSteps - m_startSteps[i]);
        m_dispensed[i] = pump.rangeSteps > 0 ? static_cast<double>(steps) * pump.syringeVolumeUl / pump.rangeSteps : 0;
    }
    double total = m_dispensed[0] + m_dispensed[1];
    double lead = m_plug.inletColumn + total * m_plug.pixelsPerUl;
    // Refill starts once the trailing meniscus is past the right edge; for the standard plug that
    // means a lead beyond 3000 + 2448 = 5448.
    if (m_refill && lead - m_plug.volumeUl * m_plug.pixelsPerUl > kSensorWidth) {
        // The last plug has left the view: the next one waits at the inlet.
        ++m_plug.seed;
        m_cells = MakeCells(m_plug);
        for (size_t i = 0; i < 2; ++i) m_startSteps[i] = state.pumps[i].pushedSteps;
        m_dispensed = {};
        total = 0;
        lead = m_plug.inletColumn;
    }

    // Rows are those of the full sensor; the camera's geometry fixes the walls.
    const ChannelGeometry walls = ChannelGeometry::ForSensorHeight(2048);
    const double top = walls.upperWallBottom;
    const double bottom = walls.lowerWallTop;
    // Pump 1's share of the pushed fluid, 0.5 before anything is pushed. It moves the split line
    // from the lower wall at share 0 to the upper wall at share 1.
    const double pump1Share = total > 0 ? m_dispensed[0] / total : 0.5;

    SampleContent& sample = state.sample;
    sample.plug = true;
    sample.meniscusColumn = -1;
    sample.leadMeniscusColumn = lead;
    sample.trailMeniscusColumn = lead - m_plug.volumeUl * m_plug.pixelsPerUl;
    sample.splitLineRow = bottom - pump1Share * (bottom - top);
    sample.cells.clear();
    const double radius = m_plug.cellRadius;
    for (const PlugCell& cell : m_cells) {
        // A cell at distance 0 sits 12 px behind the leading meniscus.
        const double x = lead - 12 - cell.distanceUl * m_plug.pixelsPerUl;
        // Only the cells the camera can see; a cell never touches a meniscus.
        if (x < sample.trailMeniscusColumn + 12 + radius || x > lead - 12 - radius || x < -radius ||
            x > kSensorWidth + radius) {
            continue;
        }
        // Keeps each cell at least its radius plus 2 px away from both walls.
        const double y = top + radius + 2 + cell.heightShare * (bottom - top - 2 * radius - 4);
        sample.cells.push_back(SampleContent::Cell{x, y, radius, cell.fluorescentType});
    }
}

}  // namespace sim
