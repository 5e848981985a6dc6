#include "app/ExperimentNaming.h"

#include <cstdint>
#include <cstring>

#include "app/CartridgeTypes.h"
#include "app/FlowSplit.h"
#include "app/VelloraApp.h"
#include "support/String.h"

namespace {

// The types of the cartridge catalogue with these codes: both windows name a
// cartridge the same way.
const char* const kCartridgeLabels[kCartridgeChoiceCount] = {"K4.1", "K4.1-IR", "K4.3", "K4.3-IR"};

// The length in bytes (1 to 4) of the UTF-8 character at `at`, with its code
// point; 0 when the bytes there start no valid character.
size_t DecodeCharacter(const std::string& text, size_t at, uint32_t& codePoint) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1Fu, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0Fu, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07u, smallest = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values beyond Unicode are no characters.
    if (codePoint < smallest || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) return 0;
    return length;
}

// Walks the characters of a name: `visit`(offset, length, allowed) for each,
// where a byte that starts no character is one refused character of length 1.
template <typename Visit>
void ForEachNameCharacter(const std::string& text, Visit visit) {
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = DecodeCharacter(text, at, codePoint);
        bool allowed = false;
        if (length == 1) {
            allowed = Tovanix::IsValidFileNameChar(&text[at]);
        } else if (length > 1) {
            allowed = codePoint >= 0xA0;  // past the C1 control characters
        }
        const size_t step = length == 0 ? 1 : length;
        visit(at, step, allowed);
        at += step;
    }
}

bool HasOnlyNameCharacters(const std::string& name) {
    bool allowed = true;
    ForEachNameCharacter(name, [&allowed](size_t, size_t, bool ok) { allowed = allowed && ok; });
    return allowed;
}

// The name's first `characters` characters, never half of one.
std::string FirstCharacters(const std::string& name, size_t characters) {
    size_t end = 0;
    size_t counted = 0;
    ForEachNameCharacter(name, [&](size_t at, size_t length, bool) {
        if (counted++ < characters) end = at + length;
    });
    return name.substr(0, end);
}

}  // namespace

std::string ReplaceRefusedNameCharacters(const std::string& name) {
    std::string cleaned;
    ForEachNameCharacter(name, [&](size_t at, size_t length, bool ok) {
        if (ok) {
            cleaned.append(name, at, length);
        } else {
            cleaned += '_';
        }
    });
    return cleaned;
}

size_t CountNameCharacters(const std::string& text) {
    size_t count = 0;
    ForEachNameCharacter(text, [&count](size_t, size_t, bool) { ++count; });
    return count;
}

ExperimentNameProblem FindExperimentNameProblem(const std::string& name, bool limitLength) {
    if (name.find_first_not_of(" \t") == std::string::npos) return ExperimentNameProblem::Empty;
    if (limitLength && CountNameCharacters(name) > kMaxExperimentNameLength) return ExperimentNameProblem::TooLong;
    if (!HasOnlyNameCharacters(name)) return ExperimentNameProblem::InvalidCharacters;
    if (name.find_first_not_of('.') == std::string::npos) return ExperimentNameProblem::DotsOnly;
    if (name.back() == ' ') return ExperimentNameProblem::EndsInBlank;
    return ExperimentNameProblem::None;
}

bool IsValidExperimentFileName(const std::string& name) {
    return HasOnlyNameCharacters(name) && (name.empty() || name.find_first_not_of('.') != std::string::npos);
}

const char* CartridgeTypeCodeOfChoice(int index) {
    return index >= 1 && index < kCartridgeChoiceCount ? kCartridgeTypeCodes[index] : kCartridgeTypeCodes[0];
}

int CartridgeChoiceOfCode(const char* code) {
    if (code == nullptr || std::strlen(code) <= 3) return 0;
    for (int index = 0; index < kCartridgeChoiceCount; ++index) {
        if (std::strncmp(code, kCartridgeTypeCodes[index], 3) == 0) return index;
    }
    return 0;
}

std::string CartridgeChoiceLabel(int index) {
    if (index < 0 || index >= kCartridgeChoiceCount) index = 0;
    return std::string(kCartridgeTypeCodes[index], 3) + " (" + kCartridgeLabels[index] + ")";
}

bool ApplyCartridgeChoice(int index, CString& error) {
    const char* code = CartridgeTypeCodeOfChoice(index);
    theApp.m_strCartridgeTypeCode = code;
    return ImposeCartridgeTypeOffsets(theApp.m_strIniPath, code, error);
}

bool ResetFlowSplitToTheMiddle() {
    bool reset = false;
    UpdateFlowSplit([&reset](FlowSplitValues& values) {
        // Like any split value, the middle must lie within the allowed range.
        if (values.FlowSplitMin > 0 || values.FlowSplitMax < 0) return;
        values.FlowSplitFraction = FlowSplitFractionFromValue(0);
        values.FlowSplitChanged = true;
        reset = true;
    });
    return reset;
}

ExperimentNameCheck CheckExperimentName(std::string& name, std::string& message) {
    std::string cleaned = ReplaceRefusedNameCharacters(name);
    // The name makes a folder, and a folder name cannot end in a blank on
    // Windows, where the data may be copied to: the blanks at the end of a
    // name become '_' too (a blank name stays, for the rule of empty names).
    if (cleaned.find_first_not_of(' ') != std::string::npos) {
        for (size_t at = cleaned.size(); at > 0 && cleaned[at - 1] == ' '; --at) cleaned[at - 1] = '_';
    }
    if (Tovanix::String::CompareNoCase(cleaned.c_str(), name.c_str()) != 0) {
        name = cleaned;
        message = "Invalid characters removed from file name.";
        return ExperimentNameCheck::CharactersReplaced;
    }
    if (CountNameCharacters(name) > kMaxExperimentNameLength) {
        name = FirstCharacters(name, kMaxExperimentNameLength);
        message = "Experiment name truncated at 32 characters.";
        return ExperimentNameCheck::Truncated;
    }
    // An empty name would make the data folder itself the experiment.
    switch (FindExperimentNameProblem(name)) {
    case ExperimentNameProblem::Empty:
        message = "Experiment name may not be empty.";
        return ExperimentNameCheck::Refused;
    case ExperimentNameProblem::DotsOnly:
        message = "Experiment name may not be made of dots only.";
        return ExperimentNameCheck::Refused;
    case ExperimentNameProblem::None:
    case ExperimentNameProblem::TooLong:
    case ExperimentNameProblem::InvalidCharacters:
    case ExperimentNameProblem::EndsInBlank:  // cleaned above
        break;
    }
    message.clear();
    return ExperimentNameCheck::Accepted;
}

bool AcceptExperimentName(const std::string& name, int cartridgeIndex, const ExperimentCreator& create,
                          CString& cartridgeError, CString& createError) {
    ResetFlowSplitToTheMiddle();
    ApplyCartridgeChoice(cartridgeIndex, cartridgeError);
    if (!create) {
        createError = "AcceptExperimentName() : experiments cannot be created yet.";
        return false;
    }
    return create(name, createError);
}
