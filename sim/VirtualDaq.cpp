/*
 * Serves digital I/O library calls from an in-memory device. Tasks are numbered handles that hold
 * channels, and each channel is a port plus a bit mask parsed from a physical channel name. Reads
 * and writes go through two one-byte output latches. Enter counts each named library call and can
 * return an injected failure, while the other library-facing methods check the task handle, the
 * device name or reachability before they act. After any change to wiring, latches or externally
 * driven levels, Publish copies each wired logical line's level into the instrument's shared
 * state. Wherever this file holds both locks, it takes the device mutex first and the instrument's
 * lock second.
 */
#include "sim/VirtualDaq.h"

#include <cstdio>
#include <strings.h>

#include "platform/Clock.h"
#include "platform/vendor/NIDAQmx.h"
#include "sim/VirtualInstrument.h"

namespace sim {

namespace {

// Logical line indices whose levels live in the instrument's state rather than in the device:
// reads of their wired physical lines come from there.
constexpr int kCartridgeLine = 7;
constexpr int kClampLine = 8;

// Device names and physical channel names are matched without regard to case, so "dev1" names a
// device called "Dev1".
bool EqualNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// "Dev1/port0/line3" or "Dev1/port1": device, port, line (-1 for the whole port).
bool ParsePhysicalChannel(const std::string& text, std::string* device, int* port, int* line) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos || slash == 0) return false;
    *device = text.substr(0, slash);
    int consumed = 0;
    const std::string rest = text.substr(slash + 1);
    if (std::sscanf(rest.c_str(), "port%d%n", port, &consumed) != 1) return false;
    // %n is not counted in sscanf's return, so a match of 1 with the consumed count equal to the
    // length means the rest was exactly "port<n>".
    if (static_cast<size_t>(consumed) == rest.size()) {
        *line = -1;
        return true;
    }
    int more = 0;
    return std::sscanf(rest.c_str() + consumed, "/line%d%n", line, &more) == 1 &&
           static_cast<size_t>(consumed + more) == rest.size();
}

}  // namespace

DaqWiring DaqWiring::Default() {
    DaqWiring wiring;
    for (int led = 0; led < 4; ++led) wiring.lines[static_cast<size_t>(3 + led)] = DaqLine{0, led};
    wiring.lines[kCartridgeLine] = DaqLine{0, 4};
    wiring.lines[kClampLine] = DaqLine{0, 5};
    return wiring;
}

VirtualDaq& VirtualDaq::Instance() {
    static VirtualDaq daq;
    return daq;
}

VirtualDaq::VirtualDaq() {
    Reset();
    // When the instrument loses power, both latches drop to zero and the drop is logged in the
    // history. Power coming back restores nothing, so the program must write its outputs again.
    VirtualInstrument::Instance().AddPowerObserver([this](bool on) {
        if (on) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        DropOutputs();
    });
}

// Caller holds m_mutex. Each call appends one history entry per port, even for a port that was
// already zero, so a test can see the drop itself.
void VirtualDaq::DropOutputs() {
    for (int port = 0; port < 2; ++port) {
        m_latch[static_cast<size_t>(port)] = 0;
        m_history.push_back(LatchChange{platform::GetClock().Now(), port, 0});
    }
    Publish();
}

void VirtualDaq::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deviceName = "Dev1";
    m_present = true;
    m_wiring = DaqWiring::Default();
    m_port1Lines = 4;
    m_latch = {0, 0};
    m_history.clear();
    m_tasks.clear();
    m_faults.clear();
    m_calls.clear();
    // -1 on every logical line means nothing is driven from outside, so inputs fall back to
    // sensors or latch readback. m_nextTask is not reset, so handles made after a Reset never
    // repeat earlier ones.
    m_driven.fill(-1);
    Publish();
}

// Indices outside 0..12 are ignored without error.
void VirtualDaq::DriveInput(int logicalLine, bool level) {
    if (logicalLine < 0 || logicalLine >= static_cast<int>(m_driven.size())) return;
    if (logicalLine == kCartridgeLine || logicalLine == kClampLine) {
        // The instrument lock is released at the end of this block, before m_mutex is taken below,
        // so the two locks are never held in the opposite order.
        auto lock = VirtualInstrument::Instance().Lock();
        (logicalLine == kCartridgeLine ? VirtualInstrument::Instance().State().cartridgeInserted
                                       : VirtualInstrument::Instance().State().clampClosed) = level;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_driven[static_cast<size_t>(logicalLine)] = level ? 1 : 0;
    Publish();
}

void VirtualDaq::SetDeviceName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deviceName = name;
}

std::string VirtualDaq::DeviceName() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_deviceName;
}

void VirtualDaq::SetPresent(bool present) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_present = present;
}

void VirtualDaq::SetWiring(const DaqWiring& wiring) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wiring = wiring;
    Publish();
}

DaqWiring VirtualDaq::Wiring() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wiring;
}

