// The profile store on a settings file of 60 KB (sections of 19 keys): a key
// read, a key write (a whole-file rewrite) and a read of the same file
// enciphered. Keys are read at every use, so these are the hot paths.
// The key read is the last key of the last section, so the whole text is
// scanned and found; the yardstick is a plain open, read and scan of the same
// file for the same line. The key write's yardstick is a plain replace of the
// same file (a temporary file beside it, written, synced and renamed over
// it), timed in turns with it, in the temporary folder and in the current
// folder (each on its own disk when they differ). Every case warms up first
// and is repeated.

#include "support/EncryptedProfile.h"
#include "support/Profile.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "bench/support/PairedTiming.h"

namespace {

struct Files {
    std::string dir;
    std::string plain;
    std::string enciphered;
    std::string lastSection;  // holds "SettingNumber18"
    std::string lastValue;    // its value

    Files() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vellora-profile-bench-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        plain = dir + "/Vellora.ini";
        enciphered = dir + "/Users.ini";

        std::string text;
        int section = 0;
        for (; text.size() < 60000; ++section) {
            text += "[Section_" + std::to_string(section) + "]\r\n";
            for (int key = 0; key < 19; ++key)
                text += "SettingNumber" + std::to_string(key) + "=value " + std::to_string(section * 100 + key) +
                        "\r\n";
        }
        lastSection = "Section_" + std::to_string(section - 1);
        lastValue = "value " + std::to_string((section - 1) * 100 + 18);
        Put(plain, text);

        std::mt19937 random(1);
        std::string key(64000, '\0');
        for (char& b : key) b = char(random() & 0xFF);
        Put(dir + "/rand.bin", key);
        Tovanix::String error;
        if (!Tovanix::E_LoadRandomFile((dir + "/rand.bin").c_str(), error)) std::abort();
        Put(enciphered, text);
        if (!Tovanix::E_EncryptFile(enciphered.c_str(), error)) std::abort();
        Tovanix::E_MarkFileEncrypted("Users.ini");
    }
    ~Files() { std::filesystem::remove_all(dir); }

    static void Put(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

Files& TheFiles() {
    static Files files;
    return files;
}

const std::string& FileOf(bool enciphered) { return enciphered ? TheFiles().enciphered : TheFiles().plain; }

// The last key of the file: the whole text is scanned and the key found.
void BM_ReadKey(benchmark::State& state, bool enciphered) {
    const std::string& file = FileOf(enciphered);
    const std::string section = TheFiles().lastSection;
    char buffer[256];
    for (auto _ : state) {
        bool ok = Tovanix::E_GetPrivateProfileString(section.c_str(), "settingnumber18", "", buffer, sizeof buffer,
                                                     file.c_str());
        benchmark::DoNotOptimize(ok);
    }
    if (TheFiles().lastValue != buffer)
        state.SkipWithError("the key was not read");
}
BENCHMARK_CAPTURE(BM_ReadKey, plain, false)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.2)->Repetitions(5);
BENCHMARK_CAPTURE(BM_ReadKey, enciphered, true)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.2)->Repetitions(5);

// The yardstick: open, read the whole file and find the section and the key
// line in it, as a user would write it without the profile store.
void BM_ReadKeyPlainScan(benchmark::State& state) {
    const std::string& file = TheFiles().plain;
    const std::string header = "[" + TheFiles().lastSection + "]";
    const std::string key = "\nSettingNumber18=";
    std::string value;
    for (auto _ : state) {
        std::ifstream in(file, std::ios::binary);
        in.seekg(0, std::ios::end);
        std::string text(static_cast<size_t>(in.tellg()), '\0');
        in.seekg(0);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        const size_t at = text.find(header);
        const size_t line = at == std::string::npos ? at : text.find(key, at);
        value = line == std::string::npos ? "" : text.substr(line + key.size(), text.find('\r', line + 1) - line - key.size());
        benchmark::DoNotOptimize(value.data());
    }
    if (value != TheFiles().lastValue)
        state.SkipWithError("the key was not found");
}
BENCHMARK(BM_ReadKeyPlainScan)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.2)->Repetitions(5);

void BM_WriteKey(benchmark::State& state, bool enciphered) {
    const std::string& file = FileOf(enciphered);
    int i = 0;
    for (auto _ : state) {
        bool ok = Tovanix::E_WritePrivateProfileString("Section_50", "SettingNumber7",
                                                       std::to_string(i++ & 1).c_str(), file.c_str());
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK_CAPTURE(BM_WriteKey, plain, false)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.2)->Repetitions(5);
BENCHMARK_CAPTURE(BM_WriteKey, enciphered, true)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.2)->Repetitions(5);

// The plain way to replace a file whole: what a careful program does
// without the profile store.
bool PlainReplace(const std::string& path, const std::string& text) {
    const std::string temp = path + ".plain-tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    return ok && rename(temp.c_str(), path.c_str()) == 0;
}

void BM_WriteKeyBesidePlainReplace(benchmark::State& state, bool inCurrentFolder) {
    const std::filesystem::path parent =
        inCurrentFolder ? std::filesystem::current_path() : std::filesystem::temp_directory_path();
    std::string pattern = (parent / "vellora-profile-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no folder for the files");
        return;
    }
    const std::string dir = pattern;
    const std::string ours = dir + "/Vellora.ini", plain = dir + "/Plain.ini";
    std::ifstream in(TheFiles().plain, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Files::Put(ours, text);
    Files::Put(plain, text);
    int i = 0;
    bool failed = false;
    bench::RunPaired(
        state,
        [&] {
            failed |= !Tovanix::E_WritePrivateProfileString("Section_50", "SettingNumber7",
                                                            std::to_string(i++ & 1).c_str(), ours.c_str());
        },
        [&] { failed |= !PlainReplace(plain, text); }, "plain_replace");
    std::filesystem::remove_all(dir);
    if (failed) state.SkipWithError("a write failed");
}
BENCHMARK_CAPTURE(BM_WriteKeyBesidePlainReplace, temporary_folder, false)
    ->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200)->Repetitions(3);
BENCHMARK_CAPTURE(BM_WriteKeyBesidePlainReplace, current_folder, true)
    ->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
