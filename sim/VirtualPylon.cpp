// The Basler-make camera library, served by the virtual camera.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/vendor/Pylon.h"
#include "sim/VirtualCamera.h"

using GenApi::EAccessMode;
using GenICam::gcstring;

namespace {

// The process's single virtual camera; every node and device below reads and writes its state
// under its lock.
sim::VirtualCamera& Camera() { return sim::VirtualCamera::Instance(); }

// Incremented by PylonInitialize and decremented by PylonTerminate, never below zero.
// CreateFirstDevice refuses to make a device while it is zero.
std::atomic<int> g_runtimeStarts{0};

// A node of the virtual camera; readable and writable only while the device
// is open, as a closed camera's node map has no live values.
class NodeBase : public virtual GenApi::INode {
public:
    // `open` points at the owning device's open flag, because IPylonDevice hands its m_open to the
    // node map. Every node's access therefore follows whether that device is open right now.
    NodeBase(std::string name, EAccessMode openMode, const bool* open)
        : m_name(std::move(name)), m_openMode(openMode), m_open(open) {}
    gcstring GetName() const override { return m_name; }
    EAccessMode GetAccessMode() const override { return *m_open ? m_openMode : GenApi::NA; }

protected:
    // Only RO and RW count as readable, so a closed device (NA) or a write-only node throws here.
    void CheckReadable() const {
        const EAccessMode mode = GetAccessMode();
        if (mode != GenApi::RO && mode != GenApi::RW) {
            throw GenICam::AccessException("Node is not readable : " + m_name);
        }
    }
    void CheckWritable() const {
        if (!GenApi::IsWritable(GetAccessMode())) {
            throw GenICam::AccessException("Node is not writable : " + m_name);
        }
    }
    // Takes the camera lock on its own, so every setter below closes its locked block before
    // calling it. Only writes that passed every check are counted.
    static void CountWrite() {
        auto lock = Camera().Lock();
        ++Camera().State().counters.parameterWrites;
    }

    std::string m_name;
    EAccessMode m_openMode;
    const bool* m_open;
};

// Bounds are getters evaluated against the current state, so a node's range can depend on other
// parameters, such as Width on OffsetX.
class IntegerNode : public NodeBase, public GenApi::IInteger {
public:
    using Getter = std::function<int64_t(sim::CameraDeviceState&)>;
    using Setter = std::function<void(sim::CameraDeviceState&, int64_t)>;
    IntegerNode(std::string name, EAccessMode mode, const bool* open, Getter get, Setter set, Getter min,
                Getter max)
        : NodeBase(std::move(name), mode, open), m_get(std::move(get)), m_set(std::move(set)),
          m_min(std::move(min)), m_max(std::move(max)) {}

    int64_t GetValue() override {
        CheckReadable();
        auto lock = Camera().Lock();
        return m_get(Camera().State());
    }
    void SetValue(int64_t value, bool) override {
        CheckWritable();
        {
            auto lock = Camera().Lock();
            auto& state = Camera().State();
            // Bounds are checked and the value is stored under one lock, so no other thread can
            // change the bounds in between.
            if (value < m_min(state) || value > m_max(state)) {
                throw GenICam::OutOfRangeException("Value = " + std::to_string(value) + " must be between " +
                                                   std::to_string(m_min(state)) + " and " +
                                                   std::to_string(m_max(state)) + " : " + m_name);
            }
            m_set(state, value);
        }
        CountWrite();
    }
    int64_t GetMin() override {
        CheckReadable();
        auto lock = Camera().Lock();
        return m_min(Camera().State());
    }
    int64_t GetMax() override {
        CheckReadable();
        auto lock = Camera().Lock();
        return m_max(Camera().State());
    }
    // Goes through GetValue, so a closed device throws here too.
    gcstring ToString() override { return std::to_string(GetValue()); }
    void FromString(const gcstring& value, bool verify) override {
        char* end = nullptr;
        // Base 10 only, with the whole string consumed: "12" parses, while "12a" leaves end on 'a'
        // and throws, and so does "".
        const long long parsed = std::strtoll(value.c_str(), &end, 10);
        if (value.empty() || *end) throw GenICam::GenericException("Not an integer : " + value);
        SetValue(parsed, verify);
    }

private:
    Getter m_get;
    Setter m_set;
    Getter m_min, m_max;
};

// Unlike IntegerNode, the range is fixed at construction.
class FloatNode : public NodeBase, public GenApi::IFloat {
public:
    using Getter = std::function<double(sim::CameraDeviceState&)>;
    using Setter = std::function<void(sim::CameraDeviceState&, double)>;
    FloatNode(std::string name, EAccessMode mode, const bool* open, Getter get, Setter set, double min, double max)
        : NodeBase(std::move(name), mode, open), m_get(std::move(get)), m_set(std::move(set)), m_min(min),
          m_max(max) {}

