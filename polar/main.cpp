/*
 * Runs the polar alignment window: it builds the tabs in code, has pictures solved, and shows the
 * rotation axis, the corrections and the advice that follow. Pictures come from a file dialog, a
 * watched folder, the camera, or a run that also turns the mount. A reading copies the fields,
 * opens a scope on RUN, sets the labels through a begin method, calls session_ and fills the
 * labels through a finish method. session_ carries the alignment from one picture to the next,
 * while workspace_ holds the settings shared with the solver. Solving pumps window events, so
 * timers, Esc and closing can act in the middle of a reading, and the tick methods test again
 * afterwards whether they were stopped.
 */
#include "polar/main.h"

#include "alignment/site_check.h"
#include "gui/lens_list.h"
#include "gui/night_mode.h"
#include "gui/picture_view.h"
#include "gui/qt_widgets.h"
#include "gui/window_workspace.h"
#include "pictures/picture_format.h"
#include "platform/folders.h"
#include "platform/numbers.h"
#include "pointer/an_parameters.h"
#include "polar/astro_calcul.h"
#include "solve/tan_wcs.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// fromStdString takes the bytes as UTF-8, so the degree signs written as \xC2\xB0 in the strings
// here come out as one character.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A result label starts as "X", the same mark the reading methods put back when a result is
// missing or out of date. The minimum width leaves room for the longer text that replaces it.
QLabel* value(QWidget* parent, int x, int y, int width = 150) {
    QLabel* l = placedLabel(parent, "X", x, y);
    l->setMinimumWidth(width);
    return l;
}
const char* const kFilter = "Image jpeg (*.jpg)";
} // namespace

