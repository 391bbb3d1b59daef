/*
 * Draws drift samples and their fitted lines with a QPainter and can write the same drawing as a
 * PNG. paintDriftPlot scales both axes to the samples, then lays down grid, frame, captions,
 * fitted lines and points, so later layers cover earlier ones. saveDriftPlot runs it on an image,
 * and writePlotPng first makes sure that a Qt application exists. aimkit_plot_calls hands
 * writePlotPng out through a table of calls.
 */
#include "plot/drift_plot.h"

#include "drift/drift_plot_module.h"

#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <cmath>

namespace {
// A round step for about `count` divisions of `span`.
double niceStep(double span, int count) {
    // The span must be above zero for the logarithm. A span of 2.32 in 6 parts gives raw 0.387 and
    // power 0.1, so 0.5 is the first step that is large enough.
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}
} // namespace

void paintDriftPlot(QPainter& p, const QRectF& area, const std::vector<DriftSample>& samples,
                    const DriftRates& rates) {
    p.save();
    p.fillRect(area, Qt::white);
    p.setRenderHint(QPainter::Antialiasing);
    // The margins hold the texts: value labels 48 wide on the left, the legend above, and the tick
    // labels and "minutes" below.
    const QRectF plot = area.adjusted(52, 26, -14, -34);
    // These starting ranges keep both spans above zero, even with no samples, since X, Y and
    // niceStep divide by them or take their logarithm.
    double tMax = 1, vMin = -1, vMax = 1;
    for (const auto& s : samples) {
        tMax = std::max(tMax, s.minutes);
        vMin = std::min({vMin, s.raArcsec, s.decArcsec});
        vMax = std::max({vMax, s.raArcsec, s.decArcsec});
    }
    const double pad = (vMax - vMin) * 0.08;
    vMin -= pad, vMax += pad;
    auto X = [&](double t) { return plot.left() + t / tMax * plot.width(); };
    // Painter coordinates grow downwards, so larger values are subtracted from the bottom edge.
    auto Y = [&](double v) { return plot.bottom() - (v - vMin) / (vMax - vMin) * plot.height(); };
    // Grid and scales.
    p.setPen(QColor(225, 225, 225));
    QFont small = p.font();
    // pointSizeF is -1 for a font sized in pixels; the floor of 6 covers that case too.
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.85));
    p.setFont(small);
    const double vStep = niceStep(vMax - vMin, 6), tStep = niceStep(tMax, 6);
    // Starts at the first multiple of the step inside the range: -1.16 with step 0.5 starts at -1,
    // so zero gets a line.
    for (double v = std::ceil(vMin / vStep) * vStep; v <= vMax; v += vStep) {
        p.setPen(QColor(225, 225, 225));
        p.drawLine(QPointF(plot.left(), Y(v)), QPointF(plot.right(), Y(v)));
        p.setPen(Qt::darkGray);
        p.drawText(QRectF(area.left(), Y(v) - 8, 48, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(v, 'g', 4));
    }
    // The small allowance keeps the last line when repeated adding of a step such as 0.2 ends just
    // above tMax.
    for (double t = 0; t <= tMax + 1e-9; t += tStep) {
        p.setPen(QColor(225, 225, 225));
        p.drawLine(QPointF(X(t), plot.top()), QPointF(X(t), plot.bottom()));
        p.setPen(Qt::darkGray);
        p.drawText(QRectF(X(t) - 25, plot.bottom() + 2, 50, 14), Qt::AlignCenter,
                   QString::number(t, 'g', 4));
    }
    p.setPen(Qt::black);
    p.drawRect(plot);
    p.drawText(QRectF(plot.left(), plot.bottom() + 16, plot.width(), 16), Qt::AlignCenter,
               "minutes");
    p.drawText(QRectF(area.left() + 4, area.top() + 4, area.width(), 18), Qt::AlignLeft,
               "Drift (\")   \u25CF R.A. x cos Dec.   \u25A0 Dec.");
    // The fitted lines through the points' mean, then the points.
    struct Series {
        QColor color;
        double DriftSample::*value;
        const Rate* rate;
    };
    const Series series[] = {{QColor(200, 60, 40), &DriftSample::raArcsec, &rates.ra},
                             {QColor(40, 90, 200), &DriftSample::decArcsec, &rates.dec}};
    for (const auto& s : series) {
        if (rates.ratesKnown && samples.size() >= 2) {
            double mt = 0, mv = 0;
            for (const auto& d : samples)
                mt += d.minutes, mv += d.*s.value;
            mt /= samples.size(), mv /= samples.size();
            p.setPen(QPen(s.color, 1.5, Qt::DashLine));
            // A least-squares line passes through the mean point, so slope and means are enough:
            // slope 2 with means 5 min and 10" starts at 0" and reaches 20" at 10 min.
            p.drawLine(QPointF(X(0), Y(mv - s.rate->slope * mt)),
                       QPointF(X(tMax), Y(mv + s.rate->slope * (tMax - mt))));
        }
        p.setPen(QPen(s.color, 1.5));
        p.setBrush(s.color);
        for (const auto& d : samples) {
            const QPointF at(X(d.minutes), Y(d.*s.value));
            if (s.value == &DriftSample::raArcsec)
                p.drawEllipse(at, 3.5, 3.5);
            else
                p.drawRect(QRectF(at.x() - 3.5, at.y() - 3.5, 7, 7));
        }
    }
    p.restore();
}

bool saveDriftPlot(const std::string& path, const std::vector<DriftSample>& samples,
                   const DriftRates& rates, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    {
        // The painter must end before the image is saved, hence the inner block.
        QPainter p(&image);
        paintDriftPlot(p, QRectF(0, 0, width, height), samples, rates);
    }
    return image.save(QString::fromStdString(path), "PNG");
}

namespace {
bool writePlotPng(const std::string& path, const std::vector<DriftSample>& samples,
                  const DriftRates& rates, int width, int height) {
    // Drawing needs the fonts of a GUI application, on no screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "aimkit";
    static char* argv[] = {name, nullptr};
    // The platform variable is read during construction, so it is set first. The application is
    // left alive for later calls, which find it through instance().
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
    return saveDriftPlot(path, samples, rates, width, height);
}
} // namespace

AIMKIT_MODULE_ENTRY const DriftPlotCalls* aimkit_plot_calls() {
    static const DriftPlotCalls calls{writePlotPng};
    return &calls;
}
AIMKIT_MODULE_TABLE(aimkit_plot_calls, DriftPlotCalls)