    double GetValue() override {
        CheckReadable();
        auto lock = Camera().Lock();
        return m_get(Camera().State());
    }
    void SetValue(double value, bool) override {
        CheckWritable();
        // Written as a negated range test, so NaN, which compares false both ways, is refused too.
        if (!(value >= m_min && value <= m_max)) {
            throw GenICam::OutOfRangeException("Value = " + std::to_string(value) + " must be between " +
                                               std::to_string(m_min) + " and " + std::to_string(m_max) + " : " +
                                               m_name);
        }
        {
            auto lock = Camera().Lock();
            m_set(Camera().State(), value);
        }
        CountWrite();
    }
    gcstring ToString() override { return std::to_string(GetValue()); }
    void FromString(const gcstring& value, bool verify) override {
        char* end = nullptr;
        // Accepts anything strtod takes whole, e.g. "1e3" sets 1000.
        const double parsed = std::strtod(value.c_str(), &end);
        if (value.empty() || *end) throw GenICam::GenericException("Not a number : " + value);
        SetValue(parsed, verify);
    }

private:
    Getter m_get;
    Setter m_set;
    double m_min, m_max;
};

class BooleanNode : public NodeBase, public GenApi::IBoolean {
public:
    using Getter = std::function<bool(sim::CameraDeviceState&)>;
    using Setter = std::function<void(sim::CameraDeviceState&, bool)>;
    BooleanNode(std::string name, EAccessMode mode, const bool* open, Getter get, Setter set)
        : NodeBase(std::move(name), mode, open), m_get(std::move(get)), m_set(std::move(set)) {}

    bool GetValue() override {
        CheckReadable();
        auto lock = Camera().Lock();
        return m_get(Camera().State());
    }
    void SetValue(bool value, bool) override {
        CheckWritable();
        {
            auto lock = Camera().Lock();
            m_set(Camera().State(), value);
        }
        CountWrite();
    }
    gcstring ToString() override { return GetValue() ? "1" : "0"; }
    void FromString(const gcstring& value, bool verify) override {
        // Only these four exact spellings are accepted; "True" or "yes" throw.
        if (value == "1" || value == "true") SetValue(true, verify);
        else if (value == "0" || value == "false") SetValue(false, verify);
        else throw GenICam::GenericException("Not a boolean : " + value);
    }

private:
    Getter m_get;
    Setter m_set;
};

// Entries stand apart from the device's open flag: their access mode never changes after
// construction.
class EnumEntryNode : public virtual GenApi::IEnumEntry {
public:
    EnumEntryNode(std::string symbol, EAccessMode mode) : m_symbol(std::move(symbol)), m_mode(mode) {}
    // The node name carries a fixed prefix, while GetSymbolic gives the bare symbol the program
    // matches against.
    gcstring GetName() const override { return "EnumEntry_" + m_symbol; }
    EAccessMode GetAccessMode() const override { return m_mode; }
    gcstring GetSymbolic() const override { return m_symbol; }

private:
    std::string m_symbol;
    EAccessMode m_mode;
};

// An enumeration whose current entry is an index into its symbols.
class EnumerationNode : public NodeBase, public GenApi::IEnumeration {
public:
    using Getter = std::function<int(sim::CameraDeviceState&)>;
    using Setter = std::function<void(sim::CameraDeviceState&, int)>;
    // Every entry is read-only, while the enumeration itself is RW while the device is open. A
    // symbol's position in the list is the index that the getter and setter use.
    EnumerationNode(std::string name, const bool* open, std::vector<std::string> symbols, Getter get, Setter set)
        : NodeBase(std::move(name), GenApi::RW, open), m_get(std::move(get)), m_set(std::move(set)) {
        for (auto& symbol : symbols) m_entries.push_back(std::make_unique<EnumEntryNode>(symbol, GenApi::RO));
    }

