// axisaim's window: polar alignment from one picture (Pole tab), from two
// pictures, and after each adjustment (Dual tab).
#pragma once

#include "gui/device_settings.h"
#include "gui/mount_turn_box.h"
#include "gui/qt_widgets.h"
#include "gui/trend_plot.h"
#include "gui/window_camera.h"
#include "pictures/picture_watch.h"
#include "platform/dialogs.h"
#include "platform/tstrings.h"
#include "readings/align_for_me.h"
#include "readings/alignment_session.h"
#include "readings/reading_words.h"

#include <QWidget>

#include <memory>

class NightSwitch;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class PictureView;

namespace polar {

class TForm1 : public QWidget {
    Q_OBJECT
  public:
    TForm1(TDialogs& dialogs, Workspace& workspace, QWidget* parent = nullptr);

    QTabWidget* PageControl1;
    QWidget *TabSettings, *TabPole, *TabDual;
    // Settings
    QLabel *Label13, *Label2, *Label1, *LabelExpo;
    QLineEdit *EditLatitude, *EditLongitude, *EditExposure;
    QComboBox* ComboBoxLens;
    QCheckBox* CheckBoxRefine;
    QCheckBox* CheckBoxRefraction; // aims at the pole as the atmosphere shows it (remembered)
    QLabel* LabelAir;
    QDoubleSpinBox *EditTemperature, *EditPressure; // the air, for refraction (remembered)
    // Pole
    QGroupBox* GroupBox1;
    QLabel *Label10, *Label11, *LabelDirect, *Label_RA1, *Label_RA, *Label_Dec1, *Label_Dec,
        *LabelAz1, *LabelAz, *LabelEle1, *LabelEle;
    QLineEdit *EditX, *EditY;
    QPushButton* ButtonDirect;
    // Dual
    QPushButton *Button1, *Button2, *Button3;
    QLabel *LabelFirst, *LabelSecond, *Label_RA3, *Label_RA2, *Label_Dec3, *Label_Dec2, *LabelAz3,
        *LabelAz2, *LabelEle3, *LabelEle2, *Label12, *LabelAz4, *Label_Current_RA, *LabelEle4,
        *Label_Current_Dec, *Label3, *Label_RA4, *Label_Target_RA, *Label_Dec4, *Label_Target_Dec,
        *LabelAdjust;
    QGroupBox* GroupBox2;
    QPlainTextEdit* Memo1;
    NightSwitch* Night; // the window's look at night, beside the tabs
    // Live: a watched folder, the advice in words, the last picture marked.
    QWidget* TabLive;
    QPushButton *ButtonWatch, *ButtonStartOver;
    QCheckBox* CheckBoxDetails; // the log beside the picture
    QLabel *LabelWatch, *LabelGuide, *LabelAdviceAz, *LabelAdviceAlt, *LabelAdviceTotal,
        *LabelClock;
    // The camera clock's offset (minutes added to each shooting time), the
    // sign told by an example; the next reading uses it.
    QLabel *LabelClockOffset, *LabelClockSign;
    QDoubleSpinBox* EditClockOffset;
    // The last picture that gave no reading: its name, the cause, what to try.
    QLabel* LabelFailure;
    PictureView* View;
    // The last readings under the picture: time, error, ±.
    QLabel* LabelHistory;
    static constexpr int kHistoryLines = 6;
    // "Turn the mount for me", on the Live tab (made after the design's controls).
    std::unique_ptr<MountTurnBox> TurnBox;
    // The camera and the mount chosen on the Settings tab.
    std::unique_ptr<DeviceSettings> Devices;
    // "Use the camera": pictures taken, read and shown one after the other;
    // "Align for me": the first picture, the turn, the second, then the
    // adjustments, with the trend of the error.
    QPushButton *ButtonCamera, *ButtonAlign;
    QLabel* LabelCamera;
    TrendPlot* Trend;

    // Window state.
    std::string EXIFTOOLPATH;
    // The alignment's state is its session's: a first picture solved, the
    // axis known; the first orientation, the current one and the axis.
    bool FIRST_SOLVED() const { return session_.firstSolved(); }
    bool LAST_SOLVED() const { return session_.axisKnown(); }
    const AxisChain& CHAIN() const { return session_.chain(); }
    TRunControl RUN{this}; // Esc and closing stop a solve

