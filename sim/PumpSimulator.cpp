/*
 * Simulates the two daisy-chained syringe pumps. HandleLine parses each addressed line, then
 * reports, stores or runs its command string and answers with a status frame. Execute turns a
 * command string into a queue of timed Segments per pump, each one a linear plunger move or a
 * valve turn. Advance replays that queue against the clock to update the plunger, the valve, the
 * busy flag and the increments pushed out through the output port. Each call that reads or changes
 * a pump first advances it to the current time, and the calls that change a pump then Publish both
 * pumps into the virtual instrument's shared state.
 */
#include "sim/PumpSimulator.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sim/VirtualInstrument.h"

namespace sim {

namespace {

// Status letters placed after "/0" in each reply frame; Execute, Report and HandleLine return the
// error letters directly.
constexpr char kReady = '`';
constexpr char kBusy = '@';
constexpr char kInvalidCommand = 'B';
constexpr char kInvalidParameter = 'C';
constexpr char kNotInitialized = 'G';
constexpr char kCommandOverflow = 'O';

// Unscaled seconds before Scaled: a valve turn, the fixed part of an initialisation, and the
// plunger speed at which an initialisation returns to zero.
constexpr double kValveTurnSeconds = 0.25;
constexpr double kInitializeExtraSeconds = 0.5;
constexpr double kInitializeSpeed = 1400;  // increments per second

// One command letter with its numbers. If any field is empty or has trailing characters, valid is
// cleared and Execute answers invalid parameter rather than invalid command.
struct Token {
    char letter;
    std::vector<double> values;
    bool valid = true;  // every value parsed
};

// Splits "K12iR" into letters with their comma-separated numbers.
bool Tokenize(const std::string& text, std::vector<Token>* tokens) {
    // Fails only when a command does not start with a letter or '!', as with "?" or a digit; bad
    // numbers only mark the token. "A1,,2" gives the values 1, 0 and 2 with valid false, and "A"
    // gives no values.
    size_t i = 0;
    while (i < text.size()) {
        char letter = text[i++];
        if (!std::isalpha(static_cast<unsigned char>(letter)) && letter != '!') return false;
        Token token{letter, {}};
        size_t begin = i;
        while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.' ||
                                   text[i] == ',' || text[i] == '-' || text[i] == '+')) {
            ++i;
        }
        std::string params = text.substr(begin, i - begin);
        size_t start = 0;
        // The check start <= size lets a trailing comma yield a final empty field, so "12," gives
        // 12 plus an invalid empty field.
        while (!params.empty() && start <= params.size()) {
            size_t comma = params.find(',', start);
            std::string field = params.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            char* end = nullptr;
            double value = std::strtod(field.c_str(), &end);
            if (field.empty() || *end != '\0') token.valid = false;
            token.values.push_back(value);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        tokens->push_back(token);
    }
    return true;
}

// The letters that queue plunger or valve motion; any one of them in a string sent while the pump
// is busy rejects the whole string.
bool IsMotion(char letter) {
    switch (letter) {
        case 'Z': case 'Y': case 'W': case 'A': case 'P': case 'D': case 'I': case 'O': case 'B':
            return true;
        default:
            return false;
    }
}

// Maps U command codes to syringe microlitres; 0 marks an unknown code, which U rejects.
int SyringeVolumeForCode(int code) {
    switch (code) {
        case 93: return 50;
        case 94: return 100;
        case 90: return 250;
        case 95: return 500;
        case 96: return 1000;
        case 91: return 1250;
        case 97: return 2500;
        case 92: return 5000;
        case 98: return 12500;
        default: return 0;
    }
}

// The Garbled fault in HandleLine relies on ETX being third from the end of this frame.
std::string Frame(char status, const std::string& data) {
    std::string frame;
    frame += '\xFF';
    frame += "/0";
    frame += status;
    frame += data;
    frame += "\x03\r\n";
    return frame;
}

// Formats one double; the 64-byte buffer truncates any longer result.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

}  // namespace