    // Looks up by symbol, not by node name, and returns null for an unknown one. It works even
    // while the device is closed.
    GenApi::IEnumEntry* GetEntryByName(const gcstring& name) override {
        for (auto& entry : m_entries) {
            if (entry->GetSymbolic() == name) return entry.get();
        }
        return nullptr;
    }
    gcstring ToString() override {
        CheckReadable();
        auto lock = Camera().Lock();
        // An index outside the symbol list reads as an empty string instead of throwing.
        const int index = m_get(Camera().State());
        return index >= 0 && index < static_cast<int>(m_entries.size()) ? m_entries[static_cast<size_t>(index)]->GetSymbolic()
                                                                        : std::string();
    }
    // Symbols must match exactly, case included; an unknown one throws and changes nothing.
    void FromString(const gcstring& value, bool) override {
        CheckWritable();
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i]->GetSymbolic() == value) {
                {
                    auto lock = Camera().Lock();
                    m_set(Camera().State(), static_cast<int>(i));
                }
                CountWrite();
                return;
            }
        }
        throw GenICam::GenericException("Feature '" + m_name + "' : cannot convert value '" + value +
                                        "', the value is invalid.");
    }

private:
    std::vector<std::unique_ptr<EnumEntryNode>> m_entries;
    Getter m_get;
    Setter m_set;
};

// Position of "Mono12Packed" in the PixelFormat symbol list below; the two must agree.
constexpr int kPackedFormatIndex = 4;
// Maps 8→0 (Mono8), 10→1, 16→3, and every other depth to 2 (Mono12). The inverse maps indices 0, 1
// and 3 back and anything else, including the packed index, to 12.
int BitsToFormatIndex(int bits) { return bits == 8 ? 0 : bits == 10 ? 1 : bits == 16 ? 3 : 2; }
int FormatIndexToBits(int index) { return index == 0 ? 8 : index == 1 ? 10 : index == 3 ? 16 : 12; }

