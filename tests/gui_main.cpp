// main() for the window tests: a Qt application on the offscreen platform.
#include "gui/qt_dialogs.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // Offscreen unless told otherwise (qputenv: Windows has no setenv).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installQtPlatform(); // as each program's main() does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
