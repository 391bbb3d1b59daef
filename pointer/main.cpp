/*
 * Builds and runs the window that solves a chosen picture and shows where it points. The
 * constructor creates the controls, then the parts that depend on them, and FormCreate fills them
 * from the workspace settings. Choosing a lens copies its preset into the fields, and a solve
 * reads those fields rather than the preset, so edits count without being saved. Presets are
 * addressed by combo box row, so the handlers that add, rename or remove one change the list and
 * the box together.
 */
#include "pointer/main.h"

#include "gui/lens_list.h"
#include "gui/night_mode.h"
#include "gui/qt_widgets.h"
#include "pictures/picture_format.h"
#include "platform/clock.h"
#include "pointer/an_parameters.h"
#include "readings/pointing.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QSpinBox>

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QLabel* label(QWidget* parent, const char* caption, int x, int y, bool bold = false) {
    // The design gives the text line; the label box starts a little above it.
    return placedLabel(parent, caption, x, y - 4, bold);
}

const char* const kCygwinTitle = "Indiquer le dossier Cygwin";
} // namespace

namespace pointer {

TForm1::TForm1(TDialogs& dialogs, Workspace& workspace, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), workspace_(workspace),
      solver_(workspace, RUN.predicate(), pumpWindowEvents) {
    setObjectName("Form1");
    setWindowTitle("Astrometric Pointing");
    resize(739, 483);
    // Must come first: the night switch and the mount controls are given Memo1, and FormCreate
    // writes to the fields.
    buildControls();
    Night = new NightSwitch(this, this, workspace_, Memo1);
    Night->setGeometry(608, 103, 104, 24);
    // The callback reads the fields when it is called, so the mount controls work with the lens as
    // edited at that moment, not as it was at start.
    MountBox = std::make_unique<MountControls>(
        this, 240, 136, dialogs_, workspace_, RUN, Memo1, solver_,
        [this] { return solveOptionsFor(workspace_, editedLens()); });
    FormCreate();
}

void TForm1::buildControls() {
    Label1 = label(this, "&Lens", 8, 17);
    ComboBoxLens = placed(new QComboBox(this), 72, 9, 98, 23);
    Label1->setBuddy(ComboBoxLens);
    LabelExpo = label(this, "E&xposure", 184, 17);
    EditExposure = placed(new QLineEdit(this), 248, 9, 48, 23);
    EditExposure->setToolTip("Recommended exposure");
    LabelExpo->setBuddy(EditExposure);
    ButtonDirect = placed(new QPushButton("&Picture...", this), 320, 7, 75, 25);
    ButtonDirect->setDefault(true);
    ButtonDirect->setAutoDefault(true);
    // The default button of the window: Enter from any control solves.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        enter->setContext(Qt::WindowShortcut);
        connect(enter, &QShortcut::activated, this, [this] {
            if (ButtonDirect->isEnabled()) ButtonDirect->click();
        });
    }
    CheckBoxJNow = new QCheckBox("&JNow", this);
    CheckBoxJNow->move(32, 36);
    CheckBoxJNow->setToolTip("JNow or J2000.0");
    CheckBoxRefine = new QCheckBox("&Refine", this);
    CheckBoxRefine->move(184, 36);
    CheckBoxRefine->setToolTip("Refine astrometric reduction");
    LabelDirect = label(this, "Not solved", 304, 40);
    LabelDirect->setMinimumWidth(95);
    // Label_RA, Label_RA2, Label_Dec and Label_Rot hold the results: R.A., R.A. in degrees, Dec.
    // and rotation. The others are captions, and Label_Dec2 is the caption of the rotation row.
    Label_RA1 = label(this, "R.A.", 408, 8, true);
    Label_RA = label(this, "X", 440, 8, true);
    Label_RA3 = label(this, "R.A.", 408, 32, true);
    Label_RA2 = label(this, "X", 442, 32, true);
    Label_Dec1 = label(this, "Dec.", 408, 56, true);
    Label_Dec = label(this, "X", 442, 56, true);
    Label_Dec2 = label(this, "Rot.", 408, 80, true);
    Label_Rot = label(this, "X", 442, 80, true);
    for (QLabel* l : {Label_RA, Label_RA2, Label_Dec, Label_Rot})
        l->setMinimumWidth(160);
    Label5 = label(this, "Width limits (/\xC2\xB0)", 8, 80);
    Label6 = label(this, "L&ower", 120, 80);
    EditLower = placed(new QLineEdit(this), 176, 72, 65, 23);
    Label6->setBuddy(EditLower);
    Label7 = label(this, "&Upper", 264, 80);
    EditUpper = placed(new QLineEdit(this), 320, 72, 65, 23);
    Label7->setBuddy(EditUpper);
    Label10 = label(this, "&Crop area", 8, 112);
    ComboBoxCrop = placed(new QComboBox(this), 178, 104, 56, 23);
    // The row number is what a preset stores as CROPINDEX, so these entries must keep their order.
    ComboBoxCrop->addItems({"1/1", "1/2", "1/4"});
    Label10->setBuddy(ComboBoxCrop);
    Label9 = label(this, "&Downsampling", 264, 112);
    SpinDownSampling = placed(new QSpinBox(this), 392, 104, 50, 23);
    // The box clamps what it is given, and editedLens reads the box: a preset with downsample 8
    // shows as 5, is solved with 5 and becomes 5 when saved.
    SpinDownSampling->setRange(1, 5);
    Label9->setBuddy(SpinDownSampling);
    Label8 = label(this, "&Sigma", 9, 144);
    SpinEditSigma = placed(new QSpinBox(this), 176, 136, 50, 23);
    SpinEditSigma->setRange(1, 1000);
    Label8->setBuddy(SpinEditSigma);
    Label4 = label(this, "&Parameters", 9, 178);
    EditParams = placed(new QLineEdit(this), 112, 169, 560, 23);
    Label4->setBuddy(EditParams);
    ButtonSaveLens = placed(new QPushButton("Save lens ...", this), 608, 9, 104, 25);
    ButtonNewLens = placed(new QPushButton("New lens ...", this), 608, 40, 104, 25);
    ButtonDeleteLens = placed(new QPushButton("Delete lens ...", this), 608, 71, 104, 25);
    ButtonCygwin = placed(new QPushButton("Cygwin ...", this), 608, 134, 104, 25);
    ButtonCygwin->setToolTip("Select cygwin folder");
    // The top edge at 200 and the full width are repeated in resizeEvent; change both together.
    Memo1 = placed(new QPlainTextEdit(this), 0, 200, 739, 283);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    PopupMenuParams = new QMenu(this);
    MenuItem1 = PopupMenuParams->addAction("Reset");
    EditParams->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(EditParams, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenuParams->exec(EditParams->mapToGlobal(at)); });

    // Each call links one control to the next, so the pairs have to be set from first to last. The
    // night switch and the mount controls do not exist yet and are not part of this chain.
    QWidget* order[] = {ComboBoxLens,     EditExposure,     ButtonDirect, CheckBoxJNow,
                        CheckBoxRefine,   EditLower,        EditUpper,    ComboBoxCrop,
                        SpinDownSampling, SpinEditSigma,    EditParams,   ButtonSaveLens,
                        ButtonNewLens,    ButtonDeleteLens, ButtonCygwin, Memo1};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Connects a signal to a member function through runHandler, so an exception ends in a message
    // box instead of passing through Qt's event loop. The lambda takes no arguments, so signals
    // that carry some fit as well. The handler is captured by value because this parameter is gone
    // when the signal fires.
    auto on = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
        connect(sender, signal, this,
                [this, handler] { runHandler(dialogs_, [&] { (this->*handler)(); }); });
    };
    on(ButtonDirect, &QPushButton::clicked, &TForm1::ButtonDirectClick);
    on(ButtonSaveLens, &QPushButton::clicked, &TForm1::ButtonSaveLensClick);
    on(ButtonNewLens, &QPushButton::clicked, &TForm1::ButtonNewLensClick);
    on(ButtonDeleteLens, &QPushButton::clicked, &TForm1::ButtonDeleteLensClick);
    on(ButtonCygwin, &QPushButton::clicked, &TForm1::ButtonCygwinClick);
    // textChanged also fires when code sets the text, which is how Reset reaches the settings.
    on(EditParams, &QLineEdit::textChanged, &TForm1::EditParamsChange);
    on(MenuItem1, &QAction::triggered, &TForm1::MenuItem1Click);
    // activated fires only when the user picks a row, not on setCurrentIndex. Code that selects a
    // row must call ComboBoxLensChange itself if the fields have to follow.
    on(ComboBoxLens, &QComboBox::activated, &TForm1::ComboBoxLensChange);
    // Slots run in the order they were connected, so the fields are loaded before the choice is
    // remembered.
    connect(ComboBoxLens, &QComboBox::activated, this,
            [this] { rememberLens(workspace_, "skyaim", ComboBoxLens, Memo1); });
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The constructor resizes the window before Memo1 exists. That works because Qt holds back the
    // resize event of a hidden widget until it is shown. Below a height of 200 the log shrinks to
    // nothing rather than getting a negative size.
    Memo1->setGeometry(0, 200, width(), std::max(0, height() - 200)); // anchored on four sides
}

