#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

// The application's tests build its windows and run its coroutines on the Qt event loop, which
// need one QApplication for the whole run. They draw off screen unless told otherwise.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
