// The drift plot: R.A. drift (on the sky) and Dec. drift in arc-seconds
// against minutes, the points and their fitted lines. Drawn by driftaim's
// window and written as a PNG by aimkit.
#pragma once

#include "drift/drift_analysis.h"

#include <QPainter>
#include <QRectF>

#include <string>

void paintDriftPlot(QPainter& painter, const QRectF& area, const std::vector<DriftSample>& samples,
                    const DriftRates& rates);

// Writes the plot as a PNG of width x height; false when it cannot be written.
bool saveDriftPlot(const std::string& path, const std::vector<DriftSample>& samples,
                   const DriftRates& rates, int width = 800, int height = 500);