// New and Delete select a row without the activated signal, so the final choice is recorded here.
// An ignored close leaves the window open and records nothing yet.
void TForm1::closeEvent(QCloseEvent* event) {
    if (RUN.deferClose())
        event->ignore(); // the solve stops first, then the window closes
    else {
        rememberLens(workspace_, "skyaim", ComboBoxLens, Memo1); // a new preset may be the one
        event->accept();
    }
}

// The list must be filled before a row can be selected, and the fields are loaded by hand because
// selecting in code sends no activated signal.
void TForm1::FormCreate() {
    Settings& settings = workspace_.settings;
    fillLensList(ComboBoxLens, settings.lenses);
    selectRememberedLens(ComboBoxLens, workspace_, "skyaim");
    ComboBoxLensChange();
    EditParams->setText(q(settings.cygwinParams));
    EditParamsChange();
    // The solver folder comes from the settings, then from cygwin.txt in the program folder, and
    // only then from the user. Cancelling the dialog leaves it empty, and the window opens all the
    // same.
    if (settings.cygwinPath.empty()) {
        settings.cygwinPath = readCygwinLocation(workspace_.programFolder);
        if (settings.cygwinPath.empty())
            if (auto folder = dialogs_.selectFolder(kCygwinTitle, ""))
                settings.cygwinPath = *folder;
    }
}

