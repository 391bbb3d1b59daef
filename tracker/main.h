// driftaim's window: solve a series of tracking pictures into a drift table.
#pragma once

#include "drift/drift_analysis.h"
#include "gui/qt_widgets.h"
#include "platform/dialogs.h"
#include "readings/reading_words.h"
#include "readings/solver.h"

#include <memory>

#include <QWidget>

class NightSwitch;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tracker {

class TForm1 : public QWidget {
    Q_OBJECT
  public:
    TForm1(TDialogs& dialogs, Workspace& workspace, QWidget* parent = nullptr);

    QFrame* Panel1;
    QLabel* Label1;
    QComboBox* ComboBoxLens;
    QCheckBox *CheckBoxRefine, *CheckBoxJNow;
    QPushButton *ButtonPictures, *ButtonStop;
    QProgressBar* ProgressBar1;
    QPlainTextEdit* Memo1;
    NightSwitch* Night; // the window's look at night
    // Drift analysis, under the log: the site, the rates, the plot, the
    // axis error, and what the last series did.
    QGroupBox* GroupDrift;
    QLineEdit *EditLatitude, *EditLongitude;
    QLabel *LabelRates, *LabelAxisError, *LabelSeries;
    QWidget* Plot;
    std::vector<DriftSample> plotSamples;
    DriftRates plotRates;

    std::string EXIFTOOLPATH;
    bool CALCULATING = false;
    TRunControl RUN{this}; // Esc stops the series and the solve in progress

    void FormCreate();
    void ComboBoxLensChange();
    void ButtonPicturesClick();
    void ButtonStopClick();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void showDrift(const DriftSeries& series);
    // The series' end with the axis error for the site in the fields.
    DriftEnd driftEnd(const DriftSeries& series) const;
    bool stopRequested();

  public:
    // A series of pictures into a result file, as "Pictures ..." runs it.
    void runSeries(const std::vector<std::string>& pictures, const std::string& resultPath);

  private:
    TDialogs& dialogs_;
    Workspace& workspace_;
    Solver solver_;
};

} // namespace tracker
