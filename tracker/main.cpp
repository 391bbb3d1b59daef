#include "tracker/main.h"

#include "platform/clock.h"
#include "platform/events.h"
#include "platform/qt_widgets.h"
#include "pointer/an_parameters.h"
#include "pointer/lens_list.h"
#include "pointer/preferences.h"
#include "tracker/drift_table.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>

namespace tracker {

TForm1::TForm1(TDialogs& dialogs, std::string programFolder, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), programFolder_(std::move(programFolder)) {
    setObjectName("Form1");
    setWindowTitle("Astrometric tracking");
    resize(521, 371);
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
    Memo1->setGeometry(0, 120, width(), std::max(0, height() - 120));
}

void TForm1::FormCreate() {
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
    event->accept();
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
                if (o.solved()) {
                    // A tracking mount hardly moves: the next picture is near this one.
                    options.hint = hintFrom(solved.field, true, 5);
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
    if (failure) std::rethrow_exception(failure);
}

} // namespace tracker
