/*
 * Reads a RIFF wave file whole into memory, walks its chunks to find the format and the sample
 * data, and plays the samples through ALSA on the output device named by SetSoundOutputDevice.
 * ReadWaveFormat and PlayWaveFileSync share the same read-then-parse path, and playback blocks
 * until the device has drained. When no device can play the samples, the call sleeps for the
 * sound's duration on the replaceable clock, so callers see the same timing either way. The device
 * name is the only shared state; it is guarded by a mutex and copied before each open.
 */
#include "platform/Sound.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"

namespace platform {
namespace {

// Guards g_deviceName. It is held only to copy or replace the name, never during playback.
std::mutex g_deviceMutex;
std::string g_deviceName = "default";

// Little-endian read of four bytes; for example the bytes 44 AC 00 00 give 0xAC44 = 44100.
uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The sound library reports a missing card on stderr; we report through our result.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// Encoding 3 at 32 bits maps to little-endian float. Encoding 1 is integer PCM: 8 bits are
// unsigned, and the wider sizes are signed little-endian, with 24 bits packed in 3 bytes. Anything
// else is refused before a device is opened.
bool AlsaFormat(const WaveFormat& format, snd_pcm_format_t* out) {
    if (format.encoding == 3 && format.bitsPerSample == 32) {
        *out = SND_PCM_FORMAT_FLOAT_LE;
        return true;
    }
    if (format.encoding != 1) return false;
    switch (format.bitsPerSample) {
    case 8: *out = SND_PCM_FORMAT_U8; return true;
    case 16: *out = SND_PCM_FORMAT_S16_LE; return true;
    case 24: *out = SND_PCM_FORMAT_S24_3LE; return true;
    case 32: *out = SND_PCM_FORMAT_S32_LE; return true;
    default: return false;
    }
}

// Plays the samples on the device; false when there is no usable device.
bool PlayOnDevice(const WaveFormat& format, const std::vector<unsigned char>& samples) {
    // The handler is installed once per process, before the first open, so the library's
    // complaints about a missing card never reach stderr.
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(&QuietAlsaErrors); });
    // The name is copied under the lock, so a concurrent SetSoundOutputDevice cannot change it
    // while the device is being opened.
    std::string device;
    {
        std::lock_guard<std::mutex> lock(g_deviceMutex);
        device = g_deviceName;
    }
    snd_pcm_format_t alsaFormat;
    if (!AlsaFormat(format, &alsaFormat)) return false;
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) return false;
    // Soft resampling is allowed (1), and the latency is 500000 µs, which is half a second.
    bool played = snd_pcm_set_params(pcm, alsaFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                                     format.sampleRate, 1, 500000) >= 0;
    // For example, 2 channels at 16 bits give 4 bytes per frame, and a trailing partial frame is
    // dropped. The parser rejects zero channels or bits, so this is never zero for a parsed
    // format.
    const size_t frameBytes = static_cast<size_t>(format.channels) * format.bitsPerSample / 8;
    size_t frames = samples.size() / frameBytes;
    const unsigned char* at = samples.data();
    while (played && frames > 0) {
        // snd_pcm_writei may take fewer frames than asked, so the loop advances by what was
        // written. A negative result (underrun or suspend) goes to snd_pcm_recover; a successful
        // recovery returns 0, which repeats the same write.
        snd_pcm_sframes_t written = snd_pcm_writei(pcm, at, frames);
        if (written < 0) written = snd_pcm_recover(pcm, static_cast<int>(written), 1);
        if (written < 0) {
            played = false;
            break;
        }
        frames -= static_cast<size_t>(written);
        at += static_cast<size_t>(written) * frameBytes;
    }
    // Draining waits until every queued frame has sounded, which is what makes the call
    // synchronous. It is skipped after a failure.
    if (played) snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    return played;
}

}  // namespace

// Rounds up to a whole millisecond. At 44100 Hz, 2 channels and 16 bits there are 176400 bytes per
// second, so 176401 data bytes give (176401000 + 176399) / 176400 = 1001 ms. A zero rate gives 0.
uint32_t WaveFormat::DurationMs() const {
    const uint64_t bytesPerSecond = static_cast<uint64_t>(sampleRate) * channels * bitsPerSample / 8;
    if (bytesPerSecond == 0) return 0;
    return static_cast<uint32_t>((static_cast<uint64_t>(dataBytes) * 1000 + bytesPerSecond - 1) / bytesPerSecond);
}

