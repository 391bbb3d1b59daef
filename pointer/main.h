// skyaim's window: solve one picture and show where it points; edit the
// lens presets, the solver parameters and the solver folder.
#pragma once

#include "gui/mount_controls.h"
#include "gui/qt_widgets.h"
#include "platform/dialogs.h"
#include "readings/solver.h"

#include <memory>

#include <QWidget>

class NightSwitch;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace pointer {

class TForm1 : public QWidget {
    Q_OBJECT
  public:
    // The window edits the workspace's settings; skyaim saves them at exit.
    TForm1(TDialogs& dialogs, Workspace& workspace, QWidget* parent = nullptr);

    // Controls, named as the window's design names them.
    QLabel *Label1, *LabelExpo, *LabelDirect, *Label_RA1, *Label_RA, *Label_RA3, *Label_RA2,
        *Label_Dec1, *Label_Dec, *Label_Dec2, *Label_Rot, *Label5, *Label6, *Label7, *Label10,
        *Label9, *Label8, *Label4;
    QComboBox *ComboBoxLens, *ComboBoxCrop;
    QLineEdit *EditExposure, *EditLower, *EditUpper, *EditParams;
    QPushButton *ButtonDirect, *ButtonSaveLens, *ButtonNewLens, *ButtonDeleteLens, *ButtonCygwin;
    QCheckBox *CheckBoxJNow, *CheckBoxRefine;
    QSpinBox *SpinDownSampling, *SpinEditSigma;
    QPlainTextEdit* Memo1;
    QMenu* PopupMenuParams;
    NightSwitch* Night; // the window's look at night (an addition: no design name)
    QAction* MenuItem1;

    void FormCreate();
    void ButtonDirectClick();
    void EditParamsChange();
    void MenuItem1Click();
    void ComboBoxLensChange();
    void ButtonSaveLensClick();
    void ButtonNewLensClick();
    void ButtonDeleteLensClick();
    void ButtonCygwinClick();

    TRunControl RUN{this}; // Esc and closing stop a solve
    // The mount's controls, beside the design's (made after them).
    std::unique_ptr<MountControls> MountBox;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildControls();
    void showNotSolved();
    // The preset as the fields show it (named as the list shows it).
    TLens editedLens() const;
    std::vector<TLens>& lenses() { return workspace_.settings.lenses; }
    TDialogs& dialogs_;
    Workspace& workspace_;
    Solver solver_;
};

} // namespace pointer