// Starts from the plunger and valve positions already in the shared instrument state; every other
// setting takes the PumpState defaults.
PumpSimulator::PumpSimulator() : SerialDeviceSimulator(kBaudRate, '\r') {
    auto snapshot = VirtualInstrument::Instance().Snapshot();
    for (int i = 0; i < kPumpCount; ++i) {
        m_pumps[i].plungerIncrements = snapshot.pumps[i].plungerSteps;
        m_pumps[i].valve = snapshot.pumps[i].valve;
    }
}

PumpSimulator::~PumpSimulator() { Stop(); }

// Linear over the full stroke: 12000 increments of a 1250 µl syringe give 12000 * 1250 / 24000 =
// 625 µl.
double PumpSimulator::IncrementsToUl(int increments, int syringeVolumeUl) {
    return static_cast<double>(increments) * syringeVolumeUl / kRangeIncrements;
}

// Inverse of IncrementsToUl, rounded to the nearest increment: 625 µl of a 1250 µl syringe gives
// 12000.
int PumpSimulator::UlToIncrements(double ul, int syringeVolumeUl) {
    return static_cast<int>(std::lround(ul * kRangeIncrements / syringeVolumeUl));
}

// Advances a copy, so the answer reflects the current time while the stored unit and the shared
// state stay as they were.
PumpSimulator::PumpState PumpSimulator::Pump(int pump) const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    PumpUnit unit = m_pumps.at(static_cast<size_t>(pump - 1));
    Advance(unit, Now());
    return unit;
}

// Advancing first makes the change apply to the pump as it is now, not as it was at its last
// update.
void PumpSimulator::ModifyPump(int pump, const std::function<void(PumpState&)>& change) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    PumpUnit& unit = m_pumps.at(static_cast<size_t>(pump - 1));
    Advance(unit, Now());
    change(unit);
    Publish();
}

// The hold is a segment from the current position to itself, starting now; its duration does not
// go through Scaled.
void PumpSimulator::HoldBusy(int pump, std::chrono::milliseconds duration) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    PumpUnit& unit = m_pumps.at(static_cast<size_t>(pump - 1));
    auto now = Now();
    Advance(unit, now);
    unit.motion.push_back({now, now + duration, unit.plungerIncrements, unit.plungerIncrements, 0});
    unit.busy = true;
    Publish();
}

void PumpSimulator::SetErrorStatus(char status) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_errorStatus = status;
}

// Replays the motion queue up to now. Finished segments snap to their end position and are
// dropped, the running one is interpolated linearly, and later ones wait.
void PumpSimulator::Advance(PumpUnit& pump, std::chrono::steady_clock::time_point now) {
    // Only what the plunger moves through the output port reaches the channel.
    const auto moveTo = [&pump](int position) {
        // A dispense lowers plungerIncrements, so pushedIncrements grows; moving the other way
        // with the valve on 'O' lowers it again.
        if (pump.valve == 'O') pump.pushedIncrements += pump.plungerIncrements - position;
        pump.plungerIncrements = position;
    };
    while (!pump.motion.empty()) {
        Segment& segment = pump.motion.front();
        // Segments are ordered and contiguous, so the first one not yet started ends the replay.
        if (now < segment.start) break;
        // The valve turns once, at the start of its segment, before that segment's plunger
        // movement is credited to a port. Clearing the letter keeps a later pass from applying it
        // again.
        if (segment.valveAtStart) {
            pump.valve = segment.valveAtStart;
            segment.valveAtStart = 0;
        }
        if (now >= segment.end) {
            moveTo(segment.to);
            pump.motion.erase(pump.motion.begin());
            continue;
        }
        // Example: a move from 0 to 1000 with 40% of its time gone puts the plunger at 400.
        double done = std::chrono::duration<double>(now - segment.start) /
                      std::chrono::duration<double>(segment.end - segment.start);
        moveTo(segment.from + static_cast<int>(std::lround((segment.to - segment.from) * done)));
        break;
    }
    // A queued segment that has not started yet still counts as busy.
    pump.busy = !pump.motion.empty();
}

