/*
 * Fills a lens list and keeps its selection per tool in the preferences, by preset name rather
 * than by index, so reordering the presets does not change the choice.
 */
#include "gui/lens_list.h"

#include "settings/workspace.h"

#include <QComboBox>
#include <QPlainTextEdit>

namespace {
// Reading and writing both build the key here, so they cannot drift apart.
std::string lensKey(const std::string& tool) {
    return "lens_" + tool;
}
} // namespace

void fillLensList(QComboBox* list, const std::vector<TLens>& lenses) {
    list->clear();
    for (const auto& lens : lenses)
        list->addItem(QString::fromStdString(lens.NAME));
    // With no presets the index stays -1, the case rememberLens turns away.
    list->setCurrentIndex(0);
}

void selectRememberedLens(QComboBox* list, const Workspace& workspace, const std::string& tool) {
    const auto name = workspace.store.preferences().get(lensKey(tool));
    if (!name) return;
    // A preset renamed or deleted since: the list keeps its first.
    const int i = list->findText(QString::fromStdString(*name), Qt::MatchExactly);
    if (i >= 0) list->setCurrentIndex(i);
}

void rememberLens(const Workspace& workspace, const std::string& tool, const QComboBox* list,
                  QPlainTextEdit* log) {
    if (list->currentIndex() < 0) return;
    std::string error;
    // `log` may be null; a failed save then passes without a word.
    if (!workspace.store.remember({{lensKey(tool), list->currentText().toStdString()}}, error) &&
        log)
        log->appendPlainText(QString::fromStdString("Preferences not saved: " + error));
}
