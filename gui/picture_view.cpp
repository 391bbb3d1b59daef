/*
 * Turns a picture file into an image for the screen and draws it with labelled marks and an
 * optional arrow. A caller hands the result of loadPictureImage to show(), which stores it with
 * its marks and asks for a repaint; paintEvent then works from that stored state alone. Marks and
 * arrow stay in picture pixels and are mapped to the screen while painting, so a resize needs no
 * new data. When crowdedMarks finds marks too close at the current scale, drawMarks runs a second
 * time with another mapping, into a magnified inset.
 */
#include "gui/picture_view.h"

#include "gui/night_mode.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include "pictures/picture_kind.h"

#include <algorithm>
#include <cmath>
#include <vector>

QImage loadPictureImage(const std::string& path) {
    // A JPEG (or a name of no format) as Qt reads it, in its colours.
    if (!stagingKind(path).greyLevels()) return QImage(QString::fromStdString(path));
    GreyPicture g;
    try {
        g = readGreyPicture(path, 1);
    } catch (const PictureError&) {
        // paintPicture shows a null image as "No picture yet". Errors of other types pass on to
        // the caller.
        return QImage();
    }
    // The levels between the sky's background (the median) and the
    // brightest stars (the top thousandth), on a square-root curve.
    std::vector<float> sample;
    // Every step-th pixel is enough for the two levels: 24,000,000 pixels give a step of 240 and
    // 100,000 samples, and the sample stays below 200,000 whatever the size.
    const std::size_t step = std::max<std::size_t>(1, g.pixels.size() / 100000);
    for (std::size_t i = 0; i < g.pixels.size(); i += step)
        sample.push_back(g.pixels[i]);
    // Finds the level below which about that fraction of the sample lies, without a full sort: of
    // 100,000 samples, 0.5 picks index 49,999 and 0.999 picks index 99,899. Each call reorders the
    // sample, which does not matter to the next one.
    auto at = [&](double fraction) {
        auto nth = sample.begin() + static_cast<std::ptrdiff_t>(fraction * (sample.size() - 1));
        std::nth_element(sample.begin(), nth, sample.end());
        return *nth;
    };
    const float low = at(0.5), high = std::max(at(0.999), low + 1e-6f);
    QImage image(g.width, g.height, QImage::Format_Grayscale8);
    for (int y = 0; y < g.height; ++y) {
        // QImage pads its rows to a multiple of four bytes while g.pixels has no padding, so both
        // row starts are worked out anew for each y.
        uchar* line = image.scanLine(y);
        const float* row = g.pixels.data() + static_cast<std::size_t>(y) * g.width;
        for (int x = 0; x < g.width; ++x) {
            // With low 100 and high 500, a level of 200 gives v = 0.25, its root 0.5 and a grey of
            // 128. Levels below the median become black, those above high become 255.
            const float v = std::clamp((row[x] - low) / (high - low), 0.f, 1.f);
            line[x] = static_cast<uchar>(std::lround(255 * std::sqrt(v)));
        }
    }
    return image;
}

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(120, 80);
}

// Replaces picture, marks and arrow together, so the marks belong to the picture they are drawn
// on. This name hides QWidget::show(), which has to be called with its class name on a
// PictureView.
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

void PictureView::paintEvent(QPaintEvent* event) {
    // The painter is local to paintPicture and so has ended before dimForNight works on the same
    // widget; Qt allows one active painter on a widget at a time.
    paintPicture();
    // At night the picture too is dim red: its red alone, darkened.
    dimForNight(this, event->rect());
}

