// main() for the window tests: a Qt application on the offscreen platform.
#include "gui/qt_dialogs.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    installQtPlatform(); // as each program's main() does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