void TForm1::ComboBoxLensChange() {
    int i = ComboBoxLens->currentIndex();
    // The current index is -1 when no row is selected; the fields then keep their contents.
    if (i < 0 || i >= static_cast<int>(lenses().size())) return;
    const TLens& lens = lenses()[static_cast<std::size_t>(i)];
    EditLower->setText(q(lens.LOWERFOV));
    EditUpper->setText(q(lens.UPPERFOV));
    SpinDownSampling->setValue(lens.DOWNSAMPLE); // held within the range by the spin box
    SpinEditSigma->setValue(lens.SIGMA);
    // A hand-edited crop index outside the list shows as "1/1", as staging treats it.
    ComboBoxCrop->setCurrentIndex(lens.CROPINDEX >= 0 && lens.CROPINDEX <= 2 ? lens.CROPINDEX : 0);
    EditExposure->setText(q(lens.EXPOSURE));
}

// The parameter text goes into the settings at every change, unlike the lens fields, which reach a
// preset only through Save or New.
void TForm1::EditParamsChange() {
    workspace_.settings.cygwinParams = EditParams->text().toStdString();
}

// Setting the text sends textChanged, and EditParamsChange then stores the default in the
// settings.
void TForm1::MenuItem1Click() {
    EditParams->setText(q(DEFAULT_PARAM));
}

// Resets the labels only; the caller has to tell the mount controls as well.
void TForm1::showNotSolved() {
    for (QLabel* l : {Label_RA, Label_RA2, Label_Dec, Label_Rot})
        l->setText("X");
    LabelDirect->setText("Not solved");
}

