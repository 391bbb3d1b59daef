// The drift plot written as a PNG (plot/drift_plot.cpp, with Qt Gui) as
// one table of calls: linked in, or (Linux) the entry of the module
// aimkit-plot, so aimkit maps Qt only when it draws a plot.
#pragma once

#include "drift/drift_analysis.h"
#include "platform/modules.h"

#include <string>
#include <vector>

struct DriftPlotCalls {
    // The plot as a PNG of width x height, drawn in a GUI application on no
    // screen (made when the process has none); false when it cannot be
    // written.
    bool (*writePng)(const std::string& path, const std::vector<DriftSample>& samples,
                     const DriftRates& rates, int width, int height);
};

AIMKIT_MODULE_ENTRY const DriftPlotCalls* aimkit_plot_calls();