namespace {

// The whole file; a named pipe in its place is refused, not waited on.
bool ReadWaveFile(const std::string& path, std::string* bytes, std::string* error) {
    // The error names the path and adds whatever NonRegularFileNote says about it.
    if (ReadWholeFile(path, bytes)) return true;
    *error = "cannot open " + path + NonRegularFileNote(path);
    return false;
}

// Parses the in-memory copy through a stream. The first 12 bytes must read "RIFF", then a size,
// then "WAVE".
bool ParseWaveFormat(const std::string& bytes, const std::string& path, WaveFormat* format, std::string* error) {
    std::istringstream file(bytes);
    unsigned char riff[12];
    if (!file.read(reinterpret_cast<char*>(riff), sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        *error = path + " is not a wave file";
        return false;
    }
    WaveFormat found;
    bool haveFormat = false;
    unsigned char header[8];
    // Each chunk starts with a 4-byte id and a 4-byte little-endian size, and body is the offset
    // just past that header. Once a seek goes past the end, the next header read fails and the
    // loop ends with the PCM error.
    while (file.read(reinterpret_cast<char*>(header), sizeof header)) {
        const uint32_t size = Le32(header + 4);
        const std::streamoff body = file.tellg();
        // Encoding is read at offset 0, channels at 2, the rate at 4 and the bits at 14. Bytes
        // past the first 16 are skipped by the seek to the next chunk.
        if (std::memcmp(header, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[16];
            if (!file.read(reinterpret_cast<char*>(fmt), sizeof fmt)) break;
            found.encoding = Le16(fmt);
            found.channels = Le16(fmt + 2);
            found.sampleRate = Le32(fmt + 4);
            found.bitsPerSample = Le16(fmt + 14);
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0 && haveFormat) {
            file.seekg(0, std::ios::end);
            const std::streamoff end = file.tellg();
            found.dataOffset = static_cast<uint32_t>(body);
            // A header written before the recording ended may claim more than there is.
            found.dataBytes = static_cast<uint32_t>(std::min<std::streamoff>(size, end - body));
            // A data chunk whose format has zero fields or a bit size that is not whole bytes ends
            // the search with the PCM error rather than being played.
            if (found.channels == 0 || found.sampleRate == 0 || found.bitsPerSample == 0 ||
                found.bitsPerSample % 8 != 0) {
                break;
            }
            *format = found;
            return true;
        }
        // Chunks are padded to an even size.
        file.seekg(body + static_cast<std::streamoff>(size) + (size & 1), std::ios::beg);
    }
    *error = path + " is not a PCM wave file";
    return false;
}

}  // namespace

bool ReadWaveFormat(const std::string& path, WaveFormat* format, std::string* error) {
    std::string bytes;
    return ReadWaveFile(path, &bytes, error) && ParseWaveFormat(bytes, path, format, error);
}

bool PlayWaveFileSync(const std::string& path, std::string* error) {
    std::string bytes;
    WaveFormat format;
    if (!ReadWaveFile(path, &bytes, error) || !ParseWaveFormat(bytes, path, &format, error)) return false;
    // The sum is taken in 64 bits, so an offset plus a size near the 32-bit limit cannot wrap past
    // the check.
    if (static_cast<uint64_t>(format.dataOffset) + format.dataBytes > bytes.size()) {
        *error = "cannot read the samples of " + path;
        return false;
    }
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data()) + format.dataOffset;
    const std::vector<unsigned char> samples(begin, begin + format.dataBytes);
    // The samples are copied out of the file bytes, and PlayOnDevice gets only that copy.
    if (!PlayOnDevice(format, samples)) {
        // No device: the sound plays to nothing, taking its time all the same.
        GetClock().SleepFor(std::chrono::milliseconds(format.DurationMs()));
    }
    return true;
}

// An empty name restores "default"; the new name applies from the next PlayOnDevice call.
void SetSoundOutputDevice(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_deviceMutex);
    g_deviceName = name.empty() ? "default" : name;
}

}  // namespace platform
