// window_test_main.cpp - main for drovik-station's window tests: GoogleTest
// with a QApplication, offscreen unless QT_QPA_PLATFORM says otherwise, and
// the window's settings (the station file opened last) in a folder of the
// run's own, never the user's.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Drovik"));
    QApplication::setApplicationName(QStringLiteral("drovik-station-test"));
    // Windows come and go; closing the last one must not quit anything.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