void TForm1::ButtonDirectClick() {
    auto chosen = dialogs_.openFile("", "Image jpeg (*.jpg)" + extraPictureFilters(), "jpg");
    // Cancelling leaves the previous results on display, since nothing has been cleared yet.
    if (!chosen) return;
    // A second picture or a preset edit must wait until this solve ends.
    TRunControl::Scope busy(RUN, {ButtonDirect, ButtonSaveLens, ButtonNewLens, ButtonDeleteLens,
                                  ComboBoxLens, ButtonCygwin});
    LabelDirect->setText("Solving...");
    // The old results go before the solve starts, so they cannot be taken for those of the new
    // picture.
    for (QLabel* l : {Label_RA, Label_RA2, Label_Dec, Label_Rot})
        l->setText("X");
    // The fields as they stand at the click, whatever happens while it runs.
    const SolveOptions options = solveOptionsFor(workspace_, editedLens());
    const bool jnow = CheckBoxJNow->isChecked();
    TMemoLines memo(Memo1);
    SolvedPicture solved;
    SolveOutcome outcome =
        solver_.solve(*chosen, options, CheckBoxRefine->isChecked(), &memo, solved);
    if (!outcome.solved()) {
        // The cursor is restored before the message box opens, because the scope itself lasts
        // until the handler returns. A cancelled solve shows no message.
        busy.restoreCursor();
        if (outcome.status != SolveStatus::Cancelled) dialogs_.message("Sorry: " + outcome.message);
        showNotSolved();
        MountBox->solved(std::nullopt);
        return;
    }
    const FieldSolution& f = solved.field;
    // The mount controls get the field as solved; the JNow choice affects only the texts shown in
    // the labels.
    MountBox->solved(f);
    const PointingTexts t = readPointing(f.ra, f.dec, f.rotation, jnow, platform::nowLocal()).texts;
    Label_RA->setText(q(t.ra));
    Label_RA2->setText(q(t.raDegrees));
    Label_Dec->setText(q(t.dec));
    Label_Rot->setText(q(t.rotation));
    LabelDirect->setText("Solved");
    dialogs_.beep();
}

// The new preset is made from the fields as they stand, not from the selected preset, so they
// already match the row selected at the end and need no reload. A name already in use is accepted
// and adds another entry.
void TForm1::ButtonNewLensClick() {
    auto name = dialogs_.inputBox("Lens name", "Give name of the new lens",
                                  ComboBoxLens->currentText().toStdString());
    if (!name) return;
    TLens lens = editedLens();
    lens.NAME = *name;
    lenses().push_back(lens);
    ComboBoxLens->addItem(q(*name));
    ComboBoxLens->setCurrentIndex(ComboBoxLens->count() - 1);
}

// Overwrites the selected preset with the fields under the name given, so a different name renames
// it instead of making a second one.
void TForm1::ButtonSaveLensClick() {
    auto name =
        dialogs_.inputBox("Lens name", "Give lens name", ComboBoxLens->currentText().toStdString());
    if (!name) return;
    int i = ComboBoxLens->currentIndex();
    if (i < 0 || i >= static_cast<int>(lenses().size())) return;
    TLens& lens = lenses()[static_cast<std::size_t>(i)];
    lens = editedLens();
    lens.NAME = *name;
    ComboBoxLens->setItemText(i, q(*name));
}

// The last preset is kept so that there is still one to select; parseSettings keeps the same
// minimum when loading.
void TForm1::ButtonDeleteLensClick() {
    if (lenses().size() == 1) {
        dialogs_.message("Can't delete the last lens");
        return;
    }
    int p = ComboBoxLens->currentIndex();
    if (p < 0 || p >= static_cast<int>(lenses().size())) return;
    std::string text = "Are you sure you want to delete the " +
                       lenses()[static_cast<std::size_t>(p)].NAME + " lens?";
    if (!dialogs_.confirm("Confirmation", text)) return;
    // List and combo box lose the same row, so the later ones stay matched.
    lenses().erase(lenses().begin() + p);
    ComboBoxLens->removeItem(p);
    // Selects the preset that moved into the gap, or the new last one: of three rows, deleting row
    // 0 selects row 0, and deleting row 2 selects row 1.
    ComboBoxLens->setCurrentIndex(p < ComboBoxLens->count() ? p : ComboBoxLens->count() - 1);
    ComboBoxLensChange();
}

// The reference points into the settings, so a chosen folder takes effect at once. Cancelling
// keeps the old one.
void TForm1::ButtonCygwinClick() {
    std::string& folder = workspace_.settings.cygwinPath;
    if (auto chosen = dialogs_.selectFolder(kCygwinTitle, folder)) folder = *chosen;
}

// The values must follow the member order of TLens. Sigma and downsample are both integers, so
// swapping them would compile without a warning. The width limits are passed on as typed, with no
// check that they are numbers.
TLens TForm1::editedLens() const {
    return TLens{ComboBoxLens->currentText().toStdString(),
                 EditLower->text().toStdString(),
                 EditUpper->text().toStdString(),
                 SpinEditSigma->value(),
                 SpinDownSampling->value(),
                 ComboBoxCrop->currentIndex(),
                 EditExposure->text().toStdString()};
}

} // namespace pointer
