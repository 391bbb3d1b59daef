// axisaim's window: polar alignment from one picture (Pole tab), from two
// pictures, and after each adjustment (Dual tab).
#pragma once

#include "platform/dialogs.h"
#include "polar/alignment.h"
#include "proto/solve_step.h"
#include "proto/tstrings.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class TBusyCursor;

namespace polar {

class TForm1 : public QWidget {
    Q_OBJECT
  public:
    // programFolder: where exiftool.exe is (with a trailing separator).
    TForm1(TDialogs& dialogs, std::string programFolder, QWidget* parent = nullptr);

    QTabWidget* PageControl1;
    QWidget *TabSettings, *TabPole, *TabDual;
    // Settings
    QLabel *Label13, *Label2, *Label1, *LabelExpo;
    QLineEdit *EditLatitude, *EditLongitude, *EditExposure;
    QComboBox* ComboBoxLens;
    QCheckBox* CheckBoxRefine;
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

    // Window state.
    std::string EXIFTOOLPATH;
    bool FIRST_SOLVED = false, LAST_SOLVED = false;
    double RA_FIRST = 0, DEC_FIRST = 0, ROT_FIRST = 0, DATETIME_FIRST = 0;
    double RA_CURRENT = 0, DEC_CURRENT = 0, ROT_CURRENT = 0;
    double RA_AXE = 0, DEC_AXE = 0;

    void FormCreate();
    void ComboBoxLensChange();
    void ButtonDirectClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void buildControls();
    const TLens& selectedLens() const;
    // The solve step shared by the four picture buttons; false after a failure
    // (message shown, cursor restored). On success the shooting time is read.
    bool solveStep(const std::string& chosen, const std::string& sorry, TBusyCursor& busy,
                   SolvedPicture& solved, PictureSolution& picture);
    void setPictureButtonsEnabled(bool enabled);
    TDialogs& dialogs_;
    std::string programFolder_;
};

} // namespace polar