void PictureView::paintPicture() {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (picture_.isNull()) {
        p.setPen(Qt::gray);
        p.drawText(rect(), Qt::AlignCenter, "No picture yet");
        return;
    }
    // Scaled to fit, the picture's proportions kept.
    const double scale = this->scale();
    // A 6000 x 4000 picture in a 600 x 500 view has scale 0.1, size 600 x 400 and origin (0, 50),
    // so the picture's point (3000, 2000) lands at (300, 250).
    const QSizeF size(picture_.width() * scale, picture_.height() * scale);
    const QPointF origin((width() - size.width()) / 2, (height() - size.height()) / 2);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(origin, size), picture_);
    p.setRenderHint(QPainter::Antialiasing);
    auto place = [&](QPointF at) { return origin + at * scale; };
    if (arrow_) {
        const QPointF a = place(arrow_->p1()), b = place(arrow_->p2());
        p.setPen(QPen(QColor(255, 200, 0), 2));
        p.drawLine(a, b);
    }
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    drawMarks(p, [&](QPointF at) { return place(at); });
    // Marks that would overlap on screen (near alignment, Pole and Axis)
    // are magnified in an inset, whatever the other marks do.
    if (auto box = crowdedMarks(scale)) {
        // A crowd 10 pixels wide shows 30 picture pixels in the inset, a zoom of 4; at a view
        // scale of 0.1 the label reads x40, the gain over the view. Marks at one same point have a
        // spread of 0, and the minimum of 8 keeps the division valid.
        const double spread = std::max(box->width(), box->height());
        const double side = std::max(spread * 3, 8.0); // picture pixels shown
        const QRectF inset(4, 4, 120, 120);
        const double zoom = inset.width() / side;
        const QPointF centre = box->center();
        const QRectF source(centre.x() - side / 2, centre.y() - side / 2, side, side);
        p.setPen(QPen(Qt::white, 1));
        p.fillRect(inset, Qt::black);
        p.drawImage(inset, picture_, source);
        p.drawRect(inset);
        p.drawText(inset.adjusted(4, 0, 0, -4), Qt::AlignBottom | Qt::AlignLeft,
                   QString("x%1").arg(zoom / scale, 0, 'f', 0));
        // drawMarks draws all marks, also those outside the source square, so the clip keeps them
        // within the inset.
        p.save();
        p.setClipRect(inset);
        drawMarks(
            p, [&](QPointF at) { return inset.topLeft() + (at - source.topLeft()) * zoom; }, true);
        p.restore();
    }
}

// The smaller of the two ratios makes the whole picture fit; small pictures are enlarged.
double PictureView::scale() const {
    if (picture_.isNull()) return 1;
    return std::min(width() / double(picture_.width()), height() / double(picture_.height()));
}

// Two marks 300 picture pixels apart are 30 screen pixels apart at scale 0.1 and count as crowded;
// at 0.2 they are 60 apart and do not. The box spans all crowded marks, even of separate groups,
// and can have zero width or height.
std::optional<QRectF> PictureView::crowdedMarks(double scale) const {
    std::vector<QPointF> crowded;
    for (std::size_t i = 0; i < marks_.size(); ++i)
        for (std::size_t k = 0; k < marks_.size(); ++k)
            if (i != k && QLineF(marks_[i].at, marks_[k].at).length() * scale < kCrowdedPixels) {
                crowded.push_back(marks_[i].at);
                // One close neighbour is enough, so a mark is added once.
                break;
            }
    if (crowded.empty()) return std::nullopt;
    double left = crowded[0].x(), right = left, top = crowded[0].y(), bottom = top;
    for (const auto& at : crowded) {
        left = std::min(left, at.x()), right = std::max(right, at.x());
        top = std::min(top, at.y()), bottom = std::max(bottom, at.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

void PictureView::drawMarks(QPainter& p, const std::function<QPointF(QPointF)>& place,
                            bool withArrow) {
    if (withArrow && arrow_) {
        const QPointF a = place(arrow_->p1()), b = place(arrow_->p2());
        p.setPen(QPen(QColor(255, 200, 0), 2));
        p.drawLine(a, b);
        // The head is two strokes of 8 screen pixels back from the tip, 0.45 radians to either
        // side of the shaft.
        const double angle = std::atan2(b.y() - a.y(), b.x() - a.x());
        for (double side : {-0.45, 0.45})
            p.drawLine(b, b - QPointF(8 * std::cos(angle + side), 8 * std::sin(angle + side)));
    }
    // Labels on different sides, so marks close together stay readable.
    const QPointF offsets[] = {{9, -6}, {9, 14}, {-58, -6}};
    std::size_t i = 0;
    for (const auto& m : marks_) {
        const QPointF at = place(m.at);
        p.setPen(QPen(m.color, 2));
        p.setBrush(Qt::NoBrush);
        // Circle and label offsets bypass place(), so they keep their screen size in the inset
        // too.
        p.drawEllipse(at, 6, 6);
        p.drawText(at + offsets[i++ % 3], m.label);
    }
}