// Keeps the position reached in the middle of a move and drops everything still queued.
void PumpSimulator::StopMotion(PumpUnit& pump, std::chrono::steady_clock::time_point now) {
    Advance(pump, now);
    pump.motion.clear();
    pump.busy = false;
}

void PumpSimulator::Tick() {
    auto now = Now();
    for (auto& pump : m_pumps) Advance(pump, now);
    Publish();
}

// Copies both pumps under the instrument's lock. ModifyPump and HoldBusy call this while holding
// m_stateMutex, so that mutex is taken first.
void PumpSimulator::Publish() {
    auto& instrument = VirtualInstrument::Instance();
    auto lock = instrument.Lock();
    for (int i = 0; i < kPumpCount; ++i) {
        auto& out = instrument.State().pumps[i];
        out.plungerSteps = m_pumps[i].plungerIncrements;
        out.pushedSteps = m_pumps[i].pushedIncrements;
        out.valve = m_pumps[i].valve;
        out.busy = m_pumps[i].busy;
        out.syringeVolumeUl = m_pumps[i].syringeVolumeUl;
        out.rangeSteps = kRangeIncrements;
    }
}

std::string PumpSimulator::HandleLine(const std::string& line) {
    size_t slash = line.find('/');
    // A line without "/" followed by address 1 or 2 gets no reply.
    if (slash == std::string::npos || slash + 1 >= line.size()) return {};
    char address = line[slash + 1];
    if (address != '1' && address != '2') return {};
    PumpUnit& pump = m_pumps[static_cast<size_t>(address - '1')];
    std::string body = line.substr(slash + 2);

    // With DeviceError the reply carries m_errorStatus before the pump is advanced or the command
    // is read, so the command has no effect.
    Fault fault = TakeFault(body);
    if (fault == Fault::NoReply) return {};
    if (fault == Fault::DeviceError) return Frame(m_errorStatus, "");

    auto now = Now();
    Advance(pump, now);
    std::string data;
    char status;
    // After "?" only digits are allowed: "?18" reports, while "?" or "?18x" answer invalid
    // command. An unknown number gets invalid parameter from Report.
    if (!body.empty() && body[0] == '?') {
        char* end = nullptr;
        long number = std::strtol(body.c_str() + 1, &end, 10);
        status = (body.size() > 1 && *end == '\0') ? Report(pump, static_cast<int>(number), &data)
                                                   : kInvalidCommand;
    } else if (body == "T") {
        // A lone "T" stops at once and leaves the stored commands as they are.
        StopMotion(pump, now);
        status = kReady;
    } else if (!body.empty() && (body.back() == 'R' || body[0] == 'U')) {
        // Syringe configuration takes effect at once; other strings wait for R.
        if (body.back() == 'R') body.pop_back();
        // A bare "R" runs the stored string. A string ending in R runs only itself and does not
        // replace the stored one.
        status = Execute(pump, body.empty() ? pump.storedCommands : body, now);
    } else {
        // Any other string is only checked for its letters and then stored, replacing the previous
        // one; an empty body stores the empty string. Bad numbers are found only when the string
        // runs.
        std::vector<Token> tokens;
        if (Tokenize(body, &tokens)) {
            pump.storedCommands = body;
            status = kReady;
        } else {
            status = kInvalidCommand;
        }
    }
    // A command that starts motion therefore replies '@'; error letters are kept as they are.
    if (status == kReady && pump.busy) status = kBusy;
    Publish();

    // With LostReply the command has taken effect and been published, but no reply goes out.
    if (fault == Fault::LostReply) return {};
    std::string reply = Frame(status, data);
    if (fault == Fault::Garbled) {
        // Line noise: the lead byte loses its top bit and the ETX is lost.
        reply[0] = static_cast<char>(reply[0] ^ 0x80);
        reply.erase(reply.size() - 3, 1);
    }
    return reply;
}

