// driftaim's window: solve a series of tracking pictures into a drift table.
#pragma once

#include "platform/dialogs.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tracker {

class TForm1 : public QWidget {
    Q_OBJECT
  public:
    TForm1(TDialogs& dialogs, std::string programFolder, QWidget* parent = nullptr);

    QFrame* Panel1;
    QLabel* Label1;
    QComboBox* ComboBoxLens;
    QCheckBox *CheckBoxRefine, *CheckBoxJNow;
    QPushButton *ButtonPictures, *ButtonStop;
    QProgressBar* ProgressBar1;
    QPlainTextEdit* Memo1;

    std::string EXIFTOOLPATH;
    bool CALCULATING = false;

    void FormCreate();
    void ComboBoxLensChange();
    void ButtonPicturesClick();
    void ButtonStopClick();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void runSeries(const std::vector<std::string>& pictures, const std::string& resultPath);
    TDialogs& dialogs_;
    std::string programFolder_;
    bool closeWhenDone_ = false;
};

} // namespace tracker
