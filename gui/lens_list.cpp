#include "gui/lens_list.h"

#include <QComboBox>

void fillLensList(QComboBox* list, const std::vector<TLens>& lenses) {
    list->clear();
    for (const auto& lens : lenses)
        list->addItem(QString::fromStdString(lens.NAME));
    list->setCurrentIndex(0);
}
