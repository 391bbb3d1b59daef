#include "tracker/main.h"

#include "platform/clock.h"
#include "platform/events.h"
#include "platform/qt_widgets.h"
#include "pointer/an_parameters.h"
#include "pointer/lens_list.h"
#include "pointer/preferences.h"
#include "polar/alignment.h"
#include "proto/numbers.h"
#include "tracker/drift_plot.h"
#include "tracker/drift_table.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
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
    DriftPlotView(const TForm1* form, QWidget* parent) : QWidget(parent), form_(form) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintDriftPlot(p, QRectF(rect()), form_->plotSamples, form_->plotRates);
    }

  private:
    const TForm1* form_;
};

constexpr int kDriftHeight = 280;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < std::min(to, lines.size()); ++i)
        out += (out.empty() ? "" : "\n") + lines[i];
    return out;
}
} // namespace

TForm1::TForm1(TDialogs& dialogs, std::string programFolder, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), programFolder_(std::move(programFolder)) {
    setObjectName("Form1");
    setWindowTitle("Astrometric tracking");
    resize(521, 371 + kDriftHeight);
    Panel1 = new QFrame(this);
    Panel1->setGeometry(0, 0, 521, 120);
    Panel1->setFrameShape(QFrame::StyledPanel);
    Label1 = new QLabel("&Lens", Panel1);
    Label1->setGeometry(16, 20, 40, 20);
    ComboBoxLens = new QComboBox(Panel1);
    ComboBoxLens->setGeometry(64, 16, 150, 25);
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

    connect(ButtonPictures, &QPushButton::clicked, this,
            [this] { runHandler(dialogs_, [this] { ButtonPicturesClick(); }); });
    connect(ButtonStop, &QPushButton::clicked, this,
            [this] { runHandler(dialogs_, [this] { ButtonStopClick(); }); });
    connect(ComboBoxLens, &QComboBox::activated, this,
            [this] { runHandler(dialogs_, [this] { ComboBoxLensChange(); }); });
    FormCreate();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Panel1->setGeometry(0, 0, width(), 120);
    Memo1->setGeometry(0, 120, width(), std::max(0, height() - 120 - kDriftHeight));
    GroupDrift->setGeometry(0, height() - kDriftHeight, width(), kDriftHeight);
    Plot->setGeometry(282, 48, std::max(120, width() - 289), 200);
}

void TForm1::FormCreate() {
    if (!PARAMDIR.empty()) {
        const Preferences p = Preferences::load();
        if (auto v = p.get("latitude")) EditLatitude->setText(q(*v));
        if (auto v = p.get("longitude")) EditLongitude->setText(q(*v));
    }
    fillLensList(ComboBoxLens);
    ComboBoxLensChange();
    CALCULATING = false;
    EXIFTOOLPATH = programFolder_;
}

void TForm1::ComboBoxLensChange() {} // the preset is read when a series starts

void TForm1::ButtonStopClick() {
    CALCULATING = false;
}

void TForm1::closeEvent(QCloseEvent* event) {
    // During a series: stop the solve in progress, close the file, then the window.
    if (RUN.deferClose()) {
        CALCULATING = false;
        event->ignore();
        return;
    }
    rememberSite();
    event->accept();
}

void TForm1::rememberSite() {
    if (PARAMDIR.empty()) return;
    Preferences p = Preferences::load();
    p.set("latitude", EditLatitude->text().toStdString());
    p.set("longitude", EditLongitude->text().toStdString());
    std::string error;
    if (!p.save(error)) Memo1->appendPlainText(q("Preferences not saved: " + error));
}

void TForm1::showDrift(const DriftSeries& series) {
    plotSamples = series.samples();
    plotRates = series.rates();
    std::optional<DriftAxisError> axis;
    try {
        axis = series.axisError(degreesField(EditLatitude->text().toStdString()),
                                degreesField(EditLongitude->text().toStdString()));
    } catch (const NumberError&) {
        LabelAxisError->setText("The axis error needs the site's latitude and longitude");
    }
    const std::vector<std::string> lines = driftSummaryLines(plotRates, axis);
    LabelRates->setText(q(joined(lines, 0, 4)));
    if (axis) LabelAxisError->setText(q(joined(lines, 4, lines.size())));
    Plot->update();
}

