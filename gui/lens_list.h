// The lens list of the three windows, filled from the presets.
#pragma once

#include "pointer/an_parameters.h"

#include <vector>

class QComboBox;

// Empties the lens list, adds every preset's name in order, selects the first.
void fillLensList(QComboBox* list, const std::vector<TLens>& lenses);
