// The last picture of a reading, scaled to fit, with sky positions marked
// (the celestial pole, the mount's axis, the target) and an arrow from the
// axis to the pole.
#pragma once

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The picture at path as shown: a JPEG as it is; a FITS picture (a FITS or
// camera RAW picture's staged copy) as its grey levels, stretched from the
// sky's background to its brightest stars. A null image when it cannot be read.
QImage loadPictureImage(const std::string& path);

class PictureView : public QWidget {
    Q_OBJECT
  public:
    struct Mark {
        QPointF at; // picture pixels
        QString label;
        QColor color;
    };
    explicit PictureView(QWidget* parent = nullptr);
    void show(QImage picture, std::vector<Mark> marks, std::optional<QLineF> arrow);
    void clear();
    const std::vector<Mark>& marks() const { return marks_; }
    bool hasPicture() const { return !picture_.isNull(); }
    // Whether marks lie too close to read at the view's size: those are
    // magnified in an inset.
    bool magnifiesMarks() const { return hasPicture() && crowdedMarks(scale()).has_value(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void paintPicture();
    static constexpr double kCrowdedPixels = 40; // on screen
    double scale() const;                        // picture pixels to screen pixels
    // The box (picture pixels) around the marks that crowd one another.
    std::optional<QRectF> crowdedMarks(double scale) const;
    void drawMarks(QPainter& p, const std::function<QPointF(QPointF)>& place,
                   bool withArrow = false);
    QImage picture_;
    std::vector<Mark> marks_;
    std::optional<QLineF> arrow_;
};
