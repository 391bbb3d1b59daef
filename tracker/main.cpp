/*
 * Runs a series of pictures from the window and shows the drift as it grows. A click on "Pictures
 * ..." asks for the files and hands them to runSeries, which drives a TrackingRun on the window's
 * own thread; after each solved picture showDrift refreshes the rates, the axis error and the
 * plot. Events are pumped during the work, so clicks, Esc and a close request arrive while
 * runSeries is still on the stack. They only leave a mark in CALCULATING or RUN, which the run
 * then asks about.
 */
#include "tracker/main.h"

#include "alignment/alignment.h"
#include "drift/drift_table.h"
#include "gui/lens_list.h"
#include "gui/night_mode.h"
#include "gui/qt_widgets.h"
#include "gui/window_workspace.h"
#include "pictures/picture_format.h"
#include "platform/clock.h"
#include "platform/numbers.h"
#include "plot/drift_plot.h"
#include "pointer/an_parameters.h"
#include "readings/tracking_run.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>

namespace tracker {

namespace {
// The plot, drawn from the window's samples.
class DriftPlotView : public QWidget {
  public:
    // The view keeps no data of its own: it reads the form's plotSamples and plotRates at each
    // paint, so a change there shows after update().
    DriftPlotView(const TForm1* form, QWidget* parent) : QWidget(parent), form_(form) {}

  protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The inner block ends this painter before the dimming runs, since Qt allows only one
            // active painter on a widget at a time.
            QPainter p(this);
            paintDriftPlot(p, QRectF(rect()), form_->plotSamples, form_->plotRates);
        }
        dimForNight(this, event->rect(), true); // the plot's white would glare at night
    }

  private:
    const TForm1* form_;
};

// Shared by the constructor and resizeEvent, which must agree on the height of the drift group.
constexpr int kDriftHeight = 280;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Puts line breaks between lines but none at the end: "a" and "b" give "a\nb", and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines)
        out += (out.empty() ? "" : "\n") + line;
    return out;
}
} // namespace

// The solver gets two callbacks: one to ask whether to stop, one to keep the window alive while it
// works. The first reads RUN, which is declared before solver_ and so already exists when solver_
// is built.
TForm1::TForm1(TDialogs& dialogs, Workspace& workspace, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), workspace_(workspace),
      solver_(
          workspace, [this] { return stopRequested(); }, pumpWindowEvents) {
    setObjectName("Form1");
    setWindowTitle("Astrometric tracking");
    // 371 is the panel's 120 plus the log's 251, so the window starts 651 high with the drift
    // group.
    resize(521, 371 + kDriftHeight);
    Panel1 = new QFrame(this);
    Panel1->setGeometry(0, 0, 521, 120);
    Panel1->setFrameShape(QFrame::StyledPanel);
    Label1 = new QLabel("&Lens", Panel1);
    Label1->setGeometry(16, 20, 40, 20);
    ComboBoxLens = new QComboBox(Panel1);
    ComboBoxLens->setGeometry(64, 16, 150, 25);
    // With the buddy set, Alt+L moves the focus to the lens list.
    Label1->setBuddy(ComboBoxLens);
    CheckBoxRefine = new QCheckBox("&Refine", Panel1);
    CheckBoxRefine->setGeometry(240, 18, 100, 22);
    CheckBoxRefine->setToolTip("Refine astrometric reduction");
    CheckBoxRefine->setChecked(true);
    CheckBoxJNow = new QCheckBox("JNow", Panel1);
    CheckBoxJNow->setGeometry(350, 18, 100, 22);
    CheckBoxJNow->setChecked(true);
    ButtonPictures = new QPushButton("Pictures ...", Panel1);
    ButtonPictures->setGeometry(16, 60, 100, 27);
    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setGeometry(130, 62, 260, 23);
    ProgressBar1->setEnabled(false);
    ProgressBar1->setValue(0);
    ButtonStop = new QPushButton("Stop", Panel1);
    ButtonStop->setGeometry(404, 60, 100, 27);
    ButtonStop->setEnabled(false);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(0, 120, 521, 251);
    Night = new NightSwitch(this, Panel1, workspace_, Memo1);
    Night->setGeometry(440, 18, 70, 22);

    GroupDrift = new QGroupBox("Drift analysis", this);
    GroupDrift->setGeometry(0, 371, 521, kDriftHeight);
    auto* latLabel = new QLabel("Latitude (\xC2\xB0 N)", GroupDrift);
    latLabel->setGeometry(8, 22, 100, 20);
    EditLatitude = new QLineEdit("45", GroupDrift);
    EditLatitude->setGeometry(108, 20, 60, 23);
    auto* lonLabel = new QLabel("Longitude (\xC2\xB0 E)", GroupDrift);
    lonLabel->setGeometry(180, 22, 104, 20);
    EditLongitude = new QLineEdit("6", GroupDrift);
    EditLongitude->setGeometry(286, 20, 60, 23);
    LabelRates = new QLabel(GroupDrift);
    LabelRates->setGeometry(8, 48, 268, 76);
    LabelRates->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    LabelRates->setWordWrap(true);
    LabelAxisError = new QLabel(GroupDrift);
    LabelAxisError->setGeometry(8, 128, 268, 120);
    LabelAxisError->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    LabelAxisError->setWordWrap(true);
    Plot = new DriftPlotView(this, GroupDrift);
    Plot->setGeometry(282, 48, 232, 200);
    LabelSeries = new QLabel(GroupDrift);
    LabelSeries->setGeometry(8, 252, 505, 22);

    // Exceptions that runSeries passes on travel through ButtonPicturesClick to runHandler.
    connect(ButtonPictures, &QPushButton::clicked, this,
            [this] { runHandler(dialogs_, [this] { ButtonPicturesClick(); }); });
    connect(ButtonStop, &QPushButton::clicked, this,
            [this] { runHandler(dialogs_, [this] { ButtonStopClick(); }); });
    // activated fires on the user's choice only, so selecting the remembered lens from code does
    // not store it again.
    connect(ComboBoxLens, &QComboBox::activated, this, [this] {
        runHandler(dialogs_, [this] {
            ComboBoxLensChange();
            rememberLens(workspace_, "driftaim", ComboBoxLens, Memo1);
        });
    });
    // Comes last because it fills widgets made above.
    FormCreate();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Panel1->setGeometry(0, 0, width(), 120);
    // The panel and the drift group keep their heights and the log takes the rest: 651 - 120 - 280
    // = 251. A window too low for both gives the log zero height, not a negative one.
    Memo1->setGeometry(0, 120, width(), std::max(0, height() - 120 - kDriftHeight));
    GroupDrift->setGeometry(0, height() - kDriftHeight, width(), kDriftHeight);
    // At the starting width of 521 this gives 232, as in the constructor; a narrow window still
    // leaves the plot 120.
    Plot->setGeometry(282, 48, std::max(120, width() - 289), 200);
}

