/*
 * Computes MurmurHash3 hashes of a byte range, as one 32-bit value or as a 128-bit value written
 * to two 64-bit words. Both functions start from the seed and read whole blocks through the
 * little-endian loaders. They mix each block into the running state, fold in the leftover tail
 * bytes, then xor in the length and finish with an avalanche mix.
 */
#include "support/MurmurHash3.h"

namespace Tovanix {
namespace {

// Each caller passes a fixed shift from 13 to 33, so neither shift here ever reaches the full word
// width.
inline uint32_t Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
inline uint64_t Rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

inline uint32_t Load32(const uint8_t* p) {
    // Bytes are assembled little-endian, so bytes 01 02 03 04 give 0x04030201 on any host, and no
    // aligned pointer is needed.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint64_t Load64(const uint8_t* p) { return uint64_t(Load32(p)) | (uint64_t(Load32(p + 4)) << 32); }

// The final mix only xor-shifts and multiplies by odd constants, both invertible, so distinct
// states stay distinct while every input bit spreads over the output.
inline uint32_t Fmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

inline uint64_t Fmix64(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

}  // namespace

uint32_t MurmurHash3_x86_32(const void* key, size_t length, uint32_t seed) {
    const uint8_t* data = static_cast<const uint8_t*>(key);
    // For example, a length of 11 gives 2 blocks and 3 tail bytes.
    const size_t blocks = length / 4;
    constexpr uint32_t c1 = 0xcc9e2d51;
    constexpr uint32_t c2 = 0x1b873593;
    uint32_t h1 = seed;

    for (size_t i = 0; i < blocks; ++i) {
        uint32_t k1 = Load32(data + i * 4);
        k1 *= c1;
        k1 = Rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = Rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64;
    }

    const uint8_t* tail = data + blocks * 4;
    uint32_t k1 = 0;
    // With length 11, length & 3 is 3, so tail[2], tail[1] and tail[0] all enter k1 through
    // fallthrough. A length that is a multiple of 4, including 0, matches no case and leaves h1 as
    // the blocks left it.
    switch (length & 3) {
        case 3: k1 ^= uint32_t(tail[2]) << 16; [[fallthrough]];
        case 2: k1 ^= uint32_t(tail[1]) << 8; [[fallthrough]];
        case 1:
            k1 ^= tail[0];
            k1 *= c1;
            k1 = Rotl32(k1, 15);
            k1 *= c2;
            h1 ^= k1;
    }

    // The reference takes the length as a 32-bit int.
    h1 ^= static_cast<uint32_t>(length);
    return Fmix32(h1);
}

void MurmurHash3_x64_128(const void* key, size_t length, uint32_t seed, uint64_t out[2]) {
    const uint8_t* data = static_cast<const uint8_t*>(key);
    const size_t blocks = length / 16;
    constexpr uint64_t c1 = 0x87c37b91114253d5ULL;
    constexpr uint64_t c2 = 0x4cf5ad432745937fULL;
    uint64_t h1 = seed;
    uint64_t h2 = seed;

    for (size_t i = 0; i < blocks; ++i) {
        uint64_t k1 = Load64(data + i * 16);
        uint64_t k2 = Load64(data + i * 16 + 8);

        k1 *= c1;
        k1 = Rotl64(k1, 31);
        k1 *= c2;
        h1 ^= k1;
        h1 = Rotl64(h1, 27);
        // The two lanes feed each other, and h2 uses the h1 already updated in this round, so
        // swapping these steps changes every hash.
        h1 += h2;
        h1 = h1 * 5 + 0x52dce729;

        k2 *= c2;
        k2 = Rotl64(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        h2 = Rotl64(h2, 31);
        h2 += h1;
        h2 = h2 * 5 + 0x38495ab5;
    }

    const uint8_t* tail = data + blocks * 16;
    uint64_t k1 = 0;
    uint64_t k2 = 0;
    // With length 25 there is 1 block and 9 tail bytes. Case 9 mixes tail[8] into h2, then falls
    // through to build k1 from tail[0] to tail[7].
    switch (length & 15) {
        case 15: k2 ^= uint64_t(tail[14]) << 48; [[fallthrough]];
        case 14: k2 ^= uint64_t(tail[13]) << 40; [[fallthrough]];
        case 13: k2 ^= uint64_t(tail[12]) << 32; [[fallthrough]];
        case 12: k2 ^= uint64_t(tail[11]) << 24; [[fallthrough]];
        case 11: k2 ^= uint64_t(tail[10]) << 16; [[fallthrough]];
        case 10: k2 ^= uint64_t(tail[9]) << 8; [[fallthrough]];
        case 9:
            k2 ^= uint64_t(tail[8]);
            k2 *= c2;
            k2 = Rotl64(k2, 33);
            k2 *= c1;
            h2 ^= k2;
            [[fallthrough]];
        case 8: k1 ^= uint64_t(tail[7]) << 56; [[fallthrough]];
        case 7: k1 ^= uint64_t(tail[6]) << 48; [[fallthrough]];
        case 6: k1 ^= uint64_t(tail[5]) << 40; [[fallthrough]];
        case 5: k1 ^= uint64_t(tail[4]) << 32; [[fallthrough]];
        case 4: k1 ^= uint64_t(tail[3]) << 24; [[fallthrough]];
        case 3: k1 ^= uint64_t(tail[2]) << 16; [[fallthrough]];
        case 2: k1 ^= uint64_t(tail[1]) << 8; [[fallthrough]];
        case 1:
            k1 ^= uint64_t(tail[0]);
            k1 *= c1;
            k1 = Rotl64(k1, 31);
            k1 *= c2;
            h1 ^= k1;
    }

    // The reference takes the length as a 32-bit int; key files stay far below 2^31 bytes.
    h1 ^= static_cast<uint64_t>(static_cast<uint32_t>(length));
    h2 ^= static_cast<uint64_t>(static_cast<uint32_t>(length));
    // These adds, repeated after Fmix64, make out[0] and out[1] each depend on both lanes.
    h1 += h2;
    h2 += h1;
    h1 = Fmix64(h1);
    h2 = Fmix64(h2);
    h1 += h2;
    h2 += h1;
    out[0] = h1;
    out[1] = h2;
}

}  // namespace Tovanix
