// The trend of the error while the user turns the adjusters: the error on
// the sky (arc-minutes) of the last readings, oldest on the left, with the
// aligned threshold as a line, so a move that made it worse shows at once.
#pragma once

#include <QWidget>

#include <vector>

class TrendPlot : public QWidget {
    Q_OBJECT
  public:
    explicit TrendPlot(QWidget* parent = nullptr);
    // The errors (arc-minutes), oldest first, and the threshold under which
    // the axis is aligned.
    void setErrors(std::vector<double> errorsArcmin, double alignedArcmin);
    const std::vector<double>& errors() const { return errors_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<double> errors_;
    double aligned_ = 1;
};
