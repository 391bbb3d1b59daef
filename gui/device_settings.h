// The devices of a window tool, chosen on its Settings tab before the night:
// the INDI server of the camera and the camera from the list of the
// server's cameras ("Find cameras" fills it), and the mount's server and
// device. Each choice is kept in Preferences.ini as it is made.
#pragma once

#include "platform/dialogs.h"
#include "settings/workspace.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

class DeviceSettings {
  public:
    // Placed in the tab with its left top at (x, y), three rows.
    DeviceSettings(QWidget* tab, int x, int y, TDialogs& dialogs, Workspace& workspace,
                   QPlainTextEdit* log);

    QLabel *LabelCamera, *LabelMountAddress;
    QLineEdit* EditCameraServer; // HOST:PORT
    QPushButton* ButtonFindCameras;
    QComboBox* ComboBoxCamera;   // the server's cameras
    QLineEdit* EditMountAddress; // HOST:PORT/DEVICE

    // Asks the server of EditCameraServer for its cameras and lists them,
    // the chosen one kept when it is still there.
    void ButtonFindCamerasClick();
    // The choices as they stand, kept.
    void rememberCamera();
    void rememberMount();

  private:
    void restore();
    TDialogs& dialogs_;
    Workspace& workspace_;
    QPlainTextEdit* log_;
};