void TForm1::ButtonPicturesClick() {
    auto pictures = dialogs_.openFiles("Select tracking jpg pictures", "Image jpeg (*.jpg)", "jpg");
    if (!pictures) return;
    auto result = dialogs_.saveFile("Text File (*.txt)", "txt");
    if (!result) return;
    runSeries(*pictures, *result);
}

void TForm1::runSeries(const std::vector<std::string>& pictures, const std::string& resultPath) {
    std::exception_ptr failure;
    std::unique_ptr<TDriftFile> file;
    DriftSeries series(CheckBoxJNow->isChecked());
    std::vector<std::string> skipped; // "name: why", for the end of the series
    int read = 0;
    plotSamples.clear();
    LabelSeries->clear();
    {
        TRunControl::Scope running(RUN, {ButtonPictures}); // one series at a time
        // Esc stops the series as "Stop" does, and the solve in progress with it.
        auto stopRequested = [this] {
            if (RUN.cancelRequested()) CALCULATING = false;
            return RUN.cancelRequested();
        };
        try {
            refuseOverwritingInputs(resultPath, pictures);
            file = std::make_unique<TDriftFile>(resultPath);
            CALCULATING = true;
            ProgressBar1->setEnabled(true);
            ProgressBar1->setRange(0, static_cast<int>(pictures.size()));
            ProgressBar1->setValue(0);
            ButtonStop->setEnabled(true);
            bool referenceTaken = false;
            TrackedPicture reference;
            file->writeLine(driftHeader());
            TMemoLines memo(Memo1);
            // The preset of the click holds for the whole series.
            SolveOptions options = lensOptions(
                LENSES.at(static_cast<std::size_t>(std::max(0, ComboBoxLens->currentIndex()))));
            options.classic = classicSolvingPreferred();
            for (std::size_t i = 0; i < pictures.size(); ++i) {
                if (!CALCULATING) continue;
                TrackedPicture picture;
                SolvedPicture solved;
                SolveOutcome o = readTrackingPicture(
                    solverSetup(runFolder(work_), stopRequested), pictures[i], options,
                    CheckBoxRefine->isChecked(), CheckBoxJNow->isChecked(), platform::nowLocal(),
                    EXIFTOOLPATH, &memo, picture, &solved);
                ++read;
                if (!o.solved())
                    skipped.push_back(platform::extractFileName(pictures[i]) + ": " +
                                      (o.cause.empty() ? o.message : o.message + ", " + o.cause));
                if (o.solved()) {
                    options.hint = hintForTracking(solved.field);
                    series.add(picture);
                    showDrift(series);
                    if (!referenceTaken) {
                        reference = picture;
                        referenceTaken = true;
                    }
                    file->writeLine(driftLine(picture, reference));
                }
                ProgressBar1->setValue(static_cast<int>(i + 1));
                platform::processEvents();
                stopRequested();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        ProgressBar1->setEnabled(false);
        ProgressBar1->setValue(0);
        ButtonStop->setEnabled(false);
        CALCULATING = false;
        try {
            if (file) file->close();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    // The log holds only the last picture's output: say what the series did.
    if (file) {
        std::string end = std::to_string(read) + " of " + std::to_string(pictures.size()) +
                          " pictures read, " + std::to_string(series.samples().size()) +
                          " in the table, " + std::to_string(skipped.size()) +
                          " skipped; table: " + resultPath;
        Memo1->appendPlainText(q("Series ended: " + end));
        for (const auto& why : skipped)
            Memo1->appendPlainText(q("  skipped " + why));
        LabelSeries->setText(q(end));
        LabelSeries->setToolTip(q(end));
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace tracker