// The node map of the virtual camera.
class VirtualNodeMap : public GenApi::INodeMap {
public:
    explicit VirtualNodeMap(const bool* open) {
        using State = sim::CameraDeviceState;
        // Captures `open` by reference, which holds only while the constructor runs, the only time
        // this helper is called.
        auto integer = [&](const char* name, EAccessMode mode, IntegerNode::Getter get, IntegerNode::Setter set,
                           IntegerNode::Getter min, IntegerNode::Getter max) {
            Add(std::make_unique<IntegerNode>(name, mode, open, get, set, min, max));
        };
        // Builds a getter that ignores the state, for bounds that never change.
        auto fixed = [](int64_t value) { return [value](State&) { return value; }; };
        auto noSet = [](State&, int64_t) {};

        // Width runs from 16 to the sensor width minus OffsetX. With a 1920-wide sensor and
        // OffsetX 100 the largest width is 1820, so widening a region may first need the offset
        // lowered, and moving it right may first need it narrowed.
        integer("Width", GenApi::RW, [](State& s) -> int64_t { return s.parameters.width; },
                [](State& s, int64_t v) { s.parameters.width = static_cast<int>(v); }, fixed(16),
                [](State& s) -> int64_t { return s.identity.sensorWidth - s.parameters.left; });
        integer("Height", GenApi::RW, [](State& s) -> int64_t { return s.parameters.height; },
                [](State& s, int64_t v) { s.parameters.height = static_cast<int>(v); }, fixed(16),
                [](State& s) -> int64_t { return s.identity.sensorHeight - s.parameters.top; });
        // OffsetX is bounded by the current width, the mirror of Width's bound. Height and OffsetY
        // pair the same way.
        integer("OffsetX", GenApi::RW, [](State& s) -> int64_t { return s.parameters.left; },
                [](State& s, int64_t v) { s.parameters.left = static_cast<int>(v); }, fixed(0),
                [](State& s) -> int64_t { return s.identity.sensorWidth - s.parameters.width; });
        integer("OffsetY", GenApi::RW, [](State& s) -> int64_t { return s.parameters.top; },
                [](State& s, int64_t v) { s.parameters.top = static_cast<int>(v); }, fixed(0),
                [](State& s) -> int64_t { return s.identity.sensorHeight - s.parameters.height; });
        // Read-only, so CheckWritable throws before the no-op setter could run. The range 0..15
        // covers one bit for each of the four lines.
        integer("LineStatusAll", GenApi::RO,
                [](State& s) -> int64_t {
                    // Output lines are opto-isolated: the line is high while its
                    // user output is low.
                    int64_t status = 0;
                    for (int line = 0; line < 4; ++line) {
                        const int source = s.parameters.lineSource[line];
                        if (s.parameters.lineIsOutput[line] && source >= 1 && source <= 3 &&
                            !s.parameters.userOutput[source - 1]) {
                            status |= int64_t{1} << line;
                        }
                    }
                    return status;
                },
                noSet, fixed(0), fixed(15));

        // The packed format is one the program does not read; it lets tests
        // show that such frames are refused.
        Add(std::make_unique<EnumerationNode>(
            "PixelFormat", open, std::vector<std::string>{"Mono8", "Mono10", "Mono12", "Mono16", "Mono12Packed"},
            [](State& s) {
                // The packed flag wins over the stored depth, so a packed camera reads back as
                // Mono12Packed, not Mono12.
                return s.parameters.packedSamples ? kPackedFormatIndex : BitsToFormatIndex(s.parameters.pixelBits);
            },
            [](State& s, int index) {
                // Choosing the packed format sets 12 bits; choosing any other clears the packed
                // flag and sets that format's depth.
                s.parameters.packedSamples = index == kPackedFormatIndex;
                s.parameters.pixelBits = s.parameters.packedSamples ? 12 : FormatIndexToBits(index);
            }));
        // Once and Continuous both switch the automatic mode on and both read back as Continuous
        // (index 2); only Off reads back as itself.
        const std::vector<std::string> autoModes{"Off", "Once", "Continuous"};
        Add(std::make_unique<EnumerationNode>(
            "GainAuto", open, autoModes, [](State& s) { return s.parameters.gainAuto ? 2 : 0; },
            [](State& s, int index) { s.parameters.gainAuto = index != 0; }));
        Add(std::make_unique<EnumerationNode>(
            "ExposureTimeAuto", open, autoModes, [](State& s) { return s.parameters.exposureAuto ? 2 : 0; },
            [](State& s, int index) { s.parameters.exposureAuto = index != 0; }));
        // LineMode and LineSource act on the selected line, so the selector must be written first.
        // UserOutputSelector likewise decides which output UserOutputValue reads and writes.
        Add(std::make_unique<EnumerationNode>(
            "LineSelector", open, std::vector<std::string>{"Line1", "Line2", "Line3", "Line4"},
            [](State& s) { return s.parameters.lineSelector; },
            [](State& s, int index) { s.parameters.lineSelector = index; }));
        Add(std::make_unique<EnumerationNode>(
            "LineMode", open, std::vector<std::string>{"Input", "Output"},
            [](State& s) { return s.parameters.lineIsOutput[s.parameters.lineSelector] ? 1 : 0; },
            [](State& s, int index) { s.parameters.lineIsOutput[s.parameters.lineSelector] = index == 1; }));
        Add(std::make_unique<EnumerationNode>(
            "LineSource", open, std::vector<std::string>{"Off", "UserOutput1", "UserOutput2", "UserOutput3"},
            [](State& s) { return s.parameters.lineSource[s.parameters.lineSelector]; },
            [](State& s, int index) { s.parameters.lineSource[s.parameters.lineSelector] = index; }));
        Add(std::make_unique<EnumerationNode>(
            "UserOutputSelector", open, std::vector<std::string>{"UserOutput1", "UserOutput2", "UserOutput3"},
            [](State& s) { return s.parameters.userOutputSelector; },
            [](State& s, int index) { s.parameters.userOutputSelector = index; }));
        Add(std::make_unique<BooleanNode>(
            "UserOutputValue", GenApi::RW, open,
            [](State& s) { return s.parameters.userOutput[s.parameters.userOutputSelector]; },
            [](State& s, bool value) { s.parameters.userOutput[s.parameters.userOutputSelector] = value; }));

        // Gain accepts 0 to 24 inclusive. ExposureTime below accepts 20 to 10,000,000
        // microseconds.
        Add(std::make_unique<FloatNode>(
            "Gain", GenApi::RW, open, [](State& s) { return s.parameters.gain; },
            [](State& s, double v) { s.parameters.gain = v; }, 0.0, 24.0));
        Add(std::make_unique<FloatNode>(
            "ExposureTime", GenApi::RW, open, [](State& s) { return s.parameters.exposureUs; },
            [](State& s, double v) { s.parameters.exposureUs = v; }, 20.0, 10000000.0));
        // Read-only, so the no-op setter and its range are never reached through SetValue.
        Add(std::make_unique<FloatNode>(
            "DeviceTemperature", GenApi::RO, open, [](State& s) { return s.identity.temperatureC; },
            [](State&, double) {}, -100.0, 1000.0));
    }