void VirtualDaq::SetPort1LineCount(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_port1Lines = count;
}

// Replaces any fault already set for the same call name, including its remaining count.
void VirtualDaq::InjectFault(const std::string& call, int32_t status, int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[call] = Fault{status, count};
}

uint8_t VirtualDaq::OutputLatch(int port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ports other than 0 and 1 read as zero instead of indexing past the latches.
    return port == 0 || port == 1 ? m_latch[static_cast<size_t>(port)] : 0;
}

std::vector<LatchChange> VirtualDaq::LatchHistory() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_history;
}

int VirtualDaq::CallCount(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty name sums the counts of every call seen since the last Reset.
    if (!call.empty()) {
        auto it = m_calls.find(call);
        return it == m_calls.end() ? 0 : it->second;
    }
    int total = 0;
    for (const auto& [name, count] : m_calls) total += count;
    return total;
}

int32_t VirtualDaq::Enter(const char* call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls[call];
    auto it = m_faults.find(call);
    // The call is counted even when it then fails. A count of 0 means the fault is used up, and
    // calls succeed again.
    if (it == m_faults.end() || it->second.count == 0) return DAQmxSuccess;
    // A negative count is never decremented, so that fault fires on every call until it is
    // replaced or reset.
    if (it->second.count > 0) --it->second.count;
    return it->second.status;
}

// Caller holds m_mutex.
bool VirtualDaq::Reachable() const { return m_present && VirtualInstrument::Instance().Powered(); }

bool VirtualDaq::NamesDevice(const std::string& device) const {
    return Reachable() && EqualNoCase(device, m_deviceName);
}

VirtualDaq::Task* VirtualDaq::FindTask(void* handle) {
    auto it = m_tasks.find(handle);
    return it == m_tasks.end() ? nullptr : &it->second;
}

int32_t VirtualDaq::CreateTask(void** handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The handle is only a map key built from a counter starting at 1; nothing dereferences it.
    // Creating a task does not require the device to be reachable.
    void* made = reinterpret_cast<void*>(m_nextTask++);
    m_tasks[made] = Task{};
    *handle = made;
    return DAQmxSuccess;
}

int32_t VirtualDaq::ClearTask(void* handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clearing a handle twice or one never made gives the invalid-task status.
    return m_tasks.erase(handle) ? DAQmxSuccess : DAQmxErrorInvalidTask;
}

int32_t VirtualDaq::ResetDevice(const std::string& device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!NamesDevice(device)) return DAQmxErrorDeviceNotFound;
    // The same as a power loss: both latches go low and the drop is recorded.
    DropOutputs();
    return DAQmxSuccess;
}

int32_t VirtualDaq::ProductType(const std::string& device, std::string* type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!NamesDevice(device)) return DAQmxErrorDeviceNotFound;
    *type = "USB-6001";
    return DAQmxSuccess;
}

int32_t VirtualDaq::AddChannel(void* handle, DaqChannelKind kind, const std::string& physical,
                               const std::string& name, bool perLine) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Task* task = FindTask(handle);
    if (!task) return DAQmxErrorInvalidTask;
    std::string device;
    int port = -1, line = -1;
    if (!ParsePhysicalChannel(physical, &device, &port, &line)) return DAQmxErrorPhysicalChanDoesNotExist;
    if (!NamesDevice(device)) return DAQmxErrorDeviceNotFound;
    // Port 0 has eight lines and port 1 has SetPort1LineCount's lines; any other port counts as
    // having none, so it is refused. Inputs are accepted only on port 0.
    const int lines = port == 0 ? 8 : port == 1 ? m_port1Lines : 0;
    if (lines == 0 || line >= lines || (kind == DaqChannelKind::DigitalInput && port != 0)) {
        return DAQmxErrorPhysicalChanDoesNotExist;
    }
    const uint8_t portMask = static_cast<uint8_t>((1u << lines) - 1u);
    const uint8_t mask = line < 0 ? portMask : static_cast<uint8_t>(1u << line);
    (void)perLine;  // one channel per call either way: the driver names single lines or whole ports
    task->channels.push_back(DaqChannel{kind, port, mask, physical, name});
    return DAQmxSuccess;
}

int32_t VirtualDaq::ChannelLineCount(void* handle, const std::string& channel, uint32_t* count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Task* task = FindTask(handle);
    if (!task) return DAQmxErrorInvalidTask;
    for (const auto& ch : task->channels) {
        if (ch.kind == DaqChannelKind::DigitalOutput && (EqualNoCase(ch.physicalName, channel) || ch.name == channel)) {
            uint32_t lines = 0;
            // Counts the mask's set bits: 8 for all of port 0, 4 for a default port 1, and 1 for a
            // single line. Only output channels are searched.
            for (int bit = 0; bit < 8; ++bit) lines += (ch.lineMask >> bit) & 1u;
            *count = lines;
            return DAQmxSuccess;
        }
    }
    return DAQmxErrorPhysicalChanDoesNotExist;
}

