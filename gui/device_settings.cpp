/*
 * Builds the rows of device fields on the tab and carries what the user enters there into the
 * preferences. The constructor fills the fields from the store before it connects any signal;
 * after that each handler parses the field text afresh, so the widgets hold the only working copy
 * of a choice. Finding cameras ends in the same store step as picking one from the list. An
 * address that does not parse brings a message and stores nothing, while a failed save is told
 * only in the log.
 */
#include "gui/device_settings.h"

#include "gui/qt_widgets.h"
#include "mount/camera_link.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

DeviceSettings::DeviceSettings(QWidget* tab, int x, int y, TDialogs& dialogs, Workspace& workspace,
                               QPlainTextEdit* log)
    : dialogs_(dialogs), workspace_(workspace), log_(log) {
    LabelCamera = placedLabel(tab, "Camera", x, y + 4);
    EditCameraServer = placed(new QLineEdit(tab), x + 60, y, 140, 23);
    EditCameraServer->setPlaceholderText("HOST:PORT");
    EditCameraServer->setToolTip("The INDI server of the camera (HOST:PORT)");
    LabelCamera->setBuddy(EditCameraServer);
    ComboBoxCamera = placed(new QComboBox(tab), x, y + 40, 100, 23);
    ComboBoxCamera->setToolTip("The camera that takes the pictures: \"Find cameras\" lists the "
                               "server's cameras");
    ButtonFindCameras = placed(new QPushButton("Find cameras", tab), x + 104, y + 39, 96, 25);
    ButtonFindCameras->setToolTip("List the cameras of the INDI server");
    LabelMountAddress = placedLabel(tab, "Mount", x, y + 88);
    EditMountAddress = placed(new QLineEdit(tab), x + 60, y + 84, 140, 23);
    EditMountAddress->setPlaceholderText("HOST:PORT/DEVICE");
    EditMountAddress->setToolTip("The INDI server and the mount's device (HOST:PORT/DEVICE), "
                                 "for \"Turn the mount for me\" and \"Align for me\"");
    LabelMountAddress->setBuddy(EditMountAddress);
    // Comes before the connections, and the field signals used below are raised by the user's
    // actions rather than by setText or addItem, so filling the fields stores nothing.
    restore();
    // The tab is the context of these connections, so they end with the tab and not with this
    // object: it has to live as long as the tab's widgets can emit.
    QObject::connect(ButtonFindCameras, &QPushButton::clicked, tab,
                     [this] { runHandler(dialogs_, [this] { ButtonFindCamerasClick(); }); });
    // activated answers a choice by the user only. Refilling the list in code does not raise it,
    // which is why ButtonFindCamerasClick calls rememberCamera itself.
    QObject::connect(ComboBoxCamera, &QComboBox::activated, tab,
                     [this] { runHandler(dialogs_, [this] { rememberCamera(); }); });
    // Raised by Enter and when the field loses focus, not at each key, so half-typed addresses are
    // not parsed.
    QObject::connect(EditMountAddress, &QLineEdit::editingFinished, tab,
                     [this] { runHandler(dialogs_, [this] { rememberMount(); }); });
}

void DeviceSettings::restore() {
    const Preferences p = workspace_.store.preferences();
    if (auto camera = rememberedCameraAddress(p)) {
        EditCameraServer->setText(q(camera->host + ":" + std::to_string(camera->port)));
        // The first item added to an empty combo box becomes the current one, so the remembered
        // camera is selected without asking the server.
        if (!camera->device.empty()) ComboBoxCamera->addItem(q(camera->device));
    }
    if (auto mount = chosenMountAddress(p)) EditMountAddress->setText(q(mount->text()));
}

void DeviceSettings::ButtonFindCamerasClick() {
    MountAddress server;
    try {
        server = parseCameraAddress(EditCameraServer->text().trimmed().toStdString());
    } catch (const MountAddressError& e) {
        dialogs_.message(std::string("Sorry: ") + e.what());
        return;
    }
    TBusyCursor busy;
    std::vector<std::string> cameras;
    try {
        cameras = makeCameraLink()->cameras(server.host, server.port);
    } catch (const CameraError& e) {
        // The normal cursor comes back before the message opens, since the dialog waits for the
        // user while `busy` is still in scope.
        busy.restore();
        log_->appendPlainText(q(std::string("Camera: ") + e.what()));
        dialogs_.message(std::string("Sorry: ") + e.what());
        return;
    }
    // Read before clear(), which would lose it.
    const QString was = ComboBoxCamera->currentText();
    ComboBoxCamera->clear();
    for (const auto& name : cameras)
        ComboBoxCamera->addItem(q(name));
    // The old choice is looked up by name, as its place may have changed: "B" found in the new
    // list A, B gives 1, and a name no longer there gives -1, so the first camera is taken.
    const int kept = ComboBoxCamera->findText(was);
    ComboBoxCamera->setCurrentIndex(kept >= 0 ? kept : 0);
    log_->appendPlainText(
        q("Camera: the server at " + server.host + ":" + std::to_string(server.port) + " has " +
          (cameras.empty()
               ? std::string("no camera")
               : std::to_string(cameras.size()) + " camera" + (cameras.size() > 1 ? "s" : ""))));
    // With no camera found the current text is empty; skipping the save keeps the camera
    // remembered earlier.
    if (!cameras.empty()) rememberCamera();
}

void DeviceSettings::rememberCamera() {
    MountAddress a;
    try {
        a = parseCameraAddress(EditCameraServer->text().trimmed().toStdString());
    } catch (const MountAddressError& e) {
        dialogs_.message(std::string("Sorry: ") + e.what());
        return;
    }
    // The server comes from the field and the device from the list, whatever device the parser
    // left. An empty list gives an empty device, which restore() does not add as an item.
    a.device = ComboBoxCamera->currentText().toStdString();
    std::string error;
    if (!rememberCameraAddress(workspace_.store, a, error))
        log_->appendPlainText(q("Preferences not saved: " + error));
}

void DeviceSettings::rememberMount() {
    const std::string text = EditMountAddress->text().trimmed().toStdString();
    // An emptied field is no error and deletes nothing: the address stored before stays and is
    // shown again at the next start.
    if (text.empty()) return;
    MountAddress a;
    try {
        a = parseMountAddress(text, rememberedMountAddress(workspace_.store.preferences()));
    } catch (const MountAddressError& e) {
        dialogs_.message(std::string("Sorry: ") + e.what());
        return;
    }
    std::string error;
    if (!rememberMountAddress(workspace_.store, a, error))
        log_->appendPlainText(q("Preferences not saved: " + error));
}
