// The lens list of the three windows, filled from the presets.
#pragma once

class QComboBox;

// Empties the lens list, adds every preset's name in order, selects the first.
void fillLensList(QComboBox* list);