bool VirtualDaq::InputLevel(int port, int line) const {
    const auto& cartridge = m_wiring.lines[kCartridgeLine];
    const auto& clamp = m_wiring.lines[kClampLine];
    // Precedence: the cartridge and clamp wiring come first and read the instrument's sensors,
    // then any line driven from outside, and last the port's own latch. Callers pass only ports 0
    // and 1.
    if (cartridge.port == port && cartridge.line == line) {
        auto lock = VirtualInstrument::Instance().Lock();
        return VirtualInstrument::Instance().State().cartridgeInserted;
    }
    if (clamp.port == port && clamp.line == line) {
        auto lock = VirtualInstrument::Instance().Lock();
        return VirtualInstrument::Instance().State().clampClosed;
    }
    // The same physical line may carry several logical lines; the first one that is driven decides
    // the level.
    for (size_t logical = 0; logical < m_wiring.lines.size(); ++logical) {
        const DaqLine& at = m_wiring.lines[logical];
        if (at.port == port && at.line == line && m_driven[logical] >= 0) return m_driven[logical] != 0;
    }
    // A line nothing drives from outside reads back what the port drives on it.
    return (m_latch[static_cast<size_t>(port)] >> line) & 1u;
}

int32_t VirtualDaq::ReadLines(void* handle, uint16_t* bits) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Task* task = FindTask(handle);
    if (!task) return DAQmxErrorInvalidTask;
    if (!Reachable()) return DAQmxErrorDeviceNotFound;
    uint16_t value = 0;
    bool any = false;
    for (const auto& ch : task->channels) {
        if (ch.kind != DaqChannelKind::DigitalInput) continue;
        any = true;
        // Every input channel of the task is ORed into one value by line number. Because inputs
        // exist only on port 0, only the low eight bits can be set.
        for (int line = 0; line < 8; ++line) {
            if ((ch.lineMask >> line) & 1u && InputLevel(ch.port, line)) value |= static_cast<uint16_t>(1u << line);
        }
    }
    // A task with only output channels cannot be read this way.
    if (!any) return DAQmxErrorWrongChannelType;
    *bits = value;
    // Refreshes the shared line levels, so the instrument's state shows what the program just
    // sampled.
    Publish();
    return DAQmxSuccess;
}

int32_t VirtualDaq::WriteLines(void* handle, uint8_t bits) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Task* task = FindTask(handle);
    if (!task) return DAQmxErrorInvalidTask;
    if (!Reachable()) return DAQmxErrorDeviceNotFound;
    bool written[2] = {false, false};
    for (const auto& ch : task->channels) {
        if (ch.kind != DaqChannelKind::DigitalOutput) continue;
        // The same bits go to every output channel of the task, each masked to its own lines. For
        // latch 0xF0, mask 0x0F and bits 0x05 the result is 0xF0 & ~0x0F | 0x05 = 0xF5, which
        // leaves lines outside the mask as they were.
        written[ch.port] = true;
        uint8_t& latch = m_latch[static_cast<size_t>(ch.port)];
        latch = static_cast<uint8_t>((latch & ~ch.lineMask) | (bits & ch.lineMask));
    }
    // The latches are untouched, because without an output channel the loop above wrote nothing.
    if (!written[0] && !written[1]) return DAQmxErrorWrongChannelType;
    // One history entry per port that was written, holding the whole port's value after this
    // write.
    for (int port = 0; port < 2; ++port) {
        if (written[port]) m_history.push_back(LatchChange{platform::GetClock().Now(), port, m_latch[static_cast<size_t>(port)]});
    }
    Publish();
    return DAQmxSuccess;
}

int32_t VirtualDaq::ReadOutputLatch(void* handle, uint8_t* value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Task* task = FindTask(handle);
    if (!task) return DAQmxErrorInvalidTask;
    if (!Reachable()) return DAQmxErrorDeviceNotFound;
    // Only the first output channel of the task is read, masked to its lines; e.g. latch 0xF5
    // through mask 0x0F reads 0x05.
    for (const auto& ch : task->channels) {
        if (ch.kind == DaqChannelKind::DigitalOutput) {
            *value = static_cast<uint8_t>(m_latch[static_cast<size_t>(ch.port)] & ch.lineMask);
            return DAQmxSuccess;
        }
    }
    return DAQmxErrorWrongChannelType;
}

void VirtualDaq::Publish() {
    std::array<bool, 13> levels{};
    for (size_t logical = 0; logical < levels.size(); ++logical) {
        const DaqLine& at = m_wiring.lines[logical];
        if (at.port < 0 || at.port > 1 || at.line < 0 || at.line > 7) continue;
        levels[logical] = InputLevel(at.port, at.line);
    }
    // Taken after m_mutex, the same order InputLevel uses for the sensor lines.
    auto lock = VirtualInstrument::Instance().Lock();
    VirtualInstrument::Instance().State().digitalLines = levels;
}

}  // namespace sim
