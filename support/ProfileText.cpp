/*
 * Parses and checks the INI text of a profile held in memory. The name checks build a message only
 * when a name fails. NormaliseLineEnds brings the text to CR LF, which FindKey relies on: it wants
 * CR LF directly after the header's ']' and ends each value at its line's CR. A lookup runs
 * FindSection for the header, then FindKey with the same name's length, or AfterHeaderLine and
 * SectionEnd to bound the section. Every line scan stops at a '[' in the first column.
 */
#include "support/ProfileText.h"

#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Tovanix::ProfileText {
namespace {

inline bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Empty when the name follows the rule; else what breaks it, first found.
// Names are checked at every read, so a name that passes costs no text.
std::string NameProblem(const char* name, const char* kind, size_t maxLength, const char* others) {
    // Gives messages such as "a key name may not hold '='".
    auto problem = [kind](const std::string& what) { return std::string("a ") + kind + " name " + what; };
    if (name == nullptr || name[0] == '\0') return problem("may not be empty");
    const size_t length = std::strlen(name);
    if (length > maxLength) return problem("may be at most " + std::to_string(maxLength) + " characters long");
    if (!IsLetter(name[0]) && name[0] != '_') return problem("must start with a letter or '_'");
    for (size_t i = 1; i < length; ++i) {
        const char c = name[i];
        if (IsLetter(c) || IsDigit(c) || std::strchr(others, c) != nullptr) continue;
        // The unsigned byte keeps bytes above 0x7f out of the printable range, so 0xC3 is reported
        // as "the byte 0xC3".
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == ' ') return problem("may not hold a blank");
        if (byte > 0x20 && byte < 0x7f) return problem(std::string("may not hold '") + c + "'");
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", byte);
        return problem(std::string("may not hold the byte ") + code);
    }
    return std::string();
}

constexpr const char* kSectionOthers = " _-.{}~";
constexpr const char* kKeyOthers = "_-.[]{}~";

// Start of the next line after position p.
size_t NextLine(const std::string& text, size_t p) {
    size_t lf = text.find('\n', p);
    return lf == std::string::npos ? text.size() : lf + 1;
}

// Reads b.size() bytes of a unchecked; FindKey compares lengths first, so a holds that many.
bool EqualsNoCase(const char* a, std::string_view b) {
    for (size_t i = 0; i < b.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

// True when every CR is followed by LF and every LF follows a CR. Each byte
// is compared with its predecessor independently of the others, so whole
// blocks of bytes are checked at once and only a summary is kept.
bool HasOnlyCrLfLineEnds(const char* data, size_t size) {
    if (size == 0) return true;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    // A leading LF has no CR before it and a trailing CR no LF after it. The pairwise loops below
    // start at 1 and cannot see either case.
    if (bytes[0] == '\n' || bytes[size - 1] == '\r') return false;
    size_t i = 1;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    __m128i mismatch = _mm_setzero_si128();
    for (; i + 16 <= size; i += 16) {
        const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i - 1));
        // A lane is set when exactly one of "this byte is LF" and "the byte before is CR" holds.
        // For "a\n", the LF has 'a' before it, so that lane is set.
        mismatch = _mm_or_si128(mismatch, _mm_xor_si128(_mm_cmpeq_epi8(current, lf), _mm_cmpeq_epi8(previous, cr)));
    }
    // The scalar loop goes on from i over the fewer than 16 bytes left.
    if (_mm_movemask_epi8(mismatch) != 0) return false;
#endif
    unsigned mismatches = 0;
    for (; i < size; ++i) mismatches |= unsigned(bytes[i] == '\n') ^ unsigned(bytes[i - 1] == '\r');
    return mismatches == 0;
}

}  // namespace

std::string SectionNameProblem(const char* name) { return NameProblem(name, "section", 63, kSectionOthers); }

std::string KeyNameProblem(const char* name) { return NameProblem(name, "key", 127, kKeyOthers); }

bool IsValidSectionName(const char* name) { return SectionNameProblem(name).empty(); }

bool IsValidKeyName(const char* name) { return KeyNameProblem(name).empty(); }