    // Unknown names give null. The returned node exists whether or not the device is open; only
    // its access mode changes.
    GenApi::INode* GetNode(const gcstring& name) const override {
        auto it = m_nodes.find(name);
        return it == m_nodes.end() ? nullptr : it->second.get();
    }

private:
    // Keyed by the node's own name, so a second node with the same name would replace the first.
    void Add(std::unique_ptr<GenApi::INode> node) {
        const std::string name = node->GetName();
        m_nodes[name] = std::move(node);
    }

    std::map<std::string, std::unique_ptr<GenApi::INode>> m_nodes;
};

class GrabResult : public Pylon::CGrabResultData {
public:
    bool GrabSucceeded() const override { return succeeded; }
    // When two-byte samples are present they are the image, with a size in bytes of twice their
    // count; otherwise the byte buffer is.
    const void* GetBuffer() const override { return wide.empty() ? static_cast<const void*>(buffer.data()) : wide.data(); }
    size_t GetBufferSize() const override { return wide.empty() ? buffer.size() : wide.size() * 2; }
    uint32_t GetWidth() const override { return width; }
    uint32_t GetHeight() const override { return height; }
    Pylon::EPixelType GetPixelType() const override { return pixelType; }
    gcstring GetErrorDescription() const override { return error; }

    // A fresh result that keeps the memory of a used one.
    static GrabResult Reused(GrabResult&& used) {
        // Moves both vectors over so their capacity survives, then empties them. Every other field
        // starts from its default: not succeeded, zero size, undefined pixel type, no error.
        GrabResult result;
        result.buffer = std::move(used.buffer);
        result.wide = std::move(used.wide);
        result.buffer.clear();
        result.wide.clear();
        return result;
    }

    bool succeeded = false;
    std::vector<uint8_t> buffer;
    std::vector<uint16_t> wide;  // two-byte samples as rendered, on a little-endian host
    uint32_t width = 0, height = 0;
    Pylon::EPixelType pixelType = Pylon::PixelType_Undefined;
    std::string error;
};

// Takes one event from a fault count (-1: every time).
bool TakeFault(int& count) {
    // Zero means no fault. A positive count is used up one event at a time, and a negative count
    // is never decremented, so it fires every time.
    if (count == 0) return false;
    if (count > 0) --count;
    return true;
}

}  // namespace

namespace Pylon {

// The device behind an instant camera: the virtual camera, opened at most
// once at a time.
class IPylonDevice {
public:
    // The friendly name, serial number and version are copied from the camera's identity at
    // construction, so later identity changes do not show in an existing device.
    IPylonDevice() : m_nodeMap(&m_open) {
        auto lock = Camera().Lock();
        const auto& id = Camera().State().identity;
        m_info.SetFriendlyName(id.modelName + " (" + id.serialNumber + ")");
        m_info.SetSerialNumber(id.serialNumber);
        m_version = VersionInfo{id.sfncMajor, id.sfncMinor, id.sfncSubminor};
    }
    ~IPylonDevice() { Close(); }

    // Opening an already open device does nothing. Otherwise failures come in this order: camera
    // absent, injected open failure (which is not consumed and fails every attempt while set),
    // then another device object already holding the shared open flag.
    void Open() {
        if (m_open) return;
        if (!Camera().IsPresent(sim::CameraMake::Basler)) {
            throw GenICam::RuntimeException("Failed to open device '" + m_info.GetFriendlyName() +
                                            "': the device has been removed.");
        }
        auto lock = Camera().Lock();
        auto& state = Camera().State();
        if (state.faults.failOpen) {
            throw GenICam::RuntimeException("Failed to open device '" + m_info.GetFriendlyName() +
                                            "': the device is not responding.");
        }
        if (state.open) {
            throw GenICam::RuntimeException("Failed to open device '" + m_info.GetFriendlyName() +
                                            "': the device is controlled by another application.");
        }
        state.open = true;
        ++state.counters.opens;
        m_open = true;
    }
    // Closing a closed device does nothing and is not counted.
    void Close() {
        if (!m_open) return;
        auto lock = Camera().Lock();
        Camera().State().open = false;
        ++Camera().State().counters.closes;
        m_open = false;
    }