namespace polar {

namespace {
// Both air fields share one row, so only x differs. With no decimals the field holds whole
// numbers, which is also how EditAirChange writes them to the preferences.
QDoubleSpinBox* airField(QWidget* parent, double low, double high, const char* unit, int x) {
    auto* field = placed(new QDoubleSpinBox(parent), x, 140, 90, 23);
    field->setRange(low, high);
    field->setDecimals(0);
    field->setSuffix(unit);
    field->setKeyboardTracking(false); // the value once typed, not each digit
    return field;
}
} // namespace

// The order matters. buildControls makes Memo1, PageControl1, TabLive and LabelCamera, which the
// night switch, the mount's box, the device settings and the camera take as arguments. FormCreate
// comes last, since it fills the fields and lays the Live tab out with the mount's row in it.
TForm1::TForm1(TDialogs& dialogs, Workspace& workspace, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), workspace_(workspace),
      solver_(workspace, RUN.predicate(), pumpWindowEvents), session_(solver_) {
    setObjectName("Form1");
    setWindowTitle("Astrometric Polar Alignment");
    resize(733, 500);
    buildControls();
    Night = new NightSwitch(this, PageControl1, workspace_, Memo1);
    // The toned lines follow the look, from the start too.
    const auto retone = [this] {
        // The tone is read back from the property setTone leaves on the label. A label that was
        // never toned has no such property, and toInt then gives 0.
        for (QLabel* l : {LabelGuide, LabelAdviceTotal, LabelFailure})
            setTone(l, static_cast<Tone>(l->property("tone").toInt()));
    };
    connect(Night, &QCheckBox::toggled, this, retone);
    retone();
    PageControl1->setCornerWidget(Night, Qt::TopRightCorner);
    TurnBox = std::make_unique<MountTurnBox>(TabLive, 12, 154, dialogs_, workspace_, RUN, Memo1);
    // The mount's words take the place of the guidance until the next showGuidance writes over
    // them. The layout is redone because longer words may wrap onto more lines and push down what
    // is below.
    TurnBox->sayAloud = [this](const std::string& words) {
        LabelGuide->setText(q(words));
        setTone(LabelGuide, Tone::Plain);
        layoutLive();
    };
    Devices = std::make_unique<DeviceSettings>(TabSettings, 520, 16, dialogs_, workspace_, Memo1);
    camera_ = std::make_unique<WindowCamera>(workspace_, RUN, Memo1, LabelCamera);
    FormCreate();
}

// Signals are connected at the end, so values set while building reach no handler. For instance,
// setRange moves the pressure field from 0 to 300, and with the signal already connected that 300
// would be saved as a preference.
void TForm1::buildControls() {
    PageControl1 = placed(new QTabWidget(this), 0, 0, 733, 208);
    TabSettings = new QWidget;
    TabPole = new QWidget;
    TabDual = new QWidget;
    PageControl1->addTab(TabSettings, "Settings");
    PageControl1->addTab(TabPole, "Pole");
    PageControl1->addTab(TabDual, "Dual");

    // Settings: latitude and longitude, lens and exposure, the refine box.
    Label13 = placedLabel(TabSettings, "L&atitude (/\xC2\xB0 North)", 16, 20);
    EditLatitude = placed(new QLineEdit("45", TabSettings), 160, 16, 80, 23);
    // The buddy makes the label's mnemonic work: Alt with the letter after the ampersand moves the
    // focus to the field. Without a buddy the letter would lead nowhere.
    Label13->setBuddy(EditLatitude);
    Label2 = placedLabel(TabSettings, "L&ongitude (/\xC2\xB0 East)", 280, 20);
    EditLongitude = placed(new QLineEdit("6", TabSettings), 424, 16, 80, 23);
    Label2->setBuddy(EditLongitude);
    Label1 = placedLabel(TabSettings, "&Lens", 16, 60);
    ComboBoxLens = placed(new QComboBox(TabSettings), 160, 56, 120, 23);
    Label1->setBuddy(ComboBoxLens);
    LabelExpo = placedLabel(TabSettings, "E&xposure", 280 + 16, 60);
    EditExposure = placed(new QLineEdit("1 s", TabSettings), 424, 56, 80, 23);
    EditExposure->setToolTip("Recommended exposure");
    LabelExpo->setBuddy(EditExposure);
    CheckBoxRefine = new QCheckBox("&Refine", TabSettings);
    CheckBoxRefine->move(16, 100);
    CheckBoxRefine->setToolTip("Refine astrometric reduction");
    CheckBoxRefine->setChecked(true);
    CheckBoxRefraction = new QCheckBox("Aim at the refracted pole", TabSettings);
    CheckBoxRefraction->move(160, 100);
    CheckBoxRefraction->setToolTip(
        "Aim the axis where the atmosphere shows the pole, above the true pole by the "
        "refraction at its altitude (about 1' at 45\xC2\xB0)");
    // The air the pictures were seen through: every reading maps them back
    // through its refraction, and the refracted pole lies higher in colder,
    // denser air.
    LabelAir = placedLabel(TabSettings, "Air", 16, 144);
    // The suffix is split in two because a hex escape takes in every hex digit that follows:
    // written together, \xB0C would be read as one escape and not as the degree sign followed by a
    // C.
    EditTemperature = airField(TabSettings, -60, 60,
                               " \xC2\xB0"
                               "C",
                               160);
    EditPressure = airField(TabSettings, 300, 1100, " hPa", 260);
    EditTemperature->setToolTip("The air's temperature tonight, for the refraction");
    EditPressure->setToolTip("The air's pressure at the site (about 1010 hPa at sea level, 900 "
                             "at 1000 m), for the refraction");

    // Pole: offsets on the left, the button in the middle, results on the right.
    GroupBox1 = placed(new QGroupBox("Rotation Axe Offset", TabPole), 16, 12, 190, 110);
    Label10 = placedLabel(GroupBox1, "&X", 16, 34, true);
    EditX = placed(new QLineEdit("0", GroupBox1), 48, 30, 120, 23);
    Label10->setBuddy(EditX);
    Label11 = placedLabel(GroupBox1, "&Y", 16, 70, true);
    EditY = placed(new QLineEdit("0", GroupBox1), 48, 66, 120, 23);
    Label11->setBuddy(EditY);
    ButtonDirect = placed(new QPushButton("&Picture...", TabPole), 240, 40, 90, 27);
    LabelDirect = placedLabel(TabPole, "Not solved", 240, 80);
    LabelDirect->setMinimumWidth(160);
    Label_RA1 = placedLabel(TabPole, "R.A.", 440, 16);
    Label_RA = value(TabPole, 490, 16, 220);
    Label_Dec1 = placedLabel(TabPole, "Dec.", 440, 44);
    Label_Dec = value(TabPole, 490, 44, 220);
    LabelAz1 = placedLabel(TabPole, "Az:", 440, 72);
    LabelAz = value(TabPole, 490, 72, 220);
    LabelEle1 = placedLabel(TabPole, "Ele:", 440, 100);
    LabelEle = value(TabPole, 490, 100, 220);

    // Dual: the axis on the left, the two buttons in the middle, the adjustment on the right.
    Label_RA3 = placedLabel(TabDual, "R.A.", 12, 16);
    Label_RA2 = value(TabDual, 52, 16, 160);
    Label_Dec3 = placedLabel(TabDual, "Dec.", 12, 44);
    Label_Dec2 = value(TabDual, 52, 44, 160);
    LabelAz3 = placedLabel(TabDual, "Az:", 12, 72);
    LabelAz2 = value(TabDual, 52, 72, 160);
    LabelEle3 = placedLabel(TabDual, "Ele:", 12, 100);
    LabelEle2 = value(TabDual, 52, 100, 160);
    Button1 = placed(new QPushButton("1st...", TabDual), 222, 12, 80, 27);
    LabelFirst = placedLabel(TabDual, "Not solved", 222, 44);
    LabelFirst->setMinimumWidth(150);
    Button2 = placed(new QPushButton("2nd...", TabDual), 222, 80, 80, 27);
    Button2->setStatusTip("Load and analyze second picture"); // a hint that is never shown
    LabelSecond = placedLabel(TabDual, "Not solved", 222, 112);
    LabelSecond->setMinimumWidth(150);
    GroupBox2 = placed(new QGroupBox("Adjustment", TabDual), 380, 4, 340, 170);
    Label12 = placedLabel(GroupBox2, "Current", 10, 22, true);
    LabelAz4 = placedLabel(GroupBox2, "Ra:", 10, 42);
    Label_Current_RA = value(GroupBox2, 50, 42, 150);
    LabelEle4 = placedLabel(GroupBox2, "Dec:", 10, 62);
    Label_Current_Dec = value(GroupBox2, 50, 62, 150);
    Label3 = placedLabel(GroupBox2, "Target", 10, 90, true);
    Label_RA4 = placedLabel(GroupBox2, "R.A.", 10, 110);
    Label_Target_RA = value(GroupBox2, 50, 110, 150);
    Label_Dec4 = placedLabel(GroupBox2, "Dec.", 10, 130);
    Label_Target_Dec = value(GroupBox2, 50, 130, 150);
    Button3 = placed(new QPushButton("Adjusted...", GroupBox2), 214, 40, 110, 27);
    LabelAdjust = placedLabel(GroupBox2, "Not solved", 214, 74);
    LabelAdjust->setMinimumWidth(120);

    // Live: the additions for aligning in the field, in a tab of their own.
    TabLive = new QWidget;
    PageControl1->addTab(TabLive, "Live");
    ButtonWatch = placed(new QPushButton("Watch folder...", TabLive), 12, 10, 130, 27);
    ButtonWatch->setToolTip("Read every new picture of the camera's folder (Esc stops)");
    ButtonStartOver = placed(new QPushButton("Start over", TabLive), 150, 10, 100, 27);
    ButtonStartOver->setToolTip("Forget the pictures read: the next one is a first picture");
    CheckBoxDetails = new QCheckBox("Details", TabLive);
    CheckBoxDetails->move(262, 14);
    CheckBoxDetails->setToolTip("Show the log below the picture");
    LabelWatch = placedLabel(TabLive, "Not watching", 12, 44);
    QFont big = font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    LabelGuide = placedLabel(TabLive, "", 12, 70);
    LabelAdviceAz = placedLabel(TabLive, "", 12, 130);
    LabelAdviceAlt = placedLabel(TabLive, "", 12, 164);
    LabelAdviceTotal = placedLabel(TabLive, "", 12, 198);
    LabelClock = placedLabel(TabLive, "", 12, 232);
    // Rich text, because sayClock puts a coloured span and a line break into this label. Words
    // that go into it must therefore be HTML-escaped first.
    LabelClock->setTextFormat(Qt::RichText);
    LabelClockOffset = placedLabel(TabLive, "Camera clock offset", 12, 0);
    EditClockOffset = new QDoubleSpinBox(TabLive);
    EditClockOffset->setRange(-1440, 1440); // a day either way, as Preferences.ini takes it
    EditClockOffset->setDecimals(1);
    EditClockOffset->setSuffix(" min");
    EditClockOffset->setKeyboardTracking(false); // the value once typed, not each digit
    EditClockOffset->setToolTip("Minutes added to every shooting time, from the next picture on "
                                "(clock_offset in Preferences.ini)");
    LabelClockOffset->setBuddy(EditClockOffset);
    LabelClockSign = placedLabel(TabLive,
                                 "Added to each shooting time: a camera that shows 21:00 when it "
                                 "is 22:00 needs +60, one that shows 23:00 needs -60",
                                 12, 0);
    LabelClockSign->setWordWrap(true);
    LabelFailure = placedLabel(TabLive, "", 12, 266);
    // Plain text, so that a file name or an error message holding < or & is shown as it is and not
    // taken for markup.
    LabelFailure->setTextFormat(Qt::PlainText);
    setTone(LabelFailure, Tone::Warning);
    for (QLabel* l : {LabelGuide, LabelAdviceAz, LabelAdviceAlt, LabelAdviceTotal})
        l->setFont(big);
    for (QLabel* l : {LabelWatch, LabelGuide, LabelAdviceAz, LabelAdviceAlt, LabelAdviceTotal,
                      LabelClock, LabelFailure}) {
        // Wrapping works together with layoutLive, which fixes the width of these labels and then
        // asks adjustSize for the height the wrapped words need.
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    View = new PictureView(TabLive);
    LabelHistory = new QLabel(TabLive);
    LabelHistory->setTextFormat(Qt::PlainText);
    LabelHistory->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A fixed-pitch font keeps the columns of successive history lines under one another.
    LabelHistory->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    LabelHistory->setToolTip(
        "The last readings: shooting time (UTC), error on the sky, its \xC2\xB1");
    watchTimer_ = new QTimer(this);
    watchTimer_->setInterval(500);
    connect(watchTimer_, &QTimer::timeout, this, [this] { watchTick(); });
    // The camera's row: its pictures read one after the other, or the whole
    // alignment made with the mount; the trend of the error under the words.
    ButtonCamera = new QPushButton("Use the camera", TabLive);
    ButtonCamera->setToolTip("Take pictures with the camera chosen on the Settings tab and read "
                             "each one as it comes (Esc stops)");
    ButtonAlign = new QPushButton("Align for me", TabLive);
    ButtonAlign->setToolTip("With the camera and the mount chosen on the Settings tab: a "
                            "picture, the mount turns, a picture, then a picture after each turn "
                            "of the adjusters until aligned (Esc stops)");
    LabelCamera = placedLabel(TabLive, "", 0, 0);
    LabelCamera->setTextFormat(Qt::PlainText);
    Trend = new TrendPlot(TabLive);
    Trend->hide();
    cameraTimer_ = new QTimer(this);
    // Single shot: a tick starts the timer again itself once its picture is done, so a long
    // exposure or solve cannot pile up ticks. A tick that returns without starting it ends the
    // series.
    cameraTimer_->setSingleShot(true);
    connect(cameraTimer_, &QTimer::timeout, this,
            [this] { runHandler(dialogs_, [this] { align_ ? alignTick() : cameraTick(); }); });
    // Both can be called whatever is running, as each returns at once when its own source of
    // pictures is off.
    RUN.onEscape = [this] {
        stopWatching();
        stopCamera();
    };

    Memo1 = placed(new QPlainTextEdit(this), 0, 208, 733, 292);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TabLive->installEventFilter(this); // every control of the tab made

    // The member pointer is captured by value, because this function's parameters are gone by the
    // time the button is clicked.
    auto on = [this](QPushButton* button, void (TForm1::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { runHandler(dialogs_, [&] { (this->*handler)(); }); });
    };
    on(ButtonDirect, &TForm1::ButtonDirectClick);
    on(Button1, &TForm1::Button1Click);
    on(Button2, &TForm1::Button2Click);
    on(Button3, &TForm1::Button3Click);
    on(ButtonWatch, &TForm1::ButtonWatchClick);
    on(ButtonStartOver, &TForm1::ButtonStartOverClick);
    on(ButtonCamera, &TForm1::ButtonCameraClick);
    on(ButtonAlign, &TForm1::ButtonAlignClick);
    // toggled also fires when FormCreate sets the box. The handler then only writes back the value
    // the box was just given.
    connect(CheckBoxRefraction, &QCheckBox::toggled, this,
            [this] { runHandler(dialogs_, [this] { CheckBoxRefractionClick(); }); });
    for (QDoubleSpinBox* air : {EditTemperature, EditPressure})
        connect(air, &QDoubleSpinBox::valueChanged, this,
                [this] { runHandler(dialogs_, [this] { EditAirChange(); }); });
    connect(EditClockOffset, &QDoubleSpinBox::valueChanged, this,
            [this] { runHandler(dialogs_, [this] { EditClockOffsetChange(); }); });
    connect(CheckBoxDetails, &QCheckBox::toggled, this, [this] { layoutWindow(); });
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { layoutWindow(); });
    // activated fires when the user picks an entry, not when code changes the index. Filling the
    // list or selecting the remembered lens thus saves nothing, and FormCreate has to call
    // ComboBoxLensChange itself.
    connect(ComboBoxLens, &QComboBox::activated, this, [this] {
        runHandler(dialogs_, [this] {
            ComboBoxLensChange();
            rememberLens(workspace_, "axisaim", ComboBoxLens, Memo1);
        });
    });
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutWindow();
}

void TForm1::setTone(QLabel* label, Tone tone) {
    // Green and red by day; at night no green, and what stands out is a brighter red.
    const bool night = inNightMode(this);
    // Kept on the label so that the tone can be applied again when night mode is switched: the
    // style sheet alone does not tell which tone it stands for.
    label->setProperty("tone", static_cast<int>(tone));
    switch (tone) {
    case Tone::Plain:
        label->setStyleSheet("");
        break;
    case Tone::Done:
        label->setStyleSheet(night ? "color: #e04848" : "color: #1a7f1a");
        break;
    case Tone::Warning:
        label->setStyleSheet(night ? "color: #e04848; font-style: italic" : "color: #b00000");
        break;
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // The tab widget sizes its pages itself (on the first show too).
    if (watched == TabLive && event->type() == QEvent::Resize) layoutLive();
    // The event is only observed: the base class returns false, so the tab still handles its own
    // resize.
    return QWidget::eventFilter(watched, event);
}

void TForm1::layoutWindow() {
    // The Live tab gives the picture the window, the log behind "Details";
    // the other tabs keep their row above the log.
    int top = 208;
    // top is where the log begins. On the Live tab in a window 500 high, Details gives max(208,
    // 350) = 350 and a log of 150 pixels. Without Details top is 500, which hides the log. In a
    // window 300 high, 208 wins over 150, so the tabs keep their height and the log shrinks to 92.
    if (PageControl1->currentWidget() == TabLive)
        top = CheckBoxDetails->isChecked() ? std::max(top, height() - 150) : height();
    PageControl1->setGeometry(0, 0, width(), top);
    Memo1->setVisible(top < height());
    Memo1->setGeometry(0, top, width(), std::max(0, height() - top));
    layoutLive();
}

// Places the Live tab from top to bottom with a running y, so a row that grows pushes the later
// ones down. It has to be called after any change to the text of a wrapped label, as the heights
// are measured here and nowhere else.
void TForm1::layoutLive() {
    // The column of words takes half of this width, held between 330 and 460: a tab 733 wide gives
    // 366, one 600 wide gives 330, and one 1200 wide gives 460.
    const QRect room = TabLive->rect();
    // Words on the left, as wide as they need up to half the tab; the picture beside them.
    const int words = std::clamp(room.width() / 2, 330, 460);
    const QList<QLabel*> column = {LabelWatch,       LabelGuide, LabelAdviceAz, LabelAdviceAlt,
                                   LabelAdviceTotal, LabelClock, LabelFailure};
    for (QLabel* l : column)
        l->setFixedWidth(words - 16);
    // The first row of buttons is fixed and ends at 37, so the movable rows start just below it.
    int y = 44;
    // The box is made after buildControls, and a resize of the tab could bring a layout before it
    // exists.
    if (TurnBox) { // the mount's row under the buttons
        TurnBox->place(12, y);
        y += MountTurnBox::kHeight + 8;
    }
    ButtonCamera->setGeometry(12, y, 130, 27); // the camera's row under it
    ButtonAlign->setGeometry(150, y, 110, 27);
    // The camera's words get what is left beside the two buttons, 90 pixels when the column is 366
    // wide, and at least 40.
    LabelCamera->setGeometry(268, y + 5, std::max(40, words - 268 - 8), 20);
    y += 27 + 8;
    // The camera's clock under it, its sign told in small words.
    LabelClockOffset->adjustSize();
    LabelClockOffset->move(12, y + 4);
    EditClockOffset->setGeometry(LabelClockOffset->width() + 20, y, 110, 25);
    y += 25 + 4;
    LabelClockSign->setFixedWidth(words - 16);
    LabelClockSign->adjustSize();
    LabelClockSign->move(12, y);
    y += LabelClockSign->height() + 8;
    // The widths were fixed above, so adjustSize changes only the height. An empty label still
    // takes 28 pixels, 20 and a gap of 8, which keeps the rows from jumping when a single line of
    // text appears.
    for (QLabel* l : column) {
        l->adjustSize();
        l->move(12, y);
        y += std::max(l->height(), 20) + 8;
    }
    Trend->setGeometry(12, y, words - 24, 120);
    // The history under the picture, as tall as its lines.
    const int pictureWidth = std::max(120, room.width() - words - 4);
    // Three lines of history at a line spacing of 17 need 3 * 17 + 8 = 59 pixels. With no history
    // the height is 0 and the picture gets that room.
    const int historyHeight =
        history_.empty() ? 0 : LabelHistory->fontMetrics().lineSpacing() * int(history_.size()) + 8;
    LabelHistory->setVisible(!history_.empty());
    // In a tab 500 high with 59 pixels of history the picture gets 500 - 8 - 59 = 433. The floor
    // of 80 keeps it visible in a very low window, at the price of pushing the history out at the
    // bottom.
    View->setGeometry(words, 4, pictureWidth, std::max(80, room.height() - 8 - historyHeight));
    // bottom() is the last row inside the rectangle, top + height - 1. In the same example it is
    // 436, so the history starts at 440 and ends within the 500.
    LabelHistory->setGeometry(words, View->geometry().bottom() + 4, pictureWidth, historyHeight);
}

// The sources of pictures are stopped before RUN is asked, so that no timer starts another reading
// while the close is waiting for the present one.
void TForm1::closeEvent(QCloseEvent* event) {
    stopWatching();
    stopCamera();
    if (RUN.deferClose()) {
        event->ignore(); // the solve stops first, then the window closes
        return;
    }
    // Reached only when the close goes through, so a deferred close saves the fields later, as
    // they stand then.
    rememberSite();
    event->accept();
}

// The fields are stored as typed, without parsing, so even text that is not a number comes back at
// the next start. The refraction box is saved here as well, whereas the air and the clock offset
// are saved as soon as they change.
void TForm1::rememberSite() {
    rememberSiteFields(workspace_, EditLatitude, EditLongitude,
                       {{"pole_offset_x", EditX->text().toStdString()},
                        {"pole_offset_y", EditY->text().toStdString()},
                        {"refraction", CheckBoxRefraction->isChecked() ? "on" : "off"}},
                       Memo1);
}

// A key missing from the preferences leaves the text given in buildControls: 45 and 6 for the
// site, 0 and 0 for the offsets. The refraction box is not restored here; FormCreate sets it from
// the workspace.
void TForm1::restoreSite() {
    const Preferences p = workspace_.store.preferences();
    const std::pair<const char*, QLineEdit*> fields[] = {{"latitude", EditLatitude},
                                                         {"longitude", EditLongitude},
                                                         {"pole_offset_x", EditX},
                                                         {"pole_offset_y", EditY}};
    for (const auto& [key, edit] : fields)
        if (auto v = p.get(key)) edit->setText(q(*v));
}

// While pictures come in by themselves the words go to the log, since a message box would hold up
// the series until someone answered it. liveReading_ covers a camera picture still being read
// after the camera was stopped.
void TForm1::say(const std::string& text) {
    if (watching() || usingCamera() || aligning() || liveReading_)
        Memo1->appendPlainText(q(text));
    else
        dialogs_.message(text);
}

// Overwrites the total line and its tone, so a warning about the same reading has to be given
// after this call, not before.
void TForm1::showAdvice(const Advice& a) {
    LabelAdviceAz->setText(q(a.azimuth));
    LabelAdviceAlt->setText(q(a.altitude));
    LabelAdviceTotal->setText(q(a.total));
    setTone(LabelAdviceTotal, a.done ? Tone::Done : Tone::Plain);
    layoutLive();
}

// A reading that does not look like one of this mount: said in the log, and
// in the advice's place, so it is not taken for advice.
void TForm1::warnStray(const std::string& warning) {
    Memo1->appendPlainText(q("Warning: " + warning));
    LabelAdviceTotal->setText(q("Warning: " + warning));
    setTone(LabelAdviceTotal, Tone::Warning);
    layoutLive();
}

// Shows the picture with its marks. Positions are right ascension and declination in radians, in
// the frame of the picture's solution, so the "Seen" values of a reading belong here and not its
// "Now" values.
void TForm1::showOnPicture(const AlignmentPicture& shown,
                           std::optional<std::pair<double, double>> axis,
                           std::optional<std::pair<double, double>> target) {
    const PictureSolution& picture = shown.picture;
    QImage image = loadPictureImage(shown.solved.staged);
    auto wcs = readTanWcs(solutionFilePath(shown.solved.staged));
    // Without an image or a readable solution the view is left as it was, with the previous
    // picture in it.
    if (image.isNull() || !wcs) return;
    std::vector<PictureView::Mark> marks;
    // Adds a mark and returns its pixel position. When the sky position cannot be projected into
    // the picture it adds nothing and returns nothing, which also drops the arrow that would start
    // or end there.
    auto mark = [&](double ra, double dec, const char* label,
                    QColor color) -> std::optional<QPointF> {
        double x, y;
        if (!skyToPixel(*wcs, ra, dec, x, y)) return std::nullopt;
        marks.push_back({QPointF(x, y), label, color});
        return QPointF(x, y);
    };
    // The pole the readings aim at, where this picture shows it; with a site
    // that cannot be read, the pole of date of the northern sky.
    double poleRa = 0, poleDec = std::numbers::pi / 2;
    try {
        const Site site = aimedSite(checkedSite(parseNumber(EditLatitude->text().toStdString()),
                                                parseNumber(EditLongitude->text().toStdString())),
                                    workspace_);
        aimedPoleSeen(site, picture.utc, poleRa, poleDec);
    } catch (const std::exception&) {
        // The right ascension of 0 is arbitrary, as all hours meet at a declination of 90 degrees.
        // The conversion brings the pole of the picture's date into J2000.
        jnowToJ2000(0, std::numbers::pi / 2, picture.time, poleRa, poleDec);
    }
    auto pole = mark(poleRa, poleDec, "Pole", QColor(80, 200, 255));
    std::optional<QPointF> axisAt;
    if (axis) axisAt = mark(axis->first, axis->second, "Axis", QColor(255, 90, 90));
    if (target) mark(target->first, target->second, "Target", QColor(120, 255, 120));
    std::optional<QLineF> arrow;
    // The arrow runs from the axis to the pole, the way the axis has to move, and needs both
    // points. A first picture has no axis yet and gets only the pole's mark.
    if (pole && axisAt) arrow = QLineF(*axisAt, *pole);
    View->show(image, marks, arrow);
}

// One button starts and stops. The mount's box is told of the end here and not in stopWatching, so
// Esc, closing the window or changing to the camera does not send the mount back.
void TForm1::ButtonWatchClick() {
    if (watching()) {
        stopWatching();
        TurnBox->alignmentEnded(); // the mount back where the first picture was
        return;
    }
    auto folder = dialogs_.selectFolder("Folder the camera writes into", "");
    if (!folder) return;
    startWatching(*folder);
}

// stopCamera has to come first for the label's sake too: when it stops something it writes "Not
// watching", which would otherwise replace the folder's name.
void TForm1::startWatching(const std::string& folder) {
    stopCamera(); // one source of pictures at a time
    watch_ = std::make_unique<PictureWatch>(folder);
    ButtonWatch->setText("Stop watching");
    LabelWatch->setText(q("Watching " + folder));
    layoutLive();
    PageControl1->setCurrentWidget(TabLive);
    watchTimer_->start();
}

// Clearing watch_ is the sign of the stop: watchTick looks at it between two pictures and leaves
// the rest of its batch unread. A second call does nothing.
void TForm1::stopWatching() {
    if (!watch_) return;
    watchTimer_->stop();
    watch_.reset();
    ButtonWatch->setText("Watch folder...");
    LabelWatch->setText("Not watching");
}

// Runs every half second while a folder is watched. When a reading is already going on the folder
// is not even polled, so pictures that arrive meanwhile are left to a later tick.
void TForm1::watchTick() {
    // A reading in progress (the timer fires inside its event pump) goes first.
    if (!watch_ || RUN.running()) return;
    // Held as a copy, because a stop during a reading destroys watch_ while the loop below is
    // still going through the list.
    const auto pictures = watch_->poll();
    if (auto said = watch_->takeStateChange()) { // the folder went away or came back
        LabelWatch->setText(q(*said));
        layoutLive();
        Memo1->appendPlainText(q(*said));
    }
    for (const auto& picture : pictures) {
        if (!watch_) break; // stopped meanwhile
        // A failure costs one picture only: it is logged under the file's name and the loop goes
        // on. The Live tab already shows the cause, since readNext passes through failureShown
        // before the exception gets here.
        try {
            // A first picture read (of a new alignment too): the mount may
            // turn for the second.
            if (readNext(picture)) TurnBox->firstPictureRead();
        } catch (const std::exception& e) {
            Memo1->appendPlainText(q(platform::extractFileName(picture) + ": " + e.what()));
        }
    }
}

// The log gets the words as they are, the label an HTML version of them. With neither a clock line
// nor a warning the label ends up empty, which removes what the previous picture said.
void TForm1::sayClock(const AlignmentPicture& picture, std::optional<std::string> clock) {
    if (clock) Memo1->appendPlainText(q(*clock));
    // The time used, in the Live tab too; a clock that looks off in red.
    QString shown = clock ? q(*clock).toHtmlEscaped() : QString();
    // The plus sign is added by hand and a minus comes with the number: 60 is shown as "(camera
    // clock +60.0 min)" and -60 as "(camera clock -60.0 min)". An offset of 0 is not mentioned.
    const double offset = workspace_.reading.clockOffsetMinutes;
    if (clock && offset != 0)
        shown += q(" (camera clock " + std::string(offset > 0 ? "+" : "") + formatFixed(offset, 1) +
                   " min)")
                     .toHtmlEscaped();
    // The line break is put in only when a clock line stands before the warning, so a warning
    // alone does not begin with an empty line.
    if (!picture.clockWarning.empty())
        shown += (shown.isEmpty() ? "" : "<br>") + QString("<span style=\"color:#b00000\">") +
                 q("Clock: " + picture.clockWarning).toHtmlEscaped() + "</span>";
    LabelClock->setText(shown);
    if (!picture.clockWarning.empty())
        Memo1->appendPlainText(q("Warning: " + picture.clockWarning));
    layoutLive();
}

// While the run with the mount exists its own guidance is shown, otherwise that of the session.
// Whoever creates or drops align_ therefore has to call this afterwards.
void TForm1::showGuidance() {
    const Guidance g = align_ ? align_->guidance() : session_.guidance();
    LabelGuide->setText(q(g.words));
    setTone(LabelGuide, g.next == NextAction::Done ? Tone::Done : Tone::Plain);
    layoutLive();
}

void TForm1::ButtonStartOverClick() {
    session_.reset();
    beginFirst();
    // beginFirst has just written "Solving...", but no picture is being read here, so this line
    // has to follow it.
    LabelFirst->setText("Not solved");
    for (QLabel* l : {LabelAdviceAz, LabelAdviceAlt, LabelAdviceTotal, LabelClock, LabelFailure})
        l->setText("");
    history_.clear();
    LabelHistory->clear();
    View->clear();
    Memo1->appendPlainText("Started over: the next picture is a first picture");
    showGuidance();
}

// Only the workspace is changed, for the next reading. The choice reaches the preferences when the
// window closes, through rememberSite.
void TForm1::CheckBoxRefractionClick() {
    workspace_.reading.refraction = CheckBoxRefraction->isChecked();
}

// Serves both air fields and writes both values each time, whichever of them changed. Both fields
// must therefore hold real values before their signals are let through.
void TForm1::EditAirChange() {
    workspace_.reading.temperatureC = EditTemperature->value();
    workspace_.reading.pressureHpa = EditPressure->value();
    std::string error;
    if (!workspace_.store.remember({{"temperature", formatFixed(EditTemperature->value(), 0)},
                                    {"pressure", formatFixed(EditPressure->value(), 0)}},
                                   error))
        Memo1->appendPlainText(q("Preferences not saved: " + error));
}

void TForm1::EditClockOffsetChange() {
    // The solver reads the workspace's offset for each shooting time: the
    // next reading uses it; kept at once, as a camera's clock stays off.
    const double minutes = EditClockOffset->value();
    workspace_.reading.clockOffsetMinutes = minutes;
    std::string error;
    // Saving may fail, for which the log has a line, but the offset is already set in the
    // workspace and applies to this session either way.
    if (!workspace_.store.remember({{"clock_offset", formatFixed(minutes, 1)}}, error))
        Memo1->appendPlainText(q("Preferences not saved: " + error));
    Memo1->appendPlainText(q("Camera clock offset: " + std::string(minutes > 0 ? "+" : "") +
                             formatFixed(minutes, 1) + " min from the next picture on"));
    // An offset in force stands out.
    EditClockOffset->setStyleSheet(minutes != 0 ? "font-weight: bold" : "");
}

// Brings the saved state into the controls. The guidance and any warnings about the preferences
// come last, when the labels and the log are ready for them.
void TForm1::FormCreate() {
    fillLensList(ComboBoxLens, workspace_.settings.lenses);
    selectRememberedLens(ComboBoxLens, workspace_, "axisaim");
    ComboBoxLensChange();
    EXIFTOOLPATH = workspace_.programFolder;
    session_.reset();
    restoreSite();
    CheckBoxRefraction->setChecked(workspace_.reading.refraction);
    {
        // Without the blockers, setting the temperature would call EditAirChange while the
        // pressure field still holds its minimum of 300. That 300 would overwrite the pressure in
        // the workspace before the next line reads it, and would be saved as well.
        const QSignalBlocker quietTemperature(EditTemperature), quietPressure(EditPressure);
        EditTemperature->setValue(workspace_.reading.temperatureC);
        EditPressure->setValue(workspace_.reading.pressureHpa);
    }
    {
        const QSignalBlocker quiet(EditClockOffset); // as read, not a change to keep
        EditClockOffset->setValue(workspace_.reading.clockOffsetMinutes);
        EditClockOffset->setStyleSheet(
            workspace_.reading.clockOffsetMinutes != 0 ? "font-weight: bold" : "");
    }
    showGuidance();
    for (const auto& warning : workspace_.preferenceWarnings)
        Memo1->appendPlainText(q(workspace_.store.preferencesFile() + ": " + warning));
}

// Puts the chosen lens's recommended exposure in the field, over anything typed there. It relies
// on the box listing the presets in the order of settings.lenses, and an index of -1, for no
// selection, leaves the field alone.
void TForm1::ComboBoxLensChange() {
    const auto& lenses = workspace_.settings.lenses;
    int i = ComboBoxLens->currentIndex();
    if (i >= 0 && i < static_cast<int>(lenses.size()))
        EditExposure->setText(q(lenses[static_cast<std::size_t>(i)].EXPOSURE));
}

// A copy of the fields, taken before a reading starts. The window stays alive during a solve, so
// without the copy a change made meanwhile could mix two sets of settings in one reading. The site
// stays as text here.
TForm1::ClickSettings TForm1::clickSettings() const {
    const TLens& lens = currentLens();
    return {solveOptionsFor(workspace_, lens), CheckBoxRefine->isChecked(),
            EditLatitude->text().toStdString(), EditLongitude->text().toStdString()};
}

// Parsed only when asked for, so a latitude that cannot be read does not stop a first picture,
// which is solved without the site.
Site TForm1::ClickSettings::site() const {
    return checkedSite(parseNumber(latitude), parseNumber(longitude));
}

// Common end of a picture without a solution. The callers still have to reset their own labels,
// since which ones are out of date depends on the step.
void TForm1::sayNotSolved(const AlignmentPicture& picture, const std::string& sorry,
                          TRunControl::Scope& busy) {
    // Before anything that may open a dialog, so the user does not face a question with the busy
    // cursor still on.
    busy.restoreCursor();
    // A cancelled solve was asked for by the user and gets no message, no failure text and no
    // search of other widths.
    if (picture.outcome.status == SolveStatus::Cancelled) return;
    showFailure(picture.solved.chosen,
                picture.outcome.status == SolveStatus::NotSolved ? PictureTrouble::NotSolved
                                                                 : PictureTrouble::Other,
                picture.outcome.message);
    say(sorry + picture.outcome.message);
    if (picture.outcome.status == SolveStatus::NotSolved) offerWidthSearch(picture.solved.chosen);
}

void TForm1::offerWidthSearch(const std::string& picture) {
    // Once a run: a search of every width costs a solve, and a picture
    // without stars would pay it again each time. Not while watching: no
    // dialog opens then, and the Live view names the width the EXIF gives.
    if (widthSearched_ || watching() || picture.empty()) return;
    // Set before the search, so one that fails or is cancelled also counts as the one for this
    // run. A call turned away above does not use it up.
    widthSearched_ = true;
    Memo1->appendPlainText("Searching every width...");
    // This is a further solve inside the caller's reading, so the caller's scope on RUN is still
    // open and the buttons' reading has not ended yet.
    const WidthSearch found = searchEveryWidth(solver_, picture, currentLens(), nullptr);
    if (!found.solvedOk()) {
        if (found.outcome.status != SolveStatus::Cancelled)
            Memo1->appendPlainText("No width solves it either.");
        return;
    }
    const TLens preset = presetForWidth(found.widthDeg, currentLens(), workspace_.settings.lenses);
    // The width is rounded for the question only, 12.34 being shown as 12.3. The preset was made
    // from the full value.
    const std::string offer = "The picture solved as a field " + formatFixed(found.widthDeg, 1) +
                              "\xC2\xB0 wide. Keep the lens preset \"" + preset.NAME + "\" (from " +
                              preset.LOWERFOV + "\xC2\xB0 to " + preset.UPPERFOV +
                              "\xC2\xB0) and use it?";
    if (dialogs_.confirm("Lens preset", offer)) keepLensPreset(preset);
}

// The preset is added to the list before it is saved, so a failed save still leaves it usable
// until the program ends.
void TForm1::keepLensPreset(const TLens& preset) {
    // Adding an element may move the whole vector, so a reference obtained from currentLens() must
    // not be used after this call.
    workspace_.settings.lenses.push_back(preset);
    std::string error;
    if (!SAVEPARAMS(workspace_.store, workspace_.settings, &error))
        say("The lens preset is used but not kept: " + error);
    fillLensList(ComboBoxLens, workspace_.settings.lenses);
    // The new preset was appended, so it is the last entry: with four presets in the list, index
    // 3. This relies on fillLensList keeping their order.
    ComboBoxLens->setCurrentIndex(static_cast<int>(workspace_.settings.lenses.size()) - 1);
    clearFailure();
}

// Explains in the Live tab why a picture gave no reading. The lens is estimated only for a picture
// that was not solved, where a wrong field width may be the cause; a refused picture or another
// error does not need it.
void TForm1::showFailure(const std::string& picture, PictureTrouble trouble,
                         const std::string& cause) {
    std::optional<LensEstimate> estimate;
    if (trouble == PictureTrouble::NotSolved)
        estimate = lensEstimateOf(picture, workspace_.reading.sensorWidthMm);
    const FailureWords w =
        failureWords(picture, trouble, cause, currentLens(), estimate, workspace_.settings.lenses);
    // The advice on what to try goes on a second line, and is left out together with its line
    // break when there is none.
    LabelFailure->setText(
        q(w.picture + ": " + w.cause + (w.tryNext.empty() ? "" : "\n" + w.tryNext)));
    layoutLive();
}

void TForm1::clearFailure() {
    LabelFailure->setText("");
    layoutLive();
}

// Runs a reading and shows an exception in the Live tab on its way out. It does not end the error:
// the caller, or runHandler further out, still has to deal with it.
template <class Reading> void TForm1::failureShown(const std::string& picture, Reading reading) {
    try {
        reading();
    } catch (const std::exception& e) {
        showFailure(picture, troubleOf(e), e.what());
        // A bare throw passes on the same exception object, so handlers further out can still tell
        // its type.
        throw;
    }
}

// Call it after the session has taken the reading in, because the uncertainty in the line is the
// one of the session's chain at this moment.
void TForm1::addToHistory(const AlignmentPicture& picture, const Advice& advice) {
    history_.push_back(
        historyLine(picture.shot.utc, advice, session_.chain().axisUncertaintyArcmin()));
    // One line is added per call, so dropping a single oldest one is enough to stay within
    // kHistoryLines.
    if (history_.size() > kHistoryLines) history_.erase(history_.begin());
    QStringList lines;
    for (const auto& line : history_)
        lines << q(line);
    LabelHistory->setText(lines.join('\n'));
    layoutLive();
}

// With nothing selected the index is -1, which max turns into 0, the first preset. An empty list
// makes at() throw. The result refers into the settings and lasts only as long as that list is not
// changed.
const TLens& TForm1::currentLens() const {
    return workspace_.settings.lenses.at(
        static_cast<std::size_t>(std::max(0, ComboBoxLens->currentIndex())));
}

// A reading from one picture, with the axis taken from the offsets typed on the Pole tab. It goes
// straight to the solver and does not pass through session_, so an alignment under way on the Dual
// tab keeps its place.
void TForm1::ButtonDirectClick() {
    auto chosen = dialogs_.openFile("", kFilter + extraPictureFilters(), "jpg");
    if (!chosen) return;
    const ClickSettings set = clickSettings();
    TRunControl::Scope busy(RUN, {ButtonDirect, Button1, Button2, Button3});
    LabelDirect->setText("Solving...");
    TMemoLines memo(Memo1);
    AlignmentPicture p;
    failureShown(*chosen,
                 [&] { p = solveForAlignment(solver_, *chosen, set.options, set.refine, &memo); });
    if (!p.solvedOk()) {
        sayNotSolved(p, "Sorry: ", busy);
        for (QLabel* l : {Label_RA, Label_Dec, LabelAz, LabelEle})
            l->setText("X");
        LabelDirect->setText("Not solved");
        return;
    }
    const PoleAxis axis =
        poleAxisOf(solver_, p, set.options, parseNumber(EditX->text().toStdString()),
                   parseNumber(EditY->text().toStdString()));
    Label_RA->setText(q(RATOSTR(axis.ra)));
    Label_Dec->setText(q(DECTOSTR(axis.dec)));
    const Site site = aimedSite(set.site(), workspace_);
    const PoleReading reading = poleReadingOf(axis, p, site);
    // A doubtful site stops only what depends on it. The axis was found without the site, so its
    // right ascension and declination stay on show whatever the answer, and a "no" blanks just the
    // azimuth and the elevation.
    if (!reading.siteDoubt.empty()) {
        warnStray(reading.siteDoubt);
        showFailure(*chosen, PictureTrouble::Refused, reading.siteDoubt);
        busy.restoreCursor();
        if (!dialogs_.confirm("Check the site",
                              reading.siteDoubt + "\n\nRead with the site as it stands?")) {
            for (QLabel* l : {LabelAz, LabelEle})
                l->setText("X");
            LabelDirect->setText("Site in doubt");
            return;
        }
    }
    const Corrections& c = reading.corrections;
    LabelAz->setText(q(arcminText(c.az)));
    LabelEle->setText(q(elevationText(c.slope, site.latitude)));
    LabelDirect->setText(q(platform::extractFileName(*chosen) + " solved"));
    sayClock(p, reading.words.clock);
    clearFailure();
    Memo1->appendPlainText(q(reading.uncertainty));
    dialogs_.beep();
}

void TForm1::Button1Click() {
    auto chosen = dialogs_.openFile("", kFilter + extraPictureFilters(), "jpg");
    if (!chosen) return;
    readFirst(*chosen);
}

// Solving and display both run inside failureShown, so an exception from either is shown in the
// Live tab. The guidance is then not refreshed, because the exception leaves before that line.
void TForm1::readFirst(const std::string& chosen) {
    const ClickSettings set = clickSettings();
    TRunControl::Scope busy(RUN, {ButtonDirect, Button1, Button2, Button3});
    beginFirst();
    TMemoLines memo(Memo1);
    failureShown(chosen, [&] {
        finishFirst(session_.first(chosen, set.options, set.refine, &memo), chosen, busy);
    });
    showGuidance();
}

// Clears the Dual tab for a new alignment, so that no axis or target of the previous one is taken
// for the present one. Also used when a folder or camera picture turns out to start afresh.
void TForm1::beginFirst() {
    LabelFirst->setText("Solving...");
    LabelSecond->setText("Not solved");
    LabelAdjust->setText("Not solved");
    for (QLabel* l : {Label_RA2, Label_Dec2, LabelAz2, LabelEle2, Label_Current_RA,
                      Label_Current_Dec, Label_Target_RA, Label_Target_Dec})
        l->setText("X");
}

void TForm1::finishFirst(const AlignmentSession::Result& r, const std::string& chosen,
                         TRunControl::Scope& busy) {
    if (!r.read()) {
        sayNotSolved(r.picture, "Sorry: ", busy);
        LabelFirst->setText("Not solved");
        return;
    }
    // A single picture gives no axis and no target yet, so only the pole is marked.
    showOnPicture(r.picture, std::nullopt, std::nullopt);
    sayClock(r.picture, std::nullopt);
    clearFailure();
    LabelFirst->setText(q(platform::extractFileName(chosen) + " solved"));
    dialogs_.beep();
}

// The check comes before the file dialog, so nobody picks a file for a step that cannot be done.
void TForm1::Button2Click() {
    if (!FIRST_SOLVED()) {
        dialogs_.message("A first picture must be solved before.");
        return;
    }
    auto chosen = dialogs_.openFile("", kFilter + extraPictureFilters(), "jpg");
    if (!chosen) return;
    readSecond(*chosen);
}

// The site is handed over as a function and not as a value: the session calls it when it needs the
// site, and an unreadable latitude throws from there.
void TForm1::readSecond(const std::string& chosen) {
    const ClickSettings set = clickSettings();
    TRunControl::Scope busy(RUN, {ButtonDirect, Button1, Button2, Button3});
    beginSecond();
    TMemoLines memo(Memo1);
    failureShown(chosen, [&] {
        finishSecond(session_.second(
                         chosen, set.options, set.refine, [&] { return set.site(); }, &memo),
                     chosen, set, busy);
    });
    showGuidance();
}

void TForm1::beginSecond() {
    LabelAdjust->setText("Not solved");
    LabelSecond->setText("Solving...");
}

// Lets the user decide about a site the session doubts. It returns the result unchanged when there
// is no doubt, nothing when the user declines, and a new reading when the site is confirmed.
// Callers have to go on with what is returned, not with the result they passed in.
std::optional<AlignmentSession::Result> TForm1::siteChecked(const AlignmentSession::Result& r,
                                                            const std::string& chosen,
                                                            const ClickSettings& set,
                                                            TRunControl::Scope& busy) {
    if (r.siteDoubt.empty()) return r;
    // warnStray writes only the total line, so the azimuth and altitude advice of an earlier
    // reading would otherwise stay beside the warning.
    for (QLabel* l : {LabelAdviceAz, LabelAdviceAlt})
        l->setText("");
    warnStray(r.siteDoubt);
    showFailure(chosen, PictureTrouble::Refused, r.siteDoubt);
    busy.restoreCursor();
    if (!dialogs_.confirm("Check the site", r.siteDoubt + "\n\nRead with the site as it stands?"))
        return std::nullopt;
    Memo1->appendPlainText("The site is confirmed as it stands");
    // No picture is passed again: the session goes on from the one it already holds, this time
    // without stopping at the doubt.
    return session_.readAnyway([&] { return set.site(); });
}

// Goes through the possible outcomes in order: not solved, site declined, reading refused, reading
// made. The first three blank the results, so figures of an earlier attempt are not read as
// belonging to this picture.
void TForm1::finishSecond(const AlignmentSession::Result& held, const std::string& chosen,
                          const ClickSettings& set, TRunControl::Scope& busy) {
    auto blank = [this] {
        for (QLabel* l : {Label_RA2, Label_Dec2, LabelAz2, LabelEle2, Label_Current_RA,
                          Label_Current_Dec, Label_Target_RA, Label_Target_Dec})
            l->setText("X");
        LabelSecond->setText("Not solved");
    };
    if (!held.picture.solvedOk()) {
        sayNotSolved(held.picture, "Sorry, try again: ", busy);
        blank();
        return;
    }
    // checked has to stay alive to the end of the method, as r refers into it.
    const auto checked = siteChecked(held, chosen, set, busy);
    if (!checked) return blank();
    const AlignmentSession::Result& r = *checked;
    if (!r.refusal.empty()) {
        blank();
        busy.restoreCursor();
        showFailure(chosen, PictureTrouble::Refused, r.refusal);
        say("Sorry, try again: " + r.refusal);
        return;
    }
    // second and words are used without a test. They are there only for a solved picture with a
    // settled site and no refusal, which is why the checks above must come first.
    const SecondReading& s = *r.second;
    const double latitude = degreesField(set.latitude);
    Label_RA2->setText(q(RATOSTR(s.raAxeNow)));
    Label_Dec2->setText(q(DECTOSTR(s.decAxeNow)));
    LabelAz2->setText(q(arcminText(s.corrections.az)));
    LabelEle2->setText(q(elevationText(s.corrections.slope, latitude)));
    LabelSecond->setText(q(platform::extractFileName(chosen) + " solved"));
    Label_Current_RA->setText(q(RATOSTR(s.target.raCurrentNow)));
    Label_Current_Dec->setText(q(DECTOSTR(s.target.decCurrentNow)));
    Label_Target_RA->setText(q(RATOSTR(s.target.raTarget)));
    Label_Target_Dec->setText(q(DECTOSTR(s.target.decTarget)));
    showAdvice(r.words->advice);
    // After showAdvice, because the warning takes the place of the total it has just written. The
    // azimuth and altitude lines stay.
    if (!s.warning.empty()) warnStray(s.warning);
    // The labels above use the "Now" coordinates, while the marks need the "Seen" ones, which
    // match the stars in this picture.
    showOnPicture(r.picture, std::pair{s.raAxisSeen, s.decAxisSeen},
                  std::pair{s.raTargetSeen, s.decTargetSeen});
    sayClock(r.picture, r.words->clock);
    clearFailure();
    addToHistory(r.picture, r.words->advice);
    dialogs_.beep();
}

void TForm1::Button3Click() {
    if (!LAST_SOLVED()) {
        dialogs_.message("Initial rotation axe must be known before.");
        return;
    }
    auto chosen = dialogs_.openFile("", kFilter + extraPictureFilters(), "jpg");
    if (!chosen) return;
    readAdjusted(*chosen);
}

// The lambda for the site refers to chosen and set, both of which outlive the session's call. If
// the reading still fails afterwards, finishAdjusted writes "Not solved" over the label it set.
void TForm1::readAdjusted(const std::string& chosen) {
    const ClickSettings set = clickSettings();
    TRunControl::Scope busy(RUN, {ButtonDirect, Button1, Button2, Button3});
    beginAdjusted();
    TMemoLines memo(Memo1);
    // Once the picture solved, the label says so before the site is read.
    const SiteSource site = [&] {
        LabelAdjust->setText(q(platform::extractFileName(chosen) + " solved"));
        return set.site();
    };
    failureShown(chosen, [&] {
        finishAdjusted(session_.adjust(chosen, set.options, set.refine, site, &memo), set, busy);
    });
    showGuidance();
}

// The target labels are left out on purpose of the reset: finishAdjusted does not fill them, so
// they go on showing the target found with the second picture.
void TForm1::beginAdjusted() {
    LabelFirst->setText("Not solved");
    for (QLabel* l :
         {Label_Current_RA, Label_Current_Dec, Label_RA2, Label_Dec2, LabelAz2, LabelEle2})
        l->setText("X");
    LabelAdjust->setText("Solving...");
}

// Handles an adjustment from the button, the folder, the camera or the mount's run. The path comes
// from the picture itself, so no file name is passed.
void TForm1::finishAdjusted(const AlignmentSession::Result& held, const ClickSettings& set,
                            TRunControl::Scope& busy) {
    // An unsolved picture skips the question about the site and stays in checked as it came, to be
    // reported by the read() test below. checked is empty only when the user declined the site.
    std::optional<AlignmentSession::Result> checked = held;
    if (held.picture.solvedOk()) checked = siteChecked(held, held.picture.solved.chosen, set, busy);
    if (!checked) {
        LabelAdjust->setText("Not solved");
        return;
    }
    const AlignmentSession::Result& r = *checked;
    if (!r.read()) {
        sayNotSolved(r.picture, "Sorry: ", busy);
        LabelAdjust->setText("Not solved");
        return;
    }
    const AdjustReading& a = *r.adjusted;
    const double latitude = degreesField(set.latitude);
    Label_Current_RA->setText(q(RATOSTR(a.raCurrentNow)));
    Label_Current_Dec->setText(q(DECTOSTR(a.decCurrentNow)));
    Label_RA2->setText(q(RATOSTR(a.raAxeNow)));
    Label_Dec2->setText(q(DECTOSTR(a.decAxeNow)));
    LabelAz2->setText(q(arcminText(a.corrections.az)));
    LabelEle2->setText(q(elevationText(a.corrections.slope, latitude)));
    showAdvice(r.words->advice);
    if (!a.warning.empty()) warnStray(a.warning);
    showOnPicture(r.picture, std::pair{a.raAxisSeen, a.decAxisSeen}, std::nullopt);
    sayClock(r.picture, r.words->clock);
    clearFailure();
    addToHistory(r.picture, r.words->advice);
    // Two beeps tell an adjustment from a first or second picture, which give one, so the result
    // can be told by ear at the mount.
    dialogs_.beep();
    dialogs_.beep();
}

// A picture of the watched folder: the next step, or the first picture of
// a new alignment when it points elsewhere or was shot before the last one.
bool TForm1::readNext(const std::string& chosen) {
    const ClickSettings set = clickSettings();
    TRunControl::Scope busy(RUN, {ButtonDirect, Button1, Button2, Button3});
    // Only a forecast, used to set the labels before the solve. The session may decide otherwise
    // once it has the picture, so the second switch goes by r.step and not by this.
    const AlignmentStep step = session_.nextStep();
    switch (step) {
    case AlignmentStep::First:
        beginFirst();
        break;
    case AlignmentStep::Second:
        beginSecond();
        break;
    case AlignmentStep::Adjustment:
        beginAdjusted();
        break;
    }
    TMemoLines memo(Memo1);
    AlignmentSession::Result r;
    failureShown(chosen, [&] {
        r = session_.follow(
            chosen, set.options, set.refine, [&] { return set.site(); }, &memo);
    });
    // The labels were prepared for the forecast step. When the picture starts a new alignment
    // instead, they are cleared as for a first picture before the results go in.
    if (!r.restart.empty()) {
        Memo1->appendPlainText(
            q(platform::extractFileName(chosen) + " starts a new alignment: " + r.restart));
        beginFirst();
    }
    switch (r.step) {
    case AlignmentStep::First:
        finishFirst(r, chosen, busy);
        break;
    case AlignmentStep::Second:
        finishSecond(r, chosen, set, busy);
        break;
    case AlignmentStep::Adjustment:
        // follow gets a plain site function here, without the one from readAdjusted that updates
        // this label, so the label is set now.
        if (r.picture.solvedOk())
            LabelAdjust->setText(q(platform::extractFileName(chosen) + " solved"));
        finishAdjusted(r, set, busy);
        break;
    }
    showGuidance();
    // True only for a first picture that was read, the moment at which the callers tell the
    // mount's box that it may turn.
    return r.step == AlignmentStep::First && r.read();
}

void TForm1::ButtonCameraClick() {
    if (usingCamera()) {
        stopCamera();
        return;
    }
    // Also ends a run with the mount. Both stops must come before the new texts, because each of
    // them writes "Not watching" and resets its button.
    stopCamera();
    stopWatching();
    cameraOn_ = true;
    ButtonCamera->setText("Stop the camera");
    LabelWatch->setText(q("Taking pictures into " + camera_->folder()));
    PageControl1->setCurrentWidget(TabLive);
    layoutLive();
    cameraTimer_->start(0);
}

// Ends both the plain camera series and the run with the mount, which share the timer and the
// camera. The flags are cleared before the camera is aborted, so a tick that is waiting for a
// picture finds itself stopped when it gets control back.
void TForm1::stopCamera() {
    if (!cameraOn_ && !align_) return;
    const bool wasAligning = align_ != nullptr;
    cameraOn_ = false;
    align_.reset();
    cameraTimer_->stop();
    camera_->abortNow();
    ButtonCamera->setText("Use the camera");
    ButtonAlign->setText("Align for me");
    LabelWatch->setText("Not watching");
    // align_ is gone by now, so this puts the session's own guidance in place of the run's last
    // words.
    if (wasAligning) showGuidance();
}

// Takes one picture, reads it and arranges for the next. A picture that cannot be read does not
// end the series, but a camera error does.
void TForm1::cameraTick() {
    if (!cameraOn_) return;
    // The timer fires once only, so returning without starting it again would end the series. It
    // tries again after 200 ms.
    if (RUN.running()) return cameraTimer_->start(200); // a reading in hand goes first
    std::string picture;
    try {
        // This scope covers the exposure only and closes with the try block, before readNext opens
        // its own for the reading.
        TRunControl::Scope busy(RUN, {ButtonDirect, Button1, Button2, Button3});
        // The field is read for every picture, so a change of exposure applies from the next one
        // without restarting.
        picture = camera_->take(exposureSeconds(EditExposure->text().toStdString()));
    } catch (const CameraStopped&) {
        stopCamera();
        return;
    } catch (const CameraError& e) {
        stopCamera();
        dialogs_.message(std::string("Sorry: ") + e.what());
        return;
    }
    if (!cameraOn_) return; // stopped meanwhile
    // The same reading as a watched folder's picture (its words in the log
    // even when the camera is stopped meanwhile).
    const QScopedValueRollback live(liveReading_, true);
    try {
        if (readNext(picture)) TurnBox->firstPictureRead();
    } catch (const std::exception& e) {
        Memo1->appendPlainText(q(platform::extractFileName(picture) + ": " + e.what()));
    }
    if (cameraOn_) cameraTimer_->start(0);
}

// The run itself lies in AlignForMe: it gets the session and functions for the site, the camera
// and the mount, and alignTick calls it one step at a time. It works on the same session as the
// buttons.
void TForm1::ButtonAlignClick() {
    if (aligning()) {
        stopCamera();
        return;
    }
    stopCamera();
    stopWatching();
    const ClickSettings set = clickSettings();
    WindowMount& mount = TurnBox->mount();
    // The solve options, the refine choice and the turn angle are fixed here for the whole run.
    // The site and the exposure are functions, so they are read from the fields each time the run
    // asks.
    align_ = std::make_unique<AlignForMe>(
        session_, set.options, set.refine, [this] { return clickSettings().site(); },
        [this] { return camera_->take(exposureSeconds(EditExposure->text().toStdString())); },
        [this, &mount](double degrees) {
            // Without a mount the turn is given up by an exception, which alignTick writes to the
            // log before it stops the run.
            MountLink* link = mount.link();
            if (!link) throw MountStopped("no mount was given: the mount did not turn");
            // Before the MountTurn is made, so a refused site leaves the mount where it is.
            confirmMountSite(*link);
            // Kept in a member, so the turn object outlives this function; the next turn replaces
            // it.
            alignTurn_ = std::make_unique<MountTurn>(*link, degrees);
            mount.say("turning " + formatFixed(degrees, 0) + "\xC2\xB0 in R.A. (Esc stops)");
            alignTurn_->turn(mount.stop(), mount.progress());
            mount.say(alignTurn_->said());
        },
        TurnBox->SpinTurnAngle->value());
    ButtonAlign->setText("Stop aligning");
    LabelWatch->setText(
        q("Aligning with the camera and the mount; pictures go into " + camera_->folder()));
    history_.clear();
    LabelHistory->clear();
    showTrend();
    PageControl1->setCurrentWidget(TabLive);
    showGuidance();
    cameraTimer_->start(0);
}

// Compares the site typed in the window with the one the mount reports, and asks when they give
// cause for doubt. A mount that reports no site is not questioned. Returning normally means the
// turn may go ahead.
void TForm1::confirmMountSite(MountLink& link) {
    const auto kept = link.site();
    if (!kept) return;
    const std::string doubt =
        mountSiteDoubt(clickSettings().site(), kept->latitude, kept->longitude);
    if (!doubt.empty() && !dialogs_.confirm("Site", doubt))
        throw MountStopped("the site was not confirmed: the mount did not turn");
}

void TForm1::alignTick() {
    if (!align_) return;
    if (RUN.running()) return cameraTimer_->start(200);
    const ClickSettings set = clickSettings();
    TRunControl::Scope busy(RUN, {ButtonDirect, Button1, Button2, Button3});
    // Taken before the step, to prepare the right labels. What is filled in afterwards goes by
    // step.phase, which comes with the result.
    const AlignForMe::Phase phase = align_->phase();
    switch (phase) {
    case AlignForMe::Phase::FirstPicture:
        beginFirst();
        break;
    case AlignForMe::Phase::TurnAndSecond:
        beginSecond();
        break;
    default:
        beginAdjusted();
        break;
    }
    TMemoLines memo(Memo1);
    // The run is given a pointer to a local object, so it has to be cleared before this method
    // returns. The paths below either set it back to null or end the run together with its
    // pointer.
    align_->memo = &memo;
    const QScopedValueRollback live(liveReading_, true);
    AlignForMe::Step step;
    try {
        step = align_->step();
    } catch (const CameraStopped&) {
        return stopCamera();
    } catch (const MountStopped& e) {
        Memo1->appendPlainText(q(e.what()));
        return stopCamera();
    } catch (const CameraError& e) {
        stopCamera();
        // The cursor is restored by hand because busy lives until the method returns, and the
        // message box waits before that.
        busy.restoreCursor();
        return dialogs_.message(std::string("Sorry: ") + e.what());
    } catch (const MountError& e) {
        stopCamera();
        busy.restoreCursor();
        return dialogs_.message(std::string("Sorry: ") + e.what());
    } catch (const std::exception& e) {
        // A picture that gave no reading: said, and the next one taken.
        Memo1->appendPlainText(q(std::string("Not read: ") + e.what()));
        // The handlers above end the run, but this one keeps it going with another picture, unless
        // it was stopped during the step.
        if (align_) {
            align_->memo = nullptr;
            cameraTimer_->start(0);
        }
        return;
    }
    if (!align_) return; // stopped meanwhile
    align_->memo = nullptr;
    switch (step.phase) {
    case AlignForMe::Phase::FirstPicture:
        finishFirst(step.result, step.picture, busy);
        break;
    case AlignForMe::Phase::TurnAndSecond:
        finishSecond(step.result, step.picture, set, busy);
        break;
    default:
        if (step.result.picture.solvedOk())
            LabelAdjust->setText(q(platform::extractFileName(step.picture) + " solved"));
        finishAdjusted(step.result, set, busy);
        break;
    }
    // The finish methods may open dialogs, which let other events in, so the run may have been
    // stopped since the test above.
    if (!align_) return;
    showGuidance();
    showTrend();
    cameraTimer_->start(0);
}

// Draws the error of each reading of the run against kAlignedArcmin. A run without readings hides
// the plot. stopCamera does not call this, so the curve of a finished run stays in view until the
// next one starts.
void TForm1::showTrend() {
    std::vector<double> errors;
    if (align_)
        for (const auto& p : align_->trend())
            errors.push_back(p.errorArcmin);
    Trend->setErrors(errors, kAlignedArcmin);
    Trend->setVisible(!errors.empty());
    layoutLive();
}

} // namespace polar