// Plans the whole string against a plan clock that starts now. Each motion token appends one
// segment back to back with the previous one, so each move starts where and when the previous one
// ends.
char PumpSimulator::Execute(PumpUnit& pump, const std::string& commands, std::chrono::steady_clock::time_point now) {
    std::vector<Token> tokens;
    if (!Tokenize(commands, &tokens)) return kInvalidCommand;
    for (const Token& token : tokens) {
        // The busy check comes before any token runs, so a string rejected here changes nothing.
        if (IsMotion(token.letter) && pump.busy) return kCommandOverflow;
    }
    auto planEnd = now;
    // planPosition tracks where the queue will leave the plunger rather than where it is now, so
    // "A0P100" ends at 100.
    int planPosition = pump.plungerIncrements;
    auto addSegment = [&](double seconds, int to, char valve) {
        auto end = planEnd + Scaled(seconds);
        pump.motion.push_back({planEnd, end, planPosition, to, valve});
        planEnd = end;
        planPosition = to;
    };
    for (const Token& token : tokens) {
        // Tokens run in order and any error returns at once. Settings changed and segments queued
        // by earlier tokens stay in place.
        if (!token.valid) return kInvalidParameter;
        const auto& v = token.values;
        // Only a second value of exactly 1 selects microlitres; any other second value leaves
        // increments.
        bool microlitres = v.size() > 1 && v[1] == 1;
        switch (token.letter) {
            case 'Z': case 'Y': case 'W':
                // Returning to zero takes 0.5 s plus position / 1400 s, so 14000 increments take
                // 10.5 s before scaling. Because initialized is set at planning time, a later A, P
                // or D in the same string is allowed.
                addSegment(kInitializeExtraSeconds + planPosition / kInitializeSpeed, 0, 0);
                pump.initialized = true;
                break;
            case 'A': case 'P': case 'D': {
                if (!pump.initialized) return kNotInitialized;
                if (v.empty() || v[0] < 0) return kInvalidParameter;
                int amount = microlitres ? UlToIncrements(v[0], pump.syringeVolumeUl)
                                         : static_cast<int>(std::lround(v[0]));
                int target = token.letter == 'A' ? amount
                             : token.letter == 'P' ? planPosition + amount
                                                   : planPosition - amount;
                // Example: P with a plan position of 20000 and an amount of 5000 gives 25000. That
                // is past the 24000-increment stroke, so the answer is invalid parameter.
                if (target < 0 || target > kRangeIncrements) return kInvalidParameter;
                // The duration uses only the top speed in force when this token is planned. Start
                // and cutoff speeds, ramps and backlash are stored for reports but never change
                // the timing.
                addSegment(std::abs(target - planPosition) / pump.topSpeedIncrementsPerS, target, 0);
                ++pump.totalMoves;
                break;
            }
            case 'I': case 'O': case 'B':
                // A valve turn does not move the plunger; the new letter takes effect as its
                // segment starts.
                addSegment(kValveTurnSeconds, planPosition, token.letter);
                break;
            case 'V': {
                if (v.empty() || v[0] <= 0) return kInvalidParameter;
                // Microlitres per second convert over the stroke: 100 µl/s on a 1250 µl syringe
                // gives 100 * 24000 / 1250 = 1920 increments per second. Any speed above 6000 is
                // rejected.
                double speed = microlitres ? v[0] * kRangeIncrements / pump.syringeVolumeUl : v[0];
                if (speed > 6000) return kInvalidParameter;
                pump.topSpeedIncrementsPerS = speed;
                break;
            }
            case 'v': case 'c': {
                if (v.empty() || v[0] <= 0) return kInvalidParameter;
                double speed = microlitres ? v[0] * kRangeIncrements / pump.syringeVolumeUl : v[0];
                (token.letter == 'v' ? pump.startSpeed : pump.cutoffSpeed) = static_cast<int>(std::lround(speed));
                break;
            }
            case 'L':
                // Both ramp codes must lie in 1..40; fractional values are truncated.
                if (v.size() != 2 || v[0] < 1 || v[0] > 40 || v[1] < 1 || v[1] > 40) return kInvalidParameter;
                pump.rampUp = static_cast<int>(v[0]);
                pump.rampDown = static_cast<int>(v[1]);
                break;
            case 'K':
                if (v.size() != 1 || v[0] < 0 || v[0] > 3000) return kInvalidParameter;
                pump.backlashSteps = static_cast<int>(v[0]);
                break;
            case 'U': {
                // The new volume applies to later ",1" conversions in the same string and after
                // it.
                int volume = v.size() == 1 ? SyringeVolumeForCode(static_cast<int>(v[0])) : 0;
                if (volume == 0) return kInvalidParameter;
                pump.syringeVolumeUl = volume;
                break;
            }
            case 'i':  // the settings live in the pump's memory already
                break;
            case '!':
            case 'T':
                // Stopping also drops any segments queued earlier in this same string, and later
                // tokens plan from the stopped position.
                StopMotion(pump, now);
                planEnd = now;
                planPosition = pump.plungerIncrements;
                if (token.letter == '!') pump.storedCommands.clear();
                break;
            case 'R':
                break;
            default:
                return kInvalidCommand;
        }
    }
    // A segment starting now gets its valve applied here and sets busy, so the reply can be '@' at
    // once.
    Advance(pump, now);
    return kReady;
}