    void FormCreate();
    void ComboBoxLensChange();
    void ButtonDirectClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void ButtonWatchClick();
    void ButtonStartOverClick();
    void ButtonCameraClick();
    void ButtonAlignClick();
    bool usingCamera() const { return cameraOn_; }
    bool aligning() const { return align_ != nullptr; }
    // One picture of the camera, read as the watched folder's are (the
    // timer calls it while the camera is in use).
    void cameraTick();
    // One step of "Align for me".
    void alignTick();
    void stopCamera();
    void CheckBoxRefractionClick();
    void EditAirChange();
    void EditClockOffsetChange();
    // The readings of the Dual tab's buttons once the picture is chosen.
    void readFirst(const std::string& picture);
    void readSecond(const std::string& picture);
    void readAdjusted(const std::string& picture);
    // A picture of the watched folder: the next step, or a new alignment.
    // True when it was read as a first picture.
    bool readNext(const std::string& picture);
    // Starts or stops watching a folder; each new complete picture becomes the
    // next reading, failures go to the log.
    void startWatching(const std::string& folder);
    void stopWatching();
    void warnStray(const std::string& warning);
    bool watching() const { return watch_ != nullptr; }
    // One look at the watched folder (the timer calls it).
    void watchTick();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildControls();
    // How a line of words stands out: done (green by day), a warning (red).
    enum class Tone { Plain, Done, Warning };
    void setTone(QLabel* label, Tone tone);
    // What one click reads of the settings tab, once.
    struct ClickSettings {
        SolveOptions options;
        bool refine;
        std::string latitude, longitude;
        Site site() const; // the two fields, read when a reading needs them
    };
    ClickSettings clickSettings() const;
    // Each step's labels before its solve, and its results after.
    void beginFirst();
    void beginSecond();
    void beginAdjusted();
    void finishFirst(const AlignmentSession::Result& r, const std::string& chosen,
                     TRunControl::Scope& busy);
    void finishSecond(const AlignmentSession::Result& r, const std::string& chosen,
                      const ClickSettings& set, TRunControl::Scope& busy);
    // A reading held back because the pictures do not fit the site: the doubt
    // in the advice's place, and the user asked to confirm the site as it
    // stands. Returns the reading to show (made after a confirmation), or
    // nothing.
    std::optional<AlignmentSession::Result> siteChecked(const AlignmentSession::Result& r,
                                                        const std::string& chosen,
                                                        const ClickSettings& set,
                                                        TRunControl::Scope& busy);
    void finishAdjusted(const AlignmentSession::Result& r, const ClickSettings& set,
                        TRunControl::Scope& busy);
    // The next step in words, in the Live tab.
    void showGuidance();
    // The time a reading used (to the log) and a clock that looks off.
    void sayClock(const AlignmentPicture& picture, std::optional<std::string> clock);
    // The picture takes the room the window has in the Live tab.
    void layoutWindow();
    void layoutLive();
    // A picture that did not solve: the cursor back, then the message
    // (none when the user stopped the solve).
    // When no preset solves a picture: one search of every width, and what
    // solved offered as a lens preset, kept in the settings when taken.
    void offerWidthSearch(const std::string& picture);
    // The mount's own site against the typed one, before it turns for
    // "Align for me": a doubt asks first; declined, the mount does not turn.
    void confirmMountSite(MountLink& link);
    void keepLensPreset(const TLens& preset);
    bool widthSearched_ = false;
    void sayNotSolved(const AlignmentPicture& picture, const std::string& sorry,
                      TRunControl::Scope& busy);
    // A picture that failed, in the Live view; cleared by the next reading.
    void showFailure(const std::string& picture, PictureTrouble trouble, const std::string& cause);
    void clearFailure();
    // Runs a reading of `picture`; an error it throws is shown as the
    // picture's failure, then goes on to the caller.
    template <class Reading> void failureShown(const std::string& picture, Reading reading);
    void addToHistory(const AlignmentPicture& picture, const Advice& advice);
    const TLens& currentLens() const;
    std::vector<std::string> history_;
    TDialogs& dialogs_;
    Workspace& workspace_;
    Solver solver_;
    AlignmentSession session_;
    std::unique_ptr<PictureWatch> watch_;
    QTimer* watchTimer_ = nullptr;
    std::unique_ptr<WindowCamera> camera_;
    bool cameraOn_ = false;
    bool liveReading_ = false; // a picture of the camera is being read
    QTimer* cameraTimer_ = nullptr;
    std::unique_ptr<AlignForMe> align_;
    std::unique_ptr<MountTurn> alignTurn_; // the turn "Align for me" made
    void showTrend();
    // Messages go to a box, or to the log while a folder is watched.
    void say(const std::string& text);
    // The advice, its total with the axis's uncertainty.
    void showAdvice(const Advice& a);
    // The picture just read, with the pole of date and, when known, the axis
    // and the target (J2000 in the picture's sky) marked.
    void showOnPicture(const AlignmentPicture& shown, std::optional<std::pair<double, double>> axis,
                       std::optional<std::pair<double, double>> target);
    void rememberSite();
    void restoreSite();
};

} // namespace polar
