/*
 * Carries out the program's dialog interface with Qt's modal dialogs, converting between
 * std::string and QString on the way. The two open calls and the save call share one helper that
 * builds the file dialog, then set their own mode and run it. A cancelled file, folder or text
 * dialog comes back as an empty optional. installQtPlatform stands apart: it sets the number
 * format for the whole process.
 */
#include "gui/qt_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLocale>
#include <QMessageBox>

#include <clocale>

namespace {
// Reads the bytes as UTF-8; toStdString() gives UTF-8 back.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The caller owns the dialog. The callers hold it in a unique_ptr, so it goes at the end of the
// call instead of staying a child of the parent window until that closes.
QFileDialog* fileDialog(QWidget* parent, const std::string& title, const std::string& filter,
                        const std::string& suffix, const std::string& initialName) {
    auto* d = new QFileDialog(parent, q(title), QString(), q(filter));
    d->setDefaultSuffix(q(suffix));
    d->selectFile(q(initialName));
    return d;
}
} // namespace

std::optional<std::string> TQtDialogs::openFile(const std::string& title, const std::string& filter,
                                                const std::string& defaultSuffix) {
    std::unique_ptr<QFileDialog> d(
        fileDialog(parent_, title, filter, defaultSuffix, "*." + defaultSuffix));
    d->setFileMode(QFileDialog::ExistingFile);
    // exec() runs its own event loop until the dialog closes, so timers and other events are still
    // handled meanwhile.
    if (d->exec() != QDialog::Accepted || d->selectedFiles().isEmpty()) return std::nullopt;
    return d->selectedFiles().front().toStdString();
}

std::optional<std::vector<std::string>> TQtDialogs::openFiles(const std::string& title,
                                                              const std::string& filter,
                                                              const std::string& defaultSuffix) {
    std::unique_ptr<QFileDialog> d(
        fileDialog(parent_, title, filter, defaultSuffix, "*." + defaultSuffix));
    d->setFileMode(QFileDialog::ExistingFiles);
    if (d->exec() != QDialog::Accepted) return std::nullopt;
    std::vector<std::string> files;
    for (const auto& f : d->selectedFiles())
        files.push_back(f.toStdString());
    return files;
}

std::optional<std::string> TQtDialogs::saveFile(const std::string& filter,
                                                const std::string& defaultSuffix) {
    std::unique_ptr<QFileDialog> d(
        fileDialog(parent_, "", filter, defaultSuffix, "*." + defaultSuffix));
    // In save mode Qt asks before an existing file is chosen, and a name typed without an
    // extension gets the default suffix: "run" with "csv" becomes "run.csv".
    d->setAcceptMode(QFileDialog::AcceptSave);
    if (d->exec() != QDialog::Accepted || d->selectedFiles().isEmpty()) return std::nullopt;
    return d->selectedFiles().front().toStdString();
}

std::optional<std::string> TQtDialogs::selectFolder(const std::string& title,
                                                    const std::string& initial) {
    QString dir = QFileDialog::getExistingDirectory(parent_, q(title), q(initial));
    // This Qt call reports a cancel as an empty string.
    if (dir.isEmpty()) return std::nullopt;
    return dir.toStdString();
}

std::optional<std::string> TQtDialogs::inputBox(const std::string& caption,
                                                const std::string& prompt,
                                                const std::string& initial) {
    bool ok = false;
    QString text =
        QInputDialog::getText(parent_, q(caption), q(prompt), QLineEdit::Normal, q(initial), &ok);
    // The flag, not the text, tells a cancel apart: OK on an empty field returns an empty string,
    // not an empty optional.
    if (!ok) return std::nullopt;
    return text.toStdString();
}

bool TQtDialogs::confirm(const std::string& caption, const std::string& text) {
    // Yes alone gives true; dismissing the box counts as a refusal.
    return QMessageBox::question(parent_, q(caption), q(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TQtDialogs::message(const std::string& text) {
    QMessageBox::information(parent_, QApplication::applicationName(), q(text));
}

void TQtDialogs::beep() {
    QApplication::beep();
}

void installQtPlatform() {
    // On Unix QApplication takes the user's locale when it is built, so this has to come after it.
    // Under a locale with a decimal comma, strtod would read "1.5" as 1.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, "C");
}
