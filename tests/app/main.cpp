// SPDX-License-Identifier: GPL-3.0-or-later
// Window tests need one application object for the whole run.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests start the test binary afresh rather than forking a process
    // that already holds a toolkit application.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Headless unless told otherwise (test discovery runs without CTest's
    // environment).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
