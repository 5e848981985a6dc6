#pragma once

// The editable drop-down list of parameter sets beside a tool's controls:
// each time it opens it is refilled with the sets of the LIB folder of the
// data root that carry its extension (cut at the first "."), sorted; the
// text stays as typed. Signals when its list closes.

#include <string>

#include "tools/ui/RefillingCombo.h"

class ParamSetCombo : public RefillingCombo {
public:
    ParamSetCombo(std::string extension, int id, QWidget* parent = nullptr);
};