void TForm1::FormCreate() {
    const Preferences p = workspace_.store.preferences();
    // A stored value replaces the default the constructor put in the field; without one the
    // default stays.
    if (auto v = p.get("latitude")) EditLatitude->setText(q(*v));
    if (auto v = p.get("longitude")) EditLongitude->setText(q(*v));
    // The list must be filled before the remembered lens can be selected in it.
    fillLensList(ComboBoxLens, workspace_.settings.lenses);
    selectRememberedLens(ComboBoxLens, workspace_, "driftaim");
    ComboBoxLensChange();
    CALCULATING = false;
    EXIFTOOLPATH = workspace_.programFolder;
    for (const auto& warning : workspace_.preferenceWarnings)
        Memo1->appendPlainText(q(workspace_.store.preferencesFile() + ": " + warning));
}

void TForm1::ComboBoxLensChange() {} // the preset is read when a series starts

// Makes the stop test given to readAll answer true. The solver's own callback answers from RUN, so
// this button alone does not make it ask for a stop.
void TForm1::ButtonStopClick() {
    CALCULATING = false;
}

void TForm1::closeEvent(QCloseEvent* event) {
    // During a series: stop the solve in progress, close the file, then the window.
    if (RUN.deferClose()) {
        CALCULATING = false;
        // The event came in through the event pump with runSeries still on the stack, so the
        // window has to outlive this call.
        event->ignore();
        return;
    }
    // Reached only when no series holds the close back, so the site is stored at the real close.
    rememberSiteFields(workspace_, EditLatitude, EditLongitude, {}, Memo1);
    event->accept();
}

// Besides answering the solver, this carries a cancel over to CALCULATING, the flag readAll's test
// looks at. It only ever clears that flag.
bool TForm1::stopRequested() {
    // Esc stops the series as "Stop" does, and the solve in progress with it.
    if (RUN.cancelRequested()) CALCULATING = false;
    return RUN.cancelRequested();
}

// The fields are read at each call and stay editable during a series, so a corrected site counts
// from the next solved picture on, and in the summary.
DriftEnd TForm1::driftEnd(const DriftSeries& series) const {
    return driftEndOf(series, EditLatitude->text().toStdString(),
                      EditLongitude->text().toStdString());
}

// Called after each solved picture with the series so far, so the figures are replaced as a whole,
// not added to.
void TForm1::showDrift(const DriftSeries& series) {
    // The plot keeps its own copy, because the series goes away with its run while the window
    // still has to repaint.
    plotSamples = series.samples();
    const DriftEnd end = driftEnd(series);
    plotRates = end.rates;
    LabelRates->setText(q(joined(end.rateLines)));
    // A problem with the site takes the place of the axis lines only; the rates don't depend on
    // the site and are shown anyway.
    LabelAxisError->setText(q(end.siteProblem.empty() ? joined(end.axisLines) : end.siteProblem));
    // Only asks for a repaint; during a series it is painted when events are next pumped.
    Plot->update();
}

