/*
 * Draws the stored errors as a line with dots over a scale that starts at 0, with the threshold
 * dashed across it. setErrors replaces the data and asks for a repaint; paintEvent works out
 * margins, scale and positions afresh each time, so nothing has to be kept in step with the
 * widget's size. Night colours are chosen directly here instead of dimming the finished drawing.
 */
#include "gui/trend_plot.h"

#include "gui/night_mode.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

TrendPlot::TrendPlot(QWidget* parent) : QWidget(parent) {
    setToolTip("The error on the sky of the last readings (arc-minutes), the newest on the "
               "right; the dashed line is the aligned threshold");
}

void TrendPlot::setErrors(std::vector<double> errorsArcmin, double alignedArcmin) {
    errors_ = std::move(errorsArcmin);
    aligned_ = alignedArcmin;
    update();
}

void TrendPlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool night = inNightMode(window());
    const QColor ink = night ? QColor(200, 60, 60) : palette().color(QPalette::WindowText);
    const QColor line = night ? QColor(230, 70, 70) : QColor(30, 100, 200);
    const QColor good = night ? QColor(150, 40, 40) : QColor(26, 127, 26);
    p.setPen(ink);
    const QFontMetrics fm = p.fontMetrics();
    // Room on the left for the scale's labels, and half a line above, as the top label is centred
    // on the frame's edge.
    const int left = fm.horizontalAdvance("100'") + 6, top = fm.height() / 2 + 2;
    const QRectF area(left, top, std::max(10, width() - left - 6),
                      std::max(10, height() - top - fm.height() / 2 - 4));
    p.drawRect(area);
    if (errors_.empty()) return;
    // A scale in arc-minutes from 0 to a round value above the largest error.
    const double largest = std::max(*std::max_element(errors_.begin(), errors_.end()), aligned_);
    // A tenth is left free above: 9 needs 9.9 and gets the scale of 10, while 9.5 needs 10.45 and
    // gets 20. If no step is large enough, 5000 stays and yOf pins larger values to the top edge.
    double top_value = 1;
    for (double step :
         {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0})
        if ((top_value = step) >= largest * 1.1) break;
    const auto yOf = [&](double v) {
        return area.bottom() - area.height() * std::clamp(v / top_value, 0.0, 1.0);
    };
    const int n = static_cast<int>(errors_.size());
    const auto xOf = [&](int i) {
        // A single reading sits in the middle, which also avoids dividing by zero. In an area 112
        // wide, three readings lie 6, 56 and 106 from its left edge.
        return n == 1 ? area.center().x() : area.left() + 6 + (area.width() - 12) * i / (n - 1);
    };
    for (double v : {0.0, top_value / 2, top_value}) {
        const QString t = QString::number(v, 'g', 3) + "'";
        p.drawText(QPointF(left - 4 - fm.horizontalAdvance(t), yOf(v) + fm.ascent() / 2.0 - 1), t);
    }
    p.setPen(QPen(good, 1, Qt::DashLine));
    p.drawLine(QPointF(area.left(), yOf(aligned_)), QPointF(area.right(), yOf(aligned_)));
    QPainterPath path;
    for (int i = 0; i < n; ++i)
        i ? path.lineTo(xOf(i), yOf(errors_[i])) : path.moveTo(xOf(i), yOf(errors_[i]));
    p.setPen(QPen(line, 2));
    p.drawPath(path);
    for (int i = 0; i < n; ++i) {
        // The brush is set after the path is drawn, as drawPath would fill the curve with it. An
        // error equal to the threshold counts as aligned.
        p.setBrush(errors_[i] <= aligned_ ? good : line);
        p.drawEllipse(QPointF(xOf(i), yOf(errors_[i])), 3, 3);
    }
}
