// The lens list of the three windows, filled from the presets; the preset
// each tool chose last ("lens_skyaim", "lens_axisaim", "lens_driftaim" in
// Preferences.ini), chosen again at its next start.
#pragma once

#include "pointer/an_parameters.h"

#include <string>
#include <vector>

class QComboBox;
class QPlainTextEdit;
struct Workspace;

// Empties the lens list, adds every preset's name in order, selects the first.
void fillLensList(QComboBox* list, const std::vector<TLens>& lenses);
// Selects the preset `tool` chose last, when one of that name is still there.
void selectRememberedLens(QComboBox* list, const Workspace& workspace, const std::string& tool);
// Keeps the preset selected now as `tool`'s choice; a failure goes to `log`.
void rememberLens(const Workspace& workspace, const std::string& tool, const QComboBox* list,
                  QPlainTextEdit* log);