    // A result whose buffer the program has let go of, or a new one: like
    // the camera library's own buffer pool, grabs reuse the frame-sized
    // buffers instead of taking fresh memory for every frame.
    std::shared_ptr<GrabResult> TakeResultBuffer() {
        // A use count of 1 means only this pool still holds the result, so the program has
        // released it and its memory can be reused.
        for (const auto& buffer : m_resultBuffers) {
            if (buffer.use_count() == 1) {
                *buffer = GrabResult::Reused(std::move(*buffer));
                return buffer;
            }
        }
        auto buffer = std::make_shared<GrabResult>();
        // The pool keeps at most two results. If the program still holds both, the new one lives
        // only as long as the program keeps it.
        if (m_resultBuffers.size() < kResultBuffers) m_resultBuffers.push_back(buffer);
        return buffer;
    }

    bool m_open = false;
    static constexpr size_t kResultBuffers = 2;
    std::vector<std::shared_ptr<GrabResult>> m_resultBuffers;
    VirtualNodeMap m_nodeMap;
    CDeviceInfo m_info;
    VersionInfo m_version;
};

void PylonInitialize() { ++g_runtimeStarts; }

// The argument is ignored, and extra calls leave the count at zero.
void PylonTerminate(bool) {
    if (g_runtimeStarts > 0) --g_runtimeStarts;
}

CTlFactory& CTlFactory::GetInstance() {
    static CTlFactory factory;
    return factory;
}

// The device info is ignored, and each call makes a new device object owned by the caller. All of
// them share one camera state, so only one can be open at a time.
IPylonDevice* CTlFactory::CreateFirstDevice(const CDeviceInfo&) {
    if (g_runtimeStarts <= 0) {
        throw GenICam::RuntimeException("The camera runtime has not been initialised.");
    }
    if (!Camera().IsPresent(sim::CameraMake::Basler)) {
        throw GenICam::RuntimeException(
            "No device is available or no device contains the provided device info properties.");
    }
    return new IPylonDevice();
}

void CInstantCamera::BufferCountParameter::SetValue(int64_t value) {
    // Only values of at least 1 are kept.
    if (value < 1) throw GenICam::OutOfRangeException("MaxNumBuffer must be at least 1");
    m_value = value;
}

CInstantCamera::CInstantCamera(IPylonDevice* device, ECleanupProcedure cleanup)
    : m_device(device), m_cleanup(cleanup) {
    // A null device is refused here, so the other members can use m_device without checking.
    if (!device) throw GenICam::GenericException("No device given to the camera.");
}

CInstantCamera::~CInstantCamera() {
    m_grabbing = false;
    m_device->Close();
    // The device is deleted only under Cleanup_Delete; otherwise the caller still owns it.
    if (m_cleanup == Cleanup_Delete) delete m_device;
}

void CInstantCamera::Open() { m_device->Open(); }
// Closing also ends grabbing, so a later RetrieveResult throws until StartGrabbing runs again.
void CInstantCamera::Close() {
    m_grabbing = false;
    m_device->Close();
}
bool CInstantCamera::IsOpen() const { return m_device->m_open; }
GenApi::INodeMap& CInstantCamera::GetNodeMap() { return m_device->m_nodeMap; }
const CDeviceInfo& CInstantCamera::GetDeviceInfo() const { return m_device->m_info; }
VersionInfo CInstantCamera::GetSfncVersion() const { return m_device->m_version; }

void CInstantCamera::StartGrabbing(size_t maxImages, EGrabStrategy, EGrabLoop) {
    // Strategy and loop are ignored.
    if (!m_device->m_open) throw GenICam::RuntimeException("The camera is not open; grabbing cannot start.");
    if (m_grabbing) throw GenICam::RuntimeException("The camera is already grabbing.");
    m_imagesToGrab = maxImages;
    // A maxImages of 0 leaves the camera not grabbing, so the next RetrieveResult throws.
    m_grabbing = maxImages > 0;
}

bool CInstantCamera::IsGrabbing() const { return m_grabbing; }

void CInstantCamera::StopGrabbing() { m_grabbing = false; }

bool CInstantCamera::RetrieveResult(unsigned timeoutMs, CGrabResultPtr& result, ETimeoutHandling handling) {
    // Released first, so every failure below leaves the caller's pointer empty.
    result.Release();
    if (!m_grabbing) throw GenICam::RuntimeException("The camera is not grabbing.");
    if (!Camera().IsPresent(sim::CameraMake::Basler) || !m_device->m_open) {
        throw GenICam::RuntimeException("The device has been removed.");
    }
    // Taken before the faults are checked; on a timeout the local pointer goes out of scope and
    // the buffer returns to the pool.
    std::shared_ptr<GrabResult> grab = m_device->TakeResultBuffer();
    {
        auto lock = Camera().Lock();
        auto& faults = Camera().State().faults;
        // A timeout fault renders nothing and leaves the image count as it was. timeoutMs appears
        // only in the message; nothing waits.
        if (TakeFault(faults.grabTimeouts)) {
            // Unlocked before throwing, so the exception leaves the camera lock free.
            lock.unlock();
            if (handling == TimeoutHandling_ThrowException) {
                throw GenICam::TimeoutException("Grab timed out. Timeout: " + std::to_string(timeoutMs) + " ms.");
            }
            return false;
        }
        // A failed grab is still returned and still counts against the images to grab, but it
        // carries no image and does not raise the grab counter.
        if (TakeFault(faults.failedGrabs)) {
            grab->succeeded = false;
            grab->error = "The buffer was incompletely grabbed.";
        } else {
            grab->succeeded = true;
        }
    }
    if (grab->succeeded) {
        bool packed = false;
        {
            auto lock = Camera().Lock();
            // Read under its own lock; RenderFrame below is called outside it.
            packed = Camera().State().parameters.packedSamples;
        }
        // Rendered straight into the result's two-byte buffer; the other
        // layouts are made from it.
        std::vector<uint16_t>& samples = grab->wide;
        int width = 0, height = 0, bits = 12;
        Camera().RenderFrame(&samples, &width, &height, &bits);
        grab->width = static_cast<uint32_t>(width);
        grab->height = static_cast<uint32_t>(height);
        if (packed) {
            // Each pair: high bits of the first, both low nibbles, high bits of the second.
            grab->pixelType = PixelType_Mono12packed;
            // Two samples fill three bytes: (n*3+1)/2 gives 6 bytes for 4 samples and 5 for 3,
            // whose last sample has no partner. Zero-filled, because the low nibbles are ORed in.
            grab->buffer.assign((samples.size() * 3 + 1) / 2, 0);
            for (size_t i = 0; i < samples.size(); ++i) {
                const size_t at = i / 2 * 3;
                const uint16_t value = samples[i] & 0x0FFF;
                // Worked pair: 0xABC and 0x123 give byte 0 = 0xAB, byte 1 = 0x0C | 0x30 = 0x3C,
                // and byte 2 = 0x12.
                if (i % 2 == 0) {
                    grab->buffer[at] = static_cast<uint8_t>(value >> 4);
                    grab->buffer[at + 1] |= static_cast<uint8_t>(value & 0x0F);
                } else {
                    grab->buffer[at + 1] |= static_cast<uint8_t>((value & 0x0F) << 4);
                    grab->buffer[at + 2] = static_cast<uint8_t>(value >> 4);
                }
            }
            // Emptying the two-byte samples makes GetBuffer serve the packed bytes.
            samples.clear();
        } else if (bits == 8) {
            grab->pixelType = PixelType_Mono8;
            // One byte per sample, each converted from the rendered two-byte value.
            grab->buffer.assign(samples.begin(), samples.end());
            samples.clear();
        } else {
            grab->pixelType = bits == 10 ? PixelType_Mono10 : bits == 16 ? PixelType_Mono16 : PixelType_Mono12;
            // On a little-endian host the rendered samples are already the little-endian wire
            // layout and are served as they are. Only other hosts rebuild them byte by byte.
            if constexpr (std::endian::native != std::endian::little) {
                grab->buffer.resize(samples.size() * 2);
                for (size_t i = 0; i < samples.size(); ++i) {  // little-endian
                    grab->buffer[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
                    grab->buffer[2 * i + 1] = static_cast<uint8_t>(samples[i] >> 8);
                }
                samples.clear();
            }
        }
        auto lock = Camera().Lock();
        // Counts only grabs that carried an image.
        ++Camera().State().counters.grabs;
    }
    result = CGrabResultPtr(grab);
    // Every returned result, failed or not, uses up one image; reaching zero ends grabbing.
    if (--m_imagesToGrab == 0) m_grabbing = false;
    return true;
}

}  // namespace Pylon
