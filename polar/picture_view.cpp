/*
 * Draws one picture scaled to fit the widget, with labelled marks and an optional arrow on top.
 * Setting and clearing replace picture, marks and arrow together and request a repaint; painting
 * works only from that stored state. Positions stay in picture pixels and are converted at each
 * paint, so they follow a resize.
 */
#include "polar/picture_view.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(120, 80);
}

void PictureView::show(QImage picture, std::vector<Mark> marks, std::optional<QLineF> arrow) {
    picture_ = std::move(picture);
    marks_ = std::move(marks);
    arrow_ = arrow;
    update();
}

void PictureView::clear() {
    picture_ = QImage();
    marks_.clear();
    arrow_.reset();
    update();
}

void PictureView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (picture_.isNull()) {
        p.setPen(Qt::gray);
        p.drawText(rect(), Qt::AlignCenter, "No picture yet");
        return;
    }
    // Scaled to fit, the picture's proportions kept.
    const double scale = std::min(width() / double(picture_.width()),
                                  height() / double(picture_.height()));
    const QSizeF size(picture_.width() * scale, picture_.height() * scale);
    const QPointF origin((width() - size.width()) / 2, (height() - size.height()) / 2);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(origin, size), picture_);
    p.setRenderHint(QPainter::Antialiasing);
    // A 3000 by 2000 picture in a 600 by 500 widget gets scale 0.2 and origin (0, 50), so picture
    // point (1500, 1000) lands at (300, 250).
    auto place = [&](QPointF at) { return origin + at * scale; };
    if (arrow_) {
        const QPointF a = place(arrow_->p1()), b = place(arrow_->p2());
        p.setPen(QPen(QColor(255, 200, 0), 2));
        p.drawLine(a, b);
        const double angle = std::atan2(b.y() - a.y(), b.x() - a.x());
        // Barbs are 10 widget pixels long, 0.45 radians either side of the shaft, whatever the
        // picture's scale.
        for (double side : {-0.45, 0.45})
            p.drawLine(b, b - QPointF(10 * std::cos(angle + side), 10 * std::sin(angle + side)));
    }
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    for (const auto& m : marks_) {
        const QPointF at = place(m.at);
        p.setPen(QPen(m.color, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(at, 6, 6);
        p.drawText(at + QPointF(9, -6), m.label);
    }
}