void NormaliseLineEnds(std::string& text) {
    // Most files are already in shape; copy only when a line end needs work.
    const bool clean = HasOnlyCrLfLineEnds(text.data(), text.size());
    if (!clean) {
        std::string out;
        // The extra room is a guess at the CRs and LFs to be added, plus a final CR LF.
        out.reserve(text.size() + text.size() / 16 + 2);
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c == '\r') {
                out += "\r\n";
                // The LF of a CR LF pair is skipped so the pair gives one line end, not two.
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else if (c == '\n') {
                out += "\r\n";
            } else {
                out += c;
            }
        }
        text.swap(out);
    }
    // After the fix every CR has an LF after it, so only CR LF puts '\r' second to last. "abc"
    // becomes "abc\r\n"; a text of 1 or 2 bytes stays as it is.
    if (text.size() >= 3 && text[text.size() - 2] != '\r') text += "\r\n";
}

void CompleteLastLine(std::string& text) {
    if (!text.empty() && text.back() != '\n') text += "\r\n";
}

size_t FindSection(const std::string& text, std::string_view name) {
    std::string header;
    header.reserve(name.size() + 2);
    header += '[';
    header += name;
    header += ']';
    // "[name]" inside a value or a comment is no header; the header is the
    // first occurrence that starts a line.
    for (size_t at = text.find(header); at != std::string::npos; at = text.find(header, at + 1)) {
        // A match with no line end before it sits inside a line. The search goes on one byte
        // further.
        if (at == 0 || text[at - 1] == '\r' || text[at - 1] == '\n') return at;
    }
    return std::string::npos;
}

size_t AfterHeaderLine(const std::string& text, size_t header) {
    size_t lf = text.find('\n', header);
    return lf == std::string::npos ? std::string::npos : lf + 1;
}

size_t SectionEnd(const std::string& text, size_t lineStart) {
    size_t p = lineStart;
    while (p < text.size() && text[p] != '[' && text[p] != '\0') p = NextLine(text, p);
    return std::min(p, text.size());
}

KeyLookup FindKey(const std::string& text, size_t header, size_t nameLength, std::string_view key) {
    KeyLookup lookup;
    const size_t size = text.size();
    // '[' plus the name plus ']' is nameLength + 2 bytes. "[Main]" at 10 with length 4 gives 16,
    // just after ']'.
    size_t p = header + nameLength + 2;  // just after ']'
    if (p + 1 >= size || text[p] != '\r' || text[p + 1] != '\n') {
        lookup.result = KeyLookup::Unreadable;
        return lookup;
    }
    p += 2;

    while (p < size && text[p] != '[') {
        size_t q = p;
        while (q < size && (text[q] == ' ' || text[q] == '\t')) ++q;
        char c = q < size ? text[q] : '\0';
        // A line whose first non-blank is '/' must be a "//" comment. A single '/' makes the whole
        // lookup Unreadable.
        if (c == '/') {
            if (q + 1 >= size || text[q + 1] != '/') {
                lookup.result = KeyLookup::Unreadable;
                return lookup;
            }
        } else if (IsLetter(c) || c == '_') {
            size_t r = q;
            while (r < size && text[r] != '=' && text[r] != '\r') {
                char k = text[r];
                // 128 is one past the longest key name. The name is read only up to '=' or CR.
                if (k == '&' || k == '`' || k == '[' || r - q >= 128) {
                    lookup.result = KeyLookup::Unreadable;
                    return lookup;
                }
                ++r;
            }
            // An exact length is needed, so "Rate" misses both "Rates=" and "Rate =", whose blank
            // counts.
            if (r < size && text[r] == '=' && r - q == key.size() && EqualsNoCase(text.data() + q, key)) {
                size_t end = text.find('\r', r + 1);
                lookup.result = KeyLookup::Found;
                lookup.valueBegin = r + 1;
                // A value on a last line without CR runs to the end of the text.
                lookup.valueEnd = end == std::string::npos ? size : end;
                return lookup;
            }
        }
        // Comments, other lines and non-matching keys are passed over whole.
        p = NextLine(text, q);
    }
    lookup.result = KeyLookup::NotFound;
    // p is at the next '[' line or the text's end. A new key line goes there, after the section's
    // last line.
    lookup.sectionEnd = std::min(p, size);
    return lookup;
}

}  // namespace Tovanix::ProfileText
