/*
 * Gives the refilling list its names: the parameter sets carrying this extension, re-listed at
 * each refill.
 */
#include "tools/ui/ParamSetCombo.h"

#include "tools/ToolFrame.h"

ParamSetCombo::ParamSetCombo(std::string extension, int id, QWidget* parent) : RefillingCombo(id, parent) {
    setMinimumContentsLength(16);
    SetNameSource([extension = std::move(extension)] { return ListParamSets(extension); });
}
