// ui_test_main.cpp - main for window tests: GoogleTest with a QApplication.
// Tests run offscreen unless QT_QPA_PLATFORM says otherwise (the test
// registration sets it; this also covers listing the tests at build time).
#include <QApplication>

#include "platform/mfc/afx_app.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    // Modal runs come and go; closing the last window must not quit anything.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
