/*
 * Rebuilds the combo box in preset order, so a row number is also a preset index.
 */
#include "pointer/lens_list.h"

#include "pointer/an_parameters.h"

#include <QComboBox>

void fillLensList(QComboBox* list) {
    list->clear();
    for (const auto& lens : LENSES)
        list->addItem(QString::fromStdString(lens.NAME));
    list->setCurrentIndex(0);
}