// Writes the answer to query number into data. Numbers 80..96 answer ready with empty data;
// unknown numbers answer invalid parameter and leave data untouched.
char PumpSimulator::Report(const PumpUnit& pump, int number, std::string* data) const {
    auto whole = [&](double value) { *data = Format("%.0f", value); };
    double ulPerIncrement = static_cast<double>(pump.syringeVolumeUl) / kRangeIncrements;
    switch (number) {
        case 0: case 1: case 2: case 3: whole(pump.plungerIncrements); break;
        case 4: whole(pump.backlashSteps); break;
        case 6: whole(pump.startSpeed); break;
        case 7: whole(pump.topSpeedIncrementsPerS); break;
        case 8: whole(pump.cutoffSpeed); break;
        case 9: whole(pump.rampUp); break;
        case 10: whole(pump.rampDown); break;
        case 16: whole(kRangeIncrements); break;
        case 17: whole(pump.syringeVolumeUl); break;
        case 18: *data = Format("%.3f", IncrementsToUl(pump.plungerIncrements, pump.syringeVolumeUl)); break;
        case 20: *data = std::string(1, pump.valve); break;
        case 23: *data = "SIM-PUMP 1.0"; break;
        case 29: *data = pump.busy ? "1" : "0"; break;
        case 30: case 31: *data = "0"; break;
        // Speeds in µl/s: 1400 increments/s on a 1250 µl syringe is 1400 * 1250 / 24000 ≈ 72.917.
        case 36: *data = Format("%.3f", pump.startSpeed * ulPerIncrement); break;
        case 37: *data = Format("%.3f", pump.topSpeedIncrementsPerS * ulPerIncrement); break;
        case 38: *data = Format("%.3f", pump.cutoffSpeed * ulPerIncrement); break;
        case 40: case 41: case 42: case 43: case 44: case 46: case 47: case 48: case 60: *data = "0"; break;
        case 45: whole(pump.totalMoves); break;
        case 50: *data = "24.0"; break;
        case 51: *data = "5.0"; break;
        case 52: *data = "3.3"; break;
        case 53: case 54: case 55: *data = Format("%.1f", pump.temperatureF); break;
        case 61: case 62: case 63: case 64: case 65: *data = "SIM-1.0"; break;
        // Returns the stored command string exactly as it was received.
        case 67: case 99: *data = pump.storedCommands; break;
        case 76: *data = "SIM-PUMP," + std::to_string(pump.syringeVolumeUl) + "ul,3-PORT"; break;
        default:
            if (number >= 80 && number <= 96) {
                data->clear();
                break;
            }
            return kInvalidParameter;
    }
    return kReady;
}

}  // namespace sim