// Cancelling either dialog returns before runSeries, so the results of the last series stay on
// screen.
void TForm1::ButtonPicturesClick() {
    auto pictures = dialogs_.openFiles("Select tracking jpg pictures",
                                       "Image jpeg (*.jpg)" + extraPictureFilters(), "jpg");
    if (!pictures) return;
    auto result = dialogs_.saveFile("Text File (*.txt)", "txt");
    if (!result) return;
    runSeries(*pictures, *result);
}

// An exception does not leave at once: it is kept in failure until the file is closed, the
// controls are reset and the report is written, then thrown on.
void TForm1::runSeries(const std::vector<std::string>& pictures, const std::string& resultPath) {
    std::exception_ptr failure;
    std::unique_ptr<TrackingRun> run;
    std::vector<std::string> skipped; // "name: why", for the end of the series
    plotSamples.clear();
    LabelSeries->clear();
    {
        // One series at a time; the preset, Refine and JNow of the click hold
        // for the whole series.
        TRunControl::Scope running(RUN,
                                   {ButtonPictures, ComboBoxLens, CheckBoxRefine, CheckBoxJNow});
        try {
            // With nothing selected the index is -1 and the first preset is taken. An empty list
            // makes at() throw, which ends below as a failure without a run.
            const TLens& lens = workspace_.settings.lenses.at(
                static_cast<std::size_t>(std::max(0, ComboBoxLens->currentIndex())));
            run = std::make_unique<TrackingRun>(solver_, solveOptionsFor(workspace_, lens),
                                                CheckBoxRefine->isChecked(),
                                                CheckBoxJNow->isChecked(), pictures, resultPath);
            // Must be set before readAll, whose stop test is the negation of this flag.
            CALCULATING = true;
            ProgressBar1->setEnabled(true);
            ProgressBar1->setRange(0, static_cast<int>(pictures.size()));
            ProgressBar1->setValue(0);
            ButtonStop->setEnabled(true);
            TMemoLines memo(Memo1);
            run->readAll([this] { return !CALCULATING; },
                         [&](const TrackingRun::Step& step) {
                             const SolveOutcome& o = step.outcome;
                             if (o.solved())
                                 showDrift(run->series());
                             else
                                 skipped.push_back(
                                     platform::extractFileName(step.picture) + ": " +
                                     (o.cause.empty() ? o.message : o.message + ", " + o.cause));
                             // The index counts from 0, so the first picture moves the bar to 1
                             // and the last one fills it. Skipped pictures count as well.
                             ProgressBar1->setValue(static_cast<int>(step.index + 1));
                             // Pumping first lets a waiting Esc or click be handled; stopRequested
                             // then carries an Esc over to CALCULATING before the callback returns
                             // to readAll.
                             pumpWindowEvents();
                             stopRequested();
                         },
                         &memo);
        } catch (...) {
            failure = std::current_exception();
        }
        // The bar stays where the series got to: full when every picture was read.
        ProgressBar1->setEnabled(false);
        // run is null when the preset lookup or the constructor threw.
        ProgressBar1->setValue(run ? static_cast<int>(run->read()) : 0);
        ButtonStop->setEnabled(false);
        CALCULATING = false;
        try {
            // Closed here and not left to a destructor, so that an error on closing can still be
            // reported.
            if (run) run->close();
        } catch (...) {
            // The first failure is the one to report; an error on closing counts only if nothing
            // went wrong before.
            if (!failure) failure = std::current_exception();
        }
    }
    // The log holds only the last picture's output: say what the series did.
    if (run) {
        // Stopped after three of five pictures, one of them unsolved, this reads "3 of 5 pictures
        // read, 2 in the table, 1 skipped".
        std::string end = std::to_string(run->read()) + " of " + std::to_string(pictures.size()) +
                          " pictures read, " + std::to_string(run->series().samples().size()) +
                          " in the table, " + std::to_string(skipped.size()) +
                          " skipped; table: " + resultPath;
        // The summary aimkit track writes, beside the table.
        std::string error;
        const std::string summary = driftSummaryPath(resultPath);
        try {
            // The summary's path is derived from the table's and not chosen in a dialog, so it is
            // checked against the input pictures before anything is written.
            refuseOverwritingInputs(summary, pictures);
            if (writeDriftSummary(resultPath, driftEnd(run->series()).lines(), error))
                end += "; summary: " + summary;
        } catch (const WriteError& e) {
            // A WriteError ends up in the same text that writeDriftSummary fills, so either way
            // the series is still reported.
            error = e.what();
        }
        Memo1->appendPlainText(q("Series ended: " + end));
        if (!error.empty())
            Memo1->appendPlainText(q("Summary not written (" + summary + "): " + error));
        for (const auto& why : skipped)
            Memo1->appendPlainText(q("  skipped " + why));
        LabelSeries->setText(q(end));
        // The tooltip gives the whole text when the one-line label is too narrow for it.
        LabelSeries->setToolTip(q(end));
    }
    // Thrown only after the report, so the log tells how far the series got even when it failed.
    if (failure) std::rethrow_exception(failure);
}

} // namespace tracker
